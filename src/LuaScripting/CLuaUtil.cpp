/*
 * Exposes reflected engine classes and namespaces to Lua, and converts values between engine
 * arguments and Lua values in both directions. DefineClasses builds one class table per reflected
 * class, copying in its base's fields and registering it so GetWrapper can tell engine wrappers
 * from other userdata. RegisterNamespace then fills a table on the stack with functions, class
 * tables and child namespaces, and gives it metamethods that route unknown keys to reflected
 * properties. Classes must be defined before namespaces register them, and a base class before the
 * classes derived from it. PushArgument turns an argument into one Lua value, while CreateArgument
 * walks Lua values back into arguments under a depth limit, a cycle check and an element budget
 * shared by nested conversions.
 */
#include "LuaScripting/CLuaUtil.h"

#include <climits>
#include <cstring>
#include <new>
#include <lua.hpp>

#include "Engine/Defines.h"
#include "Engine/KAssert.h"
#include "Engine/KError.h"
#include "Engine/KestrinString.h"
#include "Engine/Reflection.h"
#include "Engine/ScriptClasses.h"
#include "LuaScripting/CLuaScripting.h"
#include "LuaScripting/LuaReferenceable.h"

namespace
{
// Error text raised by metamethods that need the engine while scripting closes; the read paths
// fall back to raw fields instead.
const char* const SHUTTING_DOWN = "Scripting is shutting down";

// The text of a string key, or of a number key converted on a copy that stays pushed; null for other keys.
const char* GetKeyText(lua_State* pState, int iIndex)
{
	switch (lua_type(pState, iIndex))
	{
	case LUA_TSTRING:
		return lua_tostring(pState, iIndex);
	// Callers drop that copy with lua_settop once the text is no longer needed, for example before
	// a raw lookup that takes the top of the stack as its key.
	case LUA_TNUMBER:
		lua_pushvalue(pState, iIndex);
		return lua_tostring(pState, -1);
	default:
		return nullptr;
	}
}

// The key as it appears in member errors; any key has a text here.
const char* GetKeyForMessage(lua_State* pState, int iIndex, const char* szKeyText)
{
	// luaL_tolstring pushes its result and may call a __tostring metamethod; every caller raises
	// an error right after, so the pushed text is never popped.
	return szKeyText != nullptr ? szKeyText : luaL_tolstring(pState, iIndex, nullptr);
}

// Class "__index": a property of the class or its bases, else the class table's own field.
int LuaFunctionObjectIndex(lua_State* pState)
{
	// Upvalue 1 is the class table and upvalue 2 the ReflectedClass; the arguments are the wrapper
	// and the key.
	lua_settop(pState, 2);
	// While scripting closes, properties are skipped and only the class table's raw fields, such
	// as methods, can be reached.
	if (!CLuaScripting::FromState(pState)->IsClosing())
	{
		ReflectedClass* pClass = static_cast<ReflectedClass*>(lua_touserdata(pState, lua_upvalueindex(2)));
		const char* szKey = GetKeyText(pState, 2);
		ReflectedProperty* pProperty = szKey != nullptr ? pClass->GetProperty(szKey) : nullptr;
		if (pProperty != nullptr)
		{
			// The getter sees the wrapper alone on the stack, and its single result is returned.
			lua_settop(pState, 1);
			return LuaFunctionGeneric(pState, 1, 1, &pProperty->m_Getter, true, pProperty->m_pUserData);
		}
		// Drops the text copy GetKeyText may have pushed, so the raw lookup below finds the
		// original key on top.
		lua_settop(pState, 2);
	}
	// Methods and other fields come from the class table itself; a number key is looked up as a
	// number, not as its text.
	lua_rawget(pState, lua_upvalueindex(1));
	return 1;
}

// Class "__newindex": wrappers carry no fields of their own, only properties.
int LuaFunctionObjectNewIndex(lua_State* pState)
{
	// Upvalues match __index; the arguments are the wrapper, the key and the new value.
	lua_settop(pState, 3);
	if (CLuaScripting::FromState(pState)->IsClosing())
		return luaL_error(pState, "%s", SHUTTING_DOWN);
	ReflectedClass* pClass = static_cast<ReflectedClass*>(lua_touserdata(pState, lua_upvalueindex(2)));
	const char* szKey = GetKeyText(pState, 2);
	ReflectedProperty* pProperty = szKey != nullptr ? pClass->GetProperty(szKey) : nullptr;
	// Keys that are neither strings nor numbers also end here, shown in the message by their
	// luaL_tolstring text.
	if (pProperty == nullptr)
		return luaL_error(pState, "property '%s' not found", GetKeyForMessage(pState, 2, szKey));
	// szKey is non-null here, since a property was found by it.
	if (pProperty->IsReadOnly())
		return luaL_error(pState, "property '%s' readonly", szKey);
	// Drops any key text copy and then the key, leaving the wrapper at 1 and the new value at 2
	// for the setter.
	lua_settop(pState, 3);
	lua_remove(pState, 2);
	LuaFunctionGeneric(pState, 1, 2, &pProperty->m_Setter, true, pProperty->m_pUserData);
	// An assignment returns no results, whatever the setter left on the stack.
	return 0;
}

// Class "__tostring": upvalue 1 is the ReflectedClass, whose ToString function runs with the
// wrapper as its only argument.
int LuaFunctionObjectToString(lua_State* pState)
{
	lua_settop(pState, 1);
	if (CLuaScripting::FromState(pState)->IsClosing())
		return luaL_error(pState, "%s", SHUTTING_DOWN);
	ReflectedClass* pClass = static_cast<ReflectedClass*>(lua_touserdata(pState, lua_upvalueindex(1)));
	return LuaFunctionGeneric(pState, 1, 1, &pClass->m_ToString.m_Function, true, pClass->m_ToString.m_pUserData);
}

// Script call obj:is_a(Class): true when Class is the object's class or one of its bases; false
// for values without a metatable.
int LuaFunctionObjectIsA(lua_State* pState)
{
	lua_pushboolean(pState, CLuaUtil::IsA(pState, 1, 2));
	return 1;
}

// The handle of the environment a namespace's metamethod belongs to: its third upvalue.
uintptr_t EnvironmentOf(lua_State* pState)
{
	return reinterpret_cast<uintptr_t>(lua_touserdata(pState, lua_upvalueindex(3)));
}

// Namespace "__index": a namespace property, else the metatable's field (the global variables of scripts).
int LuaFunctionNamespaceIndex(lua_State* pState)
{
	// Upvalue 1 is the namespace's metatable, 2 the ReflectedNamespace and 3 the environment
	// handle.
	lua_settop(pState, 2);
	if (!CLuaScripting::FromState(pState)->IsClosing())
	{
		ReflectedNamespace* pNamespace =
			static_cast<ReflectedNamespace*>(lua_touserdata(pState, lua_upvalueindex(2)));
		const char* szKey = GetKeyText(pState, 2);
		ReflectedProperty* pProperty = szKey != nullptr ? pNamespace->GetProperty(szKey) : nullptr;
		if (pProperty != nullptr)
		{
			// A namespace getter takes no object, so the stack is emptied and the environment
			// handle is passed instead.
			lua_settop(pState, 0);
			return LuaFunctionGeneric(pState, 1, 0, &pProperty->m_Getter, false, pProperty->m_pUserData, nullptr,
				EnvironmentOf(pState));
		}
		lua_settop(pState, 2);
	}
	// Lua calls __index only for keys absent from the namespace table, so its functions, classes
	// and child namespaces win over properties and globals of the same name.
	lua_rawget(pState, lua_upvalueindex(1));
	return 1;
}

// Namespace "__newindex": a namespace property's setter, else a new global variable (global namespace only).
int LuaFunctionNamespaceNewIndex(lua_State* pState)
{
	lua_settop(pState, 3);
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	ReflectedNamespace* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(pState, lua_upvalueindex(2)));
	const char* szKey = nullptr;
	ReflectedProperty* pProperty = nullptr;
	// While closing, no property is looked up, so the global namespace still stores plain globals
	// and every other namespace raises "not found".
	if (!pLua->IsClosing())
	{
		szKey = GetKeyText(pState, 2);
		pProperty = szKey != nullptr ? pNamespace->GetProperty(szKey) : nullptr;
	}
	if (pProperty != nullptr)
	{
		if (pProperty->IsReadOnly())
			return luaL_error(pState, "property '%s' readonly", szKey);
		// Drops any key text copy; the assigned value sits at index 3, the position handed to the
		// setter call.
		lua_settop(pState, 3);
		LuaFunctionGeneric(pState, 3, 1, &pProperty->m_Setter, false, pProperty->m_pUserData, nullptr,
			EnvironmentOf(pState));
		return 0;
	}
	// Only the global namespace stores new variables, raw into its metatable, where __index finds
	// them again; nested namespaces reject unknown keys.
	if (pNamespace == pLua->GetScripting()->GetGlobal())
	{
		lua_settop(pState, 3);
		lua_rawset(pState, lua_upvalueindex(1));
		return 0;
	}
	return luaL_error(pState, "property '%s' not found", GetKeyForMessage(pState, 2, szKey));
}

