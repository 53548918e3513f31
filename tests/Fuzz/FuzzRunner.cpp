/*
 * Drives the script fuzzer against a server process. SetUp starts the server, loads its interface
 * dump and runs a census script for each chosen language; the census output gives the generator
 * its class paths and libraries. Run then goes round the languages, each turn generating the next
 * batch of cases by index from the seed, running it on the server and noting which targets printed
 * their markers. A batch that leaves the server unanswering becomes a failure: Fail blames a case,
 * Isolate narrows it down by rerunning cases on fresh servers and writes a replay file, and Report
 * prints it. The server is restarted after each failure and after a set number of batches, and
 * every quit is checked. Replay runs one saved file instead, and RunFuzzer chooses between the two
 * modes.
 */
#include "Fuzz/FuzzRunner.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "Fuzz/FuzzServer.h"
#include "Fuzz/ScriptGenerator.h"

namespace Fuzz
{
namespace
{
using Clock = std::chrono::steady_clock;

// Bit L of the mask selects language L; for example, a mask of 5 selects languages 0 and 2.
std::vector<eLanguage> LanguagesOf(unsigned uMask)
{
	std::vector<eLanguage> Languages;
	for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
	{
		if (uMask & (1u << L))
			Languages.push_back(static_cast<eLanguage>(L));
	}
	return Languages;
}

const char* Label(eLanguage Language)
{
	return ServerTest::g_ScriptLanguages[Language].m_szLabel;
}

std::string Extension(eLanguage Language)
{
	const std::string File = ServerTest::g_ScriptLanguages[Language].m_szFile;
	// Takes everything from the last dot of the language's file name, dot included, so the result
	// can be matched against the end of a path.
	return File.substr(File.rfind('.'));
}

// Each line is indented by four spaces and cut to 200 characters plus "..."; reaching line
// MaxLines + 1 adds a "    ..." line and stops.
std::string Indented(const std::string& Text, size_t MaxLines)
{
	std::istringstream Lines(Text);
	std::string Line, Result;
	size_t Count = 0;
	while (std::getline(Lines, Line))
	{
		if (Count++ == MaxLines)
		{
			Result += "    ...\n";
			break;
		}
		Result += "    " + (Line.size() > 200 ? Line.substr(0, 200) + "..." : Line) + "\n";
	}
	return Result;
}

// Steps back over Count + 1 newlines so that a final newline does not count as a line. For
// "a\nb\nc\n" with Count 1, At moves 6 → 5 → 3, which gives "c\n"; with fewer lines than that, the
// whole text comes back.
std::string LastLines(const std::string& Text, size_t Count)
{
	size_t At = Text.size();
	for (size_t i = 0; i <= Count && At > 0; i++)
	{
		const size_t Before = Text.rfind('\n', At - 1);
		if (Before == std::string::npos)
		{
			At = 0;
			break;
		}
		At = Before;
	}
	return Text.substr(At == 0 ? 0 : At + 1);
}

// The index of the last case whose marker the output holds, or -1.
int64_t LastMarker(const std::string& Output, eLanguage Language)
{
	// rfind takes the last marker printed, and strtoull reads the digits that follow it.
	const std::string Marker = std::string("~fuzz ") + Label(Language) + " ";
	const size_t At = Output.rfind(Marker);
	if (At == std::string::npos)
		return -1;
	return static_cast<int64_t>(strtoull(Output.c_str() + At + Marker.size(), nullptr, 10));
}

struct tBatchResult
{
	tServerEnd m_End;
	// Set when the batch printed its end marker, or when the batch is a single case with a file of
	// its own.
	bool m_bCompleted = false;
	// The failing case's position in the batch; the batch's size when its cases had all run.
	size_t m_FailedAt = 0;
	std::string m_Where;
	std::string m_Output;
};

struct tFailure
{
	eLanguage m_Language = ServerTest::LUA;
	// -1 when no single case is blamed, as for a whole batch or a failing quit.
	int64_t m_iCase = -1;
	std::string m_Label;
	std::string m_Where;
	tServerEnd m_End;
	double m_dSeconds = 0;
	std::string m_Code;
	std::string m_Reproduction;
	std::string m_ReplayFile;
	std::string m_Output;
};

// Keeps one server across batches. m_BatchesOnServer and m_SinceStart describe only the current
// server, so a failing quit can say which batches ran before it. m_Covered holds one flag per
// generated target for each language.
class CFuzzRun
{
public:
	explicit CFuzzRun(const tFuzzOptions& Options)
		: m_Options(Options), m_Server(Options.m_Server, Options.m_MemoryMiB), m_Started(Clock::now())
	{
	}

