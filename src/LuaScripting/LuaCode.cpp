// Which environment a piece of Lua code belongs to (rule 11 of CLuaScripting.h), and the guards that run script
// finalisers protected (rule 12).

#include <algorithm>
#include <climits>
#include <cstring>

#include <lua.hpp>

#include "LuaScripting/CLuaScripting.h"

namespace
{
// Lua's own coroutine.resume, and the C function of the functions Lua's own coroutine.wrap makes: a thread that waits
// in one of them has resumed the coroutine it names, and goes on with its code once that yields or returns.
lua_CFunction g_pfnCoroutineResume = nullptr;
lua_CFunction g_pfnCoroutineWrapped = nullptr;

// Threads that wait for each other form a chain that ends: Lua nests C calls, each resume among them, 200 deep at
// most. The bound only keeps a corrupt chain from looping.
constexpr int MAX_RESUMERS = 200;

// The upvalues of setmetatable and debug.setmetatable: keys only, which are no use to a script that reads them, read
// from there so that no call pushes a string (which may allocate, and so run a collection step where none may run).
enum
{
	UPVALUE_GC_KEY = 1,
	UPVALUE_METATABLE_KEY,
	UPVALUE_COUNT = UPVALUE_METATABLE_KEY,
};

// The guards' table maps objects to the guard that finalises them; an ephemeron table, so a guard lives as long as
// its object. A guard that has finalised its object stays there until the collector clears the entry with the object
// (or until the object is marked again, if a finaliser kept it). Lua shrinks a table only when an insertion finds it
// full, so after a peak of finalisable objects the table would keep its size for good. Once the guards still to run
// have fallen to a quarter of their peak with next to no guard made since, a copy of their entries replaces it (an
// empty table when none is left): each copy costs at most one visit per three finalisations since the last one.
// While guards are still being made, Lua's own resizing keeps the table to size, and a copy in every collection
// cycle would cost as much again. The table and the guards' metatable are in the store, out of scripts' reach, and so
// are the guards: one is on the stack only in C functions' frames, which the debug library does not reach, as the
// collector's argument to the guard's own finaliser (below) or while its own allocation runs a collection step.

// Tables of fewer guards are never worth copying.
constexpr size_t GUARD_REBUILD_MINIMUM = 1024;

// A table of weak keys: with strong values, an ephemeron table.
void PushWeakKeyedTable(lua_State* pState)
{
	lua_newtable(pState);
	lua_createtable(pState, 0, 1);
	lua_pushliteral(pState, "k");
	lua_setfield(pState, -2, "__mode");
	lua_setmetatable(pState, -2);
}

// The guard of the table at 1 from now on, unless it has one still to run: Lua marks an object for finalising once,
// however often its metatable is set, until it has been finalised. Called with a handful of slots in use, within the
// LUA_MINSTACK every C function has.
void AddFinaliserGuard(lua_State* pState)
{
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	// The guard first: making it may run a collection step, whose finalisers may give the object a guard or replace
	// the guards' table, so the table is read, and asked, only once nothing more can run.
	lua_newuserdata(pState, 0);
	const int iGuard = lua_gettop(pState);
	pLua->PushStored(pState, CLuaScripting::STORE_GUARDS);
	lua_pushvalue(pState, 1);
	// A guard that has run has let its object go: the object was kept by its finaliser, and is marked anew.
	if (lua_rawget(pState, iGuard + 1) == LUA_TUSERDATA && lua_getuservalue(pState, -1) != LUA_TNIL)
		return;
	lua_settop(pState, iGuard + 1);
	pLua->PushStored(pState, CLuaScripting::STORE_GUARD_METATABLE);
	lua_setmetatable(pState, iGuard);
	lua_pushvalue(pState, 1);
	lua_setuservalue(pState, iGuard);
	lua_pushvalue(pState, 1);
	lua_pushvalue(pState, iGuard);
	lua_rawset(pState, iGuard + 1);
	CLuaScripting::tGuardCounts& Counts = pLua->GetGuardCounts();
	if (++Counts.m_Pending > Counts.m_Peak)
	{
		Counts.m_Peak = Counts.m_Pending;
		Counts.m_MadeSincePeak = 0;
	}
	else
		Counts.m_MadeSincePeak++;
}

// SetMetatable's way for a metatable with "__gc" (its value on top). Out of line, so that the other way, which nearly
// every call takes, costs no more than a few of Lua's own calls.
[[gnu::noinline]] int SetFinalisingMetatable(lua_State* pState)
{
	// The finaliser at 3, whatever else was passed.
	lua_copy(pState, -1, 3);
	lua_settop(pState, 3);
	lua_pushvalue(pState, lua_upvalueindex(UPVALUE_GC_KEY));
	lua_pushnil(pState);
	lua_rawset(pState, 2);
	lua_pushvalue(pState, 2);
	lua_setmetatable(pState, 1);
	lua_pushvalue(pState, lua_upvalueindex(UPVALUE_GC_KEY));
	lua_pushvalue(pState, 3);
	lua_rawset(pState, 2);
	AddFinaliserGuard(pState);
	lua_settop(pState, 1);
	return 1;
}

// Sets the metatable at 2 (a table or nil; bMetatable: a table) on the value at 1 and returns the value. A table
// whose metatable has "__gc" is not marked by Lua, which would call its finaliser straight from whatever code
// allocates when the collector runs: the field is out of the metatable while it is set (nothing in between
// allocates, so no collection step can see it missing), and a guard of ours finalises the table instead.
int SetMetatable(lua_State* pState, bool bTable, bool bMetatable)
{
	if (bTable && bMetatable)
	{
		lua_pushvalue(pState, lua_upvalueindex(UPVALUE_GC_KEY));
		if (lua_rawget(pState, 2) != LUA_TNIL)
			return SetFinalisingMetatable(pState);
	}
	lua_settop(pState, 2);
	lua_setmetatable(pState, 1);
	return 1;
}

// Protected: replaces the guards' table by a copy of the entries of guards still to run.
int ProtectedRebuildGuards(lua_State* pState)
{
	// Only while the collector is held (RebuildSparseGuards), never when a script calls it.
	CLuaScripting* pLua = CLuaScripting::TakeHelperData<CLuaScripting>(pState);
	if (pLua == nullptr)
		return 0;
	CLuaScripting::tGuardCounts& Counts = pLua->GetGuardCounts();
	lua_settop(pState, 0);
	pLua->PushStored(pState, CLuaScripting::STORE_GUARDS);
	lua_createtable(pState, 0, static_cast<int>(std::min<size_t>(Counts.m_Pending, INT_MAX)));
	lua_getmetatable(pState, 1);
	lua_setmetatable(pState, 2);
	size_t Pending = 0;
	// With none to run, nothing to look for.
	if (Counts.m_Pending > 0)
	{
		lua_pushnil(pState);
		while (lua_next(pState, 1))
		{
			if (lua_getuservalue(pState, -1) == LUA_TNIL)
			{
				lua_pop(pState, 2);
				continue;
			}
			lua_pop(pState, 1);
			lua_pushvalue(pState, -2);
			lua_insert(pState, -2);
			lua_rawset(pState, 2);
			Pending++;
		}
	}
	lua_State* pStore = pLua->GetStore();
	lua_xmove(pState, pStore, 1);
	lua_replace(pStore, CLuaScripting::STORE_GUARDS);
	Counts.m_Pending = Pending;
	Counts.m_Peak = Pending;
	Counts.m_MadeSincePeak = 0;
	return 0;
}

// Copies the guards' table once it is sparse and no insertion is resizing it. The collector does not run meanwhile:
// a finaliser it ran could change the old table after its entry was copied. It is stopped already while it runs
// finalisers.
void RebuildSparseGuards(lua_State* pState, CLuaScripting* pLua)
{
	const CLuaScripting::tGuardCounts& Counts = pLua->GetGuardCounts();
	if (Counts.m_Peak < GUARD_REBUILD_MINIMUM || Counts.m_Pending >= Counts.m_Peak / 4 ||
		Counts.m_MadeSincePeak > Counts.m_Peak / GUARD_REBUILD_MINIMUM || pLua->IsClosing())
		return;
	const bool bRunning = lua_gc(pState, LUA_GCISRUNNING, 0) != 0;
	if (bRunning)
		lua_gc(pState, LUA_GCSTOP, 0);
	const int iStatus = pLua->CallHelper(pState, ProtectedRebuildGuards, pLua, 0, 0);
	if (bRunning)
		lua_gc(pState, LUA_GCRESTART, 0);
	if (iStatus != LUA_OK)
		CLuaScripting::ReportError(pState, -1);
}

// The "__gc" of finaliser guards, run by the collector wherever it runs, with the guard at 1. Raises nothing: until
// the finaliser is called there are only raw reads and writes of what exists, which allocate nothing, and the
// finaliser runs protected, as any code of one resource that another one's call runs (it acts for the running
// environment; whatever it reaches through its own environment's namespace acts for that one, or not at all once it
// has ended). It may be called by hand too (the debug library shows it as the function of its frame): the guard is
// checked. The guard lets its object go first, so it finalises once, and leaves this frame before the finaliser runs.
int LuaFunctionFinaliserGuard(lua_State* pState)
{
	CLuaScripting* pLua = CLuaScripting::FromState(pState);
	CLuaScripting::tGuardCounts& Counts = pLua->GetGuardCounts();
	if (lua_type(pState, 1) != LUA_TUSERDATA || !lua_getmetatable(pState, 1) ||
		lua_topointer(pState, -1) != Counts.m_pMetatable || lua_getuservalue(pState, 1) == LUA_TNIL)
		return 0;
	lua_pushnil(pState);
	lua_setuservalue(pState, 1);
	if (Counts.m_Pending > 0)
		Counts.m_Pending--;
	// The object alone, in place of the guard.
	lua_copy(pState, 3, 1);
	lua_settop(pState, 1);
	// As Lua does: the "__gc" the metatable holds now (the key is the upvalue), called only when it is a function.
	if (lua_getmetatable(pState, 1))
	{
		lua_pushvalue(pState, lua_upvalueindex(1));
		if (lua_rawget(pState, 2) == LUA_TFUNCTION)
		{
			lua_pushvalue(pState, 1);
			pLua->BeginFinaliser();
			const int iStatus = lua_pcall(pState, 1, 0, 0);
			pLua->EndFinaliser();
			if (iStatus != LUA_OK)
				CLuaScripting::ReportError(pState, -1);
		}
	}
	lua_settop(pState, 0);
	RebuildSparseGuards(pState, pLua);
	return 0;
}

int LuaFunctionNothing(lua_State*)
{
	return 0;
}

// The coroutine that the thread waits for in its innermost call (a resume, or a function coroutine.wrap made), or
// null when it waits in no such call.
lua_State* FindResumed(lua_State* pThread)
{
	lua_Debug Info;
	if (!lua_getstack(pThread, 0, &Info) || !lua_checkstack(pThread, 2) || !lua_getinfo(pThread, "f", &Info))
		return nullptr;
	const lua_CFunction pfnRunning = lua_tocfunction(pThread, -1);
	// coroutine.resume keeps the coroutine it resumes at 1 while it waits, in a C function's frame, where the debug
	// library finds no local; a wrapped function keeps it as its upvalue, which a script cannot replace.
	const char* szFound = nullptr;
	if (pfnRunning != nullptr && pfnRunning == g_pfnCoroutineResume)
		szFound = lua_getlocal(pThread, &Info, 1);
	else if (pfnRunning != nullptr && pfnRunning == g_pfnCoroutineWrapped)
		szFound = lua_getupvalue(pThread, -1, 1);
	lua_State* pResumed = szFound != nullptr ? lua_tothread(pThread, -1) : nullptr;
	lua_settop(pThread, szFound != nullptr ? -3 : -2);
	return pResumed;
}

// The thread that resumed the coroutine and waits for it. Threads that wait for each other form one chain, from the
// main state (where the engine calls scripts) to the running thread, each waiting in its innermost call; it is
// followed only when someone asks, so that a resume costs what Lua's own costs.
lua_State* FindResumer(lua_State* pMain, lua_State* pCoroutine)
{
	lua_State* pThread = pMain;
	for (int i = 0; i < MAX_RESUMERS && pThread != nullptr && pThread != pCoroutine; i++)
	{
		lua_State* pResumed = FindResumed(pThread);
		if (pResumed == pCoroutine)
			return pThread;
		pThread = pResumed;
	}
	return nullptr;
}
}

