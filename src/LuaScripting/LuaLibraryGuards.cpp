// The engine's guards over functions of Lua's own libraries (rules 7, 13, 15, 18 and 19 of CLuaScripting.h), and
// what each environment keeps of the state Lua keeps per thread: the main thread's hook and the default files.
//
// The library's own functions that a guard stands for are kept only as C pointers and called straight from the guard,
// in its frame, never through Lua: as an upvalue or a registry entry the debug library would hand them to a script,
// and so would a call hook watching them being called.

#include <cstring>
#include <lua.hpp>

#include "LuaScripting/CLuaScripting.h"

namespace
{
lua_CFunction g_pfnCollectGarbage = nullptr;
lua_CFunction g_pfnSetUpvalue = nullptr;
lua_CFunction g_pfnSetHook = nullptr;
lua_CFunction g_pfnGetHook = nullptr;
lua_CFunction g_pfnIoInput = nullptr;
lua_CFunction g_pfnIoOutput = nullptr;
lua_CFunction g_pfnIoRead = nullptr;
lua_CFunction g_pfnIoWrite = nullptr;
lua_CFunction g_pfnIoClose = nullptr;
lua_CFunction g_pfnIoFlush = nullptr;
// The metatable of io's file handles, which no script sees.
const void* g_pFileMetatable = nullptr;

// Where Lua's io library keeps its default input and output files, in the order of the environments' files.
const char* const DEFAULT_FILE_KEYS[] = {"_IO_input", "_IO_output"};
const CLuaScripting::eStoreSlot DEFAULT_FILE_SLOTS[] = {
	CLuaScripting::STORE_DEFAULT_INPUT, CLuaScripting::STORE_DEFAULT_OUTPUT};

// The event names a hook function is called with, by Lua's event number.
const char* const HOOK_EVENTS[] = {"call", "return", "line", "count", "tail call"};

// Runs the library's own function that a guard stands for, in the guard's frame.
int CallOriginal(lua_State* pState, lua_CFunction pfnOriginal)
{
	if (pfnOriginal == nullptr)
		return luaL_error(pState, "the library function is not available");
	return pfnOriginal(pState);
}

// Replaces a library function (the table on top) by a guard, keeping the original as a C pointer.
void GuardLibraryFunction(lua_State* pState, const char* szName, lua_CFunction pfnGuard, lua_CFunction* ppfnOriginal)
{
	lua_getfield(pState, -1, szName);
	if (lua_CFunction pfnOriginal = lua_tocfunction(pState, -1))
		*ppfnOriginal = pfnOriginal;
	lua_pop(pState, 1);
	lua_pushcfunction(pState, pfnGuard);
	lua_setfield(pState, -2, szName);
}

// The thread a debug function works on and the position before its other arguments, read as Lua's own read them.
lua_State* GetThreadArgument(lua_State* pState, int* piArgument)
{
	if (lua_isthread(pState, 1))
	{
		*piArgument = 1;
		return lua_tothread(pState, 1);
	}
	*piArgument = 0;
	return pState;
}

// collectgarbage: while a finaliser runs, the options that would run the collector or change whether it runs do
// nothing (rule 18); the others, and every option otherwise, are Lua's own.
int LuaFunctionCollectGarbageGuard(lua_State* pState)
{
	enum eOption
	{
		OTHER,
		COLLECT,
		STEP,
		STOP,
		RESTART,
	};
	eOption Option = OTHER;
	const int iType = lua_type(pState, 1);
	if (iType == LUA_TNONE || iType == LUA_TNIL)
		Option = COLLECT;
	else if (iType == LUA_TSTRING)
	{
		const char* szOption = lua_tostring(pState, 1);
		if (strcmp(szOption, "collect") == 0)
			Option = COLLECT;
		else if (strcmp(szOption, "step") == 0)
			Option = STEP;
		else if (strcmp(szOption, "stop") == 0)
			Option = STOP;
		else if (strcmp(szOption, "restart") == 0)
			Option = RESTART;
	}
	if (Option == OTHER)
		return CallOriginal(pState, g_pfnCollectGarbage);
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	if (pLua->IsFinalising())
	{
		luaL_optinteger(pState, 2, 0);
		if (Option == STEP)
			lua_pushboolean(pState, 0);
		else
			lua_pushinteger(pState, 0);
		return 1;
	}
	const int iResults = CallOriginal(pState, g_pfnCollectGarbage);
	if (Option == STOP || Option == RESTART)
		pLua->SetCollectorStopped(Option == STOP);
	return iResults;
}

// debug.setupvalue for Lua functions only: the upvalues of a C function are records it reads unchecked (an engine
// native's function record, a class behind its metamethods, a coroutine.wrap's thread).
int LuaFunctionSetUpvalueGuard(lua_State* pState)
{
	luaL_argcheck(pState, !lua_iscfunction(pState, 1), 1, "Lua function expected");
	return CallOriginal(pState, g_pfnSetUpvalue);
}

// Whether the frame is a C function's: its slots are the working values of C code, the engine's or a library's, which
// trusts them (the slots of a light userdata its helper reads, of the object it is giving a guard, of the coroutine a
// resume waits for). The thread has room for one more value.
bool IsCFrame(lua_State* pThread, lua_Debug* pInfo)
{
	lua_getinfo(pThread, "f", pInfo);
	const bool bCFrame = lua_iscfunction(pThread, -1) != 0;
	lua_pop(pThread, 1);
	return bCFrame;
}

// The name Lua gives a slot that holds no local of its own, which is every slot of a C function's frame. Any other
// name is a Lua function's local (or vararg): only this one needs the frame looked at.
bool IsTemporaryName(const char* szName)
{
	return szName[0] == '(' && strcmp(szName, "(*temporary)") == 0;
}

// Room for one value on the thread worked on, with Lua's own text when there is none.
void CheckThreadStack(lua_State* pState, lua_State* pThread)
{
	if (pThread != pState && !lua_checkstack(pThread, 1))
		luaL_error(pState, "stack overflow");
}

// luaL_checkinteger, its checks and texts, with the common case read straight.
int CheckInteger(lua_State* pState, int iArgument)
{
	int bIsNumber = 0;
	const lua_Integer iValue = lua_tointegerx(pState, iArgument, &bIsNumber);
	return static_cast<int>(bIsNumber ? iValue : luaL_checkinteger(pState, iArgument));
}

// debug.getlocal([thread,] f or level, n) and debug.setlocal([thread,] level, n, value): Lua's own, arguments, checks
// and texts alike, except that a C function's frame has no local they find (rule 15). Done through Lua's interface in
// one call; the frame is looked at only for a slot named as a temporary.
int LuaFunctionGetLocal(lua_State* pState)
{
	int iArgument;
	lua_State* pThread = GetThreadArgument(pState, &iArgument);
	const int iLocal = CheckInteger(pState, iArgument + 2);
	if (lua_isfunction(pState, iArgument + 1))
	{
		// A function value: the names of its parameters, none for a C function.
		lua_pushvalue(pState, iArgument + 1);
		lua_pushstring(pState, lua_getlocal(pState, nullptr, iLocal));
		return 1;
	}
	const int iLevel = CheckInteger(pState, iArgument + 1);
	lua_Debug Info;
	if (!lua_getstack(pThread, iLevel, &Info))
		return luaL_argerror(pState, iArgument + 1, "level out of range");
	CheckThreadStack(pState, pThread);
	const char* szName = lua_getlocal(pThread, &Info, iLocal);
	if (szName != nullptr && IsTemporaryName(szName))
	{
		// The value is still on the thread: the frame may be told by its function, one slot above it.
		if (!lua_checkstack(pThread, 1) || IsCFrame(pThread, &Info))
		{
			lua_pop(pThread, 1);
			szName = nullptr;
		}
	}
	if (szName == nullptr)
	{
		lua_pushnil(pState);
		return 1;
	}
	lua_xmove(pThread, pState, 1);
	lua_pushstring(pState, szName);
	lua_pushvalue(pState, -2);
	return 2;
}

int LuaFunctionSetLocal(lua_State* pState)
{
	int iArgument;
	lua_State* pThread = GetThreadArgument(pState, &iArgument);
	const int iLevel = CheckInteger(pState, iArgument + 1);
	const int iLocal = CheckInteger(pState, iArgument + 2);
	lua_Debug Info;
	if (!lua_getstack(pThread, iLevel, &Info))
		return luaL_argerror(pState, iArgument + 1, "level out of range");
	if (lua_type(pState, iArgument + 3) == LUA_TNONE)
		luaL_checkany(pState, iArgument + 3);
	lua_settop(pState, iArgument + 3);
	CheckThreadStack(pState, pThread);
	// The slot's name first, so that a C function's is never written.
	const char* szName = lua_getlocal(pThread, &Info, iLocal);
	if (szName == nullptr)
	{
		lua_pushnil(pState);
		return 1;
	}
	lua_pop(pThread, 1);
	if (IsTemporaryName(szName) && IsCFrame(pThread, &Info))
	{
		lua_pushnil(pState);
		return 1;
	}
	lua_xmove(pState, pThread, 1);
	szName = lua_setlocal(pThread, &Info, iLocal);
	if (szName == nullptr)
		lua_pop(pThread, 1);
	lua_pushstring(pState, szName);
	return 1;
}

// debug.getmetatable, as Lua's own but for file handles, whose metatable it hides as getmetatable does (rule 19).
int LuaFunctionGetMetatableGuard(lua_State* pState)
{
	luaL_checkany(pState, 1);
	if (!lua_getmetatable(pState, 1))
	{
		lua_pushnil(pState);
		return 1;
	}
	if (lua_topointer(pState, -1) == g_pFileMetatable)
	{
		lua_pushliteral(pState, "__metatable");
		lua_rawget(pState, -2);
	}
	return 1;
}

// The main thread's hook while an environment that set one is running: what Lua's own calls for a hook set from
// Lua, the hook function with the event's name and the line or nil.
void LuaMainHook(lua_State* pState, lua_Debug* pInfo)
{
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	// Coroutines made on the main thread take its hook along, but it is the main thread's only.
	CLuaScriptEnvironment* pEnvironment = pLua->GetHookedEnvironment();
	if (pState != pLua->GetState() || pEnvironment == nullptr || !pEnvironment->HasMainHook() || pInfo->event < 0 ||
		pInfo->event > LUA_HOOKTAILCALL)
		return;
	pEnvironment->PushMainHook(pState);
	lua_pushstring(pState, HOOK_EVENTS[pInfo->event]);
	if (pInfo->currentline >= 0)
		lua_pushinteger(pState, pInfo->currentline);
	else
		lua_pushnil(pState);
	lua_call(pState, 2, 0);
}

// The text of a hook mask, as Lua's debug.gethook gives it.
void MaskText(int iMask, char (&szText)[4])
{
	int i = 0;
	if (iMask & LUA_MASKCALL)
		szText[i++] = 'c';
	if (iMask & LUA_MASKRET)
		szText[i++] = 'r';
	if (iMask & LUA_MASKLINE)
		szText[i++] = 'l';
	szText[i] = '\0';
}

// debug.sethook: Lua's own for coroutines; on the main thread it sets the running environment's hook (rule 19), with
// the checks and texts of Lua's own.
int LuaFunctionSetHookGuard(lua_State* pState)
{
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	int iArgument;
	lua_State* pThread = GetThreadArgument(pState, &iArgument);
	if (pThread != pLua->GetState())
		return CallOriginal(pState, g_pfnSetHook);
	int iMask = 0;
	int iCount = 0;
	const bool bOff = lua_isnoneornil(pState, iArgument + 1);
	if (!bOff)
	{
		const char* szMask = luaL_checkstring(pState, iArgument + 2);
		luaL_checktype(pState, iArgument + 1, LUA_TFUNCTION);
		iCount = static_cast<int>(luaL_optinteger(pState, iArgument + 3, 0));
		if (strchr(szMask, 'c') != nullptr)
			iMask |= LUA_MASKCALL;
		if (strchr(szMask, 'r') != nullptr)
			iMask |= LUA_MASKRET;
		if (strchr(szMask, 'l') != nullptr)
			iMask |= LUA_MASKLINE;
		if (iCount > 0)
			iMask |= LUA_MASKCOUNT;
	}
	// Code that runs for no environment (a finaliser the engine's own collection runs) sets no hook.
	if (CLuaScriptEnvironment* pEnvironment = pLua->GetCurrentEnvironment())
		pEnvironment->SetMainHook(pState, bOff ? 0 : iArgument + 1, iMask, iCount);
	return 0;
}

int LuaFunctionGetHookGuard(lua_State* pState)
{
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	int iArgument;
	lua_State* pThread = GetThreadArgument(pState, &iArgument);
	const bool bMain = pThread == pLua->GetState();
	if (!bMain && lua_gethook(pThread) != LuaMainHook)
		return CallOriginal(pState, g_pfnGetHook);
	int iMask = 0;
	int iCount = 0;
	CLuaScriptEnvironment* pEnvironment = bMain ? pLua->GetCurrentEnvironment() : nullptr;
	if (pEnvironment != nullptr)
	{
		pEnvironment->PushMainHook(pState);
		iMask = pEnvironment->GetMainHookMask();
		iCount = pEnvironment->GetMainHookCount();
	}
	else
	{
		// A coroutine that took the main thread's hook along: as Lua answers for a thread it set no hook function on.
		lua_pushnil(pState);
		if (!bMain)
		{
			iMask = lua_gethookmask(pThread);
			iCount = lua_gethookcount(pThread);
		}
	}
	char szMask[4];
	MaskText(iMask, szMask);
	lua_pushstring(pState, szMask);
	lua_pushinteger(pState, iCount);
	return 3;
}

// Puts the running environment's default files where Lua's io library reads them, runs the library's function and,
// for io.input and io.output given a file (iFile 0 or 1), keeps the file it set as the environment's (rule 19).
int CallWithDefaultFiles(lua_State* pState, lua_CFunction pfnOriginal, int iFile)
{
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	CLuaScriptEnvironment* pEnvironment = pLua->GetCurrentEnvironment();
	for (int i = 0; i < 2; i++)
	{
		if (pEnvironment != nullptr)
			pEnvironment->PushDefaultFile(pState, i);
		else
			lua_pushnil(pState);
		if (lua_isnil(pState, -1))
		{
			lua_pop(pState, 1);
			pLua->PushStored(pState, DEFAULT_FILE_SLOTS[i]);
		}
		lua_setfield(pState, LUA_REGISTRYINDEX, DEFAULT_FILE_KEYS[i]);
	}
	const int iResults = CallOriginal(pState, pfnOriginal);
	if (iFile >= 0 && pEnvironment != nullptr && !lua_isnoneornil(pState, 1))
	{
		lua_getfield(pState, LUA_REGISTRYINDEX, DEFAULT_FILE_KEYS[iFile]);
		pEnvironment->SetDefaultFile(pState, iFile);
	}
	return iResults;
}

// io.input and io.output keep their use with a file handle or without arguments, but never open a file by name
// (numbers count as names there too).
int GuardDefaultFile(lua_State* pState, lua_CFunction pfnOriginal, int iFile)
{
	int iType = lua_type(pState, 1);
	if (iType != LUA_TNONE && iType != LUA_TNIL && iType != LUA_TUSERDATA)
		return luaL_argerror(pState, 1, "opening files by name is not allowed");
	return CallWithDefaultFiles(pState, pfnOriginal, iFile);
}

int LuaFunctionInputGuard(lua_State* pState)
{
	return GuardDefaultFile(pState, g_pfnIoInput, 0);
}

int LuaFunctionOutputGuard(lua_State* pState)
{
	return GuardDefaultFile(pState, g_pfnIoOutput, 1);
}

int LuaFunctionReadGuard(lua_State* pState)
{
	return CallWithDefaultFiles(pState, g_pfnIoRead, -1);
}

int LuaFunctionWriteGuard(lua_State* pState)
{
	return CallWithDefaultFiles(pState, g_pfnIoWrite, -1);
}

int LuaFunctionCloseGuard(lua_State* pState)
{
	return CallWithDefaultFiles(pState, g_pfnIoClose, -1);
}

int LuaFunctionFlushGuard(lua_State* pState)
{
	return CallWithDefaultFiles(pState, g_pfnIoFlush, -1);
}
}