	int Run();
	int Replay();

private:
	bool SetUp();
	bool StartServer();
	tBatchResult RunBatch(eLanguage Language, const std::vector<tCase>& Cases);
	void Fail(eLanguage Language, const std::vector<tCase>& Cases, const tBatchResult& Result);
	void Isolate(eLanguage Language, const std::vector<tCase>& Cases, size_t FailedAt, tFailure& Failure);
	void CheckQuit();
	void Report(const tFailure& Failure) const;
	void NoteCovered(eLanguage Language, const std::vector<tCase>& Cases, const std::string& Output);
	std::vector<tCase> NextBatch(eLanguage Language, uint64_t uiNext, uint64_t uiEnd) const;
	double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_Started).count(); }

	tFuzzOptions m_Options;
	CFuzzServer m_Server;
	CScriptInterface m_Interface;
	std::unique_ptr<CScriptGenerator> m_pGenerator;
	Clock::time_point m_Started;
	std::vector<tFailure> m_Failures;
	std::vector<bool> m_Covered[ServerTest::LANGUAGE_COUNT];
	size_t m_BatchesOnServer = 0;
	std::string m_SinceStart;
	uint64_t m_uiCasesRun = 0;
	size_t m_Incomplete = 0;
	size_t m_Uncompiled = 0;
	long m_PeakMemoryKiB = 0;
};

// Clears the per-server counters, so the batch limit and the history shown for a failing quit
// start again with this server.
bool CFuzzRun::StartServer()
{
	std::string Error;
	if (!m_Server.Start(false, Error))
	{
		fprintf(stderr, "VexaScriptFuzz: %s\n", Error.c_str());
		return false;
	}
	m_BatchesOnServer = 0;
	m_SinceStart.clear();
	return true;
}

// The census must answer and print "~census done" within the output written since Offset.
// Libraries are handed to the generator only after every language's census has run and set its
// class paths.
bool CFuzzRun::SetUp()
{
	std::string Error;
	if (!m_Server.Start(true, Error))
	{
		fprintf(stderr, "VexaScriptFuzz: %s\n", Error.c_str());
		return false;
	}
	if (!m_Interface.LoadDump(m_Server.GetFolder() + "/Documentation", Error))
	{
		fprintf(stderr, "VexaScriptFuzz: %s\n", Error.c_str());
		return false;
	}
	m_pGenerator = std::make_unique<CScriptGenerator>(m_Interface, m_Options.m_uiSeed);
	m_pGenerator->SetMemoryLimit(m_Server.GetMemoryLimitMiB());
	std::string Census[ServerTest::LANGUAGE_COUNT];
	for (eLanguage L : LanguagesOf(m_Options.m_uLanguages))
	{
		const size_t Offset = m_Server.OutputSize();
		CFuzzServer::ePhase Phase;
		const tServerEnd End = m_Server.RunScript(L, CensusScript(L, m_Interface), m_Options.m_iTimeoutSeconds, Phase);
		Census[L] = m_Server.OutputSince(Offset);
		if (!End.m_bAnswered || Census[L].find("~census done") == std::string::npos)
		{
			fprintf(stderr, "VexaScriptFuzz: the %s census failed (%s):\n%s", Label(L), End.Describe().c_str(),
				LastLines(Census[L], 20).c_str());
			return false;
		}
		m_Interface.SetClassPaths(ReadCensusClasses(Census[L]));
	}
	for (eLanguage L : LanguagesOf(m_Options.m_uLanguages))
		m_pGenerator->SetLibrary(L, ReadCensus(Census[L], L));
	size_t Registry = m_Interface.GetTargets().size();
	printf("VexaScriptFuzz: seed %" PRIu64 ", server %s%s; %zu registry targets", m_Options.m_uiSeed,
		m_Options.m_Server.c_str(), m_Server.IsSanitized() ? " (sanitizers)" : "", Registry);
	for (eLanguage L : LanguagesOf(m_Options.m_uLanguages))
	{
		printf(", %s %zu targets", Label(L), m_pGenerator->GetTargetCount(L));
		// Coverage flags start false, one for each target of the language.
		m_Covered[L].assign(m_pGenerator->GetTargetCount(L), false);
	}
	printf("\n");
	fflush(stdout);
	return true;
}