void CreateCodeTables(CLuaScripting* pLua, lua_State* pState)
{
	// The environment tables, the guards, the guards' metatable and the default files, in the order of their slots.
	PushWeakKeyedTable(pState);
	PushWeakKeyedTable(pState);
	lua_createtable(pState, 0, 1);
	pLua->GetGuardCounts().m_pMetatable = lua_topointer(pState, -1);
	lua_pushliteral(pState, "__gc");
	lua_pushcclosure(pState, LuaFunctionFinaliserGuard, 1);
	lua_setfield(pState, -2, "__gc");
	// The default files' slots, filled once the io library is open.
	lua_pushnil(pState);
	lua_pushnil(pState);
}

void PushSetMetatable(lua_State* pState, lua_CFunction pfnFunction)
{
	lua_pushliteral(pState, "__gc");
	lua_pushliteral(pState, "__metatable");
	lua_pushcclosure(pState, pfnFunction, UPVALUE_COUNT);
}

int LuaFunctionSetMetatable(lua_State* pState)
{
	// The checks of Lua's own setmetatable, with its texts.
	const int iType = lua_type(pState, 2);
	if (lua_type(pState, 1) != LUA_TTABLE)
		luaL_checktype(pState, 1, LUA_TTABLE);
	luaL_argcheck(pState, iType == LUA_TNIL || iType == LUA_TTABLE, 2, "nil or table expected");
	if (lua_getmetatable(pState, 1))
	{
		lua_pushvalue(pState, lua_upvalueindex(UPVALUE_METATABLE_KEY));
		if (lua_rawget(pState, -2) != LUA_TNIL)
			return luaL_error(pState, "cannot change a protected metatable");
	}
	return SetMetatable(pState, true, iType == LUA_TTABLE);
}