// Pops the iUpvalues values on top into a closure and stores it under szName; iTable must be an
// absolute index because the stack shifts in between.
void SetClosure(lua_State* pState, int iTable, const char* szName, lua_CFunction pfnFunction, int iUpvalues)
{
	lua_pushcclosure(pState, pfnFunction, iUpvalues);
	lua_setfield(pState, iTable, szName);
}

// Deleter registered with each class's user data slot; it frees the tLuaType and empties the slot.
void DeleteLuaType(void** ppSlot)
{
	delete static_cast<tLuaType*>(*ppSlot);
	*ppSlot = nullptr;
}

// Hands the value to the map, or releases it when the map cannot take it. Containers being filled are let go by
// hand on an exception, with no destructor of their own: a Lua error leaves the conversion by a long jump.
void SetOrRelease(CArgumentMap* pMap, const char* szKey, CArgument* pValue)
{
	try
	{
		pMap->Set(szKey, pValue);
	}
	catch (const std::bad_alloc&)
	{
		pValue->Release();
		throw;
	}
}
}

// Class tables

void CLuaUtil::DefineClass(lua_State* pState, const char* szName, int iParentIndex, bool bCallable)
{
	// A relative parent index would point elsewhere once the new table is pushed.
	if (iParentIndex != 0)
		iParentIndex = lua_absindex(pState, iParentIndex);
	// Precondition for callable classes: the constructor is on top of the stack on entry. The new
	// class table is left above it on return.
	int iConstructor = lua_gettop(pState);
	lua_newtable(pState);
	int iClass = lua_gettop(pState);
	if (iParentIndex != 0)
	{
		lua_pushnil(pState);
		// Copies every parent field raw, metamethods and methods included, so the class inherits
		// them, and fields set afterwards override the copies. Each step duplicates the key below
		// the value, so lua_rawset consumes the pair and leaves the key for lua_next.
		while (lua_next(pState, iParentIndex) != 0)
		{
			lua_pushvalue(pState, -2);
			lua_insert(pState, -2);
			lua_rawset(pState, iClass);
		}
		// _base links the class to its parent; IsA follows this chain upwards.
		lua_pushvalue(pState, iParentIndex);
		lua_setfield(pState, iClass, "_base");
	}
	lua_pushstring(pState, szName);
	lua_setfield(pState, iClass, "__name");
	// The class is the metatable of its instances, so an __index pointing at itself lets instances
	// reach its methods until DefineClasses replaces it with a closure.
	lua_pushvalue(pState, iClass);
	lua_setfield(pState, iClass, "__index");
	if (bCallable)
	{
		// Calling the class table runs the constructor through __call, so Class(...) creates an
		// instance.
		lua_createtable(pState, 0, 1);
		lua_pushvalue(pState, iConstructor);
		lua_setfield(pState, -2, "__call");
		lua_setmetatable(pState, iClass);
	}
}