// Up to BatchSize cases from uiNext, stopping before uiEnd. A case with its own file ends the
// batch before itself, or forms a batch alone. With BatchSize 4 and case 7 in its own file, a
// batch starting at 5 is {5, 6} and the next one is {7}. When uiNext < uiEnd the first case is
// always taken, so callers may use back().
std::vector<tCase> CFuzzRun::NextBatch(eLanguage Language, uint64_t uiNext, uint64_t uiEnd) const
{
	std::vector<tCase> Cases;
	for (uint64_t i = uiNext; i < uiEnd && Cases.size() < m_Options.m_BatchSize; i++)
	{
		tCase Case = m_pGenerator->Generate(Language, i);
		// A case that is a file of its own runs alone.
		if (Case.m_bOwnFile && !Cases.empty())
			break;
		Cases.push_back(std::move(Case));
		if (Cases.back().m_bOwnFile)
			break;
	}
	return Cases;
}

tBatchResult CFuzzRun::RunBatch(eLanguage Language, const std::vector<tCase>& Cases)
{
	tBatchResult Result;
	// Output is measured from this offset so only what this batch printed is judged.
	const size_t Offset = m_Server.OutputSize();
	CFuzzServer::ePhase Phase;
	Result.m_End =
		m_Server.RunScript(Language, m_pGenerator->Batch(Language, Cases), m_Options.m_iTimeoutSeconds, Phase);
	Result.m_Where = Phase == CFuzzServer::LOADING ? "while the server loaded the batch's script"
		: Phase == CFuzzServer::STARTING           ? "while running the case"
												   : "while stopping the resource after its batch";
	Result.m_Output = m_Server.OutputSince(Offset);
	const bool bOwnFile = Cases.size() == 1 && Cases.front().m_bOwnFile;
	// A normal batch counts as completed only when the end marker keyed by its first case's index
	// appears.
	Result.m_bCompleted =
		bOwnFile || Result.m_Output.find(m_pGenerator->EndMarker(Language, Cases.front().m_uiIndex)) !=
			std::string::npos;
	const int64_t iLast = LastMarker(Result.m_Output, Language);
	// If the server still answers, or the batch reached its end, no single case is blamed:
	// m_FailedAt becomes the batch size. A server that stopped after the end marker is reported as
	// failing after the last case.
	if (Result.m_End.m_bAnswered || (Result.m_bCompleted && !bOwnFile))
	{
		Result.m_FailedAt = Cases.size();
		if (!Result.m_End.m_bAnswered && Result.m_Where == "while running the case")
			Result.m_Where = "after the batch's last case (its timers, handlers or collection)";
		return Result;
	}
	// Otherwise the case whose index matches the last marker printed is blamed; if no index
	// matches, the first case is.
	Result.m_FailedAt = 0;
	if (iLast >= 0)
	{
		for (size_t i = 0; i < Cases.size(); i++)
		{
			if (static_cast<int64_t>(Cases[i].m_uiIndex) == iLast)
				Result.m_FailedAt = i;
		}
	}
	else if (!bOwnFile)
		Result.m_Where = "before its batch's first case (compiling the batch or running its prelude)";
	else
		Result.m_Where = "while compiling or running the resource file";
	return Result;
}