int LuaFunctionDebugSetMetatable(lua_State* pState)
{
	// The check of Lua's own debug.setmetatable, with its text; it takes values of any type but full userdata.
	const int iType = lua_type(pState, 2);
	luaL_argcheck(pState, iType == LUA_TNIL || iType == LUA_TTABLE, 2, "nil or table expected");
	// Scripts cannot make full userdata: each one is the engine's (an engine object, a file handle, a guard or a
	// record of the engine's own), and its metatable, or its having none, is what the engine relies on. Another one
	// would call a script's finaliser besides the engine's or instead of it, unprotected and for an object the
	// engine still holds.
	const int iValueType = lua_type(pState, 1);
	luaL_argcheck(pState, iValueType != LUA_TUSERDATA, 1, "cannot change the metatable of an engine object");
	return SetMetatable(pState, iValueType == LUA_TTABLE, iType == LUA_TTABLE);
}

void CLuaScripting::AddEnvironmentTable(lua_State* pState, int iTable, uintptr_t Handle)
{
	iTable = lua_absindex(pState, iTable);
	luaL_checkstack(pState, 3, nullptr);
	PushStored(pState, STORE_ENVIRONMENT_TABLES);
	lua_pushvalue(pState, iTable);
	lua_pushlightuserdata(pState, reinterpret_cast<void*>(Handle));
	lua_rawset(pState, -3);
	lua_pop(pState, 1);
}

