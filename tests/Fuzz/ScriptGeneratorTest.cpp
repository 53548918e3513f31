// The generator's promises, on an interface of its own: a seed gives the same scripts whatever ran before, another
// seed other scripts, and each round of cases reaches every target of a language once; the census keeps what
// scripts may call and leaves out what ends the server or reads its console.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "Fuzz/ScriptGenerator.h"

using namespace Fuzz;

namespace
{
// A registry dump for the tests. It has a global property, two global functions, class Thing with
// class Gadget nested inside it, and namespace server holding server.shutdown, which the interface
// spares.
const char* const g_szDocumentation = R"xml(<?xml version="1.0" ?>
<Documentation>
    <Namespace Name="global">
        <Property Name="thisThing" ReadOnly="true" Obsolete="false" Type="Object" />
        <Function Name="makeThing" Mask="s|i" RequiredArguments="1" Obsolete="false" />
        <Function Name="takeMany" Mask="x*" RequiredArguments="1" Obsolete="false" />
        <Class Name="Thing">
            <Property Name="repeat" ReadOnly="false" Obsolete="false" Type="int" />
            <Function Name="clone" Mask="t" RequiredArguments="0" Obsolete="false" />
            <Function Name="move" Mask="tvz" RequiredArguments="2" Obsolete="false" />
            <Class Name="Gadget">
                <Function Name="spin" Mask="tf|b" RequiredArguments="1" Obsolete="false" />
            </Class>
        </Class>
        <Namespace Name="server">
            <Property Name="name" ReadOnly="false" Obsolete="false" Type="string" />
            <Function Name="shutdown" Mask="" RequiredArguments="0" Obsolete="false" />
        </Namespace>
    </Namespace>
</Documentation>
)xml";

// Holds a single event type, so LoadDump finds EventTypes.xml present and well formed.
const char* const g_szEventTypes = R"xml(<?xml version="1.0" ?>
<EventTypes>
    <EventType Name="OnThing" Hash="1" Arguments="1" CanPreventDefault="false" />
</EventTypes>
)xml";

// string.rep appears twice to check that the census drops duplicates. "not-a-name" fails the
// identifier check, and os.exit and io.read are spared for Lua.
const char* const g_szCensus = "~census fn string.rep\n~census fn os.exit\n~census fn io.read\n~census fn print\n"
							   "~census fn string.rep\n~census method file write\n~census fn not-a-name\n";

class CGeneratorTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp replaces the trailing XXXXXX in place, which is why the template is a writable
		// array.
		char szTemplate[] = "/tmp/vexa-fuzz-test-XXXXXX";
		ASSERT_NE(mkdtemp(szTemplate), nullptr);
		m_Folder = szTemplate;
		std::ofstream(m_Folder + "/Documentation.xml") << g_szDocumentation;
		std::ofstream(m_Folder + "/EventTypes.xml") << g_szEventTypes;
		std::string Error;
		// LoadDump reads Documentation.xml and EventTypes.xml from the folder written above.
		ASSERT_TRUE(m_Interface.LoadDump(m_Folder, Error)) << Error;
	}

	void TearDown() override
	{
		std::error_code Error;
		// The error_code overload keeps a failed removal from throwing in teardown.
		std::filesystem::remove_all(m_Folder, Error);
	}

	// A generator with the census above for every language.
	void Prepare(CScriptGenerator& Generator) const
	{
		for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
			Generator.SetLibrary(static_cast<eLanguage>(L), ReadCensus(g_szCensus, static_cast<eLanguage>(L)));
	}

	std::string m_Folder;
	CScriptInterface m_Interface;
};
}

