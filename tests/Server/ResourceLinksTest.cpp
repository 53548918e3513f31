// Black-box tests of resource folders that hold symbolic links, in the real server: no file function of Lua,
// JavaScript or Squirrel reads, writes, creates or finds a file through a link that leads out of the resource (a
// link that stays inside is followed), the refusal is logged, a client file behind such a link is neither published
// nor downloadable, and a resource folder or resources folder that is itself a link still works. Directories open
// as nothing in every language.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "Engine/KestrinHash.h"
#include "Engine/TempDirectory.h"
#include "HttpFetch.h"
#include "ResourceTestSupport.h"

using namespace ServerTest;

namespace
{
// Each language reports a value the same way: "null", "true", "false", "str <text>" or "object".
const char* const g_rgszReport[LANGUAGE_COUNT] = {
	"local function report(label, v)\n"
	"\tlocal d = 'object'\n"
	"\tif v == nil then d = 'null' elseif type(v) == 'boolean' then d = tostring(v)\n"
	"\telseif type(v) == 'string' then d = 'str ' .. v end\n"
	"\tprint('lua ' .. label .. ': ' .. d)\n"
	"end\n",
	"function report(label, v) {\n"
	"\tvar d = 'object';\n"
	"\tif (v === null || v === undefined) d = 'null'; else if (typeof v === 'boolean') d = String(v);\n"
	"\telse if (typeof v === 'string') d = 'str ' + v;\n"
	"\tconsole.log('js ' + label + ': ' + d);\n"
	"}\n",
	"function report(label, v) {\n"
	"\tlocal d = \"object\";\n"
	"\tif (v == null) d = \"null\"; else if (typeof v == \"bool\") d = v ? \"true\" : \"false\";\n"
	"\telse if (typeof v == \"string\") d = \"str \" + v;\n"
	"\tprint(\"sq \" + label + \": \" + d);\n"
	"}\n",
};

// One call of a file function and what every language must get from it. "$" stands for the resource's own name.
struct tFileCase
{
	const char* m_szLabel;
	const char* m_szCall;
	const char* m_szExpected;
};

const tFileCase g_FileCases[] = {
	// Links out of the resource: a directory link, a file link, a relative "../" link, and one through the
	// resource's own absolute path.
	{"read through a directory link", "loadTextFile(\"lnk/secret.txt\")", "null"},
	{"read a file link", "loadTextFile(\"lnkfile\")", "null"},
	{"read a relative link", "loadTextFile(\"rel/secret.txt\")", "null"},
	{"read by absolute path", "loadTextFile(\"/resources/$/lnkfile\")", "null"},
	{"read through a link in the server's folder", "loadTextFile(\"/toplink/secret.txt\")", "null"},
	{"open a file link", "openFile(\"lnkfile\")", "null"},
	{"open a file link to write", "openFile(\"lnkfile\", true)", "null"},
	{"open through a link to write", "openFile(\"lnk/secret.txt\", true)", "null"},
	{"save through a directory link", "saveTextFile(\"lnk/pwned.txt\", \"X\")", "null"},
	{"save over a file link", "saveTextFile(\"lnkfile\", \"X\")", "null"},
	{"create through a directory link", "createFile(\"lnk/made/new.txt\")", "null"},
	{"create over a dangling link", "createFile(\"dangling\")", "null"},
	{"exists through a directory link", "fileExists(\"lnk/secret.txt\")", "false"},
	{"exists of a directory link", "fileExists(\"lnk\")", "false"},
	{"exists of a file link", "fileExists(\"lnkfile\", true, false)", "false"},
	{"XML through a link", "openFile(\"lnk/doc.xml\")", "null"},
	// A link that stays inside the resource is followed.
	{"read a link inside", "loadTextFile(\"inlink\")", "str inside"},
	{"exists of a link inside", "fileExists(\"inlink\", true, false)", "true"},
	// Directories are no files.
	{"open the resource folder", "openFile(\"\")", "null"},
	{"open a directory", "openFile(\"sub\")", "null"},
	{"open the root", "openFile(\"/\")", "null"},
	{"open a directory to write", "openFile(\"sub\", true)", "null"},
	{"load a directory", "loadTextFile(\"sub\")", "null"},
	{"exists of a directory", "fileExists(\"sub\")", "true"},
	{"a file still reads", "loadTextFile(\"sub/x.txt\")", "str x"},
};

// A resource whose one script is s.lua.
const char* const g_szLuaMeta = "<meta><script src=\"s.lua\" type=\"server\" language=\"lua\" /></meta>";

// The name a client file is published under: the SHA-256 of its lower-cased name.
std::string PublishedName(const char* szFile)
{
	CSHA256 Digest;
	CSHA256::Value Value;
	char szName[CSHA256::TEXT_SIZE] = "";
	if (Digest.Init())
	{
		Digest.AddString(szFile, true);
		if (Digest.Final(Value))
			CSHA256::ToString(Value, szName, sizeof(szName));
	}
	return szName;
}

class ResourceLinksTest : public ::testing::Test
{
protected:
	ResourceLinksTest()
	{
		m_Outside.WriteFile("secret.txt", "SECRET");
		m_Outside.WriteFile("doc.xml", "<doc><a/></doc>");
	}

