// Which environment's code a Squirrel closure is, and the base functions replaced so that the answer holds: the
// ones that change a root table, the ones that call a function on behalf of the code that calls them, and newthread.
// Those that run code on another thread (a thread's call and wakeups, long lists on threads of their own) also keep
// the library's bound on calls nested through natives across threads, and seterrorhandler and setdebughook tell the
// threads of a call's own when they can no longer be kept.
//
// A closure belongs to the environment whose root table it was made with, and keeps that table only weakly. So
// every table code makes a root table is held by the environment of that code while it runs: a root table that
// went can then only have been one of an environment that has ended.

#include <pthread.h>

#include <cstdint>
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
// What a thread newthread makes has for a function written in Squirrel besides its parameters: the most slots a call's
// parameters can fill, and the free slots above them.
constexpr SQInteger NEW_THREAD_ROOM = SquirrelUtil::MAX_CALL_SLOTS + FREE_SLOTS;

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
// running on v, leaving its value on top. The note takes one slot of v's stack while it is made.
bool CallNoted(HSQUIRRELVM v, HSQUIRRELVM pCall, SQInteger iParameters, SQBool bRaiseError, SQObjectType Type)
{
	if (Type == OT_CLOSURE)
		return SQ_SUCCEEDED(sq_call(pCall, iParameters, SQTrue, bRaiseError));
	CSqScripting::CCallNote Note(CSqScripting::FromVM(v), pCall, v);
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
}

// A call whose parameters do not fit on the stack of pOwner, the thread it would run on, runs on a thread of its own
// and ends as it would have on pOwner: the thread shares pOwner's root table, error handler and debug hook, and a root
// table set there stays pOwner's afterwards. The call is made by a native (a forwarder running on v), so a suspend()
// inside it fails as the library's own text says. The thread stands in for v whatever it calls: a thread that calls
// itself from there calls what v would. The run counts as a FRESH CNestedRun.
//
// Threads are kept for the next calls that nest as deep, with the function they called last. While no script has set an
// error handler or debug hook, which cannot be read back from a thread, every thread has the VM's, and a kept thread
// serves any call; after that, a kept thread is made as a friend of pOwner and serves pOwner's calls, until a call for
// another thread needs it or a script sets a hook again. A list longer than a resource's own stack takes has a new
// thread, held on v's stack until the forwarder returns. Each has room for what the call fills and
// SquirrelUtil::CALL_ROOM besides, as making that room anew for each call would cost several times the call.
class CSqScripting::CCallThread
{
public:
	// iSlots: what the call fills above the function at the bottom of the thread (the values pushed and the defaults
	// written after them).
	CCallThread(CSqScripting* pScripting, HSQUIRRELVM pOwner, SQInteger iSlots, HSQUIRRELVM v)
		: m_pScripting(pScripting), m_Run(pScripting, CNestedRun::FRESH), m_pOwner(pOwner), m_pFor(v),
		  m_pThread(nullptr), m_Kept(NONE), m_pPrevious(pScripting->m_pCallThread)
	{
		if (!m_Run.IsAllowed())
			return;
		if (iSlots > STACK_SIZE)
			m_pThread = MakeThread(iSlots, v);
		else
			m_pThread = TakeKeptThread(iSlots);
		if (m_pThread)
			pScripting->m_pCallThread = this;
	}
	~CCallThread()
	{
		if (!m_pThread)
			return;
		m_pScripting->m_pCallThread = m_pPrevious;
		if (m_Kept == NONE)
			return;
		// Nothing of the call stays reachable from the thread while it waits but its function and root table. A call
		// that suspended left its parameters.
		if (sq_gettop(m_pThread) != 1)
		{
			sq_settop(m_pThread, 0);
			sq_resetobject(&m_pScripting->m_KeptThreads[m_Kept].m_Function);
		}
		m_pScripting->m_KeptThreadsInUse--;
	}

	CCallThread(const CCallThread&) = delete;
	CCallThread& operator=(const CCallThread&) = delete;

	// Null when the call cannot be made; Refuse raises why.
	HSQUIRRELVM GetThread() const { return m_pThread; }
	SQInteger Refuse(HSQUIRRELVM v) const
	{
		return sq_throwerror(v, m_Run.IsAllowed() ? SquirrelUtil::OUT_OF_MEMORY : NATIVE_STACK_OVERFLOW);
	}

