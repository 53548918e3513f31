#pragma once
// Squirrel as a script language of resources: one VM for the process, and per resource a friend thread with its
// own root table (the standard libraries resources may use plus the whole script interface) and its own constant
// table (the engine's defines plus the constants its scripts declare).

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <squirrel.h>

#include "Engine/KestrinArguments.h"
#include "Engine/KestrinArray.h"
#include "Engine/KestrinNative.h"
#include "SquirrelScripting/SquirrelUtil.h"
#include "SquirrelScripting/tSquirrelReferenceableType.h"
#include "SquirrelScripting/tSquirrelStrongReference.h"
#include "SquirrelScripting/tSquirrelType.h"

class CSqScriptEnvironment;
class CSqFunction;

class CSqScripting : public CScriptingVM
{
public:
	enum
	{
		STACK_SIZE = 1024,
		NEW_ROOTS = 8,
	};

	// Opens and sets up the VM; IsOpen tells whether that worked.
	explicit CSqScripting(CScripting* pScripting);
	// Closes the VM. Environments that still exist are cut loose, not deleted: their resources end them.
	~CSqScripting() override;

	CSqScripting(const CSqScripting&) = delete;
	CSqScripting& operator=(const CSqScripting&) = delete;

	bool IsOpen() const { return m_pVM != nullptr; }

