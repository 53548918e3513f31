// Black-box tests of whose code a Squirrel closure is: a closure made with, or given, a root table the script made
// itself is its resource's code for as long as the resource runs, after the table has gone from everywhere else;
// once the resource has stopped, its code starts nothing, whether it calls a resource's method itself or through a
// function's call, pcall, acall or pacall (with parameter lists of any length), or through a thread. Calls nested
// through natives far deeper than Squirrel allows end with a script error, and the server runs on.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "ScriptNotation.h"

using namespace ServerTest;

namespace
{
struct tRootCase
{
	const char* m_szLabel;
	const char* m_szScript;
	// How many times the script's timers print "A-RAN".
	size_t m_Count;
};

// Each script hands a timer closures whose root table only the closures themselves knew, after a collection.
const tRootCase g_RootCases[] = {
	{"setroottable", R"script(
local old = setroottable({print = ::print});
local f = function() { print("A-RAN"); };
setroottable(old);
collectgarbage();
setTimeout(f, 10);
)script",
		1},
	{"setroot", R"script(
local f = (function() { print("A-RAN"); }).setroot({print = ::print});
collectgarbage();
setTimeout(f, 10);
)script",
		1},
	{"setroot through call", R"script(
local f = function() { print("A-RAN"); };
f.setroot.call(f, {print = ::print});
collectgarbage();
setTimeout(f, 10);
)script",
		1},
	{"many root tables", R"script(
local kept = [];
for (local i = 0; i < 200; i++) {
	local old = setroottable({print = ::print});
	local f = function() { print("A-RAN"); };
	if (i % 20 == 0)
		kept.append(f);
	setroottable(old);
	collectgarbage();
}
foreach (f in kept)
	setTimeout(f, 10);
)script",
		10},
};

// Resource a hands b a table of functions, each starting a in its own way; b's command "use <name>" calls one and
// prints "use <name> returned <answer>" or "use <name> failed: <message>".
const char* const g_szStarter = R"script(
local me = thisResource;
local kept = {};
// Read now: once a has stopped, its code finds no globals.
local makeThread = newthread;
triggerEvent("take", null, {
	direct = function() { return me.start(); },
	call = function() { return me.start.call(me); },
	pcall = function() { return me.start.pcall(me); },
	acall = function() { return me.start.acall([me]); },
	pacall = function() { return me.start.pacall([me]); },
	callcall = function() { return me.start.call.call(me.start, me); },
	callacall = function() { return me.start.acall.call(me.start, [me]); },
	rerooted = (function() { return me.start(); }).setroot(kept),
	rerootedcall = (function() { return me.start.call(me); }).setroot(kept),
	thread = function() { return makeThread(me.start).call(me); },
	kept = kept,
});
)script";

const char* const g_szHolder = R"script(
addEvent("take", 1);
local held = null;
addEventHandler("take", function(event, value) { held = value; });
addCommandHandler("use", function(command, name, ...) {
	try { print("use " + name + " returned " + held[name]()); }
	catch (e) { print("use " + name + " failed: " + e); }
});
)script";

struct tStarterCase
{
	const char* m_szName;
	// What the call fails with.
	const char* m_szError;
};

const char* const STOPPED = "The calling resource has stopped";

const tStarterCase g_StarterCases[] = {
	{"direct", STOPPED},
	{"call", STOPPED},
	{"pcall", STOPPED},
	{"acall", STOPPED},
	{"pacall", STOPPED},
	{"callcall", STOPPED},
	{"callacall", STOPPED},
	{"rerooted", STOPPED},
	{"rerootedcall", STOPPED},
	// A thread calls its function with its root table for this: not a resource.
	{"thread", ""},
};

// The same through calls whose parameter lists are too long for the caller's stack: they run on threads of their
// own, at whose bottom the method, or a call forwarder calling it, runs.
const char* const g_szLongStarter = R"script(
local me = thisResource;
local many = array(1000, me);
local forwarded = [me.start];
forwarded.extend(many);
triggerEvent("take", null, {
	acall = function() { return me.start.acall(many); },
	pacall = function() { return me.start.pacall(many); },
	callacall = function() { return me.start.call.acall(forwarded); },
});
)script";