void GuardBaseLibrary(lua_State* pState)
{
	GuardLibraryFunction(pState, "collectgarbage", LuaFunctionCollectGarbageGuard, &g_pfnCollectGarbage);
}

void GuardDebugLibrary(lua_State* pState)
{
	GuardLibraryFunction(pState, "setupvalue", LuaFunctionSetUpvalueGuard, &g_pfnSetUpvalue);
	GuardLibraryFunction(pState, "sethook", LuaFunctionSetHookGuard, &g_pfnSetHook);
	GuardLibraryFunction(pState, "gethook", LuaFunctionGetHookGuard, &g_pfnGetHook);
	lua_pushcfunction(pState, LuaFunctionGetLocal);
	lua_setfield(pState, -2, "getlocal");
	lua_pushcfunction(pState, LuaFunctionSetLocal);
	lua_setfield(pState, -2, "setlocal");
	lua_pushcfunction(pState, LuaFunctionGetMetatableGuard);
	lua_setfield(pState, -2, "getmetatable");
}

void GuardIoLibrary(CLuaScripting* pLua, lua_State* pState)
{
	GuardLibraryFunction(pState, "input", LuaFunctionInputGuard, &g_pfnIoInput);
	GuardLibraryFunction(pState, "output", LuaFunctionOutputGuard, &g_pfnIoOutput);
	GuardLibraryFunction(pState, "read", LuaFunctionReadGuard, &g_pfnIoRead);
	GuardLibraryFunction(pState, "write", LuaFunctionWriteGuard, &g_pfnIoWrite);
	GuardLibraryFunction(pState, "close", LuaFunctionCloseGuard, &g_pfnIoClose);
	GuardLibraryFunction(pState, "flush", LuaFunctionFlushGuard, &g_pfnIoFlush);

	// The files every environment starts with are those the library starts with.
	lua_State* pStore = pLua->GetStore();
	for (int i = 0; i < 2; i++)
	{
		lua_getfield(pState, LUA_REGISTRYINDEX, DEFAULT_FILE_KEYS[i]);
		lua_xmove(pState, pStore, 1);
		lua_replace(pStore, DEFAULT_FILE_SLOTS[i]);
	}

	// The handles' metatable is its own __index, so that a handle's "__index" field is the metatable itself: the
	// methods move to a table of their own, and the metatable is hidden behind "__metatable".
	if (luaL_getmetatable(pState, LUA_FILEHANDLE) != LUA_TTABLE)
	{
		lua_pop(pState, 1);
		return;
	}
	const int iMetatable = lua_gettop(pState);
	g_pFileMetatable = lua_topointer(pState, iMetatable);
	lua_newtable(pState);
	lua_pushnil(pState);
	while (lua_next(pState, iMetatable) != 0)
	{
		if (lua_type(pState, -2) == LUA_TSTRING && strncmp(lua_tostring(pState, -2), "__", 2) != 0)
		{
			lua_pushvalue(pState, -2);
			lua_insert(pState, -2);
			lua_rawset(pState, iMetatable + 1);
		}
		else
			lua_pop(pState, 1);
	}
	lua_setfield(pState, iMetatable, "__index");
	lua_pushboolean(pState, 0);
	lua_setfield(pState, iMetatable, "__metatable");
	lua_pop(pState, 1);
}

