// A bare host of the installed Squirrel library: one VM with a stack of 1024 slots and the standard libraries the
// server registers (blob, io, math, system, string), nothing of the engine. It runs the script file it is given and
// writes each line the script prints to standard output. The Squirrel tests run the same scripts through the engine
// and through this host and compare what they print.
//
// Usage: SqBareHost SCRIPT. Exit status 0 when the script ran to its end, 3 when it did not compile, 4 when it
// raised an error, 2 when the file could not be read.

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <squirrel.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>

namespace
{
void PrintLine(FILE* pFile, const SQChar* szFormat, va_list Args)
{
	vfprintf(pFile, szFormat, Args);
	fputc('\n', pFile);
}

void Print(HSQUIRRELVM, const SQChar* szFormat, ...)
{
	va_list Args;
	va_start(Args, szFormat);
	PrintLine(stdout, szFormat, Args);
	va_end(Args);
}

void PrintError(HSQUIRRELVM, const SQChar* szFormat, ...)
{
	va_list Args;
	va_start(Args, szFormat);
	PrintLine(stderr, szFormat, Args);
	va_end(Args);
}
}

// In the sanitizer's build: the library leaks what it leaks (a regexp whose constructor runs again leaves its first
// pattern behind), and the host's answers are what it is asked for, not that.
extern "C" const char* __asan_default_options()
{
	return "detect_leaks=0";
}

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		fprintf(stderr, "Usage: %s SCRIPT\n", argv[0]);
		return 2;
	}
	std::ifstream File(argv[1], std::ios::binary);
	if (!File)
		return 2;
	const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());

	HSQUIRRELVM v = sq_open(1024);
	sq_setprintfunc(v, Print, PrintError);
	sq_pushroottable(v);
	sqstd_register_bloblib(v);
	sqstd_register_iolib(v);
	sqstd_register_mathlib(v);
	sqstd_register_systemlib(v);
	sqstd_register_stringlib(v);
	sq_pop(v, 1);

	int iStatus = 0;
	if (SQ_FAILED(sq_compilebuffer(v, Text.data(), static_cast<SQInteger>(Text.size()), argv[1], SQTrue)))
		iStatus = 3;
	else
	{
		sq_pushroottable(v);
		if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)))
			iStatus = 4;
	}
	fflush(stdout);
	sq_close(v);
	return iStatus;
}