bool CLuaUtil::IsA(lua_State* pState, int iObjectIndex, int iClassIndex)
{
	iObjectIndex = lua_absindex(pState, iObjectIndex);
	iClassIndex = lua_absindex(pState, iClassIndex);
	// Returns false for values without a metatable, or when the stack cannot grow.
	if (!lua_checkstack(pState, 2) || !lua_getmetatable(pState, iObjectIndex))
		return false;
	bool bFound = false;
	// Trace for an object of class B derived from A, tested against A: metatable B is not A, so
	// B._base replaces it, and A then matches. The walk ends at a missing _base (nil) or after
	// MAX_CLASS_DEPTH steps.
	for (int i = 0; i < MAX_CLASS_DEPTH && lua_type(pState, -1) == LUA_TTABLE; i++)
	{
		if (lua_rawequal(pState, -1, iClassIndex))
		{
			bFound = true;
			break;
		}
		lua_pushliteral(pState, "_base");
		lua_rawget(pState, -2);
		lua_remove(pState, -2);
	}
	// Pops whichever value the loop stopped on, leaving the stack as it was.
	lua_pop(pState, 1);
	return bFound;
}

void CLuaUtil::AddClassTable(lua_State* pState, int iIndex)
{
	iIndex = lua_absindex(pState, iIndex);
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	// Marks the table in the stored class-table set and records its address with the scripting
	// object; GetWrapper checks that address.
	pLua->PushStored(pState, CLuaScripting::STORE_CLASS_TABLES);
	lua_pushvalue(pState, iIndex);
	lua_pushboolean(pState, 1);
	lua_rawset(pState, -3);
	lua_pop(pState, 1);
	pLua->AddClassTable(lua_topointer(pState, iIndex));
}

CLuaReferenceable** CLuaUtil::GetWrapper(lua_State* pState, int iIndex)
{
	// The size cannot be forged by a script, the metatable only through the debug library: both must match.
	if (lua_type(pState, iIndex) != LUA_TUSERDATA || lua_rawlen(pState, iIndex) != sizeof(CLuaReferenceable*))
		return nullptr;
	iIndex = lua_absindex(pState, iIndex);
	if (!lua_checkstack(pState, 1) || !lua_getmetatable(pState, iIndex))
		return nullptr;
	// Only tables registered through AddClassTable count, so userdata of the right size with any
	// other metatable is rejected.
	const bool bClassTable = CLuaScripting::FromState(pState)->IsClassTable(lua_topointer(pState, -1));
	lua_pop(pState, 1);
	// The slot is returned even when it is empty; callers such as GetObject check what it holds.
	return bClassTable ? static_cast<CLuaReferenceable**>(lua_touserdata(pState, iIndex)) : nullptr;
}