// A case counts as run when its marker followed by a newline was printed. The newline stops a
// marker that is a prefix of a longer one from matching it. A lone own-file case counts as run
// without any marker.
void CFuzzRun::NoteCovered(eLanguage Language, const std::vector<tCase>& Cases, const std::string& Output)
{
	for (const tCase& Case : Cases)
	{
		if ((Case.m_bOwnFile && Cases.size() == 1) ||
			Output.find(m_pGenerator->CaseMarker(Language, Case.m_uiIndex) + "\n") != std::string::npos)
		{
			m_Covered[Language][Case.m_Target] = true;
			m_uiCasesRun++;
		}
	}
}

// Failures are numbered by m_Failures.size(), so the failure must be pushed before it is reported.
void CFuzzRun::Report(const tFailure& Failure) const
{
	printf("\nFAILURE %zu after %.1f s: seed %" PRIu64 ", %s case %" PRId64 " (%s), %s\n", m_Failures.size(),
		Failure.m_dSeconds, m_Options.m_uiSeed, Label(Failure.m_Language), Failure.m_iCase, Failure.m_Label.c_str(),
		Failure.m_Where.c_str());
	printf("  server: %s\n", Failure.m_End.Describe().c_str());
	if (!Failure.m_Reproduction.empty())
		printf("  %s\n", Failure.m_Reproduction.c_str());
	if (!Failure.m_ReplayFile.empty())
		printf("  replay: %s -server %s -replay %s\n", m_Options.m_Program.c_str(), m_Options.m_Server.c_str(),
			Failure.m_ReplayFile.c_str());
	if (Failure.m_iCase >= 0)
		printf("  regenerate: %s -server %s -seed %" PRIu64 " -language %s -first %" PRId64 " -cases 1 -print\n",
			m_Options.m_Program.c_str(), m_Options.m_Server.c_str(), m_Options.m_uiSeed, Label(Failure.m_Language),
			Failure.m_iCase);
	printf("  case:\n%s", Indented(Failure.m_Code, 30).c_str());
	// The sanitizer's report is summed up above; the lines before it show what ran.
	std::string Output = Failure.m_Output;
	// Cuts the output at the first line starting with "==" when "Sanitizer" follows it, leaving
	// the lines printed before the sanitizer's report.
	const size_t Report = Output.find("\n==");
	if (Report != std::string::npos && Output.find("Sanitizer", Report) != std::string::npos)
		Output.erase(Report + 1);
	printf("  last output:\n%s\n", Indented(LastLines(Output, 12), 12).c_str());
	fflush(stdout);
}