	bool DefineClasses() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* szResourceName) override;
	// The code of the closure that called the running native (pCallStack is its VM): see FindClosureCode. A native
	// that one of the call forwarders (a function's call, pcall, acall, pacall; a thread's call) called, or that runs
	// at the bottom of a thread one of them started, counts as called by the code that called the forwarder.
	uintptr_t FindCallingCode(void* pCallStack) override;

	// The thread that a native running on v was called for by a forwarder: the forwarder's own thread when v is a
	// thread of the call's own standing in for it (see CCallThread), else v.
	HSQUIRRELVM FindStandIn(HSQUIRRELVM v) const;

	// While one lives, a native that the forwarder running on v calls on pCallee (v itself, the thread a thread's call
	// runs, or a thread of the call's own, which stands in for v) counts as called by the closure that called the
	// forwarder. Only that closure is noted, as it is: the call stack keeps it alive while the forwarder runs, and
	// whose code it is is only worked out when a native asks. Notes nest with the forwarders' calls; each is undone
	// on every way out. A function written in Squirrel needs none: the natives it calls find it as their caller
	// themselves.
	class CCallNote
	{
	public:
		CCallNote(CSqScripting* pScripting, HSQUIRRELVM pCallee, HSQUIRRELVM v);
		~CCallNote() { m_pScripting->m_pCallNote = m_pPrevious; }

		CCallNote(const CCallNote&) = delete;
		CCallNote& operator=(const CCallNote&) = delete;

	private:
		friend class CSqScripting;

		CSqScripting* m_pScripting;
		HSQUIRRELVM m_pCallee;
		HSQUIRRELVM m_pCaller;
		// The null object when the forwarder was called by nothing on its thread (it runs at the bottom of it).
		HSQOBJECT m_Caller;
		CCallNote* m_pPrevious;
	};

	// While one lives, code runs on another thread than the one whose native started it: a thread's call or wakeup,
	// a call on a thread of its own, the engine's call into a script. The library bounds the native calls and runs
	// that nest on one thread (MAX_NESTED_CALLS), not across threads, and a thread that runs nothing yet counts from
	// nothing again; such runs (FRESH) count here as a native call and a run each, towards the same bound. Any run on
	// another thread also needs room on the C stack for all the library lets nest on it. A run refused for either
	// reason fails with the library's own text, NATIVE_STACK_OVERFLOW.
	class CNestedRun
	{
	public:
		enum eKind
		{
			// On the native's own thread after all: nothing to do.
			SAME_THREAD,
			// On a thread that runs already: the library counts what nests on it.
			RUNNING,
			// On a thread that runs nothing yet (idle, suspended or new).
			FRESH,
		};

		// Inline: every call of an idle thread makes one.
		CNestedRun(CSqScripting* pScripting, eKind Kind) : m_pScripting(pScripting), m_bAllowed(true), m_bCounted(false)
		{
			if (Kind == SAME_THREAD)
				return;
			// Each counts as a native call and a run, as the library counts a call made through a native.
			m_bAllowed = pScripting->HasStackRoom() &&
				(Kind == RUNNING || 2 * (pScripting->m_uiNestedRuns + 1) <= MAX_NESTED_CALLS);
			if (m_bAllowed && Kind == FRESH)
			{
				pScripting->m_uiNestedRuns++;
				m_bCounted = true;
			}
		}
		~CNestedRun()
		{
			if (m_bCounted)
				m_pScripting->m_uiNestedRuns--;
		}

		CNestedRun(const CNestedRun&) = delete;
		CNestedRun& operator=(const CNestedRun&) = delete;

		bool IsAllowed() const { return m_bAllowed; }

	private:
		CSqScripting* m_pScripting;
		bool m_bAllowed;
		bool m_bCounted;
	};

	// A thread of a call's own, for a call whose parameters do not fit on the stack of the thread it would run on.
	class CCallThread;

	// What every run refused for nesting too deep fails with: the library's own text.
	static constexpr const char* NATIVE_STACK_OVERFLOW = "Native stack overflow";
	// The native calls and runs that the library lets nest on one thread.
	static constexpr unsigned MAX_NESTED_CALLS = 100;

	// The library's acall (bRaiseError) or pacall, which runs on threads of a call's own only.
	const HSQOBJECT& GetArrayCall(bool bRaiseError) const { return m_ArrayCalls[bRaiseError ? 1 : 0].GetObject(); }
	// A script has set an error handler or debug hook: kept threads of a call's own no longer share every thread's,
	// and those made since for a thread's hooks may no longer have them.
	void NoteHooksSet()
	{
		m_bHooksSet = true;
		m_uiHooksGeneration++;
	}

	// The table at Index is about to become a root table (setroottable, a closure's setroot): closures made with it
	// are the code of the environment whose code does that (the running one when no code can be told), which holds
	// it while it runs, or, when that code's environment has ended, of none that runs. A table that already is an
	// environment's root table, held or ended, stays whose it is. Throws std::bad_alloc.
	void ClaimRoot(HSQUIRRELVM v, SQInteger Index);

	// Defines the classes of the namespace and of its children, each base before the classes derived from it.
	bool DefineClasses(ReflectedNamespace* pNamespace);
	// The class's Squirrel class, defined now when it has none yet (a class registered late); null on failure.
	tSquirrelType* GetSqType(ReflectedClass* pClass);
	// The record behind a type tag when the tag is one of this language's classes, else null.
	tSquirrelType* FindSqType(SQUserPointer pTypeTag) const;

	// Pushes exactly one value. False, with the reason as the last-error text and null pushed, for arrays and
	// maps nested deeper than the conversion allows, and for memory the engine cannot get ("not enough memory").
	bool PushArgument(const CArgument* pValue, HSQUIRRELVM v);
	// A new value (count 1) for the Squirrel value at Index. Null, with the reason as the last-error text, for an
	// array that contains itself or nests too deep, one longer than ARGUMENT_MAX_CONVERTED_ELEMENTS ("Cannot
	// convert an array of N elements"), a value that would make more array elements than that in all, counting an
	// array once for every place that holds it ("Cannot convert more than 4194304 array elements at once"), and
	// for memory the engine cannot get ("not enough memory"). The elements count towards the conversion running
	// (see CConversion), or the value is a conversion of its own.
	CArgument* CreateArgument(HSQUIRRELVM v, SQInteger Index);

	// While one lives, the values converted count together: all the arguments of one native call. Conversions
	// nest when engine work done by one runs a script; the outermost starts the count afresh.
	class CConversion
	{
	public:
		explicit CConversion(CSqScripting* pScripting) : m_pScripting(pScripting)
		{
			if (m_pScripting->m_uiConversions++ == 0)
				m_pScripting->m_ConvertedElements = 0;
		}
		~CConversion() { m_pScripting->m_uiConversions--; }

		CConversion(const CConversion&) = delete;
		CConversion& operator=(const CConversion&) = delete;

	private:
		CSqScripting* m_pScripting;
	};
	// Pushes the object's instance, or null.
	void PushReferenceable(CBaseObject* pObject, HSQUIRRELVM v);
	// The object's binding, made on first use; null for an object whose class is not part of reflection.
	CSqScriptReference* GetReference(CBaseObject* pObject);
	// The record of the instance's class at Index when that is one of this language's classes, else null.
	tSquirrelType* GetInstanceType(HSQUIRRELVM v, SQInteger Index) const;
	// The engine object behind the instance at Index, or null.
	CBaseObject* GetInstanceObject(HSQUIRRELVM v, SQInteger Index) const;

	// Fills the table on top of v's stack from the namespace, for the environment whose handle is given: its
	// functions and properties run for that environment.
	void RegisterFunctions(HSQUIRRELVM v, ReflectedNamespace* pNamespace, uintptr_t Environment);
	// The environment of this language that a handle names (CScriptEnvironment::GetHandle); null once it is gone.
	// Handles lie in free variables, out of scripts' reach, but what they name is checked all the same.
	CSqScriptEnvironment* FindEnvironment(uintptr_t Handle) const;

	void PushScriptEnvironment(CSqScriptEnvironment* pEnvironment);
	void PopScriptEnvironment();
	// The environment whose code runs now, or null outside script execution. Asked by every native call.
	CSqScriptEnvironment* GetScriptEnvironment() const
	{
		LinkedListNode<CSqScriptEnvironment*>* pNode = m_RunningEnvironments.GetFirstNode();
		return pNode ? pNode->GetValue() : nullptr;
	}

	// Inline: every native call asks.
	static CSqScripting* FromVM(HSQUIRRELVM v)
	{
		return v ? static_cast<CSqScripting*>(sq_getsharedforeignptr(v)) : nullptr;
	}

	CScripting* GetScripting() const { return m_pScripting; }
	HSQUIRRELVM GetVM() const { return m_pVM; }
	CSqVMHandle* GetVMHandle() const { return m_pVMHandle; }
	uint32_t GetLanguageId() const { return m_uiLanguageId; }
	// The native behind the closures that stand for engine function values.
	const ScriptFunction& GetCallbackFunction() const { return m_CallbackFunction; }

