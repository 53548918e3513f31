#pragma once
// A fuzzing run: the server under test dumps its documentation, its scripts take the census of their libraries,
// and then batches of generated cases run in it, one language after the other, each batch as a resource the
// console starts and stops. A server that dies or stops answering is a failure: the report names the seed, the
// case, the signal and the case's script, a replay file holds the smallest script found to fail again, and a new
// server goes on with the next case.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Fuzz
{
struct tFuzzOptions
{
	// This program, for the replay lines of reports.
	std::string m_Program = "VexaScriptFuzz";
	std::string m_Server;
	uint64_t m_uiSeed = 1;
	// A bit per language (1 << eLanguage).
	unsigned m_uLanguages = 7;
	// How much to run, for each language: a number of cases, rounds of all its targets, or a time for all. With
	// none given, one round.
	uint64_t m_uiCases = 0;
	uint64_t m_uiRounds = 0;
	double m_dSeconds = 0;
	// The index of the first case of each language.
	uint64_t m_uiFirst = 0;
	size_t m_BatchSize = 40;
	// How long the server may take to answer a command (a safety bound for a hang, not a measurement).
	int m_iTimeoutSeconds = 120;
	// The address-space limit of a server built without sanitizers; 0 for none.
	size_t m_MemoryMiB = 4096;
	// Where replay files go.
	std::string m_OutFolder = ".";
	// Whether a failing case is tried again alone (and with the cases before it in its batch) for the replay file.
	bool m_bIsolate = true;
	size_t m_MaxFailures = 20;
	// Batches a server runs before the fuzzer has it quit (which must end with status 0) and starts another.
	size_t m_BatchesPerServer = 100;
	bool m_bVerbose = false;
	// Writes the scripts of the cases to standard output instead of running them.
	bool m_bPrint = false;
	// A script file (.lua, .js or .nut) to run once in the server instead of generated cases.
	std::string m_Replay;
};

// The process exit status: 0 when every case ran and the server always answered and quit cleanly, 1 when a case
// failed (or a round left a target unreached), 2 when the run could not be set up.
int RunFuzzer(const tFuzzOptions& Options);
}