	// Pushes the function to call, the first of the values pushed; a kept thread may have it already.
	void PushFunction(const HSQOBJECT& Function)
	{
		if (m_Kept != NONE)
		{
			HSQOBJECT& Kept = m_pScripting->m_KeptThreads[m_Kept].m_Function;
			if (Kept._type == Function._type && Kept._unVal.pRefCounted == Function._unVal.pRefCounted)
				return;
			sq_settop(m_pThread, 0);
			Kept = Function;
		}
		sq_pushobject(m_pThread, Function);
	}

	// Calls the function (of the type given) below the iParameters values on top of the thread's stack, and hands its
	// value, or its error, to the forwarder running on v.
	SQInteger Call(HSQUIRRELVM v, SQInteger iParameters, SQBool bRaiseError, SQObjectType Type)
	{
		bool bCalled = CallNoted(v, m_pThread, iParameters, bRaiseError, Type);
		if (bCalled && sq_getvmstate(m_pThread) == SQ_VMSTATE_SUSPENDED)
			bCalled = SquirrelUtil::FinishCall(m_pThread, bCalled, true, bRaiseError, SUSPEND_THROUGH_NATIVE);
		KeepRoot();
		const SQInteger iResult = HandBack(v, m_pThread, bCalled);
		if (!bCalled)
			sq_reseterror(m_pThread);
		return iResult;
	}

	// The thread that v stands in for.
	static HSQUIRRELVM FindStandIn(const CCallThread* pInnermost, HSQUIRRELVM v)
	{
		// A thread of a call's own that a call on another such thread made stands in for what that one stands in for.
		for (const CCallThread* pCall = pInnermost; pCall; pCall = pCall->m_pPrevious)
		{
			if (pCall->m_pThread == v)
				v = pCall->m_pFor;
		}
		return v;
	}

	// The kept threads that wait let go of their function and take the VM's root table, so that they keep nothing of
	// an environment that ends; those made for a thread's hooks go.
	static void ReleaseKept(CSqScripting* pScripting)
	{
		const HSQOBJECT& MainRoot = pScripting->m_MainRoot.GetObject();
		for (size_t i = pScripting->m_KeptThreadsInUse; i < pScripting->m_KeptThreads.size(); i++)
		{
			tKeptThread& Kept = pScripting->m_KeptThreads[i];
			if (Kept.m_pOwner || !Kept.m_pThread)
			{
				Kept = tKeptThread();
				continue;
			}
			sq_settop(Kept.m_pThread, 0);
			sq_resetobject(&Kept.m_Function);
			sq_pushobject(Kept.m_pThread, MainRoot);
			sq_setroottable(Kept.m_pThread);
			Kept.m_Root = MainRoot;
		}
	}

private:
	HSQUIRRELVM MakeThread(SQInteger iSlots, HSQUIRRELVM v)
	{
		HSQUIRRELVM pThread = SquirrelUtil::NewCallThread(m_pOwner, 1 + iSlots, v);
		if (pThread)
		{
			sq_pushroottable(pThread);
			sq_getstackobj(pThread, -1, &m_Root);
			sq_pop(pThread, 1);
		}
		return pThread;
	}

	HSQUIRRELVM TakeKeptThread(SQInteger iSlots)
	{
		std::vector<tKeptThread>& Threads = m_pScripting->m_KeptThreads;
		if (m_pScripting->m_KeptThreadsInUse == Threads.size())
			Threads.emplace_back();
		tKeptThread& Kept = Threads[m_pScripting->m_KeptThreadsInUse];
		// It runs nothing: its stack may grow. Its function stays at the bottom.
		const SQInteger iSize = 1 + iSlots + SquirrelUtil::CALL_ROOM;
		const bool bHooks = m_pScripting->m_bHooksSet;
		if (!Kept.m_pThread || (bHooks && (Kept.m_pOwner != m_pOwner ||
											  Kept.m_uiHooksGeneration != m_pScripting->m_uiHooksGeneration)))
		{
			if (!MakeKeptThread(Kept, bHooks ? m_pOwner : m_pScripting->m_pVM, iSize))
				return nullptr;
		}
		else if (iSize > Kept.m_iSize)
		{
			if (SQ_FAILED(sq_reservestack(Kept.m_pThread, iSize - sq_gettop(Kept.m_pThread))))
				return nullptr;
			Kept.m_iSize = iSize;
		}
		// The root table stays on the stack of the forwarder's own thread, which drops it when the forwarder returns.
		sq_pushroottable(m_pOwner);
		sq_getstackobj(m_pOwner, -1, &m_Root);
		if (m_Root._unVal.pTable != Kept.m_Root._unVal.pTable)
		{
			sq_move(Kept.m_pThread, m_pOwner, -1);
			sq_setroottable(Kept.m_pThread);
			Kept.m_Root = m_Root;
		}
		if (m_pOwner != m_pFor)
			sq_pop(m_pOwner, 1);
		m_Kept = m_pScripting->m_KeptThreadsInUse++;
		return Kept.m_pThread;
	}

