#pragma once
// Squirrel divides integers with the processor's signed division and checks only for a zero divisor, so the smallest
// integer divided by -1 (a / b, a % b, a /= b, a %= b, any route) makes the processor trap: SIGFPE, which ends the
// process. The VM runs no hook there; the trap itself is answered instead. A SIGFPE raised by such a division in
// Squirrel's own code is completed with Lua 5.3's answer, the quotient the dividend itself (math.mininteger // -1 ==
// math.mininteger) and the remainder 0, and the code goes on after the instruction. Every other SIGFPE goes to the
// handler that was installed before, or takes its default action.
//
// The handler reads the registers from the signal's context. Valgrind keeps those exact at every instruction only when
// asked (--vex-iropt-register-updates=allregs-at-each-insn); without it the context does not show the division, which
// then takes the default action.

#include <ucontext.h>

namespace SqDivideTrap
{
// Installs the handler for the process, once; later calls only tell whether it is installed. False when the Squirrel
// library's code cannot be found or the handler cannot be installed.
bool Install();

// Completes a signed division (IDIV) that overflowed at the context's instruction pointer: a divisor of -1 and the
// smallest dividend of its width (RDX:RAX, EDX:EAX or DX:AX holding it as the sign extension of the smallest
// integer). The quotient register keeps the dividend, the remainder register becomes 0 and the instruction pointer
// moves past the instruction. False, with the context unchanged, for any other instruction or operands. The handler
// calls it for faults inside the library's code only.
bool CompleteOverflow(ucontext_t* pContext);
}
