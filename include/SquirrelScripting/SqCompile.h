#pragma once
// Compiling Squirrel sources, a resource's files and compilestring's texts alike, without letting their nesting run
// the C stack out. The library's compiler descends recursively: each level of parentheses, unary operators, blocks,
// nested functions, table and array literals, conditions and statements without braces takes up to 1.7 KiB of C
// stack for a byte or two of source, so a source can need far more stack than memory. Every byte reaches the compiler
// through the reader here, and every level of nesting reads at least one more: the reader ends the source once the
// compiler has taken STACK_BUDGET below where the compile began, and the compile fails with TOO_DEEP.

#include <cstddef>

#include <squirrel.h>

namespace SqCompile
{
// What a source refused for its nesting fails with.
constexpr const char* TOO_DEEP = "script nests too deeply";
// The C stack the compiler may take for one source: about 14,500 levels of parentheses (1.1 KiB each), 9,700 of
// tables holding functions (1.7 KiB), 30,000 of functions, 49,000 of unary operators or 116,000 of blocks.
constexpr size_t STACK_BUDGET = size_t(16) << 20;
// Left free at the bottom of the stack, wherever on it a compile begins: what the compiler does after the source has
// ended, its error report and the error handler's. After its last read the compiler may also still look a name up
// through every function that encloses it, 112 bytes of stack for each, which took 544 at the least to read: where the
// stack ends before the budget does, the reads may take four fifths of what is left above the reserve.
constexpr size_t STACK_RESERVE = size_t(1) << 20;

// What a zero byte in a source is.
enum eZeroByte
{
	// An invalid character, so that a script file cannot silently end early.
	ZERO_INVALID,
	// The end of the source, as the library's compilestring reads it.
	ZERO_ENDS,
};

// Compiles Length bytes of source named szSourceName into a closure pushed on v's stack. On failure nothing is pushed,
// the error is v's last error and, with bRaiseError, the compile error handler's report is logged; a source that nests
// too deep fails with TOO_DEEP (and the report "sqvm: '<name>' (Ln:<line> Col:<column>) : script nests too deeply."),
// and one with a call whose result the VM would write out of place with SqCallTargets::TOO_FAR (reported with the
// call's line and column 0).
SQRESULT Compile(HSQUIRRELVM v, const char* pSource, size_t Length, const char* szSourceName, bool bRaiseError,
	eZeroByte ZeroByte);

// The VM's compile error handler: logs "sqvm: '%s' (Ln:%d Col:%d) : %s.", except for a source Compile refuses, which it
// reports itself.
void CompileErrorHandler(HSQUIRRELVM v, const SQChar* szDescription, const SQChar* szSource, SQInteger iLine,
	SQInteger iColumn);

// Puts a compilestring that compiles through Compile in place of the library's in the table on top of v's stack. It
// answers as the library's does (parameters, the default source name "unnamedbuffer", its closure or the compiler's
// error, nothing logged) except for TOO_DEEP. False when the table has no compilestring.
bool ReplaceCompileString(HSQUIRRELVM v);
}