void CFuzzRun::Isolate(eLanguage Language, const std::vector<tCase>& Cases, size_t FailedAt, tFailure& Failure)
{
	// FailedAt equals the batch size when the whole batch is blamed; clamping makes Last the
	// batch's last case.
	const size_t Last = std::min(FailedAt, Cases.size() - 1);
	std::vector<tCase> Replay = Cases;
	// Whether the given cases, in the order of the batch, make a new server fail.
	auto FailsWith = [&](const std::vector<tCase>& Run) {
		return StartServer() && !RunBatch(Language, Run).m_End.m_bAnswered;
	};
	// Both ends are included: Range(2, 4) holds cases 2, 3 and 4.
	auto Range = [&](size_t First, size_t End) {
		return std::vector<tCase>(Cases.begin() + static_cast<std::ptrdiff_t>(First),
			Cases.begin() + static_cast<std::ptrdiff_t>(End) + 1);
	};
	if (Cases.size() == 1)
		Failure.m_Reproduction = "ran alone";
	else if (!m_Options.m_bIsolate)
		Failure.m_Reproduction = "not tried again (the replay file is its whole batch)";
	else if (FailsWith({Cases[Last]}))
	{
		Failure.m_Reproduction = "fails again alone";
		Replay = {Cases[Last]};
	}
	else if (!FailsWith(Range(0, Last)))
		Failure.m_Reproduction = "did not fail again alone nor with the cases before it (the replay file is its "
								 "whole batch)";
	else
	{
		// An earlier case left what failed later (a chain released when its frame was reused, a corrupted heap):
		// the latest first case from which the run still fails is the one that did it, and the earliest last case
		// with which it fails the one that brought it out.
		size_t First = 0, Passing = Last;
		// Keeps Range(First, Last) failing and Range(Passing, Last) passing; both facts were
		// checked above. The search ends when Passing is First + 1. With Last 8 it tries starts 4,
		// then 2 or 6, and so on.
		while (Passing - First > 1)
		{
			const size_t Middle = (First + Passing) / 2;
			(FailsWith(Range(Middle, Last)) ? First : Passing) = Middle;
		}
		size_t End = Last;
		// Looks for the earliest end: Range(First, End) keeps failing while Short moves toward
		// End; whether Range(First, First) fails alone is only tried afterwards.
		for (size_t Short = First; End - Short > 1;)
		{
			const size_t Middle = (Short + End) / 2;
			(FailsWith(Range(First, Middle)) ? End : Short) = Middle;
		}
		const tCase& Culprit = Cases[First];
		Replay = Range(First, End);
		Failure.m_Reproduction = "fails with cases " + std::to_string(Culprit.m_uiIndex) + " to " +
			std::to_string(Cases[End].m_uiIndex) + " (" + Cases[End].m_Label + " last)";
		if (FailsWith({Culprit}))
		{
			Replay = {Culprit};
			Failure.m_Reproduction = "the server died after case " + std::to_string(Cases[Last].m_uiIndex) +
				"'s marker; case " + std::to_string(Culprit.m_uiIndex) + " fails alone";
		}
		else if (End > First + 1 && FailsWith({Culprit, Cases[End]}))
		{
			Replay = {Culprit, Cases[End]};
			Failure.m_Reproduction = "fails with case " + std::to_string(Cases[End].m_uiIndex) + " (" +
				Cases[End].m_Label + ") after it";
		}
		Failure.m_iCase = static_cast<int64_t>(Culprit.m_uiIndex);
		Failure.m_Label = Culprit.m_Label;
		Failure.m_Code = Culprit.m_Code;
	}
	// The replay file is named fuzz-<seed>-<label>-<case><extension>, with case 0 when no single
	// case is blamed.
	Failure.m_ReplayFile = m_Options.m_OutFolder + "/fuzz-" + std::to_string(m_Options.m_uiSeed) + "-" +
		Label(Language) + "-" + std::to_string(Failure.m_iCase >= 0 ? Failure.m_iCase : 0) + Extension(Language);
	std::ofstream File(Failure.m_ReplayFile, std::ios::binary | std::ios::trunc);
	File << m_pGenerator->Batch(Language, Replay);
	// A file that failed to write is forgotten, so Report prints no replay line for it.
	if (!File)
		Failure.m_ReplayFile.clear();
}

