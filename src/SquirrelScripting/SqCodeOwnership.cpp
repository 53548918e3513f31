// Which environment's code a Squirrel closure is, and the base functions replaced so that the answer holds: the
// ones that change a root table, the ones that call a function on behalf of the code that calls them, and newthread.
//
// A closure belongs to the environment whose root table it was made with, and keeps that table only weakly. So
// every table code makes a root table is held by the environment of that code while it runs: a root table that
// went can then only have been one of an environment that has ended.

#include <new>
#include <utility>
#include <vector>

#include <squirrel.h>

#include "Engine/KestrinNative.h"
#include "SquirrelScripting/SqScripting.h"
#include "SquirrelScripting/SquirrelUtil.h"

using SquirrelUtil::FREE_SLOTS;
using SquirrelUtil::RunGuarded;

namespace
{
// The stack a thread gets for a native closure: the least the library gives a thread for a function, which leaves
// the free slots a thread's call counts on above the function. A native's own frame gets the free slots every frame
// has.
constexpr SQInteger NATIVE_THREAD_STACK = 12;
static_assert(NATIVE_THREAD_STACK - 1 >= FREE_SLOTS, "an idle thread keeps its free slots");

// What suspend() raises inside a call that a native makes: the library's own text.
constexpr const char* SUSPEND_THROUGH_NATIVE = "cannot suspend through native calls/metamethods";

// setroottable(table): the thread's root table becomes the table; returns the one it replaces. A null root table
// is refused: the next closure the thread made would crash the VM.
SQInteger SetRootTableFunction(HSQUIRRELVM v)
{
	return RunGuarded(v, [v] {
		const SQObjectType Type = sq_gettype(v, 2);
		if (Type == OT_NULL)
			return sq_throwerror(v, "the root table must be a table");
		if (Type == OT_TABLE)
			CSqScripting::FromVM(v)->ClaimRoot(v, 2);
		sq_pushroottable(v);
		sq_push(v, 2);
		if (SQ_FAILED(sq_setroottable(v)))
			return SQInteger(SQ_ERROR);
		return SQInteger(1);
	});
}

// closure.setroot(table): the closure's root table becomes the table; returns the closure.
SQInteger SetClosureRootFunction(HSQUIRRELVM v)
{
	return RunGuarded(v, [v] {
		CSqScripting::FromVM(v)->ClaimRoot(v, 2);
		if (SQ_FAILED(sq_setclosureroot(v, 1)))
			return SQInteger(SQ_ERROR);
		return SQInteger(1);
	});
}

// Whether the weak reference still leads to a table: a table that has gone can never be met again.
bool LeadsToTable(HSQUIRRELVM v, const tSquirrelStrongReference& WeakReference)
{
	const SQInteger iTop = sq_gettop(v);
	WeakReference.Push(v);
	const bool bTable = SQ_SUCCEEDED(sq_getweakrefval(v, -1)) && sq_gettype(v, -1) == OT_TABLE;
	sq_settop(v, iTop);
	return bTable;
}

// Calls the function (of the type given) below the iParameters values on top of pCall's stack for the forwarder
// running on v, leaving its value on top; pCall stands in for v when it is a thread of the call's own. The note takes
// one slot of v's stack while it is made.
bool CallNoted(HSQUIRRELVM v, HSQUIRRELVM pCall, SQInteger iParameters, SQBool bRaiseError, SQObjectType Type,
	bool bStandIn = false)
{
	if (Type == OT_CLOSURE)
		return SQ_SUCCEEDED(sq_call(pCall, iParameters, SQTrue, bRaiseError));
	CSqScripting::CCallNote Note(CSqScripting::FromVM(v), pCall, v, bStandIn);
	return SQ_SUCCEEDED(sq_call(pCall, iParameters, SQTrue, bRaiseError));
}

// Hands what a call on pCall ended with to the native running on v: its value, or its error (the thread's last
// error when the call failed) raised again in v.
SQInteger HandBack(HSQUIRRELVM v, HSQUIRRELVM pCall, bool bCalled)
{
	if (!bCalled)
		sq_getlasterror(pCall);
	sq_move(v, pCall, -1);
	sq_pop(pCall, 1);
	return bCalled ? 1 : sq_throwobject(v);
}

// A call whose parameters do not fit on the stack of pOwner, the thread it would run on: it runs on a thread of its
// own (NewCallThread) and ends as it would have on pOwner. The call is made by a native (a forwarder), so a
// suspend() inside it fails as the library's own text says, and a root table it sets stays pOwner's afterwards.
class COwnThreadCall
{
public:
	COwnThreadCall(HSQUIRRELVM pOwner, SQInteger iSlots, HSQUIRRELVM v)
		: m_pOwner(pOwner), m_pThread(SquirrelUtil::NewCallThread(pOwner, iSlots, v))
	{
		sq_resetobject(&m_Root);
		if (m_pThread)
		{
			sq_pushroottable(m_pThread);
			sq_getstackobj(m_pThread, -1, &m_Root);
			sq_pop(m_pThread, 1);
		}
	}

