// Squirrel scripts that crash the library's own host, run in the real server: escape of non-ASCII text, format
// directives longer than the library's buffer, long lists and thread calls of functions with many default parameters
// (also after an error handler is set, and with a metamethod inside), a thread whose function calls one with 240
// defaults, the smallest integer divided by -1, and calls whose result registers pass 127. Each answers as the library
// would with room enough, or fails with a script error; the server runs on, another resource still answers, and it
// quits cleanly.

#include <gtest/gtest.h>

#include <string>

#include "ResourceTestSupport.h"

using namespace ServerTest;

namespace
{
struct tCase
{
	const char* m_szName;
	// The body of a function whose value is printed.
	const char* m_szBody;
	const char* m_szAnswer;
};

const tCase g_rgCases[] = {
	{"escape", "local s = \"\"; for (local i = 0; i < 30; i++) s += \"\\xd0\\x9f\"; return escape(s).len();", "240"},
	{"escapeback",
		"local s = \"\"; for (local i = 0; i < 30; i++) s += \"\\xd0\\x9f\";"
		"return compilestring(\"return \\\"\" + escape(s) + \"\\\"\")() == s;",
		"true"},
	{"flags", "return format(\"%-------------------d\", 5);", "error format too long"},
	{"width", "return format(\"%00000000000000000099s\", \"x\");", "error format too long"},
	{"acall",
		"local a = [this]; for (local i = 1; i <= 13; i++) a.append(i); return g.acall(a);", "25"},
	{"pacall",
		"local a = [this]; for (local i = 1; i <= 20; i++) a.append(i); return g.pacall(a);", "25"},
	{"call", "return g.call(this, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);", "25"},
	{"suspended",
		"local th = newthread(function() { suspend(g); }); th.call();"
		"return th.call(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);",
		"25"},
	{"handler",
		"seterrorhandler(function(e) {}); local a = [this]; for (local i = 1; i <= 13; i++) a.append(i);"
		"return g.acall(a);",
		"25"},
	{"metamethod",
		"class V { function _get(k) { local a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, i = 9, j = 10,"
		" k2 = 11, l = 12; return a + l; } }"
		"local f = function(...) { return V().x; }; local a = array(13, 1); a[0] = this; return f.acall(a);",
		"13"},
	{"newthread", "return newthread(function() { return f240(); }).call();", "239"},
	{"divide", "local a = -0x7fffffffffffffff - 1, b = -1; return a / b;", "-9223372036854775808"},
	{"modulo", "local a = -0x7fffffffffffffff - 1, b = -1; return a % b;", "0"},
	{"divideassign", "local a = -0x7fffffffffffffff - 1, b = -1; a /= b; return a;", "-9223372036854775808"},
	{"moduloassign", "local t = {a = -0x7fffffffffffffff - 1}; t.a %= -1; return t.a;", "0"},
	// Calls whose result registers pass 127, where the library writes results below the caller's frame, and the
	// largest that do not.
	{"farlocals", "return compilestring(localsThenCall(126))();",
		"error too many locals and temporaries at a call (at most 127)"},
	{"nearlocals", "return compilestring(localsThenCall(125))();", "2"},
	{"farcalls", "return compilestring(nestedCalls(64))();",
		"error too many locals and temporaries at a call (at most 127)"},
	{"nearcalls", "return compilestring(nestedCalls(63))();", "63"},
};

// g: 13 parameters and 12 defaults, returns the sum of the first and the last; f240: 240 defaults, returns the last.
std::string HostileScript()
{
	std::string Script =
		"function g(p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13 = 13, p14 = 14, p15 = 15, p16 = 16,"
		" p17 = 17, p18 = 18, p19 = 19, p20 = 20, p21 = 21, p22 = 22, p23 = 23, p24 = 24) { return p0 + p24; }\n"
		"function f240(";
	for (int i = 0; i < 240; i++)
		Script += (i ? ", p" : "p") + std::to_string(i) + " = " + std::to_string(i);
	Script += ") { return p239; }\ncases <- {};\n";
	// Sources whose result is that many calls nested as parameters, or whose call, returning 2, follows that many locals.
	Script += "function nestedCalls(n) { local s = \"function f(x) { return x + 1; } local r = \";"
			  " for (local i = 0; i < n; i++) s += \"f(\"; s += \"0\"; for (local i = 0; i < n; i++) s += \")\";"
			  " return s + \"; return r;\"; }\n"
			  "function localsThenCall(n) { local s = \"function f(x) { return x + 1; } \";"
			  " for (local i = 0; i < n; i++) s += \"local v\" + i + \" = 0; \"; return s + \"local r = f(1); return r;\"; }\n";
	for (const tCase& Case : g_rgCases)
		Script += std::string("cases.") + Case.m_szName + " <- function() { " + Case.m_szBody + " };\n";
	Script += R"script(
function run(name) {
	local r;
	// Called with the root table as this, where the names of the cases are no functions of theirs.
	local f = cases[name];
	try { r = f(); } catch (e) { r = "error " + e; }
	print("hostile " + name + ": " + r);
}
foreach (name, f in cases) run(name);
addCommandHandler("hostile", function(command, name, ...) { run(name); });
print("hostile done");
)script";
	return Script;
}