CBaseObject* CLuaUtil::GetObject(lua_State* pState, int iIndex)
{
	CLuaReferenceable** ppSlot = GetWrapper(pState, iIndex);
	// Null for non-wrappers and for wrappers whose slot holds no referenceable.
	return (ppSlot != nullptr && *ppSlot != nullptr) ? (*ppSlot)->m_pObject : nullptr;
}

// Classes and namespaces

tLuaType* CLuaScripting::GetLuaType(ReflectedClass* pClass)
{
	// Lua type data is stored per scripting instance under m_uiId; null until DefineClasses has
	// run for the class.
	void** ppSlot = pClass->m_UserData.GetUserData(m_uiId);
	return ppSlot != nullptr ? static_cast<tLuaType*>(*ppSlot) : nullptr;
}

bool CLuaScripting::DefineClasses(ReflectedNamespace* pNamespace)
{
	lua_State* pState = m_pState;
	for (ReflectedClass* pClass : pNamespace->GetClasses())
	{
		// Classes already defined are skipped, so repeated calls only define new ones.
		if (GetLuaType(pClass) != nullptr)
			continue;
		int iTop = lua_gettop(pState);
		int iParent = 0;
		// The base's table must already exist; if the base was not defined earlier in this walk,
		// definition stops with false.
		if (pClass->GetBaseClass() != nullptr)
		{
			tLuaType* pLuaType = GetLuaType(pClass->GetBaseClass());
			if (!KASSERT(pLuaType))
				return false;
			pLuaType->m_ClassTable.Push(pState);
			iParent = lua_gettop(pState);
		}
		const ReflectedFunction& Constructor = pClass->m_Constructor;
		if (Constructor.IsPresent())
		{
			// The constructor closure wraps the native function as a thiscall, and DefineClass
			// takes it from the top of the stack.
			PushLuaNativeFunction(pState, &Constructor.m_Function, Constructor.m_pUserData, 0);
			lua_pushcclosure(pState, LuaFunctionThiscall, 1);
		}
		CLuaUtil::DefineClass(pState, pClass->GetName(), iParent, Constructor.IsPresent());
		int iClass = lua_gettop(pState);

		tLuaType* pLuaType = new tLuaType();
		// The name is copied, truncated to LUA_TYPE_NAME_SIZE, and a null name becomes empty.
		_strlcpy(pLuaType->m_szName, pClass->GetName() != nullptr ? pClass->GetName() : "", LUA_TYPE_NAME_SIZE);
		lua_pushvalue(pState, iClass);
		pLuaType->m_ClassTable.Set(pState, pState);
		void** ppSlot = pClass->m_UserData.AddUserData(m_uiId, DeleteLuaType);
		// Without a slot, the type is freed and the stack restored; classes defined before this
		// one stay defined.
		if (ppSlot == nullptr)
		{
			delete pLuaType;
			lua_settop(pState, iTop);
			return false;
		}
		*ppSlot = pLuaType;
		CLuaUtil::AddClassTable(pState, iClass);

		// __gc and is_a get the type name and the class table as upvalues; __index and __newindex
		// get the class table and the ReflectedClass, replacing the closures copied from the base.
		lua_pushstring(pState, pLuaType->m_szName);
		lua_pushvalue(pState, iClass);
		SetClosure(pState, iClass, "__gc", LuaFunctionObjectGC, 2);
		lua_pushstring(pState, pLuaType->m_szName);
		lua_pushvalue(pState, iClass);
		SetClosure(pState, iClass, "is_a", LuaFunctionObjectIsA, 2);
		lua_pushvalue(pState, iClass);
		lua_pushlightuserdata(pState, pClass);
		SetClosure(pState, iClass, "__index", LuaFunctionObjectIndex, 2);
		lua_pushvalue(pState, iClass);
		lua_pushlightuserdata(pState, pClass);
		SetClosure(pState, iClass, "__newindex", LuaFunctionObjectNewIndex, 2);
		if (pClass->m_ToString.IsPresent())
		{
			lua_pushlightuserdata(pState, pClass);
			SetClosure(pState, iClass, "__tostring", LuaFunctionObjectToString, 1);
		}
		// Methods are stored as thiscall closures in the class table, which is on top of the stack
		// here.
		for (ReflectedFunction* pMethod : pClass->GetFunctions())
			RegisterLuaFunction(&pMethod->m_Function, true, pMethod->m_pUserData);
		// Restores the stack, dropping the class table, the constructor and the base table pushed
		// for this class.
		lua_settop(pState, iTop);
	}
	// Child namespaces are defined only after all of this namespace's classes.
	for (ReflectedNamespace* pChild : pNamespace->GetNamespaces())
	{
		if (!DefineClasses(pChild))
			return false;
	}
	return true;
}

