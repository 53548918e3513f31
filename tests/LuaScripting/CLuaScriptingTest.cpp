/*
 * Tests of the Lua scripting layer through the LuaTest fixture: each case starts resources or runs
 * chunks in Main(), then checks what the latest test.record call held via Recorded(), the last
 * script error via LastScriptError(), or logged lines. The cases cover which libraries an
 * environment keeps, how globals stay per resource, the text of script errors, conversion limits
 * and memory failures around native calls, and script functions the engine keeps (test.keep,
 * KeptFunction) and calls later. Further cases cover finalisers, load, the ban on opening files by
 * name, and resources using events, commands, timers, files and exports.
 */
#include "LuaTestFixture.h"

#include "Engine/KError.h"
#include "Scripting/CommandHandlers.h"
#include "Support/AllocationCounter.h"

// Environments

TEST_F(LuaTest, EnvironmentHoldsTheFixedSelectionOfLibrariesAndTheInterface)
{
	CResource* pMain = Main();
	ASSERT_NE(pMain, nullptr);
	// Each fact is wrapped in assert() and run in the main resource; a failing fact is reported
	// with the script's error. Among them, TEST_UNSIGNED must read 4294967295 rather than wrapping
	// to -1, and test.alias must be the very table test.inner is.
	const char* const rgpszFacts[] = {
		"os.execute == nil and os.getenv == nil and os.remove == nil and os.rename == nil and os.tmpname == nil",
		"io.open == nil and io.lines == nil and io.popen == nil and io.tmpfile == nil",
		"require == nil and package == nil and dofile == nil and loadfile == nil",
		"type(os.exit) == 'function' and type(debug.getinfo) == 'function' and type(debug.sethook) == 'function'",
		"type(string.format) == 'function' and type(utf8.char) == 'function' and type(coroutine.wrap) == 'function'",
		"math.pi > 3 and type(table.concat) == 'function' and io.type(io.stdout) == 'file'",
		"_G == _ENV and type(load) == 'function' and type(print) == 'function'",
		// Library tables are copies; strings still find the global string table.
		"getmetatable('').__index ~= string and ('x'):upper() == 'X'",
		"TEST_SIGNED == -1 and TEST_UNSIGNED == 4294967295 and KEYSTATE_DOWN == 1",
		"type(addEventHandler) == 'function' and type(Vec3) == 'table' and type(reflection.clone) == 'function'",
		"test.alias == test.inner and type(test.inner) == 'table'",
	};
	for (const char* szFact : rgpszFacts)
		EXPECT_TRUE(Run(pMain, std::string("assert(") + szFact + ")")) << szFact << ": " << LastScriptError();
}

TEST_F(LuaTest, GlobalsAndLibraryChangesStayInTheirResource)
{
	// Resource a sets a global and deletes string.upper; resource b, started after it, must see
	// neither change.
	CResource* pA = StartResource("a", "shared = 5; string.upper = nil");
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pA, nullptr);
	ASSERT_NE(pB, nullptr);

	// shared reads 5 while rawget(_G, 'shared') is nil, so a global assignment does not land as a
	// raw field of _G.
	ASSERT_TRUE(Run(pA, "test.record(shared, rawget(_G, 'shared'), string.upper)"));
	EXPECT_EQ(Integer(Recorded().GetAt(0)), 5);
	EXPECT_TRUE(IsNil(Recorded().GetAt(1)));
	EXPECT_TRUE(IsNil(Recorded().GetAt(2)));

	ASSERT_TRUE(Run(pB, "test.record(shared, type(string.upper))"));
	EXPECT_TRUE(IsNil(Recorded().GetAt(0)));
	EXPECT_EQ(Text(Recorded().GetAt(1)), "function");
}

TEST_F(LuaTest, StringsMetatableReachesNoResourcesStringLibrary)
{
	// Strings' metatable is shared, as in Lua: what a resource puts in its __index changes method calls on strings for
	// everyone, but never the string library a resource starts with later.
	CResource* pA = StartResource("a",
		"local methods = getmetatable('').__index "
		"methods.rep = function() return 'taken' end methods.format = nil");
	// b starts only after a has changed the shared string metatable, which is the case the
	// existing comment describes.
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pA, nullptr);
	ASSERT_NE(pB, nullptr);
	// string.rep comes from b's own library and gives "xx"; the method call goes through the
	// shared metatable and gives "taken"; and format, deleted only from the metatable, is still in
	// b's library.
	ASSERT_TRUE(Run(pB, "test.record(string.rep('x', 2), ('x'):rep(2), type(string.format))")) << LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 3u);
	EXPECT_EQ(Text(Recorded().GetAt(0)), "xx");
	EXPECT_EQ(Text(Recorded().GetAt(1)), "taken");
	EXPECT_EQ(Text(Recorded().GetAt(2)), "function");
}

