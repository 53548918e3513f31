#pragma once
// Scenarios of hostile use that a single call with hostile arguments does not reach: sources and patterns nested
// deep, format strings and escapes of non-ASCII text, long argument lists into functions with defaults, integer
// division overflow, long chains of objects released or collected, lookups through long delegate chains, instances
// that no constructor made, deep recursion, finalisers that collect, deep data handed to the engine, and calls
// whose result registers pass what a signed byte holds. Each chooses its sizes and shapes from tables that run from
// harmless to well past where a library used to fail.

#include <string>
#include <vector>

#include "Fuzz/FuzzRandom.h"
#include "Fuzz/ScriptInterface.h"

namespace Fuzz
{
struct tScenarioCase
{
	std::string m_Code;
	// The code is a resource's whole script file rather than a statement run inside the batch's error catching.
	bool m_bOwnFile = false;
};

// What the scenarios may know of the run besides the interface.
struct tScenarioContext
{
	const CScriptInterface& m_Interface;
	// The server's address-space limit, 0 when it has none: filling memory up to a limit is a scenario only
	// where there is one, and the same seed gives the same scripts for the same limit.
	size_t m_MemoryMiB;
};

// The scenarios that apply to a language, as indexes for ScenarioName and GenerateScenario.
std::vector<int> ScenariosOf(eLanguage Language);
const char* ScenarioName(int iScenario);
tScenarioCase GenerateScenario(int iScenario, eLanguage Language, CFuzzRandom& Random,
	const tScenarioContext& Context);
}