	// A new thread for the entry, with pFriend's hooks and root table: the VM's, or the owner's, which the entry then
	// holds, so that no other thread is taken for it.
	bool MakeKeptThread(tKeptThread& Kept, HSQUIRRELVM pFriend, SQInteger iSize)
	{
		HSQUIRRELVM pThread = sq_newthread(pFriend, iSize);
		if (!pThread)
			return false;
		Kept = tKeptThread();
		Kept.m_Reference.Set(pFriend, -1, m_pScripting->m_pVMHandle);
		sq_pop(pFriend, 1);
		if (pFriend != m_pScripting->m_pVM)
		{
			sq_pushthread(pFriend, pFriend);
			Kept.m_Owner.Set(pFriend, -1, m_pScripting->m_pVMHandle);
			sq_pop(pFriend, 1);
			Kept.m_pOwner = pFriend;
			Kept.m_uiHooksGeneration = m_pScripting->m_uiHooksGeneration;
		}
		Kept.m_pThread = pThread;
		sq_pushroottable(pThread);
		sq_getstackobj(pThread, -1, &Kept.m_Root);
		sq_pop(pThread, 1);
		sq_resetobject(&Kept.m_Function);
		Kept.m_iSize = iSize;
		return true;
	}

	// A root table set on the thread during the call becomes pOwner's. Compared with the root the call began with:
	// pOwner's may have changed meanwhile by other means.
	void KeepRoot()
	{
		sq_pushroottable(m_pThread);
		HSQOBJECT Root;
		sq_getstackobj(m_pThread, -1, &Root);
		if (Root._unVal.pTable != m_Root._unVal.pTable)
		{
			if (m_Kept != NONE)
				m_pScripting->m_KeptThreads[m_Kept].m_Root = Root;
			sq_move(m_pOwner, m_pThread, -1);
			sq_setroottable(m_pOwner);
		}
		sq_pop(m_pThread, 1);
	}

	CSqScripting* m_pScripting;
	CNestedRun m_Run;
	HSQUIRRELVM m_pOwner;
	HSQUIRRELVM m_pFor;
	HSQUIRRELVM m_pThread;
	// Its entry among the kept threads, NONE for a thread of its own.
	static constexpr size_t NONE = SIZE_MAX;
	size_t m_Kept;
	// The root table the call began with: only compared, never read.
	HSQOBJECT m_Root;
	CCallThread* m_pPrevious;
};