TEST_F(LuaTest, PrintLogsOneInfoLineJoinedByTabs)
{
	CResource* pMain = Main();
	// The three lines checked are the last three info lines: arguments joined by tabs, an empty
	// line for no arguments, and the text cut at the embedded NUL, so 'a\0b' logs "a".
	ASSERT_TRUE(Run(pMain, "print(1, nil, true) print() print('a\\0b')"));
	std::vector<std::string> Lines = Infos();
	ASSERT_GE(Lines.size(), 3u);
	EXPECT_EQ(Lines[Lines.size() - 3], "1\tnil\ttrue");
	EXPECT_EQ(Lines[Lines.size() - 2], "");
	EXPECT_EQ(Lines[Lines.size() - 1], "a");

	// A __tostring that returns a table fails the whole print call with a script error instead of
	// logging.
	EXPECT_FALSE(Run(pMain, "print(setmetatable({}, {__tostring = function() return {} end}))"));
	EXPECT_NE(LastScriptError().find("'__tostring' must return a string"), std::string::npos);
}

// Script errors

TEST_F(LuaTest, ScriptErrorsAreLoggedAndLeaveTheEnvironmentUsable)
{
	CResource* pMain = Main();
	struct tCase
	{
		const char* szCode;
		const char* szError;
	};
	// Chunks run without a name show as [string "chunk"]. error() with level 0 drops the position,
	// numbers become their text, a table gets a fixed description, and a native's failure gets the
	// same position prefix as error().
	const tCase rgCases[] = {
		{"x = = 1", "[string \"chunk\"]:1: unexpected symbol near '='"},
		{"error('boom')", "[string \"chunk\"]:1: boom"},
		{"error('plain', 0)", "plain"},
		{"error(12)", "12"},
		{"error(1.5)", "1.5"},
		{"error({})", "(error object is a table value)"},
		{"test.fail('native said no')", "[string \"chunk\"]:1: native said no"},
		{"local v = Vec3(); v.nothere = 1", "[string \"chunk\"]:1: property 'nothere' not found"},
	};
	for (const tCase& Case : rgCases)
	{
		EXPECT_FALSE(Run(pMain, Case.szCode)) << Case.szCode;
		EXPECT_EQ(LastScriptError(), Case.szError) << Case.szCode;
		// After each failure the same environment must still run code.
		EXPECT_TRUE(Run(pMain, "test.record(1)")) << Case.szCode;
	}
}

TEST_F(LuaTest, PositionsAndTracebacksShowTheScriptNameAsAStringChunk)
{
	// Lua keeps 60 bytes of a chunk's id: a name of up to 44 bytes shows whole as [string "name"], and debug.getinfo
	// gives it as the source; of a longer one the end stays, the beginning elided, in the same form.
	const std::string Path = "/resources/" + std::string(70, 'r') + "/main.lua";
	struct tCase
	{
		std::string m_Name;
		std::string m_Shown;
	};
	// The cases are a short name, a 44-byte name shown whole, a 45-byte name shown elided, and the
	// full 90-byte path, which keeps the same last 45 bytes. The elided form is 9 bytes of [string
	// ", 3 of ..., 45 of name and 2 of "], 59 in all plus the terminator.
	const tCase rgCases[] = {
		{"/resources/a/s.lua", "[string \"/resources/a/s.lua\"]"},
		{Path.substr(Path.size() - 44), "[string \"" + Path.substr(Path.size() - 44) + "\"]"},
		{Path.substr(Path.size() - 45), "[string \"..." + Path.substr(Path.size() - 45) + "\"]"},
		{Path, "[string \"..." + Path.substr(Path.size() - 45) + "\"]"},
	};
	for (const tCase& Case : rgCases)
	{
		EXPECT_FALSE(Run(Main(),
			"local info = debug.getinfo(1, 'S') test.record(info.source, info.short_src, debug.traceback('tb')) "
			"error('boom')",
			Case.m_Name.c_str()));
		EXPECT_EQ(LastScriptError(), Case.m_Shown + ":1: boom") << Case.m_Name;
		ASSERT_EQ(Recorded().GetArrayCount(), 3u) << Case.m_Name;
		// Under 45 bytes the source reported by debug.getinfo is the name itself; longer names
		// come back as "=" followed by the already shortened form.
		const bool bWhole = Case.m_Name.size() < 45;
		EXPECT_EQ(Text(Recorded().GetAt(0)), bWhole ? Case.m_Name : "=" + Case.m_Shown) << Case.m_Name;
		EXPECT_EQ(Text(Recorded().GetAt(1)), Case.m_Shown) << Case.m_Name;
		EXPECT_NE(Text(Recorded().GetAt(2)).find("\n\t" + Case.m_Shown + ":1: in main chunk"), std::string::npos)
			<< Text(Recorded().GetAt(2));
	}
}