	void Link(const std::string& Target, const std::string& Name)
	{
		ASSERT_EQ(symlink(Target.c_str(), (m_Server.GetFolder() + "/" + Name).c_str()), 0) << Name;
	}

	// Every file of the outside folder with its content: what no script may change.
	std::vector<std::string> OutsideFiles() const
	{
		std::vector<std::string> Files;
		for (const auto& Entry : std::filesystem::recursive_directory_iterator(m_Outside.Path()))
		{
			const std::string Relative = Entry.path().string().substr(m_Outside.Path().size() + 1);
			Files.push_back(Relative + "=" + (Entry.is_regular_file() ? m_Outside.ReadFile(Relative) : "/"));
		}
		std::sort(Files.begin(), Files.end());
		return Files;
	}

	// A resource of one language whose script runs every file case, with the links those cases use.
	void WriteLinkedResource(eLanguage Language, const std::string& Name)
	{
		std::string Script = g_rgszReport[Language];
		for (const tFileCase& Case : g_FileCases)
		{
			std::string Call = Case.m_szCall;
			ReplaceAll(Call, "$", Name);
			Script += std::string("report(\"") + Case.m_szLabel + "\", " + Call + ");\n";
		}
		WriteScript(m_Server, Name, Language, Script);
		const std::string Folder = "resources/" + Name;
		m_Server.WriteFile(Folder + "/data/inside.txt", "inside");
		m_Server.WriteFile(Folder + "/sub/x.txt", "x");
		Link(m_Outside.Path(), Folder + "/lnk");
		Link(m_Outside / "secret.txt", Folder + "/lnkfile");
		Link(m_Outside / "pwned.txt", Folder + "/dangling");
		const std::string Relative = std::filesystem::relative(m_Outside.Path(), m_Server.GetFolder() + "/" + Folder);
		Link(Relative, Folder + "/rel");
		Link("data/inside.txt", Folder + "/inlink");
	}

	CTempDirectory m_Outside;
	CServerProcess m_Server;
};
}

TEST_F(ResourceLinksTest, NoFileFunctionOfAnyLanguageLeavesTheResourceThroughALink)
{
	const char* const rgszNames[LANGUAGE_COUNT] = {"linkslua", "linksjs", "linkssq"};
	for (int i = 0; i < LANGUAGE_COUNT; i++)
		ASSERT_NO_FATAL_FAILURE(WriteLinkedResource(static_cast<eLanguage>(i), rgszNames[i]));
	Link(m_Outside.Path(), "toplink");
	// Another resource names the first one's link by its absolute path.
	WriteLua(m_Server, "reader", "print('reader: ' .. tostring(loadTextFile('/resources/linkslua/lnk/secret.txt')))\n");
	const std::vector<std::string> Before = OutsideFiles();
	ASSERT_NO_FATAL_FAILURE(StartWithResources(m_Server, {"linkslua", "linksjs", "linkssq", "reader"}));

	for (int i = 0; i < LANGUAGE_COUNT; i++)
	{
		for (const tFileCase& Case : g_FileCases)
		{
			const std::string Line =
				std::string(g_ScriptLanguages[i].m_szLabel) + " " + Case.m_szLabel + ": " + Case.m_szExpected;
			EXPECT_TRUE(Printed(m_Server, Line)) << Line;
		}
	}
	EXPECT_TRUE(Printed(m_Server, "reader: nil"));
	EXPECT_EQ(OutsideFiles(), Before) << "nothing outside the resource changes";
	EXPECT_FALSE(std::filesystem::exists(m_Outside / "pwned.txt"));
	EXPECT_FALSE(std::filesystem::exists(m_Outside / "made"));

	// Each refusal names the resource, the path and the link.
	EXPECT_TRUE(Printed(m_Server,
		"Resource linkssq: refused lnk/secret.txt: the symbolic link lnk is not followed out of /resources/linkssq"));
	EXPECT_TRUE(Printed(m_Server,
		"Resource linksjs: refused lnkfile: the symbolic link lnkfile is not followed out of /resources/linksjs"));
	EXPECT_TRUE(Printed(m_Server, "Resource reader: refused /resources/linkslua/lnk/secret.txt: the symbolic link "
								  "/resources/linkslua/lnk is not followed out of /resources/linkslua"));
	EXPECT_TRUE(Printed(m_Server, "Resource linksjs: refused /toplink/secret.txt: the symbolic link /toplink is not "
								  "followed out of the server's folder"));
	EXPECT_TRUE(Printed(m_Server,
		"Resource linkslua: refused rel/secret.txt: the symbolic link rel is not followed out of /resources/linkslua"));
}