void CFuzzRun::Fail(eLanguage Language, const std::vector<tCase>& Cases, const tBatchResult& Result)
{
	tFailure Failure;
	Failure.m_Language = Language;
	Failure.m_dSeconds = Seconds();
	Failure.m_End = Result.m_End;
	Failure.m_Where = Result.m_Where;
	Failure.m_Output = Result.m_Output;
	// Clamped so Cases[At] stays valid when m_FailedAt equals the batch size; the fields are then
	// replaced by a label for the whole batch.
	const size_t At = Result.m_FailedAt < Cases.size() ? Result.m_FailedAt : Cases.size() - 1;
	Failure.m_iCase = static_cast<int64_t>(Cases[At].m_uiIndex);
	Failure.m_Label = Cases[At].m_Label;
	Failure.m_Code = Cases[At].m_Code;
	if (Result.m_FailedAt >= Cases.size())
	{
		Failure.m_iCase = -1;
		Failure.m_Label = "cases " + std::to_string(Cases.front().m_uiIndex) + " to " +
			std::to_string(Cases.back().m_uiIndex);
		Failure.m_Code = "(the whole batch: see the replay file)";
	}
	// Isolate may overwrite the case, label and code, and it leaves the server in whatever state
	// its last try left it.
	Isolate(Language, Cases, Result.m_FailedAt, Failure);
	m_Failures.push_back(Failure);
	Report(m_Failures.back());
}

void CFuzzRun::CheckQuit()
{
	// Peak memory is read before Quit, while the server still runs.
	m_PeakMemoryKiB = std::max(m_PeakMemoryKiB, m_Server.PeakMemoryKiB());
	const size_t Offset = m_Server.OutputSize();
	const tServerEnd End = m_Server.Quit(m_Options.m_iTimeoutSeconds);
	// Only a nonzero exit status is a failure; it is reported as it stands, without being
	// isolated.
	if (End.m_iExitStatus == 0)
		return;
	tFailure Failure;
	Failure.m_dSeconds = Seconds();
	Failure.m_End = End;
	Failure.m_Where = "while quitting, after " + m_SinceStart;
	Failure.m_Label = "the server's quit";
	Failure.m_Code = "(quit)";
	Failure.m_Output = m_Server.OutputSince(Offset);
	m_Failures.push_back(Failure);
	Report(m_Failures.back());
}