void CLuaScripting::RegisterLuaFunction(const ScriptFunction* pFunction, bool bThisCall, void* pUserData,
	uintptr_t Environment)
{
	// Precondition: the target table is on top of the stack, and the closure is stored into it by
	// name. Methods get environment 0; only free functions carry the environment handle.
	lua_State* pState = m_pState;
	PushLuaNativeFunction(pState, pFunction, pUserData, bThisCall ? 0 : Environment);
	lua_pushcclosure(pState, bThisCall ? LuaFunctionThiscall : LuaFunctionStatic, 1);
	lua_setfield(pState, -2, pFunction->GetName() != nullptr ? pFunction->GetName() : "");
}

void CLuaScripting::RegisterNamespace(ReflectedNamespace* pNamespace, CLuaScriptEnvironment* pEnvironment)
{
	lua_State* pState = m_pState;
	// Each recursion level checks room for its own pushes: the child table, an alias copy, the
	// metatable and three upvalues.
	luaL_checkstack(pState, 6, nullptr);
	int iTable = lua_gettop(pState);
	const uintptr_t Environment = pEnvironment != nullptr ? pEnvironment->GetHandle() : 0;
	// Free functions go into the table the caller pushed, the one on top of the stack.
	for (ReflectedFunction* pFunction : pNamespace->GetFunctions())
		RegisterLuaFunction(&pFunction->m_Function, false, pFunction->m_pUserData, Environment);
	for (ReflectedClass* pClass : pNamespace->GetClasses())
	{
		tLuaType* pLuaType = GetLuaType(pClass);
		// Classes without a Lua type are left out of the table.
		if (!KASSERT(pLuaType))
			continue;
		pLuaType->m_ClassTable.Push(pState);
		lua_setfield(pState, iTable, pLuaType->m_szName);
	}
	for (ReflectedNamespace* pChild : pNamespace->GetNamespaces())
	{
		// Each child gets a fresh table, filled recursively, stored under its alias when it has
		// one and then under its name, which pops it.
		lua_newtable(pState);
		RegisterNamespace(pChild, pEnvironment);
		if (pChild->GetAlias() != nullptr)
		{
			lua_pushvalue(pState, -1);
			lua_setfield(pState, iTable, pChild->GetAlias());
		}
		lua_setfield(pState, iTable, pChild->GetName());
	}
	// The metatable holds two closures, each with the metatable itself, the namespace and the
	// environment handle as upvalues; the metatable doubles as storage for globals.
	lua_createtable(pState, 0, 2);
	int iMetatable = lua_gettop(pState);
	lua_pushvalue(pState, iMetatable);
	lua_pushlightuserdata(pState, pNamespace);
	lua_pushlightuserdata(pState, reinterpret_cast<void*>(Environment));
	SetClosure(pState, iMetatable, "__index", LuaFunctionNamespaceIndex, 3);
	lua_pushvalue(pState, iMetatable);
	lua_pushlightuserdata(pState, pNamespace);
	lua_pushlightuserdata(pState, reinterpret_cast<void*>(Environment));
	SetClosure(pState, iMetatable, "__newindex", LuaFunctionNamespaceNewIndex, 3);
	lua_setmetatable(pState, iTable);
}

// Values

int CLuaScripting::PushArgument(const CArgument* pValue, lua_State* pState, CLuaScriptEnvironment*)
{
	// Conversions from outside start at depth 0; the environment argument is not used.
	return PushArgument(pValue, pState, 0u);
}