TEST_F(ResourceLinksTest, AClientFileBehindALinkIsNeitherPublishedNorServed)
{
	m_Server.WriteFile("resources/pub/meta.xml", "<meta><file src=\"lnkfile\" type=\"client\" /></meta>");
	Link(m_Outside / "secret.txt", "resources/pub/lnkfile");
	m_Server.WriteFile("resources/script/meta.xml", g_szLuaMeta);
	Link(m_Outside / "secret.txt", "resources/script/s.lua");
	m_Outside.WriteFile("secret.txt", "print('outside code ran')");
	tServerPorts Ports;
	ASSERT_NO_FATAL_FAILURE(StartAndWait(m_Server, MakeConfig(ResourceList({"pub", "script"}), Ports)));

	EXPECT_TRUE(Printed(m_Server, "unable to load file lnkfile in resource pub!"));
	EXPECT_TRUE(Printed(m_Server, "unable to load script s.lua in resource script!"));
	EXPECT_FALSE(Printed(m_Server, "outside code ran"));
	const std::string Published = "/resources/pub/" + PublishedName("lnkfile");
	EXPECT_FALSE(std::filesystem::exists(m_Server.GetFolder() + "/htdocs" + Published));
	const tResponse Response = Fetch(m_Server, Ports.m_iHttp, Published);
	EXPECT_EQ(Response.m_Status, "404");
	EXPECT_EQ(Response.m_Body.find("outside"), std::string::npos);
}

TEST_F(ResourceLinksTest, AResourcesFolderAndAResourceFolderThatAreLinksStillWork)
{
	// The owner keeps the resources elsewhere: resources/ is a link, and so is one resource's folder inside it.
	CTempDirectory Elsewhere;
	Elsewhere.WriteFile("resources/plain/meta.xml", g_szLuaMeta);
	Elsewhere.WriteFile("resources/plain/s.lua",
		"print('plain reads ' .. tostring(loadTextFile('data.txt')))\n"
		"print('plain saves ' .. tostring(saveTextFile('made/saved.txt', 'kept')))\n");
	Elsewhere.WriteFile("resources/plain/data.txt", "plain data");
	Elsewhere.WriteFile("stash/linked/meta.xml", g_szLuaMeta);
	Elsewhere.WriteFile("stash/linked/s.lua",
		"print('linked reads ' .. tostring(loadTextFile('data.txt')))\n"
		"print('linked exists ' .. tostring(fileExists('data.txt')))\n"
		"print('linked reads plain ' .. tostring(loadTextFile('/resources/plain/data.txt')))\n");
	Elsewhere.WriteFile("stash/linked/data.txt", "linked data");
	ASSERT_EQ(symlink((Elsewhere / "stash/linked").c_str(), (Elsewhere / "resources/linked").c_str()), 0);
	Link(Elsewhere / "resources", "resources");

	ASSERT_NO_FATAL_FAILURE(StartWithResources(m_Server, {"plain", "linked"}));
	EXPECT_TRUE(Printed(m_Server, "plain reads plain data"));
	EXPECT_TRUE(Printed(m_Server, "plain saves true"));
	EXPECT_TRUE(Printed(m_Server, "linked reads linked data"));
	EXPECT_TRUE(Printed(m_Server, "linked exists true"));
	EXPECT_TRUE(Printed(m_Server, "linked reads plain plain data"));
	EXPECT_TRUE(Printed(m_Server, "START: Resource linked started."));
	EXPECT_EQ(Elsewhere.ReadFile("resources/plain/made/saved.txt"), "\xEF\xBB\xBFkept");
}
