#include "SquirrelScripting/SqCompile.h"

#include <cstdint>

#include "Engine/Context.h"
#include "Engine/ReservedStack.h"
#include "SquirrelScripting/SqCallTargets.h"
#include "SquirrelScripting/SquirrelUtil.h"

namespace
{
struct tSource
{
	const unsigned char* m_pText;
	size_t m_Length;
	size_t m_Position;
	SqCompile::eZeroByte m_ZeroByte;
	// The compiler's frames may not reach below this address.
	uintptr_t m_StackLimit;
	// The source was ended here for its nesting.
	bool m_bTooDeep;
};

// The compile in progress, for the compile error handler: the library calls it without the reader's data.
tSource* g_pCompiling = nullptr;

SQInteger ReadSourceByte(SQUserPointer p)
{
	tSource* pSource = static_cast<tSource*>(p);
	// Called for each byte from the depth the compiler has reached, so its own frame tells how deep that is.
	if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < pSource->m_StackLimit)
	{
		pSource->m_bTooDeep = true;
		return 0;
	}
	if (pSource->m_Position >= pSource->m_Length)
		return 0;
	const unsigned char c = pSource->m_pText[pSource->m_Position++];
	if (pSource->m_ZeroByte == SqCompile::ZERO_ENDS)
	{
		// As the library's reader of a buffer hands a byte over: a character, sign and all.
		return static_cast<SQInteger>(static_cast<SQChar>(c));
	}
	// Anything above a byte's range is an invalid character to the compiler, which takes 0 for the end.
	return c != 0 ? c : SQInteger(0x100);
}

// The lowest address the compiler's reads may reach when it starts at Start: the budget below it and, where the stack
// ends sooner, a fifth of what is left above the reserve kept free for what the compiler does after its last read.
uintptr_t FindStackLimit(uintptr_t Start)
{
	uintptr_t Limit = Start > SqCompile::STACK_BUDGET ? Start - SqCompile::STACK_BUDGET : 0;
	const uintptr_t Lowest = ReservedStack::GetStackLowest();
	if (Lowest == 0)
		return Limit;
	const uintptr_t Floor = Lowest + SqCompile::STACK_RESERVE;
	if (Start <= Floor)
		return UINTPTR_MAX;
	const uintptr_t Shared = Start - (Start - Floor) / 5 * 4;
	return Shared > Limit ? Shared : Limit;
}

void LogCompileError(const char* szSource, SQInteger iLine, SQInteger iColumn, const char* szDescription)
{
	if (Context* pContext = KGlobal::GetContext())
	{
		pContext->LogError("sqvm: '%s' (Ln:%d Col:%d) : %s.", szSource ? szSource : "", static_cast<int>(iLine),
			static_cast<int>(iColumn), szDescription ? szDescription : "");
	}
}

// Where the source was ended: the line and column of the last byte read.
void FindPosition(const tSource& Source, SQInteger* piLine, SQInteger* piColumn)
{
	SQInteger iLine = 1;
	size_t LineStart = 0;
	for (size_t i = 0; i < Source.m_Position; i++)
	{
		if (Source.m_pText[i] == '\n')
		{
			iLine++;
			LineStart = i + 1;
		}
	}
	*piLine = iLine;
	*piColumn = static_cast<SQInteger>(Source.m_Position - LineStart);
}

// The closure the compiler pushed runs only when every call in it leaves its result where the VM can write it.
SQRESULT RefuseFarCalls(HSQUIRRELVM v, const char* szSourceName, bool bRaiseError)
{
	SQInteger iLine = 0;
	const SqCallTargets::eVerdict Verdict = SqCallTargets::Check(v, &iLine);
	if (Verdict == SqCallTargets::CALLS_IN_REACH)
		return SQ_OK;
	sq_pop(v, 1);
	const char* szError = Verdict == SqCallTargets::CALL_TOO_FAR ? SqCallTargets::TOO_FAR : SqCallTargets::UNREADABLE;
	if (bRaiseError)
		LogCompileError(szSourceName, iLine, 0, szError);
	return sq_throwerror(v, szError);
}

SQInteger CompileStringFunction(HSQUIRRELVM v)
{
	const SQChar* szSource = nullptr;
	const SQChar* szName = "unnamedbuffer";
	sq_getstring(v, 2, &szSource);
	const SQInteger iLength = sq_getsize(v, 2);
	if (sq_gettop(v) > 2)
		sq_getstring(v, 3, &szName);
	const size_t Length = szSource && iLength > 0 ? static_cast<size_t>(iLength) : 0;
	return SQ_SUCCEEDED(SqCompile::Compile(v, szSource, Length, szName, false, SqCompile::ZERO_ENDS)) ? 1 : SQ_ERROR;
}
}

namespace SqCompile
{
SQRESULT Compile(HSQUIRRELVM v, const char* pSource, size_t Length, const char* szSourceName, bool bRaiseError,
	eZeroByte ZeroByte)
{
	tSource Source = {reinterpret_cast<const unsigned char*>(pSource), Length, 0, ZeroByte,
		FindStackLimit(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))), false};
	tSource* pPrevious = g_pCompiling;
	g_pCompiling = &Source;
	SQRESULT Result = sq_compile(v, ReadSourceByte, &Source, szSourceName, bRaiseError ? SQTrue : SQFalse);
	g_pCompiling = pPrevious;
	if (!Source.m_bTooDeep)
		return SQ_SUCCEEDED(Result) ? RefuseFarCalls(v, szSourceName, bRaiseError) : Result;

	// Whatever the compiler made of the part it read is not the script: an "else if" chain, say, ends well anywhere.
	if (SQ_SUCCEEDED(Result))
		sq_pop(v, 1);
	if (bRaiseError)
	{
		SQInteger iLine = 0;
		SQInteger iColumn = 0;
		FindPosition(Source, &iLine, &iColumn);
		LogCompileError(szSourceName, iLine, iColumn, TOO_DEEP);
	}
	return sq_throwerror(v, TOO_DEEP);
}

void CompileErrorHandler(HSQUIRRELVM, const SQChar* szDescription, const SQChar* szSource, SQInteger iLine,
	SQInteger iColumn)
{
	// The compiler complains of the end it was given; Compile reports why it came.
	if (g_pCompiling && g_pCompiling->m_bTooDeep)
		return;
	LogCompileError(szSource, iLine, iColumn, szDescription);
}

bool ReplaceCompileString(HSQUIRRELVM v)
{
	sq_pushstring(v, "compilestring", -1);
	if (SQ_FAILED(sq_rawget(v, -2)))
		return false;
	sq_pop(v, 1);
	sq_newclosure(v, CompileStringFunction, 0);
	sq_setnativeclosurename(v, -1, "compilestring");
	// The library's own check: the source and, optionally, its name.
	sq_setparamscheck(v, -2, ".ss");
	SquirrelUtil::SetSlot(v, "compilestring");
	return true;
}
}