namespace
{
// A call of the function at 1 of v's stack with the values above it, which does not fit where they are, on a thread of
// its own with room for iSlots above the function.
__attribute__((noinline)) SQInteger CallOnOwnThread(HSQUIRRELVM v, SQInteger iSlots, SQBool bRaiseError)
{
	const SQInteger iTop = sq_gettop(v);
	CSqScripting::CCallThread Call(CSqScripting::FromVM(v), v, iSlots, v);
	HSQUIRRELVM pCall = Call.GetThread();
	if (!pCall)
		return Call.Refuse(v);
	HSQOBJECT Function;
	sq_getstackobj(v, 1, &Function);
	Call.PushFunction(Function);
	for (SQInteger i = 2; i <= iTop; i++)
		sq_move(pCall, v, i);
	return Call.Call(v, iTop - 1, bRaiseError, sq_gettype(v, 1));
}

// function.call(this, ...) and function.pcall(this, ...): the function at 1 with the rest as its parameters, where
// they are; pcall does not run the error handler.
template <SQBool bRaiseError>
SQInteger CallForwarder(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	const SQObjectType Type = sq_gettype(v, 1);
	if (Type != OT_CLOSURE)
		return CallNoted(v, v, iTop - 1, bRaiseError, Type) ? 1 : SQ_ERROR;
	// The call's base is at 2; the defaults written after the parameters must end within the free slots above the top.
	const SQInteger iSlots = SquirrelUtil::GetCallSlots(v, 1, iTop - 1, OT_CLOSURE);
	if (1 + iSlots > iTop + SquirrelUtil::NATIVE_FREE_SLOTS)
		return CallOnOwnThread(v, iSlots, bRaiseError);
	return SQ_SUCCEEDED(sq_call(v, iTop - 1, SQTrue, bRaiseError)) ? 1 : SQ_ERROR;
}

// A long list for ArrayCallForwarder: the library's own acall (bRaiseError) or pacall on a thread of the call's own
// pushes the elements, for less than they would cost through the interface one by one; its frame leaves its free
// slots above them. The thread holds the library's function, the function to call and the list (this and the
// parameters of the library's), then the function and the elements, from which iSlots are filled.
__attribute__((noinline)) SQInteger LongArrayCall(HSQUIRRELVM v, SQInteger iSlots, SQBool bRaiseError)
{
	CSqScripting* pScripting = CSqScripting::FromVM(v);
	CSqScripting::CCallThread Call(pScripting, v, 3 + iSlots, v);
	HSQUIRRELVM pCall = Call.GetThread();
	if (!pCall)
		return Call.Refuse(v);
	Call.PushFunction(pScripting->GetArrayCall(bRaiseError));
	sq_move(pCall, v, 1);
	sq_move(pCall, v, 2);
	return Call.Call(v, 2, bRaiseError, sq_gettype(v, 1));
}

// function.acall(array) and function.pacall(array): the array's elements are the parameters, this first.
template <SQBool bRaiseError>
SQInteger ArrayCallForwarder(HSQUIRRELVM v)
{
	const SQInteger iCount = sq_getsize(v, 2);
	// The function, the elements, and a key or the note while one is read or made, and the defaults written after the
	// elements: on the native's own frame, where the library counts the call as its own.
	const SQObjectType Type = sq_gettype(v, 1);
	const SQInteger iSlots = SquirrelUtil::GetCallSlots(v, 1, iCount, Type);
	if (iCount + 2 > SquirrelUtil::NATIVE_FREE_SLOTS || 1 + iSlots > SquirrelUtil::NATIVE_FREE_SLOTS)
		return LongArrayCall(v, iSlots, bRaiseError);
	sq_push(v, 1);
	for (SQInteger i = 0; i < iCount; i++)
	{
		sq_pushinteger(v, i);
		sq_rawget(v, 2);
	}
	return CallNoted(v, v, iCount, bRaiseError, Type) ? 1 : SQ_ERROR;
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
	// The parameter mask lets only a thread through; its handle is the thread's VM, read for less than sq_getthread.
	HSQOBJECT Thread;
	if (SQ_FAILED(sq_getstackobj(v, 1, &Thread)) || !sq_isthread(Thread))
		return sq_throwerror(v, "wrong parameter");
	HSQUIRRELVM pThread = Thread._unVal.pThread;
	// A thread that calls itself finds its call's parameters on top of its stack; so does a thread of a call's own
	// that stands in for it.
	const SQInteger iState = sq_getvmstate(pThread);
	if (pThread != v && iState == SQ_VMSTATE_RUNNING && CSqScripting::FromVM(v)->FindStandIn(v) == pThread)
		pThread = v;
	const SQObjectType Type = sq_gettop(pThread) > 0 ? sq_gettype(pThread, -1) : OT_NULL;
	if (Type != OT_CLOSURE && Type != OT_NATIVECLOSURE && Type != OT_CLASS)
		return HandBack(v, pThread, false);
	// this and the parameters after the thread, and the defaults written after them.
	const SQInteger iCount = sq_gettop(v);
	const SQInteger iSlots = SquirrelUtil::GetCallSlots(pThread, -1, iCount, Type);
	// Every thread has its free slots (an idle one too: newthread makes room for a frame). An idle thread runs no
	// function whose captured locals its stack could move away from: it may grow. One that runs (a thread that calls
	// itself, or waits for a call it made) or is suspended may not.
	if (iSlots + 1 <= FREE_SLOTS ||
		(iState == SQ_VMSTATE_IDLE && SQ_SUCCEEDED(sq_reservestack(pThread, iSlots + 1))))
	{
		CSqScripting::CNestedRun Run(CSqScripting::FromVM(v),
			pThread == v						 ? CSqScripting::CNestedRun::SAME_THREAD
				: iState == SQ_VMSTATE_RUNNING ? CSqScripting::CNestedRun::RUNNING
											   : CSqScripting::CNestedRun::FRESH);
		if (!Run.IsAllowed())
			return sq_throwerror(v, CSqScripting::NATIVE_STACK_OVERFLOW);
		PushThreadCall(pThread, v, iCount);
		return HandBack(v, pThread, CallNoted(v, pThread, iCount, SQTrue, Type));
	}
	// Read before anything lands on top of it.
	HSQOBJECT Function;
	sq_getstackobj(pThread, -1, &Function);
	CSqScripting::CCallThread Call(CSqScripting::FromVM(v), pThread, iSlots + 1, v);
	HSQUIRRELVM pCall = Call.GetThread();
	if (!pCall)
		return Call.Refuse(v);
	Call.PushFunction(Function);
	PushThreadCall(pCall, v, iCount);
	return Call.Call(v, iCount, SQTrue, Type);
}

// thread.wakeupthrow(error, rethrow): the library's own, which reads no more than the first three values; a suspended
// thread that goes on running is a run of its own.
SQInteger WakeUpThrowForwarder(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	HSQUIRRELVM pThread = nullptr;
	// Anything else fails as the library's own says.
	if (SQ_FAILED(sq_getthread(v, 1, &pThread)) || sq_getvmstate(pThread) != SQ_VMSTATE_SUSPENDED)
		return SquirrelUtil::CallOriginal(v, iTop, 3);
	CSqScripting::CNestedRun Run(CSqScripting::FromVM(v), CSqScripting::CNestedRun::FRESH);
	if (!Run.IsAllowed())
		return sq_throwerror(v, CSqScripting::NATIVE_STACK_OVERFLOW);
	return SquirrelUtil::CallOriginal(v, iTop, 3);
}

// thread.wakeup([value]): a suspended thread is woken here as the library's own wakes it, a run of its own: the value,
// when one is given, is what suspend() returns there; what the thread suspends with or returns next is the answer,
// and a thread that has returned keeps only its function. Its error is raised again here. Anything else is the
// library's own (its free variable), which reads no more than the first two values.
SQInteger WakeUpFunction(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	HSQUIRRELVM pThread = nullptr;
	if (SQ_FAILED(sq_getthread(v, 1, &pThread)) || sq_getvmstate(pThread) != SQ_VMSTATE_SUSPENDED)
		return SquirrelUtil::CallOriginal(v, iTop, 2);
	CSqScripting::CNestedRun Run(CSqScripting::FromVM(v), CSqScripting::CNestedRun::FRESH);
	if (!Run.IsAllowed())
		return sq_throwerror(v, CSqScripting::NATIVE_STACK_OVERFLOW);
	// The library's own free variable lies on top.
	const SQBool bValue = iTop > 2 ? SQTrue : SQFalse;
	if (bValue)
		sq_move(pThread, v, 2);
	if (SQ_SUCCEEDED(sq_wakeupvm(pThread, bValue, SQTrue, SQTrue, SQFalse)))
	{
		sq_move(v, pThread, -1);
		sq_pop(pThread, 1);
		if (sq_getvmstate(pThread) == SQ_VMSTATE_IDLE)
			sq_settop(pThread, 1);
		return 1;
	}
	sq_settop(pThread, 1);
	return HandBack(v, pThread, false);
}

// seterrorhandler(function) and setdebughook(function): set on the running thread, as the library's own do.
template <void (*pfnSet)(HSQUIRRELVM)>
SQInteger SetHookFunction(HSQUIRRELVM v)
{
	CSqScripting::FromVM(v)->NoteHooksSet();
	pfnSet(v);
	return 0;
}

// newthread(function): a thread with room for the function's parameters and for one call it makes with as many
// parameters as a function can have: the library writes the defaults of the parameters not given before it makes room
// for the callee's frame, and sizes the thread by the function's own frame only. A native closure's call has no
// defaults.
SQInteger NewThreadFunction(HSQUIRRELVM v)
{
	SQInteger iSize = NATIVE_THREAD_STACK;
	if (sq_gettype(v, 2) == OT_CLOSURE)
		iSize = SquirrelUtil::GetCallSlots(v, 2, 0, OT_CLOSURE) + NEW_THREAD_ROOM;
	HSQUIRRELVM pThread = sq_newthread(v, iSize);
	if (!pThread)
		return sq_throwerror(v, SquirrelUtil::OUT_OF_MEMORY);
	sq_move(pThread, v, 2);
	return 1;
}
}

