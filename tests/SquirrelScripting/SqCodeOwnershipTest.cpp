// The base functions the language replaces to tell whose code calls a native: a function's acall and pacall and a
// thread's call take parameter lists of any length, at any depth, and answer as the library's own do, and nothing
// a running function captured moves under it; calls nested through them, through a thread's wakeups and through
// natives that call back end where the library ends them, on any thread, and before the C stack runs out; a table
// made a root table stays while a closure has it for its root, and goes soon once none has.

#include <pthread.h>

#include <string>

#include "SqFixture.h"

namespace
{
class SqCodeOwnershipTest : public SqFixture
{
public:
	// For a thread of the test's own.
	bool RunScript(const std::string& Text) { return Run(Text); }
};

// What record() received, in one notation: integers in decimal, booleans as words, anything else as its text.
std::string Describe(const CArgument* pValue)
{
	if (pValue && pValue->IsBoolean())
		return pValue->ToBoolean() ? "true" : "false";
	return pValue && pValue->IsNumber() ? std::to_string(IntegerOf(pValue)) : TextOf(pValue);
}

void ReplaceAll(std::string& Text, const std::string& From, const std::string& To)
{
	for (size_t Position; (Position = Text.find(From)) != std::string::npos;)
		Text.replace(Position, From.size(), To);
}

// Each way makes one call with the list arr (COUNT elements, all 7 but the ones the way sets) DEPTH frames down,
// through probe(), which reads, after the call, a local that one of its closures captured; the script then reads
// one captured at its top level the same way. A stack that grew without moving what was captured shows "before".
const char* const g_szDeepCall = R"script(
function down(n, f) { if (n > 0) { local r = down(n - 1, f); return r; } return f(); }
function probe(call) {
	local near = "before";
	local readNear = function() { return near; };
	local n;
	try { n = call(); } catch (e) { n = "error " + (typeof e == "string" ? e : typeof e); }
	near = "after";
	return [n, readNear()];
}
local top = "before";
local readTop = function() { return top; };
local count = COUNT;
local f = function(...) { return vargv.len(); };
local arr = array(count, 7);
local th = null;
local result = WAY;
top = "after";
record(result[0], result[1], readTop());
)script";

struct tWay
{
	const char* m_szLabel;
	const char* m_szWay;
	// The call's result: the list's length less one (this, or the thread) unless given.
	const char* m_szResult;
};

const tWay g_Ways[] = {
	{"acall", "down(DEPTH, @() probe(function() { arr[0] = this; return f.acall(arr); }))", nullptr},
	{"pacall", "down(DEPTH, @() probe(function() { arr[0] = this; return f.pacall(arr); }))", nullptr},
	{"a thread's call through acall",
		"down(DEPTH, @() probe(function() { th = newthread(f); arr[0] = th; return th.call.acall(arr); }))", nullptr},
	// The library calls what lies on top of a running thread's stack: here the last parameter.
	{"a thread that calls itself through acall",
		"(function() { th = newthread(@() down(DEPTH, @() probe(function() { arr[0] = th; arr[count - 1] = f; "
		"return th.call.acall(arr); }))); return th.call(); })()",
		nullptr},
	{"a thread that calls itself with many parameters",
		"(function() { th = newthread(@() down(DEPTH, @() probe(@() th.call(ARGUMENTS, f)))); return th.call(); })()",
		"201"},
	// A suspended thread's call fails with the thread's last error, here none.
	{"a suspended thread through acall",
		"(function() { th = newthread(@() suspend(0)); th.call(); "
		"return down(DEPTH, @() probe(function() { arr[0] = th; return th.call.acall(arr); })); })()",
		"error null"},
};

// rec(k) nests k calls through natives, each way its own. The library bounds the native calls and runs that nest on
// one thread at 100 and counts two for each call a native makes; the file's own run is one more: rec(49) answers and
// deeper ones fail with the library's text, whatever threads the calls run on.
struct tNesting
{
	const char* m_szLabel;
	const char* m_szRecursion;
	// What a call too deep fails with, as the script sees it.
	const char* m_szOverflow;
};

const char* const NATIVE_STACK_OVERFLOW = "Native stack overflow";