int CLuaScripting::PushArgument(const CArgument* pValue, lua_State* pState, unsigned Depth)
{
	// Room for a table, a key and a value at once.
	luaL_checkstack(pState, 3, nullptr);
	if (pValue == nullptr)
	{
		lua_pushnil(pState);
		return 1;
	}
	if (PushScalar(pValue, pState))
		return 1;
	switch (pValue->GetType())
	{
	case ARGUMENT_STRING:
	{
		size_t Length = 0;
		const char* szText = pValue->ToString(&Length);
		lua_pushlstring(pState, szText, Length);
		break;
	}
	case ARGUMENT_NETOBJECT:
	case ARGUMENT_OBJECT:
		CScriptReference::PushObject(pValue->ToObject(), pState);
		break;
	case ARGUMENT_VECTOR2D:
		PushValueObject(pState, m_pScripting->GetGlobal()->m_pVec2Class, pValue);
		break;
	case ARGUMENT_VECTOR3D:
		PushValueObject(pState, m_pScripting->GetGlobal()->m_pVec3Class, pValue);
		break;
	case ARGUMENT_MATRIX4X4:
	{
		ReflectedClass* pMatrix4x4Class = m_pScripting->GetGlobal()->m_pMatrix4x4Class;
		if (KASSERT(pMatrix4x4Class))
			PushValueObject(pState, pMatrix4x4Class, pValue);
		else
			lua_pushnil(pState);
		break;
	}
	case ARGUMENT_LUAREF:
	{
		const CLuaStrongReference& Reference = static_cast<const CArgumentLuaRef*>(pValue)->m_Reference;
		// References made by another Lua state are pushed as nil.
		if (Reference.GetOwnerState() == m_pState)
			Reference.Push(pState);
		else
			lua_pushnil(pState);
		break;
	}
	case ARGUMENT_ARRAY:
	{
		// luaL_error long-jumps, so nothing after it runs for a value nested too deep.
		if (Depth >= ARGUMENT_MAX_ENCODED_DEPTH)
			luaL_error(pState, "Cannot convert a value nested deeper than %d levels",
				static_cast<int>(ARGUMENT_MAX_ENCODED_DEPTH));
		const CArgumentArray* pArray = static_cast<const CArgumentArray*>(pValue);
		size_t Count = pArray->GetArrayCount();
		// Count only sizes the preallocation, capped to fit an int; every element is still stored,
		// at keys 1 to Count.
		lua_createtable(pState, Count < INT_MAX ? static_cast<int>(Count) : INT_MAX, 0);
		for (size_t i = 0; i < Count; i++)
		{
			PushArgument(pArray->GetAt(i), pState, Depth + 1);
			lua_rawseti(pState, -2, static_cast<lua_Integer>(i + 1));
		}
		break;
	}
	case ARGUMENT_MAP:
	{
		if (Depth >= ARGUMENT_MAX_ENCODED_DEPTH)
			luaL_error(pState, "Cannot convert a value nested deeper than %d levels",
				static_cast<int>(ARGUMENT_MAX_ENCODED_DEPTH));
		const CArgumentMap* pMap = static_cast<const CArgumentMap*>(pValue);
		size_t Count = pMap->GetCount();
		lua_createtable(pState, 0, Count < INT_MAX ? static_cast<int>(Count) : INT_MAX);
		for (const auto& Entry : *pMap)
		{
			// Keys are pushed with their length, so embedded zero bytes survive.
			lua_pushlstring(pState, Entry.first.data(), Entry.first.size());
			PushArgument(Entry.second, pState, Depth + 1);
			lua_rawset(pState, -3);
		}
		break;
	}
	case ARGUMENT_FUNCTION:
	{
		CFunction* pFunction = pValue->ToFunction();
		if (pFunction == nullptr)
		{
			lua_pushnil(pState);
			break;
		}
		// An engine function becomes a C closure with the function object as its upvalue;
		// CreateArgument recognises this shape and unwraps it again.
		CScriptReference::PushObject(pFunction, pState);
		lua_pushcclosure(pState, LuaFunctionCallback, 1);
		break;
	}
	case ARGUMENT_BYTES:
	{
		size_t Length = 0;
		const uint8_t* pData = pValue->ToBytes(Length);
		lua_pushlstring(pState, reinterpret_cast<const char*>(pData), Length);
		break;
	}
	default:
		lua_pushnil(pState);
		break;
	}
	return 1;
}

bool CLuaScripting::PushScalar(const CArgument* pValue, lua_State* pState)
{
	// Only types with a direct Lua value are handled here; false tells PushArgument to go on with
	// its own switch.
	switch (pValue->GetType())
	{
	case ARGUMENT_NIL:
	case ARGUMENT_UNDEFINED:
		lua_pushnil(pState);
		return true;
	case ARGUMENT_BOOLEAN:
		lua_pushboolean(pState, pValue->ToBoolean());
		return true;
	case ARGUMENT_INTEGER:
		lua_pushinteger(pState, static_cast<const CArgumentInteger*>(pValue)->GetValue());
		return true;
	case ARGUMENT_FLOAT:
		lua_pushnumber(pState, static_cast<const CArgumentFloat*>(pValue)->GetValue());
		return true;
	case ARGUMENT_LONGINTEGER:
		lua_pushinteger(pState, static_cast<const CArgumentLongInteger*>(pValue)->GetValue());
		return true;
	case ARGUMENT_DOUBLE:
		lua_pushnumber(pState, static_cast<const CArgumentDouble*>(pValue)->GetValue());
		return true;
	default:
		return false;
	}
}

void CLuaScripting::PushValueObject(lua_State* pState, ReflectedClass* pClass, const CArgument* pValue)
{
	// Room for the wrapper first, so nothing can fail between making the object and handing it to the wrapper.
	luaL_checkstack(pState, 6, nullptr);
	// A null class or a failed construction gives nil.
	CBaseObject* pObject = pClass != nullptr ? Reflection::Construct(m_pScripting, pClass) : nullptr;
	bool bFilled = false;
	if (pObject != nullptr)
	{
		switch (pValue->GetType())
		{
		case ARGUMENT_VECTOR2D:
			// The object is filled only when its dynamic type matches the value's kind; a mismatch
			// gives nil.
			if (CVector2DObject* pVector = dynamic_cast<CVector2DObject*>(pObject))
			{
				pValue->ToVector2D(pVector->m_Value);
				bFilled = true;
			}
			break;
		case ARGUMENT_VECTOR3D:
			if (CVector3DObject* pVector = dynamic_cast<CVector3DObject*>(pObject))
			{
				pValue->ToVector3D(pVector->m_Value);
				bFilled = true;
			}
			break;
		case ARGUMENT_MATRIX4X4:
			if (CMatrix4x4Object* pMatrix = dynamic_cast<CMatrix4x4Object*>(pObject))
			{
				pValue->ToMatrix4x4(pMatrix->m_Value);
				bFilled = true;
			}
			break;
		default:
			break;
		}
	}
	if (bFilled)
		CScriptReference::PushObject(pObject, pState);
	else
		lua_pushnil(pState);
	// The reference from construction is dropped once the object is pushed, or straight away when
	// it is not.
	if (pObject != nullptr)
		pObject->Release();
}

