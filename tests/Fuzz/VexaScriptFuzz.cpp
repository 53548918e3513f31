// VexaScriptFuzz: runs generated scripts in the three languages against a VexaServer binary and reports every
// case that makes the server die or stop answering. See Usage() for the options.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Fuzz/FuzzRunner.h"
#include "Server/ScriptNotation.h"

namespace
{
// Printed for -help or --help, for an unknown option, and for a text-valued option (-server,
// -language, -out, -replay) that is the last argument, since that option then matches no branch.
void Usage()
{
	printf("Usage: VexaScriptFuzz [options]\n"
		   "  -server PATH       the VexaServer binary to test (default: the one built beside this program)\n"
		   "  -seed N            the seed; the same seed gives the same scripts (default 1)\n"
		   "  -language L        lua, js, sq or all (default all)\n"
		   "  -cases N           N cases of each language\n"
		   "  -rounds N          N rounds of each language: every target of the language N times (the default: 1)\n"
		   "  -seconds S         run for S seconds\n"
		   "  -first N           the index of each language's first case (default 0)\n"
		   "  -batch N           cases a resource start runs (default 40)\n"
		   "  -timeout S         seconds the server may take to answer before it counts as hung (default 120)\n"
		   "  -memory MIB        address-space limit of a server without sanitizers, 0 for none (default 4096)\n"
		   "  -out DIR           where replay files go (default .)\n"
		   "  -max-failures N    stop after N failures (default 20)\n"
		   "  -restart-every N   batches before the server quits and a new one starts (default 100)\n"
		   "  -no-isolate        do not try a failing case again alone\n"
		   "  -print             print the scripts of the cases instead of running them\n"
		   "  -replay FILE       run one script file (.lua, .js, .nut) in the server and report how it ended\n"
		   "  -verbose           report every batch\n");
}

// Only a whole decimal text counts: "" fails because pEnd stays at the start, and "12x" fails
// because pEnd stops at 'x' instead of the terminator.
bool ReadNumber(const char* szText, uint64_t& uiValue)
{
	char* pEnd = nullptr;
	uiValue = strtoull(szText, &pEnd, 10);
	return pEnd != szText && *pEnd == '\0';
}
}

int main(int argc, char** argv)
{
	Fuzz::tFuzzOptions Options;
	Options.m_Program = argv[0];
#ifdef VEXA_SERVER_BINARY
	// A build-time default; -server replaces it, and with neither the run stops at the empty-path
	// check after parsing.
	Options.m_Server = VEXA_SERVER_BINARY;
#endif
	for (int i = 1; i < argc; i++)
	{
		const std::string Option = argv[i];
		// Tells whether a value follows; the text options need it to match their branch, and
		// Number() needs it to succeed.
		const bool bHasValue = i + 1 < argc;
		uint64_t uiValue = 0;
		// Takes the next argument through the captured i, so the loop skips the value; a missing
		// or non-numeric value ends the program with status 2 right here.
		auto Number = [&](uint64_t& uiOut) {
			if (!bHasValue || !ReadNumber(argv[++i], uiOut))
			{
				fprintf(stderr, "VexaScriptFuzz: %s needs a number\n", Option.c_str());
				exit(2);
			}
		};
		if (Option == "-server" && bHasValue)
			Options.m_Server = argv[++i];
		else if (Option == "-seed")
			Number(Options.m_uiSeed);
		else if (Option == "-language" && bHasValue)
		{
			const std::string Language = argv[++i];
			// The mask is rebuilt from zero, so the last -language given wins; "all" sets bits 0
			// to LANGUAGE_COUNT-1, and a label sets only its own bit.
			Options.m_uLanguages = 0;
			for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
			{
				if (Language == "all" || Language == ServerTest::g_ScriptLanguages[L].m_szLabel)
					Options.m_uLanguages |= 1u << L;
			}
			if (Options.m_uLanguages == 0)
			{
				fprintf(stderr, "VexaScriptFuzz: -language takes lua, js, sq or all\n");
				return 2;
			}
		}
		else if (Option == "-cases")
			Number(Options.m_uiCases);
		else if (Option == "-rounds")
			Number(Options.m_uiRounds);
		else if (Option == "-seconds")
		{
			Number(uiValue);
			Options.m_dSeconds = static_cast<double>(uiValue);
		}
		else if (Option == "-first")
			Number(Options.m_uiFirst);
		else if (Option == "-batch")
		{
			Number(uiValue);
			// A zero batch becomes 1, so every resource start runs at least one case; -timeout and
			// -restart-every are clamped to 1 the same way.
			Options.m_BatchSize = uiValue > 0 ? static_cast<size_t>(uiValue) : 1;
		}
		else if (Option == "-timeout")
		{
			Number(uiValue);
			Options.m_iTimeoutSeconds = static_cast<int>(uiValue > 0 ? uiValue : 1);
		}
		else if (Option == "-memory")
		{
			Number(uiValue);
			// Zero passes through unchanged; Usage documents it as no limit.
			Options.m_MemoryMiB = static_cast<size_t>(uiValue);
		}
		else if (Option == "-out" && bHasValue)
			Options.m_OutFolder = argv[++i];
		else if (Option == "-max-failures")
		{
			Number(uiValue);
			// Zero is not clamped here, unlike the batch, timeout and restart options.
			Options.m_MaxFailures = static_cast<size_t>(uiValue);
		}
		else if (Option == "-restart-every")
		{
			Number(uiValue);
			Options.m_BatchesPerServer = uiValue > 0 ? static_cast<size_t>(uiValue) : 1;
		}
		else if (Option == "-no-isolate")
			Options.m_bIsolate = false;
		else if (Option == "-print")
			Options.m_bPrint = true;
		else if (Option == "-replay" && bHasValue)
			Options.m_Replay = argv[++i];
		else if (Option == "-verbose")
			Options.m_bVerbose = true;
		else
		{
			Usage();
			// Help exits with status 0; anything else that reached this branch is a usage error,
			// status 2.
			return Option == "-help" || Option == "--help" ? 0 : 2;
		}
	}
	if (Options.m_Server.empty())
	{
		fprintf(stderr, "VexaScriptFuzz: -server is needed\n");
		return 2;
	}
	// The program's exit status is whatever RunFuzzer returns.
	return Fuzz::RunFuzzer(Options);
}