const tNesting g_Nestings[] = {
	{"call", "function rec(k) { if (k == 0) return 0; return 1 + rec.call(this, k - 1); }", NATIVE_STACK_OVERFLOW},
	{"acall", "function rec(k, ...) { if (k == 0) return 0; local a = array(12, k); a[0] = this; a[1] = k - 1;\n"
			  "return 1 + rec.acall(a); }",
		NATIVE_STACK_OVERFLOW},
	{"acall of a long list", "function rec(k, ...) { if (k == 0) return 0; local a = array(20, k); a[0] = this;\n"
							 "a[1] = k - 1; return 1 + rec.acall(a); }",
		NATIVE_STACK_OVERFLOW},
	{"pacall of a long list", "function rec(k, ...) { if (k == 0) return 0; local a = array(20, k); a[0] = this;\n"
							  "a[1] = k - 1; return 1 + rec.pacall(a); }",
		NATIVE_STACK_OVERFLOW},
	{"a thread's call", "function rec(k) { if (k == 0) return 0; return 1 + newthread(rec).call(k - 1); }",
		NATIVE_STACK_OVERFLOW},
	// The library calls what lies on top of a running thread's stack: the last parameter.
	{"a thread that calls itself with a long list",
		"local th = null;\nfunction rec(k, ...) { if (k == 0) return 0;\n"
		"return 1 + th.call(k - 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, rec); }\n"
		"th = newthread(rec);",
		NATIVE_STACK_OVERFLOW},
	{"wakeup", "function rec(k) { if (k == 0) return 0;\n"
			   "local th = newthread(function() { suspend(0); return rec(k - 1); }); th.call(); return 1 + th.wakeup(); }",
		NATIVE_STACK_OVERFLOW},
	{"wakeupthrow",
		"function rec(k) { if (k == 0) return 0;\n"
		"local th = newthread(function() { try { suspend(0); } catch (e) { return rec(k - 1); } }); th.call();\n"
		"return 1 + th.wakeupthrow(\"go\"); }",
		NATIVE_STACK_OVERFLOW},
	// The native that calls back reports its own failure.
	{"a native that calls back", "function rec(k) { if (k == 0) return 0; return 1 + callWith(rec, k - 1); }",
		"call failed"},
};

// Each scenario runs with the list a made by LIST (this first), once short and once long: the library's own functions
// answer the short one.
struct tScenario
{
	const char* m_szScript;
	const char* m_szRecorded;
	// Errors that reach the error handler.
	size_t m_Logged;
};

const char* const SUSPEND_THROUGH_NATIVE = "cannot suspend through native calls/metamethods";

const tScenario g_Scenarios[] = {
	{"try { (function(...) { throw \"thrown\"; }).acall(a); } catch (e) { record(e); }", "thrown", 1},
	{"try { (function(...) { throw \"thrown\"; }).pacall(a); } catch (e) { record(e); }", "thrown", 0},
	{"record((function(...) { try { suspend(1); return \"went on\"; } catch (e) { return e; } }).acall(a));",
		SUSPEND_THROUGH_NATIVE, 0},
	{"try { (function(...) { suspend(1); }).acall(a); } catch (e) { record(e); }", SUSPEND_THROUGH_NATIVE, 1},
	{"try { (function(...) { suspend(1); }).pacall(a); } catch (e) { record(e); }", SUSPEND_THROUGH_NATIVE, 0},
	{"local t = {record = record, getroottable = getroottable, setroottable = setroottable};\n"
	 "local old = getroottable(); (function(...) { setroottable(t); }).acall(a);\n"
	 "local now = getroottable() == t; setroottable(old); record(now);",
		"true", 0},
	{"a[a.len() - 1] = \"last\"; record((function(...) { return vargv[vargv.len() - 1]; }).acall(a));", "last", 0},
	{"try { record(::type.acall(a)); } catch (e) { record(e); }", "wrong number of parameters", 0},
	{"local f = (function(...) { return function() { return getroottable(); }; }).acall(a);\n"
	 "record(f() == getroottable());",
		"true", 0},
	{"local th = newthread(function() { try { throw \"stale\"; } catch (e) {} suspend(0); }); th.call();\n"
	 "a[0] = th; try { th.call.acall(a); } catch (e) { record(e); }",
		"stale", 0},
	{"local th = null;\n"
	 "local g = function(...) { try { suspend(1); return \"went on\"; } catch (e) { return e; } };\n"
	 "th = newthread(function() { a[0] = th; a[a.len() - 1] = g; return th.call.acall(a); });\n"
	 "record(th.call());",
		SUSPEND_THROUGH_NATIVE, 0},
	// An idle thread still suspends: its call runs on the thread itself, whatever the list's length.
	{"local th = newthread(function(...) { local r = suspend(vargv.len() > 0); return \"resumed \" + r; });\n"
	 "a[0] = th; local first = th.call.acall(a); record(first + \" \" + th.getstatus() + \" \" + th.wakeup(\"w\"));",
		"true suspended resumed w", 0},
};
}

