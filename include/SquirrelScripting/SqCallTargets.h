#pragma once
// Where a compiled call leaves its result. The library's compiler names the register a call's result goes to in one
// byte, up to 255, but its VM reads that byte as a signed one (-1 stands for "no result"): a script call whose result
// register is 128 or above has its result written up to 128 slots below the caller's frame, into the frames of the
// calls beneath it or before the thread's stack, and a native that suspends there is woken the same way. A function
// reaches such a register with about 125 locals before a call, or with calls nested 64 deep as arguments of calls.
// Every compiled closure is looked at here before it can run, and refused when one of its calls, or one of the
// functions inside it, would do so.

#include <squirrel.h>

namespace SqCallTargets
{
// What a source with such a call fails with.
constexpr const char* TOO_FAR = "too many locals and temporaries at a call (at most 127)";
// What a closure that cannot be written out and read back fails with: nothing the compiler makes, but the check
// never lets a closure it could not read run.
constexpr const char* UNREADABLE = "the compiled script could not be checked";

enum eVerdict
{
	CALLS_IN_REACH,
	CALL_TOO_FAR,
	CLOSURE_UNREADABLE,
};

// Looks at every call of the closure on top of v's stack and of the functions inside it; with CALL_TOO_FAR, *piLine is
// the line of the first such call. The stack is left as it was.
eVerdict Check(HSQUIRRELVM v, SQInteger* piLine);
}