const char* const g_szWitness = R"script(
local ticks = 0
setInterval(function() ticks = ticks + 1 end, 10)
addCommandHandler('witness', function() print('witness ticks ' .. (ticks > 0 and 'run' or 'stopped')) end)
)script";
}

TEST(HostileSquirrel, ScriptsThatCrashTheLibrarysHostLeaveTheServerRunning)
{
	CServerProcess Server;
	WriteLua(Server, "witness", g_szWitness);
	WriteSquirrel(Server, "hostile", HostileScript());
	StartWithResources(Server, {"witness", "hostile"});
	ASSERT_TRUE(Printed(Server, "hostile done")) << Server.GetRawOutput();
	// Each once as the resource starts, and again from the console.
	for (const tCase& Case : g_rgCases)
	{
		const std::string Line = std::string("hostile ") + Case.m_szName + ": " + Case.m_szAnswer;
		EXPECT_TRUE(Printed(Server, Line)) << Line << "\n" << Server.GetRawOutput();
		const size_t First = Server.GetOutputLines().size();
		ASSERT_TRUE(Server.WriteInput(std::string("hostile ") + Case.m_szName + "\n"));
		EXPECT_TRUE(WaitForLines(Server, First, Line, 1)) << Line << "\n" << Server.GetRawOutput();
	}
	const size_t First = Server.GetOutputLines().size();
	ASSERT_TRUE(Server.WriteInput("witness\n"));
	EXPECT_TRUE(WaitForLines(Server, First, "witness ticks run", 1)) << Server.GetRawOutput();
	ASSERT_TRUE(Server.WriteInput("quit\n"));
	EXPECT_EQ(Server.WaitForExit(), 0) << Server.GetRawOutput();
}

// A resource whose file holds such a call does not start: the server names the file and the call's line, runs on, and
// starts the others.
TEST(HostileSquirrel, AResourceFileWithACallBeyondTheVMsReachFailsToStart)
{
	CServerProcess Server;
	std::string Locals;
	for (int i = 0; i < 130; i++)
		Locals += "local v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
	WriteResource(Server, "far",
		{{"far.nut", "squirrel",
			"print(\"far ran\");\nfunction f(x) { return x; }\nfunction g() {\n" + Locals + "local r = f(1);\n}\n"}});
	WriteLua(Server, "witness", g_szWitness);
	StartWithResources(Server, {"far", "witness"});
	const std::vector<std::string> Lines = Server.GetOutputLines();
	EXPECT_TRUE(HasLineContaining(Lines,
		"sqvm: '/resources/far/far.nut' (Ln:134 Col:0) : too many locals and temporaries at a call (at most 127)."))
		<< JoinLines(Lines);
	EXPECT_TRUE(HasLineContaining(Lines, "Error loading resource far!")) << JoinLines(Lines);
	EXPECT_FALSE(HasLineContaining(Lines, "far ran"));
	const size_t First = Server.GetOutputLines().size();
	ASSERT_TRUE(Server.WriteInput("witness\n"));
	EXPECT_TRUE(WaitForLines(Server, First, "witness ticks run", 1)) << Server.GetRawOutput();
	ASSERT_TRUE(Server.WriteInput("quit\n"));
	EXPECT_EQ(Server.WaitForExit(), 0) << Server.GetRawOutput();
}