int CFuzzRun::Run()
{
	if (!SetUp())
		return 2;
	const std::vector<eLanguage> Languages = LanguagesOf(m_Options.m_uLanguages);
	uint64_t rguiNext[ServerTest::LANGUAGE_COUNT] = {};
	uint64_t rguiEnd[ServerTest::LANGUAGE_COUNT] = {};
	const bool bTimed = m_Options.m_dSeconds > 0;
	// When no case count, time or round count is given, one round is run. A case count comes
	// first, then rounds times the language's target count, and otherwise the run is unbounded
	// until time runs out: first 100 with 2 rounds of 50 targets ends at 200.
	const uint64_t uiRounds = m_Options.m_uiCases == 0 && !bTimed && m_Options.m_uiRounds == 0 ? 1 : m_Options.m_uiRounds;
	for (eLanguage L : Languages)
	{
		rguiNext[L] = m_Options.m_uiFirst;
		rguiEnd[L] = m_Options.m_uiCases > 0 ? m_Options.m_uiFirst + m_Options.m_uiCases
			: uiRounds > 0                   ? m_Options.m_uiFirst + uiRounds * m_pGenerator->GetTargetCount(L)
											 : UINT64_MAX;
	}
	// Print mode kills the server SetUp started and prints every batch's script without running
	// it; each step resumes after the batch's last case.
	if (m_Options.m_bPrint)
	{
		m_Server.Kill();
		for (eLanguage L : Languages)
		{
			for (uint64_t i = rguiNext[L]; i < rguiEnd[L];)
			{
				const std::vector<tCase> Cases = NextBatch(L, i, rguiEnd[L]);
				printf("%s\n", m_pGenerator->Batch(L, Cases).c_str());
				i = Cases.back().m_uiIndex + 1;
			}
		}
		return 0;
	}
	// The dump's server goes on with the cases.
	double dLastProgress = 0;
	bool bMore = true;
	// Each pass gives every unfinished language one batch. The loop ends when a pass finds nothing
	// left to do, because of time, case limits or the failure limit.
	while (bMore && m_Failures.size() < m_Options.m_MaxFailures)
	{
		bMore = false;
		for (eLanguage L : Languages)
		{
			if (rguiNext[L] >= rguiEnd[L] || (bTimed && Seconds() >= m_Options.m_dSeconds) ||
				m_Failures.size() >= m_Options.m_MaxFailures)
				continue;
			bMore = true;
			// After BatchesPerServer batches the server's quit is checked and a new server is
			// started.
			if (m_BatchesOnServer >= m_Options.m_BatchesPerServer)
			{
				CheckQuit();
				if (!StartServer())
					return 2;
			}
			const std::vector<tCase> Cases = NextBatch(L, rguiNext[L], rguiEnd[L]);
			const double dBatchStart = Seconds();
			const tBatchResult Result = RunBatch(L, Cases);
			if (m_Options.m_bVerbose)
				printf("%s cases %" PRIu64 "-%" PRIu64 ": %.2f s\n", Label(L), Cases.front().m_uiIndex,
					Cases.back().m_uiIndex, Seconds() - dBatchStart);
			m_BatchesOnServer++;
			m_SinceStart += std::string(m_SinceStart.empty() ? "" : ", ") + Label(L) + " " +
				std::to_string(Cases.front().m_uiIndex) + "-" + std::to_string(Cases.back().m_uiIndex);
			// Coverage is noted before the result is judged, so cases that printed their markers
			// before a crash still count.
			NoteCovered(L, Cases, Result.m_Output);
			if (Result.m_End.m_bAnswered)
			{
				// No completion and no marker at all means the batch never ran. Since an own-file
				// case always counts as completed, only normal batches are counted here.
				if (!Result.m_bCompleted && LastMarker(Result.m_Output, L) < 0)
				{
					// Every batch the generator makes must compile: this one is the fuzzer's fault.
					m_Uncompiled++;
					printf("GENERATOR: %s cases %" PRIu64 "-%" PRIu64 " did not run at all:\n%s", Label(L),
						Cases.front().m_uiIndex, Cases.back().m_uiIndex,
						Indented(LastLines(Result.m_Output, 8), 8).c_str());
				}
				else if (!Result.m_bCompleted)
				{
					m_Incomplete++;
					if (m_Options.m_bVerbose)
						printf("%s cases %" PRIu64 "-%" PRIu64 " stopped after case %" PRId64 ":\n%s", Label(L),
							Cases.front().m_uiIndex, Cases.back().m_uiIndex, LastMarker(Result.m_Output, L),
							Indented(LastLines(Result.m_Output, 8), 8).c_str());
				}
				rguiNext[L] = Cases.back().m_uiIndex + 1;
			}
			else
			{
				Fail(L, Cases, Result);
				// Resumes after the blamed case, so the cases that followed it are generated again
				// in the next batch. When the whole batch was blamed, the run resumes after the
				// batch.
				rguiNext[L] = Result.m_FailedAt < Cases.size() ? Cases[Result.m_FailedAt].m_uiIndex + 1
															   : Cases.back().m_uiIndex + 1;
				if (!StartServer())
					return 2;
			}
			// Progress is printed at most every 10 s unless verbose, as the number of cases passed
			// since the first one.
			if (m_Options.m_bVerbose || Seconds() - dLastProgress >= 10)
			{
				dLastProgress = Seconds();
				printf("[%.0f s]", Seconds());
				for (eLanguage Each : Languages)
					printf(" %s %" PRIu64, Label(Each), rguiNext[Each] - m_Options.m_uiFirst);
				printf(" cases; %zu failures\n", m_Failures.size());
				fflush(stdout);
			}
		}
	}
	// The last server's quit is checked like every earlier one.
	CheckQuit();

	bool bUnreached = false;
	printf("\nVexaScriptFuzz: seed %" PRIu64 ", %" PRIu64 " cases ran in %.1f s, %zu failures", m_Options.m_uiSeed,
		m_uiCasesRun, Seconds(), m_Failures.size());
	if (m_Incomplete > 0)
		printf(", %zu batches stopped before their end (a case stopped its resource or left the error catching)",
			m_Incomplete);
	if (m_Uncompiled > 0)
		printf(", %zu batches did not run at all (the generator's fault)", m_Uncompiled);
	printf("; server's peak memory %ld MiB\n", m_PeakMemoryKiB / 1024);
	for (eLanguage L : Languages)
	{
		size_t Covered = 0;
		std::string Missing;
		for (size_t i = 0; i < m_Covered[L].size(); i++)
		{
			if (m_Covered[L][i])
				Covered++;
			else if (Missing.size() < 2000)
				Missing += " " + m_pGenerator->DescribeTarget(L, i) + ";";
		}
		printf("  %s: %zu of %zu targets reached\n", Label(L), Covered, m_Covered[L].size());
		// Unreached targets matter only when rounds were asked for, so every target was generated,
		// and when the failure limit did not cut the run short. The list of missing targets is
		// capped at about 2000 characters.
		if (uiRounds > 0 && Covered < m_Covered[L].size() && m_Failures.size() < m_Options.m_MaxFailures)
		{
			printf("  not reached:%s\n", Missing.c_str());
			bUnreached = true;
		}
	}
	for (const tFailure& Failure : m_Failures)
		printf("  failure: %s case %" PRId64 " (%s): %s\n", Label(Failure.m_Language), Failure.m_iCase,
			Failure.m_Label.c_str(), Failure.m_End.Describe().c_str());
	fflush(stdout);
	// Returns 1 for any failure, unreached target or batch that never ran; setup and start errors
	// return 2 earlier.
	return m_Failures.empty() && !bUnreached && m_Uncompiled == 0 ? 0 : 1;
}