private:
	friend class CSqScriptEnvironment;
	friend struct tSquirrelType;

	bool SetUp();
	// Puts natives of this language in place of the base functions that change a root table (setroottable, a
	// closure's setroot), that call a function for the code that calls them (a function's call, pcall, acall, pacall;
	// a thread's call), that run a thread (a thread's wakeup and wakeupthrow), that set a thread's hooks
	// (seterrorhandler, setdebughook), and of newthread; false when one of them cannot be found.
	bool ReplaceBaseFunctions();
	// The function of the name in the table on top of v's stack becomes a native closure of pfnFunction, with the
	// original as its free variable (bKeepOriginal) or, given pOriginal, kept there as a forwarder of its own.
	bool ReplaceFunction(HSQUIRRELVM v, const char* szName, SQFUNCTION pfnFunction, SQInteger iParameters,
		const char* szMask, bool bForwarder, bool bKeepOriginal, tSquirrelStrongReference* pOriginal = nullptr);
	// Whether the native closure is one of the call forwarders (the library's acall and pacall among them, which run
	// on threads of a call's own only).
	bool IsForwarder(const HSQOBJECT& Closure) const;
	// Whether the C stack has room below the caller for a run on another thread (CNestedRun). Squirrel runs on one
	// thread of the process, whose stack's lowest address allowed for that is found on first use.
	bool HasStackRoom()
	{
		const uintptr_t Frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
		return Frame >= m_StackLimit || (m_StackLimit == UNKNOWN_STACK && FindStackLimit() <= Frame);
	}
	uintptr_t FindStackLimit();
	CArgument* CreateArgument(HSQUIRRELVM v, SQInteger Index, unsigned Depth, const void** ppPath);
	CArgument* CreateArrayArgument(HSQUIRRELVM v, SQInteger Index, unsigned Depth, const void** ppPath);
	bool PushArgument(const CArgument* pValue, HSQUIRRELVM v, unsigned Depth);
	bool PushContainer(const CArgument* pValue, HSQUIRRELVM v, unsigned Depth);
	void PushFunction(CFunction* pFunction, HSQUIRRELVM v);
	void PushVector(const CArgument* pValue, HSQUIRRELVM v);
	bool IsBlob(HSQUIRRELVM v, SQInteger Index);
	// Adds the elements an array is about to make to the running conversion; false, with the error text set, when
	// that would pass ARGUMENT_MAX_CONVERTED_ELEMENTS.
	bool CountElements(size_t Count);
	// A function value for the closure at Index (apart from the other values, which convert far more often).
	CArgument* CreateFunctionArgument(HSQUIRRELVM v, SQInteger Index);
	// The handle of the environment whose code the closure at Index is: the one whose root table it was made with,
	// wherever it is handed on to. CScriptEnvironment::GONE_HANDLE when that root table belonged to an environment
	// that has ended, or is gone: the environment held it while it ran. 0 for a native closure and for a root table
	// of no environment (one a script made).
	uintptr_t FindClosureCode(HSQUIRRELVM v, SQInteger Index);
	// The same for the root table on top of v's stack (null for one that is gone).
	uintptr_t FindRootCode(HSQUIRRELVM v);
	// Whose the table is as a root table: the handle of the environment whose own it is or that holds it,
	// CScriptEnvironment::GONE_HANDLE for one of an environment that has ended, 0 for none. One lookup.
	uintptr_t FindRootOwner(HSQUIRRELVM v, const HSQOBJECT& Table);
	// The closure that a native found as its caller stands for (Caller itself when it is written in Squirrel), as
	// the notes of the forwarders tell; the null object when none can be told.
	HSQOBJECT FindNotedCaller(HSQUIRRELVM v, HSQOBJECT Caller) const;
	// The table is no longer a root table of the environment.
	void RemoveRootOwner(const HSQOBJECT& Table, CSqScriptEnvironment* pEnvironment);

	// A table code made a root table, with its weak reference, which every closure that has the table for its root
	// shares, and the environment of that code. Both lie on the stack of a holder, so that whether anything else
	// still has them is read from their counts without a call into the VM. Kept once: a new root that was in use
	// when the new roots were last settled.
	struct tHeldRoot
	{
		HSQOBJECT m_Table;
		HSQOBJECT m_WeakReference;
		CSqScriptEnvironment* m_pEnvironment;
		bool m_bKeptOnce;
	};
	// A thread that never runs, whose stack holds tables: as it runs no function, its stack grows without leaving a
	// captured local behind.
	struct tHolder
	{
		tSquirrelStrongReference m_Reference;
		HSQUIRRELVM m_pThread = nullptr;
		SQInteger m_iSlots = 0;
	};
	// Makes the holder when it has none yet, and room on it for iCount values; false when it cannot be made.
	bool MakeRoom(tHolder& Holder, SQInteger iCount);
	bool IsUsed(const tHeldRoot& Root) const;
	// Keeps the roots for which Keep answers true, on the second holder, which becomes the first, and drops the
	// others. Throws std::bad_alloc.
	template <class TKeep>
	void SiftRoots(tHolder (&Holders)[2], std::vector<tHeldRoot>& Roots, TKeep Keep);
	// The table is a new root of the environment's code. Throws std::bad_alloc.
	void AddNewRoot(const HSQOBJECT& Table, CSqScriptEnvironment* pEnvironment);
	// The new roots still in use go to their environments to hold; the others go. Throws std::bad_alloc.
	void SettleNewRoots();
	// Remembers, without keeping it, the table as a root table of an environment that has ended (nothing for a value
	// that is no table).
	void AddEndedRoot(const HSQOBJECT& Table);
	// Forgets the ended root tables that have gone.
	void ForgetGoneRoots();

	CScripting* m_pScripting;
	HSQUIRRELVM m_pVM;
	// Running environments; the first node is the innermost.
	LinkedList<CSqScriptEnvironment*> m_RunningEnvironments;
	LinkedList<CSqScriptEnvironment*> m_Environments;
	uint32_t m_uiLanguageId;
	Strong<CSqVMHandle> m_pVMHandle;
	std::unordered_set<tSquirrelType*> m_Types;
	// Whose root table a table is, by the table: the running environment whose own root table it is or that holds
	// it (CSqScriptEnvironment::HoldRoot).
	std::unordered_map<const void*, CSqScriptEnvironment*> m_RootOwners;
	// The tables code made root tables most recently, which are not in m_RootOwners: most go again at once (a loop
	// that gives a closure a new root table each time). When NEW_ROOTS have come, those no longer used are dropped,
	// and those used twice in a row go to their environments to hold (SettleNewRoots). An environment of null: one
	// that has ended since. On the stack of the first holder; the second takes those a settling keeps.
	tHolder m_NewHolders[2];
	std::vector<tHeldRoot> m_NewRoots;
	// The root tables of environments that have ended, by the table, as weak references: the table is not kept, and
	// the weak reference's value goes with it, so a new table made where a gone one was is not taken for it.
	std::unordered_map<const void*, tSquirrelStrongReference> m_EndedRoots;
	// The innermost call forwarder running (see CCallNote), and the forwarders themselves.
	CCallNote* m_pCallNote;
	std::vector<tSquirrelStrongReference> m_Forwarders;
	// The library's pacall and acall, which run on threads of a call's own only.
	tSquirrelStrongReference m_ArrayCalls[2];
	// FRESH runs in progress (CNestedRun).
	unsigned m_uiNestedRuns = 0;
	static constexpr uintptr_t UNKNOWN_STACK = UINTPTR_MAX;
	uintptr_t m_StackLimit = UNKNOWN_STACK;
	// The innermost thread of a call's own in use (CCallThread); the threads kept for the next calls, by how deep they
	// nest, and how many are in use.
	CCallThread* m_pCallThread = nullptr;
	struct tKeptThread
	{
		tSquirrelStrongReference m_Reference;
		HSQUIRRELVM m_pThread = nullptr;
		// The function it called last, which stays at the bottom of its stack, and the slots its stack has.
		HSQOBJECT m_Function = SquirrelUtil::NullObject();
		SQInteger m_iSize = 0;
		HSQOBJECT m_Root = SquirrelUtil::NullObject();
		// Once hooks are set: the thread whose hooks it took (held, so that no other thread is taken for it) and how
		// many times hooks had been set then. Null for a thread with the VM's hooks.
		HSQUIRRELVM m_pOwner = nullptr;
		tSquirrelStrongReference m_Owner;
		unsigned m_uiHooksGeneration = 0;
	};
	std::vector<tKeptThread> m_KeptThreads;
	size_t m_KeptThreadsInUse = 0;
	// The VM's root table, which kept threads take while they wait once an environment has ended.
	tSquirrelStrongReference m_MainRoot;
	// A script has set an error handler or debug hook, and how many times.
	bool m_bHooksSet = false;
	unsigned m_uiHooksGeneration = 0;
	SQUserPointer m_pBlobTypeTag;
	ScriptFunction m_CallbackFunction;
	// Array elements made by the conversions now running; an array counts for every place that holds it.
	size_t m_ConvertedElements;
	unsigned m_uiConversions;
};