	// Null when the thread could not be made.
	HSQUIRRELVM GetThread() const { return m_pThread; }

	// Hands the call's value, or its error, to the native running on v.
	SQInteger Finish(HSQUIRRELVM v, bool bCalled, SQBool bRaiseError)
	{
		bCalled = SquirrelUtil::FinishCall(m_pThread, bCalled, true, bRaiseError, SUSPEND_THROUGH_NATIVE);
		sq_pushroottable(m_pThread);
		HSQOBJECT Root;
		sq_getstackobj(m_pThread, -1, &Root);
		// Compared with the root the call began with: pOwner's may have changed meanwhile by other means.
		if (Root._unVal.pTable != m_Root._unVal.pTable)
		{
			sq_move(m_pOwner, m_pThread, -1);
			sq_setroottable(m_pOwner);
		}
		sq_pop(m_pThread, 1);
		return HandBack(v, m_pThread, bCalled);
	}

private:
	HSQUIRRELVM m_pOwner;
	HSQUIRRELVM m_pThread;
	// Only compared, never read.
	HSQOBJECT m_Root;
};

// function.call(this, ...) and function.pcall(this, ...): the function at 1 with the rest as its parameters; pcall
// does not run the error handler.
template <SQBool bRaiseError>
SQInteger CallForwarder(HSQUIRRELVM v)
{
	return CallNoted(v, v, sq_gettop(v) - 1, bRaiseError, sq_gettype(v, 1)) ? 1 : SQ_ERROR;
}

// Pushes the function at 1 of v's stack and the elements of the array at iArray of pCall's stack onto pCall's.
void PushArrayCall(HSQUIRRELVM pCall, HSQUIRRELVM v, SQInteger iArray, SQInteger iCount)
{
	if (pCall == v)
		sq_push(v, 1);
	else
		sq_move(pCall, v, 1);
	for (SQInteger i = 0; i < iCount; i++)
	{
		sq_pushinteger(pCall, i);
		sq_rawget(pCall, iArray);
	}
}

// function.acall(array) and function.pacall(array): the array's elements are the parameters, this first.
template <SQBool bRaiseError>
SQInteger ArrayCallForwarder(HSQUIRRELVM v)
{
	const SQInteger iCount = sq_getsize(v, 2);
	// The function, the elements, and a key or the note while one is read or made.
	if (iCount + 2 <= FREE_SLOTS)
	{
		PushArrayCall(v, v, 2, iCount);
		return CallNoted(v, v, iCount, bRaiseError, sq_gettype(v, 1)) ? 1 : SQ_ERROR;
	}
	COwnThreadCall Call(v, iCount + 2, v);
	HSQUIRRELVM pCall = Call.GetThread();
	if (!pCall)
		return sq_throwerror(v, SquirrelUtil::OUT_OF_MEMORY);
	sq_move(pCall, v, 2);
	PushArrayCall(pCall, v, 1, iCount);
	return Call.Finish(v, CallNoted(v, pCall, iCount, bRaiseError, sq_gettype(v, 1), true), bRaiseError);
}

// Pushes the root table of pCall and the parameters after the thread at 1 of v's stack onto pCall's stack.
void PushThreadCall(HSQUIRRELVM pCall, HSQUIRRELVM v, SQInteger iCount)
{
	sq_pushroottable(pCall);
	for (SQInteger i = 2; i <= iCount; i++)
		sq_move(pCall, v, i);
}

// thread.call(...): what lies on top of the thread's stack (its function while it is idle) with the thread's root
// table as this and the parameters given. Anything there that cannot be called fails with the thread's last error,
// as the library's own does (a suspended thread's top is a value its suspended call left).
SQInteger ThreadCallForwarder(HSQUIRRELVM v)
{
	HSQUIRRELVM pThread = nullptr;
	if (SQ_FAILED(sq_getthread(v, 1, &pThread)))
		return sq_throwerror(v, "wrong parameter");
	// A thread that calls itself finds its call's parameters on top of its stack; so does a thread of a call's own
	// that stands in for it.
	const SQInteger iState = sq_getvmstate(pThread);
	if (pThread != v && iState == SQ_VMSTATE_RUNNING && CSqScripting::FromVM(v)->FindStandIn(v) == pThread)
		pThread = v;
	const SQObjectType Type = sq_gettop(pThread) > 0 ? sq_gettype(pThread, -1) : OT_NULL;
	if (Type != OT_CLOSURE && Type != OT_NATIVECLOSURE && Type != OT_CLASS)
		return HandBack(v, pThread, false);
	// this and the parameters after the thread.
	const SQInteger iCount = sq_gettop(v);
	// Every thread has its free slots (an idle one too: newthread makes room for a frame). An idle thread runs no
	// function whose captured locals its stack could move away from: it may grow. One that runs (a thread that calls
	// itself, or waits for a call it made) or is suspended may not.
	if (iCount + 1 <= FREE_SLOTS ||
		(iState == SQ_VMSTATE_IDLE && SQ_SUCCEEDED(sq_reservestack(pThread, iCount + 1))))
	{
		PushThreadCall(pThread, v, iCount);
		return HandBack(v, pThread, CallNoted(v, pThread, iCount, SQTrue, Type));
	}
	// Read before the new thread may land on top of it (a thread that calls itself).
	HSQOBJECT Function;
	sq_getstackobj(pThread, -1, &Function);
	COwnThreadCall Call(pThread, iCount + 2, v);
	HSQUIRRELVM pCall = Call.GetThread();
	if (!pCall)
		return sq_throwerror(v, SquirrelUtil::OUT_OF_MEMORY);
	sq_pushobject(pCall, Function);
	PushThreadCall(pCall, v, iCount);
	return Call.Finish(v, CallNoted(v, pCall, iCount, SQTrue, Type, true), SQTrue);
}

// newthread(function): the library's own for a Squirrel function (its free variable), which sizes the thread's
// stack by what the function needs; the library would read that from a native closure as well, which has no such
// size.
SQInteger NewThreadFunction(HSQUIRRELVM v)
{
	return RunGuarded(v, [v] {
		if (sq_gettype(v, 2) == OT_NATIVECLOSURE)
		{
			HSQUIRRELVM pThread = sq_newthread(v, NATIVE_THREAD_STACK);
			if (!pThread)
				return sq_throwerror(v, SquirrelUtil::OUT_OF_MEMORY);
			sq_move(pThread, v, 2);
			return SQInteger(1);
		}
		sq_push(v, 3);
		sq_push(v, 1);
		sq_push(v, 2);
		return SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)) ? SQInteger(1) : SQInteger(SQ_ERROR);
	});
}
}

