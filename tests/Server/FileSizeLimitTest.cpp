// Black-box test of the real server under a file size limit (ulimit -f): a script of each language that writes past
// it sees its write fail, every later write to that file fails too, and the server runs on.

#include <gtest/gtest.h>

#include <string>

#include "ResourceTestSupport.h"

using namespace ServerTest;

namespace
{
// The limit the server runs under, in bytes, and the piece each script writes at a time.
constexpr int FILE_SIZE_LIMIT = 1024 * 1024;

// Each script writes 64 KiB pieces until a write fails, then prints how much it had written, the error, and whether
// one more byte can be written.
const char* const g_rgszFillers[LANGUAGE_COUNT] = {
	"local piece = string.rep('x', 65536)\n"
	"local file = createFile('big.bin')\n"
	"local written, ok, err = 0, true, nil\n"
	"while written < 64 * 1024 * 1024 do\n"
	"\tok, err = pcall(function() file:writeBytes(piece) end)\n"
	"\tif not ok then break end\n"
	"\twritten = written + #piece\n"
	"end\n"
	"print('lua stopped after ' .. written .. ': ' .. tostring(err))\n"
	"print('lua again ' .. tostring(pcall(function() file:writeBytes('y') end)))\n"
	"file:close()\n",
	"var piece = 'x'.repeat(65536);\n"
	"var file = createFile('big.bin');\n"
	"var written = 0, error = null;\n"
	"while (written < 64 * 1024 * 1024) {\n"
	"\ttry { file.writeBytes(piece); } catch (e) { error = e; break; }\n"
	"\twritten += piece.length;\n"
	"}\n"
	"console.log('js stopped after ' + written + ': ' + (error && error.message));\n"
	"var again = true;\n"
	"try { file.writeBytes('y'); } catch (e) { again = false; }\n"
	"console.log('js again ' + again);\n"
	"file.close();\n",
	"local piece = \"x\";\n"
	"for (local i = 0; i < 16; i++) piece += piece;\n"
	"local file = createFile(\"big.bin\");\n"
	"local written = 0, error = null;\n"
	"while (written < 64 * 1024 * 1024) {\n"
	"\ttry { file.writeBytes(piece); } catch (e) { error = e; break; }\n"
	"\twritten += piece.len();\n"
	"}\n"
	"print(\"sq stopped after \" + written + \": \" + error);\n"
	"local again = true;\n"
	"try { file.writeBytes(\"y\"); } catch (e) { again = false; }\n"
	"print(\"sq again \" + again);\n"
	"file.close();\n",
};
}

TEST(FileSizeLimit, AWritePastTheLimitFailsAndTheServerRunsOn)
{
	CServerProcess Server;
	const char* const rgszNames[LANGUAGE_COUNT] = {"filllua", "filljs", "fillsq"};
	for (int i = 0; i < LANGUAGE_COUNT; i++)
		WriteScript(Server, rgszNames[i], static_cast<eLanguage>(i), g_rgszFillers[i]);
	// prlimit sets the limit in the server's own process before it runs the server there.
	Server.SetLauncher({"/usr/bin/prlimit", "--fsize=" + std::to_string(FILE_SIZE_LIMIT)});
	ASSERT_NO_FATAL_FAILURE(StartWithResources(Server, {"filllua", "filljs", "fillsq"}));

	for (int i = 0; i < LANGUAGE_COUNT; i++)
	{
		const std::string Label = g_ScriptLanguages[i].m_szLabel;
		SCOPED_TRACE(Label);
		// The file holds what the limit allows, so the failing write is the one after it.
		EXPECT_TRUE(Printed(Server, Label + " stopped after " + std::to_string(FILE_SIZE_LIMIT) + ":"))
			<< Server.GetRawOutput();
		EXPECT_TRUE(Printed(Server, "unable to write bytes"));
		EXPECT_TRUE(Printed(Server, Label + " again false"));
		std::string Content;
		ASSERT_TRUE(Server.ReadFile(std::string("resources/") + rgszNames[i] + "/big.bin", Content));
		EXPECT_EQ(Content.size(), static_cast<size_t>(FILE_SIZE_LIMIT));
	}
	// The server runs on and ends cleanly.
	EXPECT_TRUE(Server.WriteInput("quit\n"));
	EXPECT_EQ(Server.WaitForExit(), 0) << Server.GetRawOutput();
}