CSqScripting::CCallNote::CCallNote(CSqScripting* pScripting, HSQUIRRELVM pCallee, HSQUIRRELVM v)
	: m_pScripting(pScripting), m_pCallee(pCallee), m_pCaller(v),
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

namespace
{
// The C stack kept below a run of Squirrel code on another thread: what the library lets nest on one thread
// (MAX_NESTED_CALLS native calls and runs, about a kilobyte each at most, the address sanitizer's build included), the
// error handler's report at the deepest of them, and what the other languages' functions a native calls may take.
constexpr uintptr_t STACK_RESERVE = 1024 * 1024;
}

uintptr_t CSqScripting::FindStackLimit()
{
	// 0 when the stack's bounds are unknown: nothing is refused for want of stack then.
	m_StackLimit = 0;
	pthread_attr_t Attributes;
	if (pthread_getattr_np(pthread_self(), &Attributes) != 0)
		return m_StackLimit;
	void* pLowest = nullptr;
	size_t Size = 0;
	if (pthread_attr_getstack(&Attributes, &pLowest, &Size) == 0 && Size > 2 * STACK_RESERVE)
		m_StackLimit = reinterpret_cast<uintptr_t>(pLowest) + STACK_RESERVE;
	pthread_attr_destroy(&Attributes);
	return m_StackLimit;
}