CSqScripting::CCallNote::CCallNote(CSqScripting* pScripting, HSQUIRRELVM pCallee, HSQUIRRELVM v, bool bStandIn)
	: m_pScripting(pScripting), m_pCallee(pCallee), m_pCaller(v), m_bStandIn(bStandIn),
	  m_pPrevious(pScripting->m_pCallNote)
{
	sq_resetobject(&m_Caller);
	if (SQ_SUCCEEDED(sq_getcallee(v)))
	{
		sq_getstackobj(v, -1, &m_Caller);
		sq_pop(v, 1);
	}
	m_pScripting->m_pCallNote = this;
}

bool CSqScripting::ReplaceFunction(HSQUIRRELVM v, const char* szName, SQFUNCTION pfnFunction, SQInteger iParameters,
	const char* szMask, bool bForwarder, bool bKeepOriginal)
{
	// The table is on top of the stack.
	sq_pushstring(v, szName, -1);
	if (SQ_FAILED(sq_rawget(v, -2)))
		return false;
	if (!bKeepOriginal)
		sq_pop(v, 1);
	sq_newclosure(v, pfnFunction, bKeepOriginal ? 1 : 0);
	sq_setnativeclosurename(v, -1, szName);
	sq_setparamscheck(v, iParameters, szMask);
	if (bForwarder)
	{
		m_Forwarders.emplace_back();
		m_Forwarders.back().Set(v, -1, m_pVMHandle);
	}
	SquirrelUtil::SetSlot(v, szName);
	return true;
}

