#pragma once
// Makes the fuzzer's scripts. Each language has a list of targets: every function, property, constructor, method
// and class property of the registry, every library function and method of the language's census (and Squirrel's
// default delegates), and every scenario. Case i of a language tests one target, chosen so that each round of as
// many cases as there are targets tests each of them once, in an order of its own; what the case passes is chosen
// by a random source of its own, derived from the seed, the language and i, so that the same seed gives the same
// case whatever ran before it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Fuzz/ScriptInterface.h"

namespace Fuzz
{
struct tCase
{
	eLanguage m_Language = ServerTest::LUA;
	uint64_t m_uiIndex = 0;
	size_t m_Target = 0;
	std::string m_Label;
	std::string m_Code;
	// The code is a whole script file of its own (a resource file nested too deep, say).
	bool m_bOwnFile = false;
};

class CScriptGenerator
{
public:
	CScriptGenerator(const CScriptInterface& Interface, uint64_t uiSeed);

	// The library targets of a language (its census); the scenario and registry targets are added here.
	void SetLibrary(eLanguage Language, const std::vector<tTarget>& Library);

	// The server's address-space limit (0: none), which a scenario fills memory up to.
	void SetMemoryLimit(size_t MemoryMiB) { m_MemoryMiB = MemoryMiB; }
	uint64_t GetSeed() const { return m_uiSeed; }
	size_t GetTargetCount(eLanguage Language) const { return m_Targets[Language].size(); }
	const tTarget& GetTarget(eLanguage Language, size_t Target) const { return m_Targets[Language][Target]; }
	std::string DescribeTarget(eLanguage Language, size_t Target) const;

	tCase Generate(eLanguage Language, uint64_t uiIndex) const;
	// A script that runs the cases in order, each behind its marker and inside the language's error catching, and
	// then prints the end marker. A case of its own file is its script alone. At least one case.
	std::string Batch(eLanguage Language, const std::vector<tCase>& Cases) const;

	// "~fuzz lua 17 seed 5": printed before case 17 of Lua runs, so that the server's log names the case that was
	// running when it died.
	std::string CaseMarker(eLanguage Language, uint64_t uiIndex) const;
	// Printed after the last case of a batch whose first case is First.
	std::string EndMarker(eLanguage Language, uint64_t uiFirst) const;

private:
	const std::vector<size_t>& Order(eLanguage Language, uint64_t uiRound) const;
	std::string CaseCode(eLanguage Language, const tTarget& Target, class CFuzzRandom& Random, bool& bOwnFile) const;
	std::string WarmUp(eLanguage Language, uint64_t uiFirst) const;

	const CScriptInterface& m_Interface;
	uint64_t m_uiSeed;
	size_t m_MemoryMiB = 0;
	std::vector<tTarget> m_Targets[ServerTest::LANGUAGE_COUNT];
	mutable std::map<std::pair<int, uint64_t>, std::vector<size_t>> m_Orders;
};
}