TEST_F(LuaTest, NativeFailuresCanBeCaught)
{
	// pcall returns false plus the message with its position, so a native's failure unwinds like a
	// Lua error.
	ASSERT_TRUE(Run(Main(), "test.record(pcall(function() test.fail('caught') end))"));
	ASSERT_EQ(Recorded().GetArrayCount(), 2u);
	EXPECT_FALSE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_EQ(Text(Recorded().GetAt(1)), "[string \"chunk\"]:1: caught");
}

// Memory the engine cannot get while a script calls it (converting values either way, or in the native) fails
// that call as a script error; an exception cannot pass through the language's own code.
TEST_F(LuaTest, EngineRunningOutOfMemoryIsAScriptError)
{
	// starve and the constructor of TestHungryVector both run RunOutOfMemory; both are registered
	// before DefineClasses runs.
	ReflectedNamespace* pGlobal = Scripting()->GetGlobal();
	pGlobal->RegisterFunction("starve", "", TestNatives::RunOutOfMemory);
	ReflectedClass* pHungryVector = pGlobal->NewClass("TestHungryVector");
	pHungryVector->RegisterConstructor("", TestNatives::RunOutOfMemory);
	ASSERT_TRUE(Lua()->DefineClasses());
	// The object goes to scripts inside a CArgumentObject, and the test then releases its own
	// reference.
	CHungryThing* pHungry = new CHungryThing(ThingClass(), 1);
	Give(new CArgumentObject(pHungry));
	pHungry->Release();
	ASSERT_TRUE(Run(Main(), "hungry = test.give() test.keep(function() return hungry end)"));
	// Held in Strong because the next test.keep replaces what KeptFunction() returns.
	Strong<CFunction> pReturnsHungry(KeptFunction());
	ASSERT_TRUE(Run(Main(), "test.keep(function(v) end)"));
	Strong<CFunction> pTakesValue(KeptFunction());

	ReflectedClass* pVec3Class = pGlobal->m_pVec3Class;
	// With the hungry class standing in as the Vec3 class, converting the vector that test.give
	// hands out fails. The four chunks fail in the native itself, when converting hungry into the
	// engine, when converting it nested in a table, and when converting the vector into Lua.
	pGlobal->m_pVec3Class = pHungryVector;
	Give(new CArgumentVector3D(CVector3D(1, 2, 3)));
	const char* const rgpszCodes[] = {"starve()", "test.record(hungry)", "test.record(1, {hungry})", "test.give()"};
	for (const char* szCode : rgpszCodes)
	{
		EXPECT_FALSE(Run(Main(), szCode)) << szCode;
		EXPECT_EQ(LastScriptError(), "[string \"chunk\"]:1: not enough memory") << szCode;
		// After every failure pcall(starve) still runs and returns false, so the memory error is
		// catchable and the environment stays usable.
		EXPECT_TRUE(Run(Main(), "test.record(pcall(starve))")) << szCode;
		EXPECT_FALSE(Recorded().GetAt(0)->ToBoolean()) << szCode;
	}

	// Calls from the engine: the result, and the arguments.
	m_Log.Skip();
	CReturnValue Result;
	// Converting the result of an engine call fails too; the message has no position because no
	// script line raised it.
	EXPECT_FALSE(pReturnsHungry->Call(CArgumentArray(), &Result));
	EXPECT_EQ(LastScriptError(), "not enough memory");
	m_Log.Skip();
	CArgumentArray Arguments;
	Arguments.AddVector3D(CVector3D(1, 2, 3));
	// Converting a Vector3D argument fails while the hungry class is in place; once the real class
	// is restored, the same call succeeds.
	EXPECT_FALSE(pTakesValue->Call(Arguments, nullptr));
	EXPECT_EQ(LastScriptError(), "not enough memory");
	pGlobal->m_pVec3Class = pVec3Class;
	EXPECT_TRUE(pTakesValue->Call(Arguments, nullptr));
}

