// Engine objects that scripts hold are let go exactly once, whatever becomes of the finaliser of their wrapper: Lua
// could not call it (Lua's bound of 200 nested C calls reached where the collector ran it), a collection run inside a
// finaliser ran it nested, or a script replaced or removed the class's "__gc". And a collection asked for while a
// finaliser runs does nothing.

#include <string>
#include <vector>

#include "LuaScripting/LuaReferenceable.h"
#include "LuaTestFixture.h"

namespace
{
// Drops every handle the scripts still hold and collects until nothing more goes: the things made by the case and
// their bindings must all be gone then.
struct tLiveCounts
{
	int m_iThings = CThing::s_iLive;
	int32_t m_iBindings = g_iUserDataCount;
};

// The ways a script can make objects where a finaliser cannot run, each leaving every wrapper it made unreachable:
// %MAKE% is one statement that makes one object.
struct tRoute
{
	const char* m_szName;
	const char* m_szCode;
};

const tRoute g_Routes[] = {
	{"plain loop", "for i = 1, 2000 do %MAKE% end"},
	// Each finaliser asks for a full collection, which would run the next finalisers inside it, nesting.
	{"finalisers that collect",
		"local mt = {__gc = function() collectgarbage() end} "
		"for round = 1, 60 do for i = 1, 20 do local t = setmetatable({1, 2}, mt) %MAKE% end end"},
	{"finalisers that step and restart",
		"local mt = {__gc = function() collectgarbage('restart') collectgarbage('step', 100) %MAKE% end} "
		"for i = 1, 1500 do local t = setmetatable({}, mt) %MAKE% end"},
	// Each finaliser makes the next finalisable table: chains that go on until the case is over.
	{"chains of finalisers",
		"local mt mt = {__gc = function() if not over then setmetatable({}, mt) %MAKE% end end} "
		"for i = 1, 1500 do local t = setmetatable({}, mt) %MAKE% end"},
};

// What the class's "__gc" is while the route runs; %MAKE% is available here too.
struct tFinaliser
{
	const char* m_szName;
	const char* m_szSet;
};

const tFinaliser g_Finalisers[] = {
	{"the engine's own", ""},
	{"removed", "TestThing.__gc = nil"},
	{"a Lua function", "TestThing.__gc = function(o) local x = o.id end"},
	{"a function that raises", "TestThing.__gc = function() error('replaced finaliser') end"},
	{"a function that keeps its object", "kept = {} TestThing.__gc = function(o) kept[#kept + 1] = o end"},
	{"another class's finaliser", "TestThing.__gc = TestChild.__gc TestChild.__gc = nil"},
	{"a C function of Lua's", "TestThing.__gc = tostring"},
	{"not a function", "TestThing.__gc = {}"},
};
}

TEST_F(LuaTest, EveryObjectIsReleasedOnceWhateverItsFinaliserMeets)
{
	ASSERT_NE(Main(), nullptr);
	// The class's own finalisers, kept to put back after each case.
	ASSERT_TRUE(Run(Main(), "ownGc, childGc = TestThing.__gc, TestChild.__gc"));
	const std::string Make = "local v = TestThing(1)";
	for (const tRoute& Route : g_Routes)
	{
		for (const tFinaliser& Finaliser : g_Finalisers)
		{
			const std::string Label = std::string(Route.m_szName) + ", finaliser " + Finaliser.m_szName;
			const tLiveCounts Before;
			// The class's own finalisers are back before anything more is allocated: a replaced one that raises would
			// raise into whatever allocates next, loading the next chunk included.
			std::string Code = std::string(Finaliser.m_szSet) + " pcall(function() " + Route.m_szCode +
				" end) collectgarbage('stop') TestThing.__gc, TestChild.__gc = ownGc, childGc collectgarbage('restart')";
			for (size_t At; (At = Code.find("%MAKE%")) != std::string::npos;)
				Code.replace(At, 6, Make);
			ASSERT_TRUE(Run(Main(), Code)) << Label << "\n" << LastScriptError();
			ASSERT_TRUE(Run(Main(),
				"kept = nil over = true collectgarbage() collectgarbage() over = nil"))
				<< Label;
			Lua()->CollectGarbage();
			EXPECT_EQ(CThing::s_iLive, Before.m_iThings) << Label;
			EXPECT_EQ(g_iUserDataCount, Before.m_iBindings) << Label;
		}
	}
}

TEST_F(LuaTest, ObjectsMadeNearTheBoundOfNestedCallsAreReleased)
{
	// Every depth from which the collector's call of a finaliser meets Lua's bound of 200 nested C calls: there, Lua
	// cannot call the finaliser at all, and calls it no more.
	ASSERT_NE(Main(), nullptr);
	for (int iDepth = 175; iDepth <= 199; iDepth++)
	{
		const tLiveCounts Before;
		const std::string Code =
			"local function r(n) if n == 0 then for i = 1, 3000 do local v = TestThing(i) end return end "
			"pcall(r, n - 1) end r(" + std::to_string(iDepth) + ")";
		ASSERT_TRUE(Run(Main(), Code)) << iDepth << "\n" << LastScriptError();
		ASSERT_TRUE(Run(Main(), "collectgarbage() collectgarbage()")) << iDepth;
		Lua()->CollectGarbage();
		EXPECT_EQ(CThing::s_iLive, Before.m_iThings) << iDepth;
		EXPECT_EQ(g_iUserDataCount, Before.m_iBindings) << iDepth;
	}
}