CArgument* CLuaScripting::CreateArgument(lua_State* pState, int iIndex)
{
	// Only the outermost conversion resets the element budget; conversions started while
	// m_uiConversions is non-zero add to the same total.
	if (m_uiConversions == 0)
		m_ConvertedElements = 0;
	// Holds the tables currently being converted, one per depth, for the cycle check.
	const void* rgpPath[ARGUMENT_MAX_ENCODED_DEPTH];
	return CreateArgument(pState, lua_absindex(pState, iIndex), 0, rgpPath);
}

CArgument* CLuaScripting::CreateArgument(lua_State* pState, int iIndex, unsigned Depth, const void** ppPath)
{
	// Running out of stack is reported through SetError and null, not raised as a Lua error.
	if (!lua_checkstack(pState, 4))
	{
		SetError("Stack overflow");
		return nullptr;
	}
	bool bPlain = true;
	CArgument* pPlain = CreatePlainArgument(pState, iIndex, &bPlain);
	if (bPlain)
		return pPlain;
	switch (lua_type(pState, iIndex))
	{
	case LUA_TTABLE:
		return CreateTableArgument(pState, iIndex, Depth, ppPath);
	case LUA_TFUNCTION:
	{
		// An engine function that went through Lua comes back as itself, and so stays code of its own resource.
		if (lua_tocfunction(pState, iIndex) == LuaFunctionCallback && lua_getupvalue(pState, iIndex, 1) != nullptr)
		{
			// lua_getupvalue pushed the upvalue; it is popped whether or not it holds an engine
			// function.
			CFunction* pEngineFunction = dynamic_cast<CFunction*>(CLuaUtil::GetObject(pState, -1));
			lua_pop(pState, 1);
			if (pEngineFunction != nullptr)
				return new CArgumentFunction(pEngineFunction);
		}
		// The function is code of the environment that made it, whoever hands it over; code of no environment's
		// (a C function) counts as the current one's.
		uintptr_t Code = FindCodeHandle(pState, iIndex);
		CLuaScriptEnvironment* pEnvironment = Code != 0 ? FindEnvironment(Code) : GetCurrentEnvironment();
		if (Code == 0 && pEnvironment != nullptr)
			Code = pEnvironment->GetHandle();
		lua_pushvalue(pState, iIndex);
		// The function value is pushed for CLuaFunction to take; the argument holds its own
		// reference, so the creating one is released.
		CLuaFunction* pFunction = new CLuaFunction(m_pScripting, pEnvironment, Code, pState);
		CArgument* pValue = new CArgumentFunction(pFunction);
		pFunction->Release();
		return pValue;
	}
	default:
		break;
	}
	// Anything else, such as threads or userdata that are not wrappers, is kept as a reference to
	// the Lua value.
	lua_pushvalue(pState, iIndex);
	return new CArgumentLuaRef(pState, m_pState);
}

CArgument* CLuaScripting::CreatePlainArgument(lua_State* pState, int iIndex, bool* pbPlain)
{
	*pbPlain = true;
	// *pbPlain ends up false only for tables, functions and non-wrapper userdata, which need
	// CreateArgument's other paths.
	switch (lua_type(pState, iIndex))
	{
	case LUA_TNONE:
	case LUA_TNIL:
		return new CArgument(ARGUMENT_NIL);
	case LUA_TBOOLEAN:
		return new CArgumentBoolean(lua_toboolean(pState, iIndex) != 0);
	case LUA_TLIGHTUSERDATA:
		return new CArgument(ARGUMENT_UNDEFINED);
	case LUA_TNUMBER:
		if (lua_isinteger(pState, iIndex))
		{
			// Example: 5 becomes a 32-bit integer, 2^40 a long integer, and 3.5, not an integer, a
			// double.
			lua_Integer iValue = lua_tointeger(pState, iIndex);
			// 2147483647 itself travels as a 64-bit integer.
			if (iValue >= INT32_MIN && iValue < INT32_MAX)
				return new CArgumentInteger(static_cast<int32_t>(iValue));
			return new CArgumentLongInteger(iValue);
		}
		return new CArgumentDouble(lua_tonumber(pState, iIndex));
	case LUA_TSTRING:
	{
		size_t Length = 0;
		const char* szText = lua_tolstring(pState, iIndex, &Length);
		return new CArgumentString(szText, Length);
	}
	case LUA_TUSERDATA:
		// Other userdata become references, which take a registry slot.
		if (CLuaReferenceable** ppSlot = CLuaUtil::GetWrapper(pState, iIndex))
		{
			CArgument* pValue =
				*ppSlot != nullptr ? Reflection::ToArgument((*ppSlot)->m_pObject, m_pScripting) : nullptr;
			return pValue != nullptr ? pValue : new CArgument(ARGUMENT_NIL);
		}
		break;
	default:
		break;
	}
	*pbPlain = false;
	return nullptr;
}