// The same script run with few and with many calls: what running it takes is the same both times, so a difference
// is what the calls took.
TEST_F(LuaTest, NativeCallsWithNumbersAllocateNothing)
{
	if (!AllocationCounter::IsAvailable())
		GTEST_SKIP() << "allocations are not counted under the address sanitizer";
	ASSERT_TRUE(Run(Main(), "function calls(n) local f, c = toColour for i = 1, n do c = f(i, 2, 3) end return c end"));
	auto Count = [this](int iCalls) {
		// A warm-up run comes before counting, so allocations only a first run makes fall outside
		// the count.
		Run(Main(), "calls(" + std::to_string(iCalls) + ")");
		AllocationCounter::Start();
		bool bRan = Run(Main(), "test.record(calls(" + std::to_string(iCalls) + "))");
		uint64_t Allocations = AllocationCounter::Stop();
		EXPECT_TRUE(bRan) << LastScriptError();
		return Allocations;
	};
	const uint64_t Few = Count(10);
	const uint64_t Many = Count(1010);
	// Equal counts mean the extra 1000 calls allocated nothing.
	EXPECT_EQ(Few, Many);
	// The last call is toColour(1010, 2, 3); the expected 0xFFF20203 holds 0xF2, which is 1010 mod
	// 256, next to 02 and 03.
	EXPECT_EQ(Integer(Recorded().GetAt(0)), static_cast<int32_t>(0xFFF20203u));
}

TEST_F(LuaTest, NativeWithoutResultGivesNoValue)
{
	// A native without a result gives zero values, not a nil: select('#') counts 0.
	ASSERT_TRUE(Run(Main(), "local v = test.nothing() test.record(v == nil, select('#', test.nothing()))"));
	EXPECT_TRUE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_EQ(Integer(Recorded().GetAt(1)), 0);
}

TEST_F(LuaTest, ArgumentCountKeepsEveryNil)
{
	struct tCase
	{
		const char* szCall;
		int64_t iCount;
	};
	// Trailing nils are counted too: test.count(1, nil) sees 2 arguments, and test.count(nil) sees
	// 1.
	const tCase rgCases[] = {
		{"test.count()", 0},
		{"test.count(nil)", 1},
		{"test.count(1, nil)", 2},
		{"test.count(nil, nil, 3)", 3},
	};
	for (const tCase& Case : rgCases)
	{
		ASSERT_TRUE(Run(Main(), std::string("test.record(") + Case.szCall + ")"));
		EXPECT_EQ(Integer(Recorded().GetAt(0)), Case.iCount) << Case.szCall;
	}
	// A nil between values keeps its slot in what the engine receives.
	ASSERT_TRUE(Run(Main(), "test.record(1, nil, 3)"));
	ASSERT_EQ(Recorded().GetArrayCount(), 3u);
	EXPECT_TRUE(IsNil(Recorded().GetAt(1)));
	EXPECT_EQ(Integer(Recorded().GetAt(2)), 3);
}

// Function values

TEST_F(LuaTest, FunctionsRunInTheEnvironmentTheyCameFrom)
{
	CResource* pA = StartResource("a", "test.keep(function() return test.caller() end)");
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pA, nullptr);
	ASSERT_NE(pB, nullptr);
	ASSERT_NE(KeptFunction(), nullptr);

	// A clone of the kept function is given to b; called from b, it still reports "a", while b's
	// own test.caller() reports "b".
	Give(m_pKept->Clone());
	ASSERT_TRUE(Run(pB, "test.record(test.caller(), test.give()())"));
	EXPECT_EQ(Text(Recorded().GetAt(0)), "b");
	EXPECT_EQ(Text(Recorded().GetAt(1)), "a");

	CReturnValue Result;
	// Called straight from the engine, it also runs as resource a.
	EXPECT_TRUE(KeptFunction()->Call(CArgumentArray(), &Result));
	EXPECT_EQ(Text(Result.GetReturnArgument()), "a");
}