bool CSqScripting::ReplaceBaseFunctions()
{
	HSQUIRRELVM v = m_pVM;
	const SQInteger iTop = sq_gettop(v);
	m_Forwarders.reserve(5);
	sq_pushroottable(v);
	bool bResult = ReplaceFunction(v, "setroottable", SetRootTableFunction, 2, nullptr, false, false) &&
		ReplaceFunction(v, "newthread", NewThreadFunction, 2, ".c", false, true);
	sq_settop(v, iTop);
	// Closures and native closures share one default delegate.
	bResult = bResult && SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_CLOSURE)) &&
		ReplaceFunction(v, "setroot", SetClosureRootFunction, 2, "ct", false, false) &&
		ReplaceFunction(v, "call", CallForwarder<SQTrue>, -1, "c", true, false) &&
		ReplaceFunction(v, "pcall", CallForwarder<SQFalse>, -1, "c", true, false) &&
		ReplaceFunction(v, "acall", ArrayCallForwarder<SQTrue>, 2, "ca", true, false) &&
		ReplaceFunction(v, "pacall", ArrayCallForwarder<SQFalse>, 2, "ca", true, false);
	sq_settop(v, iTop);
	bResult = bResult && SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_THREAD)) &&
		ReplaceFunction(v, "call", ThreadCallForwarder, -1, "v", true, false);
	sq_settop(v, iTop);
	return bResult;
}

bool CSqScripting::IsForwarder(const HSQOBJECT& Closure) const
{
	for (const tSquirrelStrongReference& Forwarder : m_Forwarders)
	{
		if (Forwarder.GetObject()._unVal.pNativeClosure == Closure._unVal.pNativeClosure)
			return true;
	}
	return false;
}

uintptr_t CSqScripting::FindCallingCode(void* pCallStack)
{
	HSQUIRRELVM v = static_cast<HSQUIRRELVM>(pCallStack);
	if (!v)
		return 0;
	// The closure that called the native running on the VM, most often one written in Squirrel.
	const SQInteger iTop = sq_gettop(v);
	if (SQ_SUCCEEDED(sq_getcallee(v)) && sq_gettype(v, -1) != OT_CLOSURE)
	{
		HSQOBJECT Caller;
		sq_getstackobj(v, -1, &Caller);
		Caller = FindNotedCaller(v, Caller);
		sq_pushobject(v, Caller);
	}
	else if (sq_gettop(v) == iTop)
		sq_pushobject(v, FindNotedCaller(v, SquirrelUtil::NullObject()));
	// A closure written in Squirrel, or null.
	const uintptr_t Code =
		sq_gettype(v, -1) == OT_CLOSURE && SQ_SUCCEEDED(sq_getclosureroot(v, -1)) ? FindRootCode(v) : 0;
	sq_settop(v, iTop);
	return Code;
}