TEST_F(CGeneratorTest, TheSameSeedGivesTheSameScriptsWhateverRanBefore)
{
	CScriptGenerator First(m_Interface, 7), Second(m_Interface, 7);
	Prepare(First);
	Prepare(Second);
	for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
	{
		const eLanguage Language = static_cast<eLanguage>(L);
		std::vector<tCase> Forwards, Backwards;
		for (uint64_t i = 0; i < 200; i++)
			Forwards.push_back(First.Generate(Language, i));
		// "i-- > 0" walks 199 down to 0; inserting at the front keeps Backwards in index order
		// while the second generator computes its cases in reverse.
		for (uint64_t i = 200; i-- > 0;)
			Backwards.insert(Backwards.begin(), Second.Generate(Language, i));
		for (size_t i = 0; i < Forwards.size(); i++)
		{
			EXPECT_EQ(Forwards[i].m_Code, Backwards[i].m_Code) << L << " case " << i;
			EXPECT_EQ(Forwards[i].m_Target, Backwards[i].m_Target) << L << " case " << i;
		}
		const std::vector<tCase> Batch(Forwards.begin(), Forwards.begin() + 10);
		// A case that is a file of its own makes the batch just that script, so only ordinary
		// batches are compared.
		if (!Batch.front().m_bOwnFile)
		{
			EXPECT_EQ(First.Batch(Language, Batch), Second.Batch(Language, Batch));
		}
	}
}

TEST_F(CGeneratorTest, AnotherSeedGivesOtherScripts)
{
	CScriptGenerator First(m_Interface, 7), Second(m_Interface, 8);
	Prepare(First);
	Prepare(Second);
	size_t Differing = 0;
	for (uint64_t i = 0; i < 50; i++)
		Differing += First.Generate(ServerTest::SQUIRREL, i).m_Code != Second.Generate(ServerTest::SQUIRREL, i).m_Code;
	// More than half of the 50 Squirrel cases must differ between seeds 7 and 8.
	EXPECT_GT(Differing, 25u);
}

TEST_F(CGeneratorTest, EachRoundReachesEveryTargetOnce)
{
	CScriptGenerator Generator(m_Interface, 3);
	Prepare(Generator);
	for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
	{
		const eLanguage Language = static_cast<eLanguage>(L);
		const size_t Count = Generator.GetTargetCount(Language);
		for (uint64_t uiRound = 0; uiRound < 3; uiRound++)
		{
			std::set<size_t> Reached;
			// Round r covers indices r·Count to (r+1)·Count − 1, so Count draws yielding Count
			// distinct targets means each target was hit exactly once.
			for (uint64_t i = uiRound * Count; i < (uiRound + 1) * Count; i++)
				Reached.insert(Generator.Generate(Language, i).m_Target);
			EXPECT_EQ(Reached.size(), Count) << L << " round " << uiRound;
		}
	}
}

TEST_F(CGeneratorTest, EveryRegistryEntryIsATarget)
{
	CScriptGenerator Generator(m_Interface, 1);
	Prepare(Generator);
	std::set<std::string> Described;
	for (size_t i = 0; i < Generator.GetTargetCount(ServerTest::LUA); i++)
		Described.insert(Generator.DescribeTarget(ServerTest::LUA, i));
	// Gadget is described as "new Gadget", not under Thing, because nested classes take the
	// namespace prefix. The census line "method file write" becomes "file#write()".
	for (const char* szEntry : {"property thisThing", "makeThing()", "takeMany()", "new Thing", "Thing#clone()",
			 "Thing#move()", "property Thing#repeat", "new Gadget", "Gadget#spin()", "property server.name",
			 "string.rep()", "print()", "file#write()"})
		EXPECT_EQ(Described.count(szEntry), 1u) << szEntry;
	// What ends the server or the process on purpose, or waits on the console, is never called.
	for (const char* szSpared : {"server.shutdown()", "os.exit()", "io.read()"})
		EXPECT_EQ(Described.count(szSpared), 0u) << szSpared;
}

// "clone" is a Squirrel keyword and "repeat" a Lua keyword, so member access with a dot or colon
// must never use them as names.
TEST_F(CGeneratorTest, KeywordsOfALanguageAreReachedAsIndexes)
{
	CScriptGenerator Generator(m_Interface, 11);
	Prepare(Generator);
	for (uint64_t i = 0; i < 2000; i++)
	{
		const tCase Squirrel = Generator.Generate(ServerTest::SQUIRREL, i);
		EXPECT_EQ(Squirrel.m_Code.find(".clone("), std::string::npos) << Squirrel.m_Code;
		const tCase Lua = Generator.Generate(ServerTest::LUA, i);
		EXPECT_EQ(Lua.m_Code.find(".repeat"), std::string::npos) << Lua.m_Code;
		EXPECT_EQ(Lua.m_Code.find(":repeat"), std::string::npos) << Lua.m_Code;
	}
}
