// Squirrel scripts and resource files that nest deep, or build long chains of objects, against the real server, at
// sizes far beyond where a server whose scripts had a thread's usual C stack died: sources nesting deeper than the
// compiler's bound are refused with "script nests too deeply" and those within it answer; regular expressions of
// every shape compile and match; chains of tables, arrays, instances, closures and delegates are released, collected
// and searched; and the server runs on after each and shuts down in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResourceTestSupport.h"

using namespace ServerTest;

namespace
{
const char* const TOO_DEEP = "error script nests too deeply";

// The command "nest <row> <size> [<unit>]" runs the row's script for the size and prints
// "nest <row> <size> [<unit>]: ok <result>" or "...: error <error>".
const char* const g_szNesting = R"script(
function rep(s, n) { local r = ""; while (n > 0) { if (n & 1) r += s; s += s; n = n >> 1; } return r; }
function run(source) { return compilestring(source)(); }
rows <- {
	echo = @(n, u) n,
	parentheses = @(n, u) run("return " + rep("(", n) + "1" + rep(")", n)),
	minus = @(n, u) run("return " + rep("- ", n) + "1"),
	not = @(n, u) run("return " + rep("!", n) + "1"),
	blocks = @(n, u) run(rep("{", n) + rep("}", n) + "return 1;"),
	functions = @(n, u) run(rep("function f() {", n) + rep("}", n) + "return 1;"),
	pattern = function(n, u) {
		local r = ::regexp(rep(u, n) + "b");
		// Every element of the pattern is matched.
		local subject = u == "a|" || u == "a*" ? "b" : rep("a", n) + "b";
		return r.match(subject) + " " + (r.search(subject) != null) + " " + (r.capture(subject) != null);
	},
	groups = function(n, u) {
		local r = ::regexp(rep("(", n) + "a" + rep(")", n));
		return r.match("a") + " " + (r.capture("a").len() == n + 1);
	},
	tables = function(n, u) {
		local t = null;
		for (local i = 0; i < n; i++) t = {next = t};
		t = null;
		return "released";
	},
	arrays = function(n, u) {
		local t = null;
		for (local i = 0; i < n; i++) t = [t];
		t = null;
		return "released";
	},
	instances = function(n, u) {
		local t = null;
		for (local i = 0; i < n; i++) { local l = Link(); l.next = t; t = l; }
		t = null;
		return "released";
	},
	closures = function(n, u) {
		local t = null;
		for (local i = 0; i < n; i++) { local p = t; t = @() p; }
		t = null;
		return "released";
	},
	cycle = function(n, u) {
		local first = [];
		local t = first;
		for (local i = 0; i < n; i++) t = [t];
		first.append(t);
		local gone = first.weakref();
		first = t = null;
		collectgarbage();
		return gone.ref() == null;
	},
	delegates = function(n, u) {
		// Each table's delegate is given before the delegate has one of its own: the library walks the chain it joins.
		local t = {};
		local first = t;
		for (local i = 0; i < n; i++) { local d = {}; t.setdelegate(d); t = d; }
		t.found <- 42;
		local found = first.found;
		// Set where the chain has it.
		first.found = 43;
		return found + " " + t.found + " " + first.rawin("found");
	},
};
class Link { next = null; }
addCommandHandler("nest", function(command, parameters, client) {
	local words = split(parameters, " ");
	local text;
	try { text = "ok " + rows[words[0]](words[1].tointeger(), words.len() > 2 ? words[2] : null); }
	catch (e) { text = "error " + e; }
	print("nest " + parameters + ": " + text);
});
)script";

struct tCase
{
	const char* m_szRow;
	// The sizes, the first the least; the size is the number of levels, elements or, for a pattern, repetitions of
	// the unit.
	std::vector<size_t> m_Sizes;
	const char* m_szExpected;
	const char* m_szUnit = nullptr;
};

// What the server printed for the case at the size.
std::string Outcome(CServerProcess& Server, const tCase& Case, size_t Size)
{
	std::string Parameters = std::string(Case.m_szRow) + " " + std::to_string(Size);
	if (Case.m_szUnit)
		Parameters += std::string(" ") + Case.m_szUnit;
	const std::string Prefix = "nest " + Parameters + ": ";
	for (const std::string& Line : RunLines(Server, "nest " + Parameters + "\n"))
	{
		const size_t At = Line.find(Prefix);
		if (At != std::string::npos)
			return Line.substr(At + Prefix.size());
	}
	return "<no answer>";
}

// The server still answers, and then shuts down in order.
void ExpectRunning(CServerProcess& Server)
{
	EXPECT_EQ("ok 7", Outcome(Server, {"echo", {7}, ""}, 7));
	EXPECT_TRUE(Server.WriteInput("quit\n"));
	EXPECT_EQ(0, Server.WaitForExit()) << Server.GetRawOutput();
}

void StartNesting(CServerProcess& Server)
{
	WriteSquirrel(Server, "nesting", g_szNesting);
	WriteLua(Server, "watch", g_szWatch);
	StartWithResources(Server, {"nesting", "watch"});
}