void CLuaScripting::AddSourceFile(const char* szName, uintptr_t Handle, const char* szResource)
{
	auto Inserted = m_SourceFiles.try_emplace(szName != nullptr ? szName : "");
	tSourceFile& File = Inserted.first->second;
	const std::string Resource = szResource != nullptr ? szResource : "";
	if (Inserted.second)
		File.m_Resource = Resource;
	else if (File.m_Resource != Resource)
		File.m_bShared = true;
	if (File.m_bShared)
	{
		File.m_Handles.clear();
		return;
	}
	std::vector<uintptr_t>& Handles = File.m_Handles;
	// Environments that are gone tell nothing a newer one does not.
	Handles.erase(std::remove_if(Handles.begin(), Handles.end(),
					  [](uintptr_t Old) { return CScriptEnvironment::FromHandle(Old) == nullptr; }),
		Handles.end());
	Handles.push_back(Handle);
}

uintptr_t CLuaScripting::FindCodeHandle(lua_State* pState, int iIndex)
{
	if (lua_type(pState, iIndex) != LUA_TFUNCTION || lua_iscfunction(pState, iIndex) || !lua_checkstack(pState, 3))
		return 0;
	iIndex = lua_absindex(pState, iIndex);
	for (int i = 1;; i++)
	{
		const char* szName = lua_getupvalue(pState, iIndex, i);
		if (szName == nullptr)
			break;
		if (strcmp(szName, "_ENV") != 0)
		{
			lua_pop(pState, 1);
			continue;
		}
		PushStored(pState, STORE_ENVIRONMENT_TABLES);
		lua_insert(pState, -2);
		lua_rawget(pState, -2);
		const uintptr_t Handle = reinterpret_cast<uintptr_t>(lua_touserdata(pState, -1));
		lua_pop(pState, 2);
		if (Handle != 0)
			return Handle;
		break;
	}

	// No _ENV of an environment: the script file tells.
	lua_Debug Info;
	lua_pushvalue(pState, iIndex);
	if (!lua_getinfo(pState, ">S", &Info) || Info.source == nullptr)
		return 0;
	auto it = m_SourceFiles.find(Info.source);
	if (it == m_SourceFiles.end() || it->second.m_Handles.empty())
		return 0;
	const std::vector<uintptr_t>& Handles = it->second.m_Handles;
	for (auto itHandle = Handles.rbegin(); itHandle != Handles.rend(); ++itHandle)
	{
		if (CScriptEnvironment::IsRunning(*itHandle))
			return *itHandle;
	}
	return Handles.back();
}