TEST_F(LuaTest, ObjectsStillHeldAreNotReleased)
{
	// Wrappers that live on, kept by the script or by a replaced finaliser, keep their objects, which still work;
	// and an object destroyed whatever its count while an old wrapper still waits for its finaliser leaves that
	// wrapper empty.
	ASSERT_NE(Main(), nullptr);
	const tLiveCounts Before;
	ASSERT_TRUE(Run(Main(),
		"ownGc = TestThing.__gc held = {} "
		"local function r(n) if n == 0 then for i = 1, 3000 do local v = TestThing(i) "
		"if i % 100 == 0 then held[#held + 1] = v end end return end pcall(r, n - 1) end r(195) "
		"collectgarbage() collectgarbage() "
		"kept = {} TestThing.__gc = function(o) kept[#kept + 1] = o end "
		"for i = 1, 3000 do local v = TestThing(i) end collectgarbage() collectgarbage() TestThing.__gc = ownGc "
		"local sum = 0 for _, v in ipairs(held) do sum = sum + v.id end "
		"for _, v in ipairs(kept) do sum = sum + v.id end test.record(#held, #kept, sum)"))
		<< LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 3u);
	EXPECT_EQ(Integer(Recorded().GetAt(0)), 30);
	EXPECT_EQ(Integer(Recorded().GetAt(1)), 3000);
	EXPECT_EQ(Integer(Recorded().GetAt(2)), 100 * (30 * 31 / 2) + 3000 * 3001 / 2);
	EXPECT_EQ(CThing::s_iLive, Before.m_iThings + 30 + 3000);

	// The wrappers a replaced finaliser kept were finalised once: dropped now, Lua calls no finaliser on them again.
	ASSERT_TRUE(Run(Main(), "held = nil kept = nil collectgarbage() collectgarbage()"));
	Lua()->CollectGarbage();
	EXPECT_EQ(CThing::s_iLive, Before.m_iThings);
	EXPECT_EQ(g_iUserDataCount, Before.m_iBindings);
}

TEST_F(LuaTest, ACollectionAskedForInsideAFinaliserDoesNothing)
{
	// What collectgarbage gives inside a finaliser, and whether the collector then runs: as in Lua outside one, but
	// the options that would collect or start or stop the collector do nothing there.
	struct tCase
	{
		const char* m_szCall;
		const char* m_szInside;
	};
	const tCase rgCases[] = {
		{"collectgarbage()", "number 0"},
		{"collectgarbage('collect')", "number 0"},
		{"collectgarbage('step', 1000)", "boolean false"},
		{"collectgarbage('stop')", "number 0"},
		{"collectgarbage('restart')", "number 0"},
		{"collectgarbage('isrunning')", "boolean false"},
		{"collectgarbage('setpause', 200)", "number 200"},
	};
	ASSERT_NE(Main(), nullptr);
	for (const tCase& Case : rgCases)
	{
		// Inside: a finaliser counts the finalisers that ran during its call (none may).
		ASSERT_TRUE(Run(Main(),
			std::string("local ran, seen = 0 local inner = {__gc = function() ran = ran + 1 end} "
						"local outer = {__gc = function() for i = 1, 50 do setmetatable({}, inner) end "
						"local before = ran local r = ") +
				Case.m_szCall +
				" seen = type(r) .. ' ' .. tostring(r) .. ' ' .. (ran - before) end} "
				"setmetatable({}, outer) collectgarbage() collectgarbage() "
				"test.record(seen, collectgarbage('isrunning'), ran)"))
			<< Case.m_szCall << "\n" << LastScriptError();
		ASSERT_EQ(Recorded().GetArrayCount(), 3u) << Case.m_szCall;
		EXPECT_EQ(Text(Recorded().GetAt(0)), std::string(Case.m_szInside) + " 0") << Case.m_szCall;
		EXPECT_TRUE(Recorded().GetAt(1)->ToBoolean()) << Case.m_szCall;
		EXPECT_EQ(Integer(Recorded().GetAt(2)), 50) << Case.m_szCall;
	}

	// Outside finalisers everything is Lua's own, a stopped collector included; the engine's own collection,
	// asked for through a native from a finaliser, waits too.
	ASSERT_TRUE(Run(Main(),
		"local ran = 0 local mt = {__gc = function() ran = ran + 1 end} "
		"collectgarbage('stop') local stopped = collectgarbage('isrunning') "
		"setmetatable({}, mt) collectgarbage() local collected = ran "
		"local nested = 0 setmetatable({}, {__gc = function() for i = 1, 5 do setmetatable({}, mt) end "
		"local before = ran collectAllGarbage() nested = ran - before end}) collectgarbage() "
		"collectgarbage('restart') test.record(stopped, collected, nested, collectgarbage('isrunning'))"))
		<< LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 4u);
	EXPECT_FALSE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_EQ(Integer(Recorded().GetAt(1)), 1);
	EXPECT_EQ(Integer(Recorded().GetAt(2)), 0);
	EXPECT_TRUE(Recorded().GetAt(3)->ToBoolean());
}