TEST_F(LuaTest, EngineCallsPassArgumentsAndTakeOneResult)
{
	// The function returns two values; the engine keeps only the first.
	ASSERT_TRUE(Run(Main(), "test.keep(function(...) return select('#', ...) .. ':' .. tostring((select(2, ...))), 'ignored' end)"));
	CArgumentArray Arguments;
	Arguments.AddNumber(static_cast<int32_t>(1));
	// The null argument arrives in Lua as nil, so the result reads "3:nil".
	Arguments.AddNull();
	Arguments.AddString("three");
	CReturnValue Result;
	ASSERT_TRUE(KeptFunction()->Call(Arguments, &Result));
	EXPECT_EQ(Result.GetArrayCount(), 1u);
	EXPECT_EQ(Text(Result.GetReturnArgument()), "3:nil");

	EXPECT_TRUE(KeptFunction()->Call(Arguments, nullptr));
}

TEST_F(LuaTest, EngineCallOfAFailingFunctionLogsAndReturnsFalse)
{
	ASSERT_TRUE(Run(Main(), "test.keep(function() error('oops') end)"));
	CReturnValue Result;
	// The failure returns false, logs the error with its position and leaves Result empty.
	EXPECT_FALSE(KeptFunction()->Call(CArgumentArray(), &Result));
	EXPECT_EQ(LastScriptError(), "[string \"chunk\"]:1: oops");
	EXPECT_EQ(Result.GetArrayCount(), 0u);
}

TEST_F(LuaTest, EngineCallWhoseResultCannotBeConvertedFails)
{
	struct tCase
	{
		const char* szResult;
		const char* szError;
	};
	// The limits are a self-containing table, depth over 64 (the loop wraps 64 times, giving 65
	// tables), a boolean key, and more than 4194304 array elements in one conversion. The fourth
	// case is 2 × 2100000 = 4200000; the last is a sparse table whose highest key, 8388608, sets
	// the array length.
	const tCase rgCases[] = {
		{"local t = {} t.t = t return t", "Cannot convert a value that contains itself"},
		{"local t = {} for i = 1, 64 do t = {t} end return t", "Cannot convert a value nested deeper than 64 levels"},
		{"return {[true] = 1}", "Cannot convert a boolean key"},
		{"local t = {} for i = 1, 2100000 do t[i] = 0 end return {t, t}",
			"Cannot convert more than 4194304 array elements at once"},
		{"return {[1] = 0, [2] = 0, [4] = 0, [8] = 0, [16] = 0, [32] = 0, [64] = 0, [128] = 0, [256] = 0, "
		 "[512] = 0, [1024] = 0, [2048] = 0, [4096] = 0, [8192] = 0, [16384] = 0, [32768] = 0, [65536] = 0, "
		 "[131072] = 0, [262144] = 0, [524288] = 0, [1048576] = 0, [2097152] = 0, [4194304] = 0, [8388608] = 0}",
			"Cannot convert an array of 8388608 elements"},
	};
	for (const tCase& Case : rgCases)
	{
		ASSERT_TRUE(Run(Main(), std::string("test.keep(function() ") + Case.szResult + " end)")) << Case.szResult;
		CReturnValue Result;
		EXPECT_FALSE(KeptFunction()->Call(CArgumentArray(), &Result)) << Case.szResult;
		EXPECT_EQ(LastScriptError(), Case.szError) << Case.szResult;
		EXPECT_EQ(Result.GetArrayCount(), 0u) << Case.szResult;
		// Without a result slot nothing is converted, so the call succeeds.
		EXPECT_TRUE(KeptFunction()->Call(CArgumentArray(), nullptr)) << Case.szResult;
	}
}

TEST_F(LuaTest, FunctionReturnedToTheEngineBelongsToItsMaker)
{
	CResource* pA = StartResource("a", "test.keep(function() return function() return test.caller() end end)");
	ASSERT_NE(pA, nullptr);
	CReturnValue Result;
	// A function returned to the engine keeps its maker: the inner closure still answers "a".
	ASSERT_TRUE(KeptFunction()->Call(CArgumentArray(), &Result));
	ASSERT_NE(Result.GetReturnArgument(), nullptr);
	ASSERT_TRUE(Result.GetReturnArgument()->IsFunction());
	CReturnValue Inner;
	EXPECT_TRUE(Result.GetReturnArgument()->ToFunction()->Call(CArgumentArray(), &Inner));
	EXPECT_EQ(Text(Inner.GetReturnArgument()), "a");
}