bool CSqScripting::ReplaceFunction(HSQUIRRELVM v, const char* szName, SQFUNCTION pfnFunction, SQInteger iParameters,
	const char* szMask, bool bForwarder, bool bKeepOriginal, tSquirrelStrongReference* pOriginal)
{
	// The table is on top of the stack.
	sq_pushstring(v, szName, -1);
	if (SQ_FAILED(sq_rawget(v, -2)))
		return false;
	if (pOriginal)
	{
		pOriginal->Set(v, -1, m_pVMHandle);
		m_Forwarders.emplace_back();
		m_Forwarders.back().Set(v, -1, m_pVMHandle);
	}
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
	m_Forwarders.reserve(7);
	sq_pushroottable(v);
	m_MainRoot.Set(v, -1, m_pVMHandle);
	bool bResult = ReplaceFunction(v, "setroottable", SetRootTableFunction, 2, nullptr, false, false) &&
		ReplaceFunction(v, "newthread", NewThreadFunction, 2, ".c", false, false) &&
		ReplaceFunction(v, "seterrorhandler", SetHookFunction<sq_seterrorhandler>, 2, nullptr, false, false) &&
		ReplaceFunction(v, "setdebughook", SetHookFunction<sq_setdebughook>, 2, nullptr, false, false);
	sq_settop(v, iTop);
	// Closures and native closures share one default delegate.
	bResult = bResult && SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_CLOSURE)) &&
		ReplaceFunction(v, "setroot", SetClosureRootFunction, 2, "ct", false, false) &&
		ReplaceFunction(v, "call", CallForwarder<SQTrue>, -1, "c", true, false) &&
		ReplaceFunction(v, "pcall", CallForwarder<SQFalse>, -1, "c", true, false) &&
		ReplaceFunction(v, "acall", ArrayCallForwarder<SQTrue>, 2, "ca", true, false, &m_ArrayCalls[1]) &&
		ReplaceFunction(v, "pacall", ArrayCallForwarder<SQFalse>, 2, "ca", true, false, &m_ArrayCalls[0]);
	sq_settop(v, iTop);
	// The library's own wakeup takes any number of parameters and reads two; wakeupthrow at least two and reads three.
	bResult = bResult && SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_THREAD)) &&
		ReplaceFunction(v, "call", ThreadCallForwarder, -1, "v", true, false) &&
		ReplaceFunction(v, "wakeup", WakeUpFunction, 0, nullptr, false, true) &&
		ReplaceFunction(v, "wakeupthrow", WakeUpThrowForwarder, 0, nullptr, false, true);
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
	return CCallThread::FindStandIn(m_pCallThread, v);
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
	CSqScripting::CCallThread::ReleaseKept(m_pScripting);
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