// One resource's global scope. Not reference-counted: the resource ends it with Destroy.
class CSqScriptEnvironment : public CScriptEnvironment
{
public:
	explicit CSqScriptEnvironment(CSqScripting* pScripting);
	// Unlinks itself, cuts its function values loose and releases its thread and constant table.
	~CSqScriptEnvironment() override;

	CSqScriptEnvironment(const CSqScriptEnvironment&) = delete;
	CSqScriptEnvironment& operator=(const CSqScriptEnvironment&) = delete;

	void Destroy() override;
	bool DoFile(Stream* pStream, const char* szName) override;

	// False when the thread could not be made.
	bool IsValid() const { return m_pThread != nullptr; }
	CSqScripting* GetSqScripting() const { return m_pScripting; }
	HSQUIRRELVM GetThread() const { return m_pThread; }

	// Makes this environment the running one and its constant table the shared one, and returns the stack
	// position where the previous shared table waits; Leave undoes both and drops everything above that position,
	// so calls must nest. Leave returns false when it ended the environment (a Destroy that had to wait).
	SQInteger Enter();
	bool Leave(SQInteger iSaved);
	// A native of this environment's namespace runs inside another environment's call: this one is the running one
	// meanwhile, counted as a call of its code is, without touching its thread. LeaveNative may end the environment
	// (a Destroy that had to wait).
	void EnterNative();
	void LeaveNative();