const tStarterCase g_LongStarterCases[] = {
	{"acall", STOPPED},
	{"pacall", STOPPED},
	{"callacall", STOPPED},
};

// A running resource's own command "self <how>" restarts it through its own code.
const char* const g_szSelf = R"script(
local me = thisResource;
local ways = {
	call = function() { return me.restart.call(me); },
	pcall = function() { return me.restart.pcall(me); },
	acall = function() { return me.restart.acall([me]); },
	pacall = function() { return me.restart.pacall([me]); },
	rerooted = function() {
		local f = (function() { return me.restart(); }).setroot({});
		collectgarbage();
		return f();
	},
};
addCommandHandler("self", function(command, how, ...) {
	try { print("self " + how + " returned " + ways[how]()); }
	catch (e) { print("self " + how + " failed: " + e); }
});
)script";

// The same through calls with long parameter lists.
const char* const g_szLongSelf = R"script(
local me = thisResource;
local many = array(1000, me);
local forwarded = [me.restart];
forwarded.extend(many);
local ways = {
	acall = function() { return me.restart.acall(many); },
	callacall = function() { return me.restart.call.acall(forwarded); },
};
addCommandHandler("self", function(command, how, ...) {
	try { print("self " + how + " returned " + ways[how]()); }
	catch (e) { print("self " + how + " failed: " + e); }
});
)script";

// Runs each case's function of the starter (kept by resource b) after stopping a, and expects it to fail.
template <size_t Count>
void CheckStoppedStarter(const char* szStarter, const tStarterCase (&Cases)[Count])
{
	CServerProcess Server;
	WriteSquirrel(Server, "a", szStarter);
	WriteSquirrel(Server, "b", g_szHolder);
	StartWithResources(Server, {"b", "a"});

	// Each case stops a again first, in case the one before started it: a new instance hands b its functions anew.
	std::string Input;
	for (const tStarterCase& Case : Cases)
		Input += std::string("stop a\nuse ") + Case.m_szName + "\n";
	const size_t First = Server.GetOutputLines().size();
	ASSERT_TRUE(Server.WriteInput(Input));
	const std::string Last = std::string("use ") + std::end(Cases)[-1].m_szName + " ";
	ASSERT_TRUE(WaitForLines(Server, First, Last, 1)) << Server.GetRawOutput();
	const std::vector<std::string> Lines = LinesSince(Server, First);
	for (const tStarterCase& Case : Cases)
	{
		EXPECT_TRUE(HasLineStartingWith(Lines, std::string("use ") + Case.m_szName + " failed: ", Case.m_szError))
			<< Case.m_szName << "\n" << JoinLines(Lines);
	}
	EXPECT_FALSE(HasLineContaining(Lines, "START: Starting resource")) << JoinLines(Lines);
}

// Runs the script's command "self <how>" for each way, in a server of its own, and expects the restart.
void CheckSelfRestart(const char* szScript, std::initializer_list<const char*> Ways)
{
	for (const char* szHow : Ways)
	{
		CServerProcess Server;
		WriteSquirrel(Server, "a", szScript);
		StartWithResources(Server, {"a"});
		const size_t First = Server.GetOutputLines().size();
		ASSERT_TRUE(Server.WriteInput(std::string("self ") + szHow + "\n"));
		ASSERT_TRUE(WaitForLines(Server, First, std::string("self ") + szHow + " ", 1))
			<< szHow << "\n" << Server.GetRawOutput();
		const std::vector<std::string> Lines = LinesSince(Server, First);
		EXPECT_TRUE(HasLineContaining(Lines, std::string("self ") + szHow + " returned true"))
			<< szHow << "\n" << JoinLines(Lines);
		EXPECT_TRUE(HasLineContaining(Lines, "START: Resource a started.")) << szHow << "\n" << JoinLines(Lines);
	}
}
}