TEST_F(LuaTest, NativesCalledInsideCoroutinesConvertFromTheCoroutine)
{
	// The kept closure captures x = 5 inside a coroutine that later finishes; the engine's call
	// still reaches the capture and gets 6.
	ASSERT_TRUE(Run(Main(),
		"local co = coroutine.wrap(function(x) test.keep(function() return x + 1 end) test.record(x, coroutine.yield()) end) "
		"co(5) co('resumed')"));
	EXPECT_EQ(Integer(Recorded().GetAt(0)), 5);
	EXPECT_EQ(Text(Recorded().GetAt(1)), "resumed");
	CReturnValue Result;
	ASSERT_TRUE(KeptFunction()->Call(CArgumentArray(), &Result));
	EXPECT_EQ(Integer(Result.GetReturnArgument()), 6);
}

TEST_F(LuaTest, FunctionOfAStoppedResourceFailsCleanly)
{
	CResource* pA = StartResource("a", "test.keep(function() return 1 end)");
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pA, nullptr);
	// The test holds its own reference to the function and gives b a clone, so both survive a's
	// stop.
	Strong<CArgument> pFunction = m_pKept;
	Give(pFunction->Clone());

	ASSERT_TRUE(pA->Stop(false));
	CReturnValue Result;
	EXPECT_FALSE(pFunction->ToFunction()->Call(CArgumentArray(), &Result));
	EXPECT_EQ(LastScriptError(), "Cannot call a function of a stopped resource");

	// Restarting makes a new environment; the old function stays dead.
	ASSERT_TRUE(pA->Start());
	EXPECT_FALSE(pFunction->ToFunction()->Call(CArgumentArray(), &Result));

	// Called from another script, the failure gives no value.
	ASSERT_TRUE(Run(pB, "test.record(select('#', test.give()()))"));
	EXPECT_EQ(Integer(Recorded().GetAt(0)), 0);
}

TEST_F(LuaTest, ValuesThatOutliveTheLanguageStayHarmless)
{
	ASSERT_TRUE(Run(Main(), "test.keep({f = function() end, co = coroutine.create(function() end), t = TestThing(3)})"));
	Strong<CArgument> pKept = m_pKept;
	// After this, only pKept holds the map, so it outlives the manager reset below.
	m_pKept.SetNull();
	ASSERT_TRUE(pKept->GetType() == ARGUMENT_MAP);
	CArgumentMap* pMap = static_cast<CArgumentMap*>(pKept.GetPointer());
	ASSERT_NE(pMap->Get("f"), nullptr);
	ASSERT_NE(pMap->Get("co"), nullptr);
	// A coroutine is kept as a Lua reference, not converted.
	EXPECT_EQ(pMap->Get("co")->GetType(), ARGUMENT_LUAREF);

	// Resetting the manager tears the language down while the map still holds its values; the
	// function then fails with the stopped-resource error, and cloning the coroutine reference
	// still works.
	m_pManager.reset();
	CReturnValue Result;
	EXPECT_FALSE(pMap->Get("f")->ToFunction()->Call(CArgumentArray(), &Result));
	EXPECT_EQ(LastScriptError(), "Cannot call a function of a stopped resource");
	Strong<CArgument> pClone = Strong<CArgument>::New(pMap->Get("co")->Clone());
	EXPECT_EQ(pClone->GetType(), ARGUMENT_LUAREF);
	pClone.SetNull();
	pKept.SetNull();
	// Once the clone and the map are dropped, no CThing is left alive, so the TestThing(3) the map
	// held was freed.
	EXPECT_EQ(CThing::s_iLive, 0);
}

// Garbage collection

TEST_F(LuaTest, ErrorsOfScriptFinalisersAreLogged)
{
	ASSERT_TRUE(Run(Main(), "setmetatable({}, {__gc = function() error('finaliser failed') end})"));
	// The finaliser's error is logged during a collection the engine starts, and the environment
	// still runs code afterwards.
	Lua()->CollectGarbage();
	EXPECT_NE(LastScriptError().find("finaliser failed"), std::string::npos);
	EXPECT_TRUE(Run(Main(), "test.record(1)"));
}