	void AddFunction(CSqFunction* pFunction) { m_Functions.insert(pFunction); }
	void RemoveFunction(CSqFunction* pFunction) { m_Functions.erase(pFunction); }

private:
	friend class CSqScripting;

	bool Create();
	// The language is being destroyed: forget it and everything that lived in its VM.
	void Detach();
	void DetachFunctions();
	void ReleaseReferences();
	// Holds a new root that this environment's code made and that is still in use, until the environment ends or a
	// pruning finds it unused: closures keep their root table weakly, and code whose table went would count as code
	// of an environment that has ended. Throws std::bad_alloc.
	void HoldRoot(const CSqScripting::tHeldRoot& Root);
	// Lets go of the tables that no closure has for its root and nothing else holds: they go, and no code can
	// ever be made with them again.
	void PruneHeldRoots();
	// The environment ends: its own root table, the tables it holds and its new roots are remembered as root tables
	// of an environment that has ended, and let go.
	void EndRoots();
	// Lets go of every held table, and forgets the environment as the owner of its root tables and new roots.
	void ReleaseHeldRoots();

	CSqScripting* m_pScripting;
	HSQUIRRELVM m_pThread;
	tSquirrelStrongReference m_ThreadReference;
	tSquirrelStrongReference m_ConstTable;
	// The root table the environment was made with; closures made with it belong to this environment.
	tSquirrelStrongReference m_RootTable;
	LinkedListNode<CSqScriptEnvironment*>* m_pNode;
	// Calls of this environment's code in progress, and a Destroy that waits for them.
	unsigned m_uiRunning;
	bool m_bDestroyPending;
	// Function values made in this environment; they are cut loose when it ends.
	std::unordered_set<CSqFunction*> m_Functions;
	// Tables this environment's code made root tables (HoldRoot), in the order of the first holder's stack, and how
	// many were left by the last pruning. The second holder takes the tables a pruning keeps.
	CSqScripting::tHolder m_Holders[2];
	std::vector<CSqScripting::tHeldRoot> m_HeldRoots;
	size_t m_PrunedCount;
};

