#pragma once
// The server under test, as the fuzzer runs it: a copy of the binary in a temporary folder of its own with a
// configuration of free ports and one resource a language whose script the fuzzer rewrites, started and stopped
// through the console. The process is killed and the folder removed when the object goes away.
//
// A server built without the sanitizers runs under an address-space limit, so that what a script asks for beyond
// it fails at once rather than taking the machine's memory; one built with them cannot (their shadow memory takes
// more address space than any limit) and is told to return null for a request it cannot meet, as the C library
// does, rather than to report it.

#include <string>
#include <vector>

#include "Fuzz/ScriptInterface.h"
#include "Support/ChildProcess.h"

namespace Fuzz
{
// How a run of the server ended, or that it did not answer.
struct tServerEnd
{
	bool m_bAnswered = true;
	bool m_bDied = false;
	int m_iExitStatus = -1;
	int m_iSignal = 0;
	// What a sanitizer reported, when it did ("ERROR: AddressSanitizer: stack-overflow ...").
	std::string m_Report;

	std::string Describe() const;
};

class CFuzzServer
{
public:
	CFuzzServer(const std::string& Binary, size_t MemoryMiB);
	~CFuzzServer();

	CFuzzServer(const CFuzzServer&) = delete;
	CFuzzServer& operator=(const CFuzzServer&) = delete;

	// Makes the folder and starts the server; with bDumpDocumentation the start-up writes the documentation dump
	// (GetFolder() + "/Documentation"). False, with the reason, when either fails.
	bool Start(bool bDumpDocumentation, std::string& Error);
	bool IsSanitized() const { return m_bSanitized; }
	// The address-space limit the server runs under, in MiB; 0 when it has none.
	size_t GetMemoryLimitMiB() const;
	const std::string& GetFolder() const { return m_Folder; }

	void WriteScript(eLanguage Language, const std::string& Script) const;
	static std::string ResourceName(eLanguage Language);

	// Where a script's run ended.
	enum ePhase
	{
		LOADING,
		STARTING,
		STOPPING,
		DONE,
	};
	// Runs a script as the language's resource: writes it, has the server read the resources again (it reads
	// scripts when it loads a resource), starts the resource, which runs it, and stops it. The script file then
	// goes back to an idle one, which the next load reads.
	tServerEnd RunScript(eLanguage Language, const std::string& Script, int iTimeoutSeconds, ePhase& Phase);

	// Runs a console line and waits until what the server printed after it holds one of the replies. On a dead
	// or silent server the end says which; a silent one is killed.
	tServerEnd Command(const std::string& Line, const std::vector<std::string>& Replies, int iTimeoutSeconds);
	// Everything printed from the offset on, colour escapes removed.
	std::string OutputSince(size_t Offset);
	size_t OutputSize();
	// The highest resident memory the process has had, in KiB (0 when unknown).
	long PeakMemoryKiB() const;

	// Asks the server to quit; the end says whether it quit with status 0.
	tServerEnd Quit(int iTimeoutSeconds);
	void Kill();

private:
	bool MakeFolder(std::string& Error);
	tServerEnd Ended();

	std::string m_Binary;
	size_t m_MemoryMiB;
	bool m_bSanitized = false;
	std::string m_Folder;
	VexaTest::CChildProcess* m_pProcess = nullptr;
};
}