TEST(SquirrelCodeOwnership, ClosuresWithARootTableTheScriptMadeAreItsResourcesCode)
{
	for (const tRootCase& Case : g_RootCases)
	{
		for (ePackaging Packaging : {FOLDER, ARCHIVE})
		{
			const std::string Label = std::string(Case.m_szLabel) + (Packaging == ARCHIVE ? " archive" : " folder");
			CServerProcess Server;
			WriteScript(Server, "a", SQUIRREL, Case.m_szScript, Packaging);
			StartWithResources(Server, {"a"});
			EXPECT_TRUE(WaitForLines(Server, 0, "A-RAN", Case.m_Count)) << Label << "\n" << Server.GetRawOutput();
			EXPECT_FALSE(Printed(Server, "stopped resource")) << Label << "\n" << Server.GetRawOutput();
		}
	}
}

TEST(SquirrelCodeOwnership, CodeOfAStoppedResourceStartsNothingThroughCallsOrThreads)
{
	CheckStoppedStarter(g_szStarter, g_StarterCases);
}

TEST(SquirrelCodeOwnership, CodeOfAStoppedResourceStartsNothingThroughLongParameterLists)
{
	CheckStoppedStarter(g_szLongStarter, g_LongStarterCases);
}

TEST(SquirrelCodeOwnership, ARunningResourceRestartsItselfThroughCalls)
{
	CheckSelfRestart(g_szSelf, {"call", "pcall", "acall", "pacall", "rerooted"});
}

TEST(SquirrelCodeOwnership, ARunningResourceRestartsItselfThroughLongParameterLists)
{
	CheckSelfRestart(g_szLongSelf, {"acall", "callacall"});
}

namespace
{
// The command "nest <how>" nests calls through natives far deeper than the library allows, each way its own, and
// prints "nest <how> returned <depth>" or "nest <how> failed: <message>".
const char* const g_szNesting = R"script(
addEvent("deeper", 1);
local reached = 0;
addEventHandler("deeper", function(event, k) { reached = k; triggerEvent("deeper", null, k + 1); });
local rec = null;
local ways = {
	thread = function() { rec = function(k) { return k == 0 ? 0 : 1 + newthread(rec).call(k - 1); }; },
	acall = function() {
		rec = function(k, ...) { if (k == 0) return 0; local a = array(20, k); a[0] = this; a[1] = k - 1;
			return 1 + rec.acall(a); };
	},
	wakeup = function() {
		rec = function(k) { if (k == 0) return 0;
			local th = newthread(function() { suspend(0); return rec(k - 1); }); th.call(); return 1 + th.wakeup(); };
	},
	event = function() { rec = function(k) { triggerEvent("deeper", null, 0); return reached; }; },
};
addCommandHandler("nest", function(command, how, ...) {
	ways[how]();
	try { print("nest " + how + " returned " + rec(100000)); }
	catch (e) { print("nest " + how + " failed: " + e); }
});
)script";
}

TEST(SquirrelCodeOwnership, CallsNestedThroughNativesEndWithAScriptErrorAndTheServerRunsOn)
{
	CServerProcess Server;
	WriteSquirrel(Server, "a", g_szNesting);
	StartWithResources(Server, {"a"});
	const size_t First = Server.GetOutputLines().size();
	ASSERT_TRUE(Server.WriteInput("nest thread\nnest acall\nnest wakeup\nnest event\nnest thread\n"));
	ASSERT_TRUE(WaitForLines(Server, First, "nest ", 5)) << Server.GetRawOutput();
	const std::vector<std::string> Lines = LinesSince(Server, First);
	for (const char* szHow : {"thread", "acall", "wakeup"})
	{
		EXPECT_TRUE(HasLineStartingWith(Lines, std::string("nest ") + szHow + " failed: ", "Native stack overflow"))
			<< szHow << "\n" << JoinLines(Lines);
	}
	// Each handler's call is one more native call and run on the resource's thread, the command handler's own among
	// them, until the library refuses one.
	EXPECT_TRUE(HasLineContaining(Lines, "nest event returned 48")) << JoinLines(Lines);
	EXPECT_EQ(CountLines(Lines, "nest thread failed: "), 2u) << JoinLines(Lines);
}