TEST_F(SqCodeOwnershipTest, LongParameterListsRunAtAnyDepthWithoutMovingWhatRunningFunctionsCaptured)
{
	std::string Arguments;
	for (int i = 0; i < 200; i++)
		Arguments += (i ? ", " : "") + std::to_string(i);
	for (const tWay& Way : g_Ways)
	{
		for (int iCount : {1010, 1011, 5000})
		{
			for (int iDepth : {0, 40, 150})
			{
				std::string Script = g_szDeepCall;
				ReplaceAll(Script, "WAY", Way.m_szWay);
				ReplaceAll(Script, "COUNT", std::to_string(iCount));
				ReplaceAll(Script, "DEPTH", std::to_string(iDepth));
				ReplaceAll(Script, "ARGUMENTS", Arguments);
				const std::string Label =
					std::string(Way.m_szLabel) + ", " + std::to_string(iCount) + " at depth " + std::to_string(iDepth);
				m_Recorded.Clear();
				ASSERT_TRUE(Run(Script)) << Label;
				ASSERT_EQ(Recorded().GetArrayCount(), 3u) << Label;
				EXPECT_EQ(Describe(RecordedAt(0)), Way.m_szResult ? Way.m_szResult : std::to_string(iCount - 1))
					<< Label;
				EXPECT_EQ(TextOf(RecordedAt(1)), "after") << Label;
				EXPECT_EQ(TextOf(RecordedAt(2)), "after") << Label;
			}
		}
	}
}

TEST_F(SqCodeOwnershipTest, LongParameterListsAnswerAsShortOnes)
{
	for (const tScenario& Scenario : g_Scenarios)
	{
		for (int iCount : {3, 1010})
		{
			const std::string Label = std::string(Scenario.m_szScript) + "\nwith " + std::to_string(iCount);
			m_Recorded.Clear();
			ClearLog();
			ASSERT_TRUE(Run("local a = array(" + std::to_string(iCount) + ", 7); a[0] = this;\n" + Scenario.m_szScript))
				<< Label;
			ASSERT_EQ(Recorded().GetArrayCount(), 1u) << Label;
			EXPECT_EQ(Describe(RecordedAt(0)), Scenario.m_szRecorded) << Label;
			size_t Logged = 0;
			for (const std::string& Line : LogLines())
				Logged += Line.rfind("[ERROR]   sqvm: ", 0) == 0 ? 1 : 0;
			EXPECT_EQ(Logged, Scenario.m_Logged) << Label;
		}
	}
}

