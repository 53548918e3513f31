/*
 * Runs the server under test as a child process from its own temporary copy and drives it through
 * console lines, reading its output to tell a reply from a death or a hang. Start makes the folder
 * once (the binary, a configuration of ports, one resource per language) and launches the server,
 * under prlimit or with sanitizer options, then waits for a ready line. RunScript writes a script
 * and sends refresh, start and stop through Command, which only looks at output printed after its
 * own line. When no reply comes, Ended gathers the exit status, the signal and a short sanitizer
 * summary. A file-wide atomic pid lets the signal handler kill whichever server is current.
 */
#include "Fuzz/FuzzServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Support/Ports.h"

namespace Fuzz
{
namespace
{
// The server that runs now, for the signal handler: a fuzzer stopped by a signal (Ctrl+C, a time-out of the
// test run) must not leave it running, and it would run on when its console input ends.
std::atomic<pid_t> g_ServerPid{0};

// Kills the current server with SIGKILL, then restores the default action and raises the signal
// again, so the fuzzer still ends the way that signal would have ended it. The pid is read through
// an atomic because the handler may run at any point in the main code.
void StopServerAndDie(int iSignal)
{
	const pid_t Pid = g_ServerPid.load();
	if (Pid > 0)
		kill(Pid, SIGKILL);
	signal(iSignal, SIG_DFL);
	raise(iSignal);
}

// Start calls this on every launch, so the static flag keeps the handlers from being installed
// twice.
void StopServerOnSignals()
{
	static bool s_bInstalled = false;
	if (s_bInstalled)
		return;
	s_bInstalled = true;
	// A signal the fuzzer was started to ignore (nohup's SIGHUP) stays ignored.
	for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
	{
		// Passing a null new action to sigaction only reads the current disposition; on failure
		// the signal is left as it is.
		struct sigaction Current;
		if (sigaction(iSignal, nullptr, &Current) == 0 && Current.sa_handler != SIG_IGN)
			signal(iSignal, StopServerAndDie);
	}
}

// What the server prints when its start-up is complete, and when the start-up's documentation dump is written.
const char* const STARTED_UP = "Resources loaded";
const char* const DOCUMENTATION_DUMPED = "Documentation dumped";
const char* const PRLIMIT = "/usr/bin/prlimit";

// Drops escape sequences that run from ESC '[' to the next 'm', as in "\x1b[31mred\x1b[0m", which
// gives "red". An ESC '[' with no later 'm' is kept as plain text.
std::string StripColours(const std::string& Text)
{
	std::string Result;
	Result.reserve(Text.size());
	for (size_t i = 0; i < Text.size(); i++)
	{
		if (Text[i] == '\x1b' && i + 1 < Text.size() && Text[i + 1] == '[')
		{
			const size_t End = Text.find('m', i + 2);
			if (End != std::string::npos)
			{
				i = End;
				continue;
			}
		}
		Result += Text[i];
	}
	return Result;
}

// Whether the binary carries the address sanitizer's run-time hooks.
bool IsSanitizedBinary(const std::string& Binary)
{
	// Reads the binary 64 KiB at a time. After each read the window keeps only its last
	// needle-length bytes, so a name split across two reads is still found while memory stays
	// bounded. A file that cannot be opened reads nothing and counts as not sanitized.
	std::ifstream File(Binary, std::ios::binary);
	static const std::string s_Needle = "__asan_init";
	std::string Window;
	char Buffer[1 << 16];
	while (File.read(Buffer, sizeof(Buffer)) || File.gcount() > 0)
	{
		Window.append(Buffer, static_cast<size_t>(File.gcount()));
		if (Window.find(s_Needle) != std::string::npos)
			return true;
		Window.erase(0, Window.size() - s_Needle.size());
	}
	return false;
}

// What a sanitizer reported, shortly: the kind of fault and the first frames of the stack that are not the
// sanitizer's own ("AddressSanitizer: stack-overflow in SQCompiler::Factor < SQCompiler::PrefixedExpr < ..."), or
// the undefined behaviour sanitizer's line.
std::string SanitizerReport(const std::string& Output)
{
	// Picks what to summarise: the undefined behaviour line when it comes first or when there is
	// no AddressSanitizer or LeakSanitizer error; otherwise that error.
	const size_t Runtime = Output.find("runtime error:");
	size_t At = Output.find("ERROR: AddressSanitizer: ");
	if (At == std::string::npos)
		At = Output.find("ERROR: LeakSanitizer: ");
	if (At == std::string::npos && Runtime == std::string::npos)
		return "";
	if (At == std::string::npos || (Runtime != std::string::npos && Runtime < At))
	{
		// Returns the whole line that holds "runtime error:", from the character after the
		// previous newline up to the next one.
		const size_t Begin = Output.rfind('\n', Runtime);
		const size_t End = Output.find('\n', Runtime);
		const size_t From = Begin == std::string::npos ? 0 : Begin + 1;
		return Output.substr(From, End == std::string::npos ? std::string::npos : End - From);
	}
	// Skipping 7 characters drops "ERROR: ", so the report starts at the sanitizer's name. The
	// kind ends at " on " when that comes before the end of the line, and otherwise at the end of
	// the line.
	const size_t KindStart = At + 7;
	size_t KindEnd = Output.find(" on ", KindStart);
	const size_t LineEnd = Output.find('\n', KindStart);
	if (KindEnd == std::string::npos || KindEnd > LineEnd)
		KindEnd = LineEnd;
	std::string Report = Output.substr(KindStart, KindEnd == std::string::npos ? std::string::npos : KindEnd - KindStart);
	std::istringstream Lines(Output.substr(At));
	std::string Line;
	int iFrames = 0;
	// Only the first four frames that are not sanitizer code are joined, the first after " in "
	// and the rest after " < ". Lines that do not start with '#' after their indentation are
	// skipped.
	while (std::getline(Lines, Line) && iFrames < 4)
	{
		const size_t Hash = Line.find_first_not_of(' ');
		if (Hash == std::string::npos || Line[Hash] != '#')
			continue;
		// "#1 0x... in Function file:line", or "#1 0x... (/lib/library.so+0x9a4e)" in a library without symbols.
		std::string Function;
		const size_t In = Line.find(" in ");
		const size_t Open = Line.find(" (");
		if (In != std::string::npos)
		{
			const size_t NameEnd = Line.find_first_of(" (", In + 4);
			Function = Line.substr(In + 4, NameEnd == std::string::npos ? std::string::npos : NameEnd - In - 4);
		}
		else if (Open != std::string::npos)
		{
			// For a frame without symbols the name is the library's file name after the last slash
			// inside the parentheses, or else the text just after " (".
			const size_t Slash = Line.rfind('/');
			const size_t Start = Slash != std::string::npos && Slash > Open ? Slash + 1 : Open + 2;
			Function = Line.substr(Start, Line.find(')', Start) - Start);
		}
		if (Function.empty())
			continue;
		if (Function.find("__interceptor") != std::string::npos || Function.find("__asan") != std::string::npos ||
			Function.find("__sanitizer") != std::string::npos)
			continue;
		Report += (iFrames++ == 0 ? " in " : " < ") + Function;
	}
	return Report;
}
}

std::string tServerEnd::Describe() const
{
	std::string Text;
	// A result that neither answered nor died means the server was silent and WaitForExit killed
	// it. After that case a signal comes before an exit status, and a sanitizer report is added
	// after ": ".
	if (!m_bAnswered && !m_bDied)
		Text = "no answer (the server was killed)";
	else if (m_iSignal != 0)
		Text = std::string("signal ") + std::to_string(m_iSignal) + " (" + strsignal(m_iSignal) + ")";
	else
		Text = "exit status " + std::to_string(m_iExitStatus);
	if (!m_Report.empty())
		Text += ": " + m_Report;
	return Text;
}

CFuzzServer::CFuzzServer(const std::string& Binary, size_t MemoryMiB) : m_Binary(Binary), m_MemoryMiB(MemoryMiB)
{
	// Whether the binary is sanitized is decided once, from the path the object was given.
	m_bSanitized = IsSanitizedBinary(Binary);
}

CFuzzServer::~CFuzzServer()
{
	// The process is killed before its folder is removed. The error_code overload of remove_all
	// reports a failure there instead of throwing from the destructor.
	Kill();
	if (!m_Folder.empty())
	{
		std::error_code Error;
		std::filesystem::remove_all(m_Folder, Error);
	}
}

size_t CFuzzServer::GetMemoryLimitMiB() const
{
	// The limit only applies to an unsanitized binary when prlimit exists and can be run. Start
	// checks the same condition before it adds prlimit to the command line.
	return !m_bSanitized && access(PRLIMIT, X_OK) == 0 ? m_MemoryMiB : 0;
}

std::string CFuzzServer::ResourceName(eLanguage Language)
{
	return std::string("fuzz") + ServerTest::g_ScriptLanguages[Language].m_szLabel;
}

bool CFuzzServer::MakeFolder(std::string& Error)
{
	// mkdtemp writes the unique name into the template itself, so the template must be a writable
	// array.
	char szTemplate[] = "/tmp/vexa-fuzz-XXXXXX";
	if (mkdtemp(szTemplate) == nullptr)
	{
		Error = "cannot make a temporary folder";
		return false;
	}
	m_Folder = szTemplate;
	std::error_code CopyError;
	if (!std::filesystem::copy_file(m_Binary, m_Folder + "/VexaServer", CopyError))
	{
		Error = "cannot copy " + m_Binary + ": " + CopyError.message();
		return false;
	}
	std::ofstream Config(m_Folder + "/server.xml");
	// Each FindFreePort call gives a port for the game, HTTP or rcon setting. A port is only free
	// at the moment it is found; it is not held for the server.
	Config << "<server>\n\t<port>" << VexaTest::FindFreePort() << "</port>\n\t<httpport>" << VexaTest::FindFreePort()
		   << "</httpport>\n\t<rconport>" << VexaTest::FindFreePort() << "</rconport>\n</server>\n";
	// Each language gets its resource folder, meta.xml and an empty script when the folder is
	// made, so any language can be run later without rebuilding the folder.
	for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
	{
		const ServerTest::tScriptLanguage& Language = ServerTest::g_ScriptLanguages[L];
		const std::string Folder = m_Folder + "/resources/" + ResourceName(static_cast<eLanguage>(L));
		std::filesystem::create_directories(Folder, CopyError);
		std::ofstream Meta(Folder + "/meta.xml");
		Meta << "<meta>\n\t<script src=\"" << Language.m_szFile << "\" type=\"server\" language=\""
			 << Language.m_szLanguage << "\" />\n</meta>\n";
		WriteScript(static_cast<eLanguage>(L), "");
	}
	return true;
}

void CFuzzServer::WriteScript(eLanguage Language, const std::string& Script) const
{
	std::ofstream File(m_Folder + "/resources/" + ResourceName(Language) + "/" +
			ServerTest::g_ScriptLanguages[Language].m_szFile,
		std::ios::binary | std::ios::trunc);
	File << Script;
}

bool CFuzzServer::Start(bool bDumpDocumentation, std::string& Error)
{
	// Killing first means a restart never leaves two servers running. The folder is made only on
	// the first start and is reused after that.
	Kill();
	if (m_Folder.empty() && !MakeFolder(Error))
		return false;
	std::vector<std::string> Arguments;
	if (m_bSanitized)
	{
		// With sanitizers, allocator_may_return_null=1 is added to ASAN_OPTIONS unless that option
		// is already set. For example "detect_leaks=0" becomes
		// "detect_leaks=0:allocator_may_return_null=1". setenv changes the fuzzer's own
		// environment.
		const char* szOptions = getenv("ASAN_OPTIONS");
		std::string Options = szOptions != nullptr ? szOptions : "";
		if (Options.find("allocator_may_return_null") == std::string::npos)
			setenv("ASAN_OPTIONS", ((Options.empty() ? "" : Options + ":") + "allocator_may_return_null=1").c_str(), 1);
	}
	else if (GetMemoryLimitMiB() > 0)
	{
		// Shifting by 20 turns MiB into bytes: 4096 gives 4294967296, which is used as both the
		// soft and the hard address-space limit.
		const std::string Bytes = std::to_string(static_cast<unsigned long long>(m_MemoryMiB) << 20);
		Arguments = {PRLIMIT, "--as=" + Bytes + ":" + Bytes};
	}
	Arguments.push_back(m_Folder + "/VexaServer");
	if (bDumpDocumentation)
		Arguments.push_back("-dumpdoc");
	StopServerOnSignals();
	m_pProcess = new VexaTest::CChildProcess();
	if (!m_pProcess->Start(Arguments, m_Folder, VexaTest::eChildInput::Pipe))
	{
		Error = "cannot start " + Arguments.front();
		return false;
	}
	// The handlers are installed before the child starts and the pid is stored right after, so a
	// signal from this point on kills this server.
	g_ServerPid = m_pProcess->GetPid();
	// With -dumpdoc the wait is for the dump line rather than the start-up line. The 120000 ms
	// start-up bound is fixed and does not depend on the command time-out.
	const char* szReady = bDumpDocumentation ? DOCUMENTATION_DUMPED : STARTED_UP;
	if (!m_pProcess->WaitForOutput(szReady, 120000))
	{
		Error = "the server did not start: " + StripColours(m_pProcess->GetOutput());
		Kill();
		return false;
	}
	return true;
}

tServerEnd CFuzzServer::Ended()
{
	tServerEnd End;
	End.m_bAnswered = false;
	// -1 together with no terminating signal means the server outlived the 10 s wait and was
	// killed; that is the "no answer" case that Describe shows.
	End.m_iExitStatus = m_pProcess->WaitForExit(10000);
	End.m_iSignal = m_pProcess->GetTerminatingSignal();
	// WaitForExit kills a process that is still there; one that was killed so ended neither by a signal of its
	// own nor with a status.
	End.m_bDied = End.m_iExitStatus != -1 || End.m_iSignal != 0;
	End.m_Report = SanitizerReport(m_pProcess->GetOutput());
	return End;
}

tServerEnd CFuzzServer::Command(const std::string& Line, const std::vector<std::string>& Replies,
	int iTimeoutSeconds)
{
	if (m_pProcess == nullptr)
	{
		tServerEnd End;
		End.m_bAnswered = false;
		End.m_bDied = true;
		return End;
	}
	// The offset is taken before the line is written, so a reply printed by an earlier command
	// cannot satisfy this one.
	const size_t Offset = m_pProcess->GetOutput().size();
	m_pProcess->WriteInput(Line + "\n");
	const bool bAnswered = m_pProcess->WaitUntil(
		[&](const std::string& Output) {
			for (const std::string& Reply : Replies)
			{
				if (Output.find(Reply, Offset) != std::string::npos)
					return true;
			}
			return false;
		},
		iTimeoutSeconds * 1000);
	// A default tServerEnd means the server answered.
	if (bAnswered)
		return tServerEnd();
	// The output ended with the process, or the server stayed silent and is killed now.
	return Ended();
}

tServerEnd CFuzzServer::RunScript(eLanguage Language, const std::string& Script, int iTimeoutSeconds,
	ePhase& Phase)
{
	const std::string Resource = ResourceName(Language);
	WriteScript(Language, Script);
	// Phase is set before each command, so a failure leaves it at the step that did not answer. It
	// becomes DONE only when all three commands get a reply.
	Phase = LOADING;
	tServerEnd End = Command("refresh", {"resources in the resource cache"}, iTimeoutSeconds);
	if (End.m_bAnswered)
	{
		Phase = STARTING;
		End = Command("start " + Resource, {"Started resource " + Resource, "Failed to start resource " + Resource},
			iTimeoutSeconds);
	}
	if (End.m_bAnswered)
	{
		Phase = STOPPING;
		End = Command("stop " + Resource, {"Stopped resource " + Resource, "Failed to stop resource " + Resource},
			iTimeoutSeconds);
	}
	if (End.m_bAnswered)
		Phase = DONE;
	// The idle script is written whatever the outcome, so the next refresh loads a harmless script
	// instead of the failed case. Lua uses "--" for its comment and the other two languages use
	// "//".
	WriteScript(Language, Language == ServerTest::LUA ? "-- idle\n" : "// idle\n");
	return End;
}

std::string CFuzzServer::OutputSince(size_t Offset)
{
	if (m_pProcess == nullptr)
		return "";
	const std::string Output = m_pProcess->GetOutput();
	// An offset at or past the end of the output gives an empty string.
	return Offset < Output.size() ? StripColours(Output.substr(Offset)) : "";
}

size_t CFuzzServer::OutputSize()
{
	return m_pProcess != nullptr ? m_pProcess->GetOutput().size() : 0;
}

long CFuzzServer::PeakMemoryKiB() const
{
	if (m_pProcess == nullptr || m_pProcess->GetPid() <= 0)
		return 0;
	std::ifstream Status("/proc/" + std::to_string(m_pProcess->GetPid()) + "/status");
	std::string Line;
	while (std::getline(Status, Line))
	{
		// VmHWM is the process's peak resident size in kB, read from /proc while the process
		// exists. A missing file or line gives 0.
		if (Line.rfind("VmHWM:", 0) == 0)
			return atol(Line.c_str() + 6);
	}
	return 0;
}

tServerEnd CFuzzServer::Quit(int iTimeoutSeconds)
{
	tServerEnd End;
	if (m_pProcess == nullptr)
		return End;
	m_pProcess->WriteInput("quit\n");
	End.m_iExitStatus = m_pProcess->WaitForExit(iTimeoutSeconds * 1000);
	End.m_iSignal = m_pProcess->GetTerminatingSignal();
	// Any status other than 0 counts as a death, including the -1 of a server that was killed at
	// the time-out. m_bAnswered is true only when the server ended by itself, with a status or a
	// signal. The process is always killed and deleted afterwards.
	End.m_bDied = End.m_iExitStatus != 0;
	End.m_bAnswered = End.m_iExitStatus != -1 || End.m_iSignal != 0;
	if (End.m_bDied)
		End.m_Report = SanitizerReport(m_pProcess->GetOutput());
	Kill();
	return End;
}

void CFuzzServer::Kill()
{
	if (m_pProcess != nullptr)
	{
		// The pid is cleared before the kill, so the signal handler will not target a process this
		// object has already let go.
		g_ServerPid = 0;
		m_pProcess->Kill();
		delete m_pProcess;
		m_pProcess = nullptr;
	}
}
}