CArgument* CLuaScripting::CreateTableArgument(lua_State* pState, int iIndex, unsigned Depth, const void** ppPath)
{
	if (Depth >= ARGUMENT_MAX_ENCODED_DEPTH)
	{
		SetError("Cannot convert a value nested deeper than %u levels", ARGUMENT_MAX_ENCODED_DEPTH);
		return nullptr;
	}
	const void* pTable = lua_topointer(pState, iIndex);
	// Only tables on the current path count as cycles; a table shared by siblings is converted
	// once per appearance. Example: t.self = t fails at depth 1, where path[0] is t.
	for (unsigned i = 0; i < Depth; i++)
	{
		if (ppPath[i] == pTable)
		{
			SetError("Cannot convert a value that contains itself");
			return nullptr;
		}
	}
	ppPath[Depth] = pTable;

	int iTop = lua_gettop(pState);
	// The length is a border: a few keys far apart can give a table a length far beyond what it holds.
	size_t Count = lua_rawlen(pState, iIndex);
	// A non-zero border means an array: elements 1 to Count are converted, a nil hole becomes a
	// nil argument, and keys outside that range are not converted.
	if (Count > 0)
	{
		if (Count > ARGUMENT_MAX_CONVERTED_ELEMENTS)
		{
			SetError("Cannot convert an array of %zu elements", Count);
			return nullptr;
		}
		if (!CountElements(Count))
			return nullptr;
		CArgumentArray* pArray = new CArgumentArray(Count);
		try
		{
			for (size_t i = 1; i <= Count; i++)
			{
				lua_rawgeti(pState, iIndex, static_cast<lua_Integer>(i));
				CArgument* pElement = CreateArgument(pState, iTop + 1, Depth + 1, ppPath);
				// Drops the element and anything its conversion left behind.
				lua_settop(pState, iTop);
				if (pElement == nullptr)
				{
					pArray->Release();
					return nullptr;
				}
				pArray->AddAndOwn(pElement);
			}
		}
		catch (const std::bad_alloc&)
		{
			pArray->Release();
			throw;
		}
		return pArray;
	}

	// Map tables are walked twice: once to count entries against the budget before anything is
	// allocated, and once to convert them.
	Count = 0;
	lua_pushnil(pState);
	while (lua_next(pState, iIndex) != 0)
	{
		Count++;
		lua_pop(pState, 1);
	}
	if (!CountElements(Count))
		return nullptr;
	CArgumentMap* pMap = new CArgumentMap(Count);
	try
	{
		lua_pushnil(pState);
		while (lua_next(pState, iIndex) != 0)
		{
			// Key at iTop + 1, value at iTop + 2; a number key is turned into text on a copy, never in place, or
			// lua_next would lose its way.
			const char* szKey = GetKeyText(pState, iTop + 1);
			// Only string and number keys are accepted; booleans, tables and other key types stop
			// the conversion.
			if (szKey == nullptr)
			{
				SetError("Cannot convert a %s key", luaL_typename(pState, iTop + 1));
				lua_settop(pState, iTop);
				pMap->Release();
				return nullptr;
			}
			CArgument* pElement = CreateArgument(pState, iTop + 2, Depth + 1, ppPath);
			if (pElement == nullptr)
			{
				lua_settop(pState, iTop);
				pMap->Release();
				return nullptr;
			}
			// The key text stays valid because the key, or its text copy, is still on the stack
			// until the reset below; resetting to iTop + 1 keeps the key for lua_next.
			SetOrRelease(pMap, szKey, pElement);
			lua_settop(pState, iTop + 1);
		}
	}
	catch (const std::bad_alloc&)
	{
		pMap->Release();
		throw;
	}
	return pMap;
}

bool CLuaScripting::CountElements(size_t Count)
{
	// Written as a subtraction so the sum cannot overflow. Example: with a limit of 1000 and 900
	// already counted, 150 more fail and nothing is added.
	if (Count > ARGUMENT_MAX_CONVERTED_ELEMENTS - m_ConvertedElements)
	{
		SetError("Cannot convert more than %zu array elements at once", ARGUMENT_MAX_CONVERTED_ELEMENTS);
		return false;
	}
	m_ConvertedElements += Count;
	return true;
}
