/*
 * Keeps one Lua value alive by storing it in the reference table of the store that the main state
 * and its coroutines share. Each set reference is linked into its CLuaScripting's list; Release
 * frees the slot and unlinks it, and Detach only clears the fields. CArgumentLuaRef carries such a
 * reference as an argument, and Clone gives the copy a slot of its own.
 */
#include "LuaScripting/LuaStrongReference.h"

#include <lua.hpp>

#include "LuaScripting/CLuaScripting.h"

CLuaStrongReference::CLuaStrongReference()
	: m_pState(nullptr), m_pOwnerState(nullptr), m_iRef(LUA_NOREF), m_pLanguage(nullptr), m_pPrevious(nullptr),
	  m_pNext(nullptr)
{
}

CLuaStrongReference::~CLuaStrongReference()
{
	Release();
}

void CLuaStrongReference::Set(lua_State* pState, lua_State* pOwnerState)
{
	Release();
	CLuaScripting* pLanguage = CLuaScripting::FromState(pOwnerState);
	// The store is shared by the main state and its coroutines, so the value may come from either. Its table is
	// changed on pState, where a failure to get memory raises as any other would there.
	if (!lua_checkstack(pState, 3))
	{
		// Set is given the value on top of pState and pops it on every path, so the stack stays
		// balanced here too.
		lua_pop(pState, 1);
		return;
	}
	pLanguage->PushStored(pState, CLuaScripting::STORE_REFERENCES);
	// Puts the table under the value, so luaL_ref pops the value at -1 into the table at -2.
	lua_insert(pState, -2);
	const int iRef = luaL_ref(pState, -2);
	lua_pop(pState, 1);
	// A nil value gets LUA_REFNIL and leaves the reference unset.
	if (iRef < 0)
		return;
	m_pState = pState;
	m_pOwnerState = pOwnerState;
	m_iRef = iRef;
	m_pLanguage = pLanguage;
	m_pLanguage->LinkReference(this);
}

void CLuaStrongReference::Push(lua_State* pState) const
{
	if (IsSet())
	{
		lua_State* pStore = m_pLanguage->GetStore();
		lua_rawgeti(pStore, CLuaScripting::STORE_REFERENCES, m_iRef);
		lua_xmove(pStore, pState, 1);
	}
	else
		lua_pushnil(pState);
}

void CLuaStrongReference::Release()
{
	if (m_pLanguage == nullptr)
		return;
	if (m_iRef >= 0 && m_pOwnerState != nullptr)
		luaL_unref(m_pLanguage->GetStore(), CLuaScripting::STORE_REFERENCES, m_iRef);
	m_pLanguage->UnlinkReference(this);
	Detach();
}

void CLuaStrongReference::Detach()
{
	m_pLanguage = nullptr;
	m_pPrevious = nullptr;
	m_pNext = nullptr;
	m_pState = nullptr;
	m_pOwnerState = nullptr;
	m_iRef = LUA_NOREF;
}

CArgumentLuaRef::CArgumentLuaRef() : CArgument(ARGUMENT_LUAREF)
{
}

CArgumentLuaRef::CArgumentLuaRef(lua_State* pState, lua_State* pOwnerState) : CArgument(ARGUMENT_LUAREF)
{
	m_Reference.Set(pState, pOwnerState);
}

CArgumentLuaRef::~CArgumentLuaRef() = default;

CArgument* CArgumentLuaRef::Clone() const
{
	CArgumentLuaRef* pClone = new CArgumentLuaRef();
	lua_State* pOwner = m_Reference.GetOwnerState();
	if (m_Reference.IsSet() && lua_checkstack(pOwner, 1))
	{
		m_Reference.Push(pOwner);
		// The clone refers through a new slot, so releasing either copy leaves the other set.
		pClone->m_Reference.Set(pOwner, pOwner);
	}
	return pClone;
}