HSQUIRRELVM CSqScripting::FindStandIn(HSQUIRRELVM v) const
{
	for (const CCallNote* pNote = m_pCallNote; pNote; pNote = pNote->m_pPrevious)
	{
		if (pNote->m_pCallee == v)
			return pNote->m_bStandIn ? pNote->m_pCaller : v;
	}
	return v;
}

HSQOBJECT CSqScripting::FindNotedCaller(HSQUIRRELVM v, HSQOBJECT Caller) const
{
	// A native called by a forwarder, or at the bottom of its thread, was called on behalf of the closure the
	// forwarder's note names (the forwarder that started the thread), which may itself be a forwarder or at the
	// bottom of its own thread. The innermost note for a thread is the one: any forwarder that started later has
	// returned, or the native would run inside it.
	HSQUIRRELVM pThread = v;
	for (const CCallNote* pNote = m_pCallNote; !sq_isclosure(Caller); pNote = pNote->m_pPrevious)
	{
		if (sq_isnativeclosure(Caller) && !IsForwarder(Caller))
			break;
		while (pNote && pNote->m_pCallee != pThread)
			pNote = pNote->m_pPrevious;
		if (!pNote)
			break;
		Caller = pNote->m_Caller;
		pThread = pNote->m_pCaller;
	}
	if (!sq_isclosure(Caller))
		sq_resetobject(&Caller);
	return Caller;
}

uintptr_t CSqScripting::FindClosureCode(HSQUIRRELVM v, SQInteger Index)
{
	if (sq_gettype(v, Index) != OT_CLOSURE || SQ_FAILED(sq_getclosureroot(v, Index)))
		return 0;
	const uintptr_t Code = FindRootCode(v);
	sq_pop(v, 1);
	return Code;
}

uintptr_t CSqScripting::FindRootCode(HSQUIRRELVM v)
{
	HSQOBJECT Root;
	sq_getstackobj(v, -1, &Root);
	// A closure keeps its root table weakly. Every table that code makes a root table is held by the environment
	// of that code while it runs (ClaimRoot), so only an environment that has ended lets go of one.
	if (sq_isnull(Root))
		return CScriptEnvironment::GONE_HANDLE;
	return sq_istable(Root) ? FindRootOwner(v, Root) : 0;
}

uintptr_t CSqScripting::FindRootOwner(HSQUIRRELVM v, const HSQOBJECT& Table)
{
	// Most often the running environment's own root table.
	CSqScriptEnvironment* pRunning = GetScriptEnvironment();
	if (pRunning && !pRunning->HasEnded() && pRunning->m_RootTable.GetObject()._unVal.pTable == Table._unVal.pTable)
		return pRunning->GetHandle();
	for (const tHeldRoot& Root : m_NewRoots)
	{
		if (Root.m_Table._unVal.pTable == Table._unVal.pTable && Root.m_pEnvironment)
			return Root.m_pEnvironment->GetHandle();
	}
	auto it = m_RootOwners.find(Table._unVal.pTable);
	if (it != m_RootOwners.end())
		return it->second->GetHandle();
	if (m_EndedRoots.empty())
		return 0;
	auto Ended = m_EndedRoots.find(Table._unVal.pTable);
	if (Ended == m_EndedRoots.end())
		return 0;
	if (LeadsToTable(v, Ended->second))
		return CScriptEnvironment::GONE_HANDLE;
	// The ended root went, and a new table took its place.
	m_EndedRoots.erase(Ended);
	return 0;
}

void CSqScripting::RemoveRootOwner(const HSQOBJECT& Table, CSqScriptEnvironment* pEnvironment)
{
	auto it = m_RootOwners.find(Table._unVal.pTable);
	if (it != m_RootOwners.end() && it->second == pEnvironment)
		m_RootOwners.erase(it);
}