TEST_F(LuaTest, FinaliserErrorsDuringEngineCallsNeverEscape)
{
	// The collector runs at nearly every allocation, so failing finalisers fire inside the engine's own pushes and
	// conversions as well as inside scripts.
	ASSERT_TRUE(Run(Main(),
		"collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000) "
		"local failing = {__gc = function() error('finaliser failed') end} "
		"test.keep(function(t) for i = 1, 3 do setmetatable({}, failing) end "
		"test.record(t, {a = {1, 2, 3}, [7] = 'seven'}) return {x = t, y = 'why'} end)"));
	CArgumentArray Arguments;
	CArgumentMap* pMap = new CArgumentMap();
	// A 20-key map makes every call convert a sizeable table into Lua, giving the collector many
	// allocations to run in.
	for (int i = 0; i < 20; i++)
		pMap->Set(("key" + std::to_string(i)).c_str(), new CArgumentString("value", 5));
	Arguments.AddAndOwn(pMap);
	int iSucceeded = 0;
	for (int i = 0; i < 200; i++)
	{
		CReturnValue Result;
		if (KeptFunction()->Call(Arguments, &Result))
			iSucceeded++;
	}
	Lua()->CollectGarbage();
	// The test requires at least one of the 200 calls to succeed and the finaliser error to appear
	// in the log; it does not require every call to succeed.
	EXPECT_GT(iSucceeded, 0);
	EXPECT_TRUE(Logged("finaliser failed"));
}

// load

TEST_F(LuaTest, LoadTakesTextOnlyAndBindsTheCallingEnvironment)
{
	struct tCase
	{
		const char* szCode;
		const char* szExpected;
	};
	// Mode 'b' does not stop a text chunk, but a binary chunk is refused even when no mode is
	// given. Without an environment, loaded code sets globals the way the caller does (visible,
	// yet not raw in _G); with a table, it writes into that table. Reader functions must return
	// strings, and a given chunk name shows in syntax errors.
	const tCase rgCases[] = {
		{"test.record(load('return 1 + 1', 'n', 'b')())", "2"},
		{"test.record(select(2, load(string.dump(function() end))))", "attempt to load a binary chunk (mode is 't')"},
		{"load('loaded = 5')() test.record(loaded .. ':' .. tostring(rawget(_G, 'loaded')))", "5:nil"},
		{"local t = {} load('x = 1', 'n', 't', t)() test.record(t.x .. ':' .. tostring(x))", "1:nil"},
		{"local p, i = {'return ', '42'}, 0 test.record(load(function() i = i + 1 return p[i] end)())", "42"},
		{"test.record(select(2, load(function() return {} end)))",
			"[string \"chunk\"]:1: reader function must return a string"},
		{"test.record(select(2, load('x =', 'name')))", "[string \"name\"]:1: unexpected symbol near <eof>"},
	};
	for (const tCase& Case : rgCases)
	{
		ASSERT_TRUE(Run(Main(), Case.szCode)) << Case.szCode << ": " << LastScriptError();
		const CArgument* pValue = Recorded().GetAt(0);
		// Numbers are compared as integer text and everything else as text.
		std::string Got = pValue != nullptr && pValue->IsNumber() ? std::to_string(Integer(pValue)) : Text(pValue);
		EXPECT_EQ(Got, Case.szExpected) << Case.szCode;
	}
}

// Files

TEST_F(LuaTest, IoNeverOpensAFileByName)
{
	// A name, a number or a table given to io.input or io.output must raise the by-name error.
	const char* const rgpszCalls[] = {"io.input('meta.xml')", "io.output('x.txt')", "io.input(5)", "io.output({})"};
	for (const char* szCall : rgpszCalls)
	{
		ASSERT_TRUE(Run(Main(), std::string("test.record(pcall(function() return ") + szCall + " end))"));
		EXPECT_FALSE(Recorded().GetAt(0)->ToBoolean()) << szCall;
		EXPECT_NE(Text(Recorded().GetAt(1)).find("opening files by name is not allowed"), std::string::npos) << szCall;
	}
	// With no argument or a file handle, io.input and io.output still work.
	ASSERT_TRUE(Run(Main(), "test.record(io.type(io.input()), io.type(io.output(io.stdout)))"));
	EXPECT_EQ(Text(Recorded().GetAt(0)), "file");
	EXPECT_EQ(Text(Recorded().GetAt(1)), "file");
	EXPECT_FALSE(Logged("x.txt\r\n"));
}