// Runs every case at every size in one server, which must answer each and then still answer and shut down in order.
void ExpectOutcomes(const std::vector<tCase>& Cases)
{
	CServerProcess Server;
	StartNesting(Server);
	for (const tCase& Case : Cases)
	{
		for (size_t Size : Case.m_Sizes)
		{
			const std::string Answer = Outcome(Server, Case, Size);
			// A server that answers nothing more has died: the cases after it would only wait.
			ASSERT_NE("<no answer>", Answer) << Case.m_szRow << " " << Size << "\n" << Server.GetRawOutput();
			EXPECT_EQ(Case.m_szExpected, Answer) << Case.m_szRow << " " << Size;
		}
	}
	ExpectRunning(Server);
}
}

// The compiler's bound: about 14,500 levels of parentheses. A server whose scripts had a thread's usual stack died at
// 8,000 parentheses, 16,000 nested functions and 100,000 of the other constructs.
TEST(SquirrelNesting, SourcesDeeperThanTheBoundAreRefusedAndTheRestAnswer)
{
	ExpectOutcomes({
		{"parentheses", {7000, 8000, 10000}, "ok 1"},
		{"parentheses", {20000, 1000000}, TOO_DEEP},
		{"minus", {10000, 40000}, "ok 1"},
		{"minus", {100000, 3000000}, TOO_DEEP},
		{"not", {10000, 40000}, "ok true"},
		{"not", {100000, 3000000}, TOO_DEEP},
		{"blocks", {10000, 100000}, "ok 1"},
		{"blocks", {300000, 3000000}, TOO_DEEP},
		{"functions", {8000, 16000}, "ok 1"},
		{"functions", {100000, 1000000}, TOO_DEEP},
	});
}

TEST(SquirrelNesting, AResourceFileNestedTooDeepFailsToStartAndTheServerRunsOn)
{
	CServerProcess Server;
	const auto Nested = [](size_t Depth) {
		return "print(\"nested " + std::to_string(Depth) + " ran\");\nreturn " + std::string(Depth, '(') + "1" +
			std::string(Depth, ')') + ";\n";
	};
	for (size_t Depth : {size_t(8000), size_t(100000), size_t(1000000)})
		WriteResource(Server, "deep" + std::to_string(Depth), {{"deep.nut", "squirrel", Nested(Depth)}});
	WriteSquirrel(Server, "nesting", g_szNesting);
	WriteLua(Server, "watch", g_szWatch);
	StartWithResources(Server, {"deep8000", "deep100000", "deep1000000", "nesting", "watch"});
	const std::vector<std::string> Lines = Server.GetOutputLines();
	EXPECT_TRUE(HasLineContaining(Lines, "nested 8000 ran")) << JoinLines(Lines);
	for (const char* szName : {"deep100000", "deep1000000"})
	{
		EXPECT_TRUE(HasLineStartingWith(Lines, std::string("sqvm: '/resources/") + szName + "/deep.nut' (Ln:2 Col:",
			") : script nests too deeply."))
			<< szName << "\n" << JoinLines(Lines);
		EXPECT_TRUE(HasLineContaining(Lines, std::string("Error loading resource ") + szName + "!")) << JoinLines(Lines);
	}
	EXPECT_FALSE(HasLineContaining(Lines, "nested 100000 ran"));
	EXPECT_FALSE(HasLineContaining(Lines, "nested 1000000 ran"));
	EXPECT_TRUE(HasLineContaining(Lines, "3/5 Resources loaded, 2 failed")) << JoinLines(Lines);
	ExpectRunning(Server);
}

// Patterns of a million characters and more: the library compiles and matches them element by element.
TEST(SquirrelNesting, RegularExpressionsOfEveryShapeCompileAndMatch)
{
	ExpectOutcomes({
		{"pattern", {1000000, 3000000}, "ok true true true", "a"},
		{"pattern", {500000, 1500000}, "ok true true true", "a|"},
		{"pattern", {340000, 1000000}, "ok true true true", "(a)"},
		{"pattern", {500000, 1500000}, "ok true true true", "a*"},
		{"pattern", {340000, 1000000}, "ok true true true", "[a]"},
		{"groups", {80000, 200000, 600000}, "ok true true"},
	});
}

// Chains the library releases, marks and searches one element deeper on the C stack each, at sizes a thread's usual
// stack did not hold (tables 400,000, cycles 1,000,000, delegates 100,000).
TEST(SquirrelNesting, ChainsOfObjectsAreReleasedCollectedAndSearched)
{
	ExpectOutcomes({
		{"tables", {400000, 2000000}, "ok released"},
		{"arrays", {400000, 3000000}, "ok released"},
		{"instances", {400000, 2000000}, "ok released"},
		{"closures", {400000, 2000000}, "ok released"},
		{"cycle", {1000000, 3000000}, "ok true"},
		{"delegates", {100000, 1000000}, "ok 42 43 false"},
	});
}