int CFuzzRun::Replay()
{
	const std::string& Path = m_Options.m_Replay;
	eLanguage Language = ServerTest::LUA;
	bool bKnown = false;
	for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
	{
		// The language comes from the file's extension; if several extensions match, the last
		// language in order wins.
		if (Path.size() >= Extension(static_cast<eLanguage>(L)).size() &&
			Path.compare(Path.size() - Extension(static_cast<eLanguage>(L)).size(), std::string::npos,
				Extension(static_cast<eLanguage>(L))) == 0)
		{
			Language = static_cast<eLanguage>(L);
			bKnown = true;
		}
	}
	std::ifstream File(Path, std::ios::binary);
	std::stringstream Script;
	Script << File.rdbuf();
	// An unknown extension or a file that could not be read gives 2 before any server is started.
	if (!bKnown || !File)
	{
		fprintf(stderr, "VexaScriptFuzz: cannot replay %s (a .lua, .js or .nut file)\n", Path.c_str());
		return 2;
	}
	if (!StartServer())
		return 2;
	const size_t Offset = m_Server.OutputSize();
	CFuzzServer::ePhase Phase;
	tServerEnd End = m_Server.RunScript(Language, Script.str(), m_Options.m_iTimeoutSeconds, Phase);
	const std::string Output = m_Server.OutputSince(Offset);
	printf("%s", m_Options.m_bVerbose ? Output.c_str() : LastLines(Output, 40).c_str());
	// A server that answered is then told to quit, so a crash while quitting also counts as a
	// failure.
	if (End.m_bAnswered)
		End = m_Server.Quit(m_Options.m_iTimeoutSeconds);
	const bool bClean = End.m_bAnswered && End.m_iExitStatus == 0;
	printf("\nVexaScriptFuzz: %s: %s\n", Path.c_str(),
		bClean ? "the server ran it and quit cleanly" : ("the server failed: " + End.Describe()).c_str());
	return bClean ? 0 : 1;
}
}

int RunFuzzer(const tFuzzOptions& Options)
{
	CFuzzRun Run(Options);
	// A non-empty replay path selects Replay; otherwise the fuzzing run goes ahead.
	return Options.m_Replay.empty() ? Run.Run() : Run.Replay();
}
}