void CSqScripting::ClaimRoot(HSQUIRRELVM v, SQInteger Index)
{
	HSQOBJECT Table;
	if (SQ_FAILED(sq_getstackobj(v, Index, &Table)) || !sq_istable(Table) || FindRootOwner(v, Table) != 0)
		return;
	const uintptr_t Code = FindCallingCode(v);
	CSqScriptEnvironment* pEnvironment = GetScriptEnvironment();
	if (Code != 0 && (!pEnvironment || pEnvironment->GetHandle() != Code))
		pEnvironment = FindEnvironment(Code);
	if (pEnvironment && !pEnvironment->HasEnded())
		AddNewRoot(Table, pEnvironment);
	// Code of an environment that has ended makes code of none that runs.
	else if (Code != 0 || pEnvironment)
		AddEndedRoot(Table);
}

bool CSqScripting::MakeRoom(tHolder& Holder, SQInteger iCount)
{
	if (!Holder.m_pThread)
	{
		Holder.m_iSlots = iCount + FREE_SLOTS;
		Holder.m_pThread = sq_newthread(m_pVM, Holder.m_iSlots);
		if (!Holder.m_pThread)
			return false;
		Holder.m_Reference.Set(m_pVM, -1, m_pVMHandle);
		sq_pop(m_pVM, 1);
	}
	// Squirrel makes room only for what is asked: the stack doubles instead.
	const SQInteger iTop = sq_gettop(Holder.m_pThread);
	if (iTop + iCount > Holder.m_iSlots)
	{
		Holder.m_iSlots = 2 * (iTop + iCount);
		sq_reservestack(Holder.m_pThread, Holder.m_iSlots - iTop);
	}
	return true;
}

bool CSqScripting::IsUsed(const tHeldRoot& Root) const
{
	// Something besides its holder has the table, or a closure has it for its root: all such closures share the
	// table's one weak reference.
	return sq_getvmrefcount(m_pVM, &Root.m_Table) > 1 || sq_getvmrefcount(m_pVM, &Root.m_WeakReference) > 1;
}

void CSqScripting::AddNewRoot(const HSQOBJECT& Table, CSqScriptEnvironment* pEnvironment)
{
	if (m_NewRoots.size() >= NEW_ROOTS)
		SettleNewRoots();
	if (!MakeRoom(m_NewHolders[0], 2))
		throw std::bad_alloc();
	HSQUIRRELVM pHolder = m_NewHolders[0].m_pThread;
	m_NewRoots.push_back(tHeldRoot{Table, Table, pEnvironment, false});
	sq_pushobject(pHolder, Table);
	sq_weakref(pHolder, -1);
	sq_getstackobj(pHolder, -1, &m_NewRoots.back().m_WeakReference);
}

template <class TKeep>
void CSqScripting::SiftRoots(tHolder (&Holders)[2], std::vector<tHeldRoot>& Roots, TKeep Keep)
{
	if (!MakeRoom(Holders[1], static_cast<SQInteger>(2 * Roots.size())))
		throw std::bad_alloc();
	size_t Kept = 0;
	for (tHeldRoot& Root : Roots)
	{
		if (!Keep(Root))
			continue;
		sq_pushobject(Holders[1].m_pThread, Root.m_Table);
		sq_pushobject(Holders[1].m_pThread, Root.m_WeakReference);
		Roots[Kept++] = Root;
	}
	Roots.resize(Kept);
	std::swap(Holders[0], Holders[1]);
	// The tables dropped go last, once the list is whole again: releasing them can release objects whose release
	// hooks reach back into the engine.
	sq_settop(Holders[1].m_pThread, 0);
}

void CSqScripting::SettleNewRoots()
{
	// The newest is most often still some closure's root, until the next one replaces it: one that is in use
	// stays a new root once more, and only then goes to its environment.
	SiftRoots(m_NewHolders, m_NewRoots, [this](tHeldRoot& Root) {
		if (!Root.m_pEnvironment || !IsUsed(Root))
			return false;
		if (!Root.m_bKeptOnce)
		{
			Root.m_bKeptOnce = true;
			return true;
		}
		Root.m_pEnvironment->HoldRoot(Root);
		// Settled: should holding another fail, this one is not held twice.
		Root.m_pEnvironment = nullptr;
		return false;
	});
}