TEST_F(SqCodeOwnershipTest, RootTablesStayWhileAClosureHasThemAndGoOnceNoneHas)
{
	// Each table holds a Thing, so that the tables still alive can be counted. Every hundredth one is the root of a
	// closure that is kept; the others are made root tables for a moment.
	const int iLiveBefore = CThing::s_iLive;
	ASSERT_TRUE(Run(R"script(
local set = setroottable;
local closures = [];
for (local i = 0; i < 1000; i++) {
	local t = {thing = Thing(i)};
	if (i % 100 == 0)
		closures.append((function() { return thing.getValue(); }).setroot(t));
	else if (i % 2)
		(function() {}).setroot(t);
	else
		set(set(t));
}
collectgarbage();
local sum = 0;
foreach (f in closures)
	sum += f();
record(sum);
)script"));
	ASSERT_EQ(Recorded().GetArrayCount(), 1u);
	EXPECT_EQ(IntegerOf(RecordedAt(0)), 4500);
	EXPECT_GE(CThing::s_iLive - iLiveBefore, 10);
	EXPECT_LE(CThing::s_iLive - iLiveBefore, 10 + 64);
}

TEST_F(SqCodeOwnershipTest, CallsNestedThroughNativesOnAnyThreadEndAtTheLibrarysBound)
{
	for (const tNesting& Nesting : g_Nestings)
	{
		for (int iDepth : {49, 50, 100000})
		{
			const std::string Label = std::string(Nesting.m_szLabel) + " at depth " + std::to_string(iDepth);
			m_Recorded.Clear();
			ASSERT_TRUE(Run(std::string(Nesting.m_szRecursion) + "\nlocal r; try { r = rec(" + std::to_string(iDepth) +
				"); } catch (e) { r = e; } record(r);"))
				<< Label;
			ASSERT_EQ(Recorded().GetArrayCount(), 1u) << Label;
			EXPECT_EQ(Describe(RecordedAt(0)), iDepth < 50 ? std::to_string(iDepth) : Nesting.m_szOverflow) << Label;
		}
	}
}

TEST_F(SqCodeOwnershipTest, ARunningThreadThatCallsItselfAnswersAsTheLibrary)
{
	for (int iExtra : {0, 8, 30})
	{
		std::string Extra;
		for (int i = 1; i <= iExtra; i++)
			Extra += std::to_string(i) + ", ";
		for (int iDepth : {1, 2, 3})
		{
			const std::string Label = std::to_string(iExtra + 3) + " parameters at depth " + std::to_string(iDepth);
			m_Recorded.Clear();
			ASSERT_TRUE(Run("local th = null;\n"
							"local body = function(k, f, ...) { if (k == 0) return 0; return 1 + th.call(k - 1, f, " +
				Extra + "f); };\nth = newthread(body);\nlocal r; try { r = th.call(" + std::to_string(iDepth) +
				", body); } catch (e) { r = e; } record(r);"))
				<< Label;
			ASSERT_EQ(Recorded().GetArrayCount(), 1u) << Label;
			EXPECT_EQ(Describe(RecordedAt(0)), std::to_string(iDepth)) << Label;
		}
	}
}

TEST_F(SqCodeOwnershipTest, StackInformationInsideAnArrayCallReachesTheCaller)
{
	for (int iCount : {2, 9, 12})
	{
		m_Recorded.Clear();
		ASSERT_TRUE(Run("function info(...) { local s = \"\"; for (local i = 1; getstackinfos(i); i++)\n"
						"s += getstackinfos(i).func + \" \"; return s; }\n"
						"function caller() { local a = array(" +
			std::to_string(iCount) + ", 1); a[0] = this; return info.acall(a); }\nrecord(caller());"))
			<< iCount;
		EXPECT_EQ(TextOf(RecordedAt(0)), "info acall caller main ") << iCount;
	}
}

TEST_F(SqCodeOwnershipTest, WakeUpAndHooksAnswerAsTheLibrarys)
{
	const struct
	{
		const char* m_szScript;
		const char* m_szRecorded;
	} Cases[] = {
		{"show(newthread(@(x) x).wakeup(1));", "cannot wakeup a idle thread"},
		{"show(newthread(@(x) x).wakeupthrow(\"e\"));", "cannot wakeup a idle thread"},
		{"local th = null; th = newthread(function() { try { th.wakeup(1); } catch (e) { return e; } });\n"
		 "show(th.call());",
			"cannot wakeup a running thread"},
		{"local th = newthread(function() { return \"got \" + suspend(\"s\"); }); th.call();\n"
		 "show(th.wakeup(\"w\", 2, 3) + \" \" + th.getstatus());",
			"got w idle"},
		{"local th = newthread(function() { try { suspend(0); } catch (e) { return \"caught \" + e; } });\n"
		 "th.call(); show(th.wakeupthrow(\"boom\"));",
			"caught boom"},
		{"local th = newthread(function() { suspend(0); return 1; }); th.call();\n"
		 "show(th.wakeupthrow(\"boom\", false) + \" \" + th.getstatus());",
			"(null : 0x(nil)) idle"},
		{"local th = newthread(function() { suspend(0); return 1; }); th.call(); show(th.wakeupthrow(\"boom\"));",
			"boom"},
		{"show(newthread(@(x) x).wakeup.call(1));", "parameter 0 has an invalid type 'integer' ; expected: 'thread'"},
		{"show(seterrorhandler());", "wrong number of parameters"},
		{"show(setdebughook(1, 2));", "wrong number of parameters"},
		// Errors of a long list's call reach the handler the script set, as those of a short one do.
		{"local seen = []; local f = function(...) { throw \"thrown\"; }; local a = array(30, 1); a[0] = this;\n"
		 "try { f.acall(a); } catch (e) {}\n"
		 "seterrorhandler(function(e) { seen.append(e); });\n"
		 "foreach (n in [3, 30]) { a.resize(n); try { f.acall(a); } catch (e) { seen.append(\"caught \" + e); } }\n"
		 "show(seen.reduce(@(p, c) p + \",\" + c));",
			"thrown,caught thrown,thrown,caught thrown"},
		{"local calls = {}; local a = array(30, 1); a[0] = this; function callee(...) { return vargv.len(); }\n"
		 "callee.acall(a); setdebughook(function(type, source, line, name) { if (type == 'c') calls[name] <- 1; });\n"
		 "callee.acall(a); setdebughook(null); show(\"callee\" in calls);",
			"true"},
	};
	for (const auto& Case : Cases)
	{
		m_Recorded.Clear();
		EXPECT_TRUE(Run(std::string("function show(value) { record(\"\" + value); }\n"
									"function run(script) { try { script(); } catch (e) { show(e); } }\n") +
			"run(function() { " + Case.m_szScript + " });"))
			<< Case.m_szScript;
		ASSERT_EQ(Recorded().GetArrayCount(), 1u) << Case.m_szScript;
		EXPECT_EQ(TextOf(RecordedAt(0)), Case.m_szRecorded) << Case.m_szScript;
	}
}

namespace
{
struct tSmallStackRun
{
	SqCodeOwnershipTest* m_pTest;
	std::string m_Script;
	bool m_bRan;
};
}

// Calls that nest through natives on many threads, each thread nesting about as deep as the library lets it (an
// array's sort whose comparator sorts), need more C stack than a small thread has: they end with the library's text
// before it runs out.
TEST_F(SqCodeOwnershipTest, NestedRunsEndBeforeTheCStackRunsOut)
{
	const char* const szScript = R"script(
local first = null;
function rec(k) { return nest(47, k); }
function nest(n, k) {
	if (n == 0) {
		if (k == 0) return 0;
		try { return 1 + newthread(rec).call(k - 1); } catch (e) { if (first == null) first = e; throw e; }
	}
	local r = 0, once = true;
	[2, 1].sort(function(a, b) { if (once) { once = false; r = nest(n - 1, k); } return a <=> b; });
	return r;
}
try { rec(49); } catch (e) {}
record(first);
)script";
	tSmallStackRun Small = {this, szScript, false};
	pthread_attr_t Attributes;
	ASSERT_EQ(pthread_attr_init(&Attributes), 0);
	ASSERT_EQ(pthread_attr_setstacksize(&Attributes, 2200 * 1024), 0);
	pthread_t Thread;
	ASSERT_EQ(pthread_create(
				  &Thread, &Attributes,
				  [](void* p) -> void* {
					  tSmallStackRun* pRun = static_cast<tSmallStackRun*>(p);
					  pRun->m_bRan = pRun->m_pTest->RunScript(pRun->m_Script);
					  return nullptr;
				  },
				  &Small),
		0);
	pthread_join(Thread, nullptr);
	pthread_attr_destroy(&Attributes);
	EXPECT_TRUE(Small.m_bRan);
	ASSERT_EQ(Recorded().GetArrayCount(), 1u);
	EXPECT_EQ(TextOf(RecordedAt(0)), NATIVE_STACK_OVERFLOW);
}