TEST_F(LuaTest, TheDebugLibraryFindsNoFunctionThatOpensFilesByName)
{
	// The guards hold nothing a script could take out of them, and a call hook sees only what scripts already have.
	ASSERT_TRUE(Run(Main(),
		"local seen = {} "
		"debug.sethook(function() local info = debug.getinfo(2, 'f') seen[#seen + 1] = info and info.func end, 'c') "
		"io.input(io.stdin) io.output(io.stdout) debug.sethook() "
		"local unknown = 0 "
		"for _, f in ipairs(seen) do "
		"if f ~= io.input and f ~= io.output and f ~= debug.sethook then unknown = unknown + 1 end end "
		"test.record(debug.getupvalue(io.input, 1), debug.getupvalue(io.output, 1), #seen, unknown)"));
	ASSERT_EQ(Recorded().GetArrayCount(), 4u);
	EXPECT_TRUE(IsNil(Recorded().GetAt(0)));
	EXPECT_TRUE(IsNil(Recorded().GetAt(1)));
	EXPECT_GE(Integer(Recorded().GetAt(2)), 2);
	EXPECT_EQ(Integer(Recorded().GetAt(3)), 0);
}

// Resources driving the host's registries

TEST_F(LuaTest, ResourceScriptsHandleEventsCommandsAndTimers)
{
	// Resource a registers an event, a handler, a command handler and a timer with delay 10 and
	// the argument 'late'.
	CResource* pA = StartResource("a",
		"addEvent('OnTest', 1)\n"
		"addEventHandler('OnTest', function(event, value) test.record('event', value) end)\n"
		"addCommandHandler('hello', function(command, parameters) test.record(command, parameters) end)\n"
		"setTimeout(function(value) test.record('timer', value) end, 10, 'late')\n");
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pA, nullptr);
	ASSERT_NE(pB, nullptr);

	// An event triggered from b reaches a's handler, and the value 5 arrives as the handler's
	// second argument.
	ASSERT_TRUE(Run(pB, "triggerEvent('OnTest', nil, 5)"));
	ASSERT_EQ(Recorded().GetArrayCount(), 2u);
	EXPECT_EQ(Text(Recorded().GetAt(0)), "event");
	EXPECT_EQ(Integer(Recorded().GetAt(1)), 5);

	// The console line is split at the first space: command "hello", parameters "big world".
	m_pManager->GetCommandHandlers()->ConsoleCommandOnly("hello big world", nullptr, true);
	EXPECT_EQ(Text(Recorded().GetAt(0)), "hello");
	EXPECT_EQ(Text(Recorded().GetAt(1)), "big world");

	// One Process call with 1.0 is enough for the timer set with 10 to fire and pass 'late'.
	m_pManager->Process(1.0);
	EXPECT_EQ(Text(Recorded().GetAt(0)), "timer");
	EXPECT_EQ(Text(Recorded().GetAt(1)), "late");
}

TEST_F(LuaTest, ResourceScriptsReadTheirFilesAndCallExports)
{
	// The file is written before a starts; loadTextFile finds it relative to the resource's
	// folder.
	m_Dir.WriteFile("resources/a/data.txt", "file text");
	CResource* pA = StartResource("a", "exportFunction('double', function(x) return x * 2 end)");
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pA, nullptr);
	ASSERT_TRUE(Run(pA, "test.record(loadTextFile('data.txt'))"));
	EXPECT_EQ(Text(Recorded().GetAt(0)), "file text");

	// b calls a's export through the resource's exports table: 21 doubled is 42.
	ASSERT_TRUE(Run(pB, "test.record(findResourceByName('a').exports.double(21))"));
	EXPECT_EQ(Integer(Recorded().GetAt(0)), 42);

	// The export stays after the stop, but calling it runs nothing.
	ASSERT_TRUE(pA->Stop(false));
	// After a stops, b's chunk still succeeds, but the export gives nil and logs the
	// stopped-resource error.
	ASSERT_TRUE(Run(pB, "local value = findResourceByName('a').exports.double(21) test.record(value)"));
	EXPECT_TRUE(IsNil(Recorded().GetAt(0)));
	EXPECT_EQ(LastScriptError(), "Cannot call a function of a stopped resource");
}