void CLuaScripting::SyncMainHook()
{
	CLuaScriptEnvironment* pEnvironment = GetCurrentEnvironment();
	if (pEnvironment != nullptr && !pEnvironment->HasMainHook())
		pEnvironment = nullptr;
	if (pEnvironment == m_pHookedEnvironment)
		return;
	m_pHookedEnvironment = pEnvironment;
	if (pEnvironment != nullptr)
		lua_sethook(m_pState, LuaMainHook, pEnvironment->GetMainHookMask(), pEnvironment->GetMainHookCount());
	else
		lua_sethook(m_pState, nullptr, 0, 0);
}

void CLuaScripting::MainHookChanged(bool bSet, bool bCleared)
{
	if (bSet)
		m_uiMainHooks++;
	if (bCleared)
		m_uiMainHooks--;
	if (m_pState == nullptr)
		return;
	// Installed anew, as Lua's own sethook does, even when the same environment's hook stays.
	m_pHookedEnvironment = nullptr;
	lua_sethook(m_pState, nullptr, 0, 0);
	SyncMainHook();
}

void CLuaScriptEnvironment::SetMainHook(lua_State* pState, int iFunction, int iMask, int iCount)
{
	const bool bHad = HasMainHook();
	// As in Lua, a hook with an empty mask is no hook.
	if (iFunction != 0 && iMask != 0)
	{
		lua_pushvalue(pState, iFunction);
		m_HookFunction.Set(pState, m_pLua->GetState());
	}
	else
		m_HookFunction.Release();
	m_iHookMask = HasMainHook() ? iMask : 0;
	m_iHookCount = iCount;
	m_pLua->MainHookChanged(HasMainHook() && !bHad, bHad && !HasMainHook());
}

void CLuaScriptEnvironment::SetDefaultFile(lua_State* pState, int iFile)
{
	m_rgDefaultFiles[iFile].Set(pState, m_pLua->GetState());
}

void CLuaScriptEnvironment::ReleaseLibraryState()
{
	m_rgDefaultFiles[0].Release();
	m_rgDefaultFiles[1].Release();
	if (!m_HookFunction.IsSet())
		return;
	m_HookFunction.Release();
	m_iHookMask = 0;
	m_iHookCount = 0;
	if (m_pLua != nullptr)
		m_pLua->MainHookChanged(false, true);
}
