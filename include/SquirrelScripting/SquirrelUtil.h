#pragma once
// Small helpers shared by the Squirrel units.

#include <new>

#include <squirrel.h>

#include "Engine/KestrinArguments.h"

namespace SquirrelUtil
{
// Arrays and maps nest at most this deep in a conversion, either way; a deeper value fails the conversion.
constexpr unsigned MAX_VALUE_DEPTH = ARGUMENT_MAX_ENCODED_DEPTH;

// The text of memory the engine cannot get during a call from a script.
constexpr const char* OUT_OF_MEMORY = "not enough memory";

// Runs the body of a native closure. Memory the engine cannot get becomes a script error: the exception must not
// unwind through the VM, whose state it would leave half changed.
template <class TBody>
SQInteger RunGuarded(HSQUIRRELVM v, TBody Body)
{
	try
	{
		return Body();
	}
	catch (const std::bad_alloc&)
	{
	}
	return sq_throwerror(v, OUT_OF_MEMORY);
}

// Free slots Squirrel leaves above the top of a function's frame when it enters it (at least): what may be pushed on
// a thread that runs a function without growing its stack. Squirrel grows a stack only when it enters a function,
// and moves the captured locals of the functions still running as it does; a push past the end overwrites memory,
// and growing the stack any other way leaves those locals behind in freed memory.
constexpr SQInteger FREE_SLOTS = 10;
// What a native may push above the top of its own frame, with nothing pushed there before: Squirrel leaves 15 free
// slots when it enters the frame, and reads the one above the last value when it leaves it.
constexpr SQInteger NATIVE_FREE_SLOTS = 14;

// The most parameters a function written in Squirrel can have (this included), and the most slots its frame can take:
// the library's compiler refuses more.
constexpr SQInteger MAX_CALL_SLOTS = 256;

// The slots a call of the class at iClass fills from its base: its constructor's (see GetCallSlots). Pushes two values
// on v while it looks.
SQInteger GetConstructorSlots(HSQUIRRELVM v, SQInteger iClass, SQInteger iArguments);

// The slots a call of the function at iFunction, of the type given, with iArguments values above it (this first),
// fills from its base before the library makes room for the callee's frame: for a function written in Squirrel (a
// class: its constructor) the library writes the defaults of the parameters not given after them first, wherever the
// stack ends. At least iArguments; at most MAX_CALL_SLOTS besides. Inline: the call forwarders ask for every call.
inline SQInteger GetCallSlots(HSQUIRRELVM v, SQInteger iFunction, SQInteger iArguments, SQObjectType Type)
{
	SQUnsignedInteger nParameters = 0;
	SQUnsignedInteger nFree = 0;
	if (Type == OT_CLOSURE)
		sq_getclosureinfo(v, iFunction, &nParameters, &nFree);
	else if (Type == OT_CLASS)
		return GetConstructorSlots(v, iFunction, iArguments);
	const SQInteger iParameters = static_cast<SQInteger>(nParameters);
	return iParameters > iArguments ? iParameters : iArguments;
}
// The room a thread the engine makes for a call gives the code the call runs, beyond what the call itself fills: as
// much as a resource's own thread has, for the frames of the functions it calls and for metamethods, which the library
// runs only where the stack need not grow.
constexpr SQInteger CALL_ROOM = 1024;

// A thread of its own for a call whose parameters do not fit on the thread it would run on: it shares pFriend's root
// table, error handler and debug hook, has room for iSlots values and CALL_ROOM besides, and is held on v's stack (v
// is the thread of the native that makes the call) until that native returns. Null when it cannot be made.
HSQUIRRELVM NewCallThread(HSQUIRRELVM pFriend, SQInteger iSlots, HSQUIRRELVM v);

// A call on pThread that a suspend() inside it left suspended is resumed at once with szRefusal thrown where the
// script suspended (it may catch it), as often as it suspends; the error goes to the error handler as the call's own
// errors do (bRaiseError). Returns the outcome of the call; with bValue its value is then on top of the stack.
bool FinishCall(HSQUIRRELVM pThread, bool bResult, bool bValue, bool bRaiseError, const char* szRefusal);

// The null object, as a value.
inline HSQOBJECT NullObject()
{
	HSQOBJECT Object;
	sq_resetobject(&Object);
	return Object;
}

// The stack position of Index counted from the bottom, so it stays valid while values are pushed.
inline SQInteger AbsoluteIndex(HSQUIRRELVM v, SQInteger Index)
{
	return Index < 0 ? sq_gettop(v) + Index + 1 : Index;
}

// Pushes a native closure with the nFree values on top of the stack as its free variables (they are taken off the
// stack). Squirrel takes them from the top down, so the value pushed last is the first free variable: the one at
// the lowest stack position during a call. With a mask, Squirrel checks the number and kinds of the parameters,
// "this" included, before the call.
void PushClosure(HSQUIRRELVM v, SQFUNCTION pfnFunction, SQUnsignedInteger nFree, const char* szName,
	const char* szMask = nullptr);

// Calls the native closure that a native keeps as its free variable (at iOriginal, the top of the stack on entry)
// with the native's own parameters, this included, no more than iMaxParameters of them (the callee reads no more, and
// a native may push only a few values), the second taken from iSecond; hands back its value, left on top, or its
// error as the native's.
SQInteger CallOriginal(HSQUIRRELVM v, SQInteger iOriginal, SQInteger iMaxParameters, SQInteger iSecond = 2);

// table[szName] = the value on top of the stack (popped); the table is the value just below it.
void SetSlot(HSQUIRRELVM v, const char* szName);
}