void CLuaScripting::SetUpCallerChains(lua_State* pState)
{
	lua_getglobal(pState, "coroutine");
	if (lua_istable(pState, -1))
	{
		lua_getfield(pState, -1, "resume");
		g_pfnCoroutineResume = lua_tocfunction(pState, -1);
		lua_pop(pState, 1);
		// The functions coroutine.wrap makes share one C function, known by making one.
		lua_getfield(pState, -1, "wrap");
		lua_pushcfunction(pState, LuaFunctionNothing);
		if (lua_isfunction(pState, -2) && lua_pcall(pState, 1, 1, 0) == LUA_OK)
		{
			g_pfnCoroutineWrapped = lua_tocfunction(pState, -1);
			if (g_pfnCoroutineWrapped != nullptr)
				m_LibraryFunctions.insert(g_pfnCoroutineWrapped);
		}
		lua_pop(pState, 1);
	}
	lua_pop(pState, 1);

	// Every C function in the global table and in a library table there: the engine's own come later.
	lua_pushglobaltable(pState);
	lua_pushnil(pState);
	while (lua_next(pState, -2) != 0)
	{
		if (lua_istable(pState, -1))
		{
			lua_pushnil(pState);
			while (lua_next(pState, -2) != 0)
			{
				if (lua_CFunction pfnFunction = lua_tocfunction(pState, -1))
					m_LibraryFunctions.insert(pfnFunction);
				lua_pop(pState, 1);
			}
		}
		else if (lua_CFunction pfnFunction = lua_tocfunction(pState, -1))
			m_LibraryFunctions.insert(pfnFunction);
		lua_pop(pState, 1);
	}
	lua_pop(pState, 1);
}

uintptr_t CLuaScripting::FindCallingCode(void* pCallStack)
{
	// The innermost Lua function on the calling thread's stack. Lua's own C functions on the way (pcall, a resume)
	// are nobody's code, and at the bottom of a coroutine its resumer goes on; another C function (a native, a
	// metamethod or finaliser guard of the engine) means the engine called what runs above it, which starts a chain
	// of callers of its own: nobody's code called it.
	lua_State* pState = static_cast<lua_State*>(pCallStack);
	if (pState == nullptr)
		return 0;
	lua_Debug Info;
	int iResumers = 0;
	for (int iLevel = 1;; iLevel++)
	{
		if (!lua_getstack(pState, iLevel, &Info))
		{
			pState = FindResumer(m_pState, pState);
			if (pState == nullptr || ++iResumers > MAX_RESUMERS)
				return 0;
			// From its level 1: level 0 is the resume it waits in.
			iLevel = 0;
			continue;
		}
		if (!lua_checkstack(pState, 4) || !lua_getinfo(pState, "f", &Info))
			return 0;
		const lua_CFunction pfnFunction = lua_tocfunction(pState, -1);
		if (pfnFunction == nullptr)
		{
			const uintptr_t Handle = FindCodeHandle(pState, -1);
			lua_pop(pState, 1);
			return Handle;
		}
		lua_pop(pState, 1);
		if (m_LibraryFunctions.count(pfnFunction) == 0)
			return 0;
	}
}