void CSqScripting::AddEndedRoot(const HSQOBJECT& Table)
{
	if (!m_pVM || !sq_istable(Table))
		return;
	m_RootOwners.erase(Table._unVal.pTable);
	sq_pushobject(m_pVM, Table);
	sq_weakref(m_pVM, -1);
	m_EndedRoots[Table._unVal.pTable].Set(m_pVM, -1, m_pVMHandle);
	sq_pop(m_pVM, 2);
}

void CSqScripting::ForgetGoneRoots()
{
	for (auto it = m_EndedRoots.begin(); it != m_EndedRoots.end();)
	{
		if (LeadsToTable(m_pVM, it->second))
			++it;
		else
			it = m_EndedRoots.erase(it);
	}
}

void CSqScriptEnvironment::HoldRoot(const CSqScripting::tHeldRoot& Root)
{
	// The list would otherwise keep every table a script ever made a root table, however short-lived: it is
	// pruned each time it has doubled.
	if (m_HeldRoots.size() >= 2 * m_PrunedCount + 8)
	{
		PruneHeldRoots();
		m_PrunedCount = m_HeldRoots.size();
	}
	if (!m_pScripting->MakeRoom(m_Holders[0], 2))
		throw std::bad_alloc();
	m_HeldRoots.push_back(Root);
	try
	{
		m_pScripting->m_RootOwners.emplace(Root.m_Table._unVal.pTable, this);
	}
	catch (...)
	{
		m_HeldRoots.pop_back();
		throw;
	}
	sq_pushobject(m_Holders[0].m_pThread, Root.m_Table);
	sq_pushobject(m_Holders[0].m_pThread, Root.m_WeakReference);
}

void CSqScriptEnvironment::PruneHeldRoots()
{
	m_pScripting->SiftRoots(m_Holders, m_HeldRoots, [this](const CSqScripting::tHeldRoot& Root) {
		if (m_pScripting->IsUsed(Root))
			return true;
		m_pScripting->RemoveRootOwner(Root.m_Table, this);
		return false;
	});
}

void CSqScriptEnvironment::EndRoots()
{
	if (!m_pScripting || !m_pScripting->m_pVM)
		return;
	m_pScripting->ForgetGoneRoots();
	m_pScripting->AddEndedRoot(m_RootTable.GetObject());
	for (const CSqScripting::tHeldRoot& Root : m_HeldRoots)
		m_pScripting->AddEndedRoot(Root.m_Table);
	for (const CSqScripting::tHeldRoot& Root : m_pScripting->m_NewRoots)
	{
		if (Root.m_pEnvironment == this)
			m_pScripting->AddEndedRoot(Root.m_Table);
	}
	ReleaseHeldRoots();
}

void CSqScriptEnvironment::ReleaseHeldRoots()
{
	// Whose they were is forgotten, unless they are remembered as ended roots already.
	if (m_pScripting)
	{
		m_pScripting->RemoveRootOwner(m_RootTable.GetObject(), this);
		for (const CSqScripting::tHeldRoot& Root : m_HeldRoots)
			m_pScripting->RemoveRootOwner(Root.m_Table, this);
		for (CSqScripting::tHeldRoot& Root : m_pScripting->m_NewRoots)
		{
			if (Root.m_pEnvironment == this)
				Root.m_pEnvironment = nullptr;
		}
	}
	m_HeldRoots.clear();
	m_PrunedCount = 0;
	// Last, as in PruneHeldRoots.
	CSqScripting::tHolder Holders[2] = {std::move(m_Holders[0]), std::move(m_Holders[1])};
	m_Holders[0].m_pThread = m_Holders[1].m_pThread = nullptr;
}