// A Squirrel function held as an engine function value.
class CSqFunction : public CFunction
{
public:
	// Takes a reference on the function at Index of v's stack: code of the environment the handle names (0: of
	// none), which is pEnvironment while that runs (null: never callable).
	CSqFunction(CSqScripting* pScripting, CSqScriptEnvironment* pEnvironment, uintptr_t Environment, HSQUIRRELVM v,
		SQInteger Index);
	~CSqFunction() override;

	// Runs the function in its environment with the environment's root table as this; the function's result
	// goes into pResult when one is wanted. False when the call failed or the environment has ended.
	bool Call(const CArgumentArray& Arguments, CReturnValue* pResult) override;

	CSqScriptEnvironment* GetEnvironment() const { return m_pEnvironment; }
	const tSquirrelStrongReference& GetClosure() const { return m_Closure; }
	// The environment is ending: the function can no longer run. Hands its closure over to the caller, who
	// releases it once every function of the environment is detached.
	tSquirrelStrongReference Detach();

private:
	CSqScriptEnvironment* m_pEnvironment;
	tSquirrelStrongReference m_Closure;
	// Its parameters, this included: a call writes the defaults of those not given.
	SQInteger m_iParameters = 0;
};

// A Squirrel value that has no engine counterpart (tag 20). Nothing of it travels.
class CArgumentSqRef : public CArgument
{
public:
	// Takes a reference on the value at Index of v's stack.
	CArgumentSqRef(HSQUIRRELVM v, SQInteger Index, CSqVMHandle* pReleaseVM);
	CArgument* Clone() const override;

	const tSquirrelStrongReference& GetReference() const { return m_Reference; }

private:
	CArgumentSqRef() : CArgument(ARGUMENT_SQREF) {}

	tSquirrelStrongReference m_Reference;
};

// Makes the language and registers it under the id of "Squirrel"; false (nothing registered) when the VM could
// not be opened or the registry is full.
bool RegisterSqVM(CScripting* pScripting);
