// A Lua resource that turns the debug library against everything it meets: from call, return and count hooks and
// from finalisers, while its own code calls natives, events, exports and coroutines and makes engine objects and
// finalisable tables, it calls every C function it finds on the stack with hostile arguments and writes hostile
// values over every slot it can reach on every frame of the running and the main thread, then spoils the registry
// it is handed. The server runs on, and another resource's timer, finalisers and handlers still work.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ResourceTestSupport.h"

using namespace ServerTest;

namespace
{
const char* const g_szStorm = R"script(
local main = coroutine.running()
local _, handle = debug.getupvalue(load, 1)
local values = {false, 'x', {}, function() end, coroutine.create(function() end), io.stdout, Vec3(1, 2, 3), handle,
	main}
local argumentLists = {{n = 0}, {n = 1, 0}, {n = 1, -1}, {n = 1, 'x'}, {n = 1, {}}, {n = 2, nil, nil},
	{n = 1, true}, {n = 1, io.stdout}, {n = 1, Vec3(1, 2, 3)}, {n = 1, handle}, {n = 1, main},
	{n = 1, function() end}, {n = 3, {}, 'x', handle}, {n = 2, 2^53, -2^63}}
-- What would end the storm or the server rather than test it.
local spared = {[os.exit] = true, [debug.sethook] = true, [print] = true}
local called = {}
local storming = true

local function spoil(thread, first)
	for level = first, 40 do
		local info = debug.getinfo(thread, level, 'Sf')
		if not info then break end
		local f = info.func
		if info.what == 'C' and f and not spared[f] and (called[f] or 0) < 3 then
			called[f] = (called[f] or 0) + 1
			for _, arguments in ipairs(argumentLists) do pcall(f, table.unpack(arguments, 1, arguments.n)) end
		end
		-- Through pcall, one level more on this thread.
		local at = thread == coroutine.running() and level + 1 or level
		for n = 1, 30 do
			local ok, name = pcall(debug.setlocal, thread, at, n, values[n % #values + 1])
			if not ok or name == nil then break end
		end
		for n = 1, 5 do
			local ok, name = pcall(debug.setlocal, thread, at, -n, values[n % #values + 1])
			if not ok or name == nil then break end
		end
	end
end

-- Frames from the third level on: the first two are spoil's and this one's.
local function attack()
	if not storming then return end
	local here = coroutine.running()
	spoil(here, 3)
	if here ~= main then spoil(main, 0) end
end

local events = 0
local function hook()
	events = events + 1
	if events % 5 == 0 then attack() end
end

local finalising = {__gc = function() attack() end}
-- Cheaper, for many objects: only the C functions' frames below, whose slots are most often the engine's own (the
-- guard setmetatable is making when the collector runs this, say).
local overwriting = {__gc = function()
	if not storming then return end
	for level = 2, 8 do
		local info = debug.getinfo(level, 'S')
		if not info then break end
		if info.what == 'C' then
			for n = 1, 8 do if debug.setlocal(level, n, false) == nil then break end end
		end
	end
end}
addEvent('AStorm', 1)
addEventHandler('AStorm', function(event, value) setmetatable({}, finalising) return value end)
exportFunction('echo', function(...) return ... end)

local function exercise()
	local v = Vec3(1, 2, 3)
	local echo = thisResource:getExport('echo')
	triggerEvent('AStorm', nil, {x = v.x, list = {1, 2, 3}})
	triggerEvent('BEvent', nil, 'from a')
	echo({v, v.y}, 'x')
	for i = 1, 30 do setmetatable({i}, finalising) end
	local generator = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return Vec3(b, b, b).x end)
	generator(1)
	generator(2)
	local co = coroutine.create(function() triggerEvent('AStorm', nil, {1, 2}) coroutine.yield(echo(1)) end)
	debug.sethook(co, hook, 'cr', 20)
	coroutine.resume(co)
	coroutine.resume(co)
	collectgarbage()
end

local rounds = 0
local timer
timer = setInterval(function()
	rounds = rounds + 1
	if rounds <= 20 then
		debug.sethook(hook, 'cr', 20)
		pcall(exercise)
		debug.sethook()
		return
	end
	if rounds <= 22 then
		-- Enough for whole collection cycles, so that finalisers run inside setmetatable too.
		pcall(function() for i = 1, 20000 do setmetatable({}, overwriting) end end)
		return
	end
	storming = false
	debug.sethook()
	clearInterval(timer)
	local registry = debug.getregistry()
	for _, key in ipairs({1, 2, '_LOADED', 'FILE*', '_IO_input', '_IO_output'}) do registry[key] = false end
	for key in next, registry do registry[key] = 1 end
	pcall(io.write, '')
	collectgarbage()
	print('A storm over')
end, 30)
)script";

const char* const g_szWitness = R"script(
local ticks, finalised, events = 0, 0, 0
local finalising = {__gc = function() finalised = finalised + 1 end}
addEvent('BEvent', 1)
addEventHandler('BEvent', function() events = events + 1 end)
setInterval(function()
	ticks = ticks + 1
	for i = 1, 10 do setmetatable({}, finalising) end
	collectgarbage()
	if ticks % 10 == 0 then print('B finalised ' .. finalised) end
end, 20)
addCommandHandler('bcheck', function()
	local before = events
	triggerEvent('BEvent', nil, 'from b')
	print('B answers ' .. (events - before))
end)
)script";

// The numbers b's timer printed after the line at First.
std::vector<int> FinalisedSince(CServerProcess& Server, size_t First)
{
	std::vector<int> Counts;
	for (const std::string& Line : LinesSince(Server, First))
	{
		const size_t At = Line.find("B finalised ");
		int iCount = 0;
		if (At != std::string::npos && sscanf(Line.c_str() + At, "B finalised %d", &iCount) == 1)
			Counts.push_back(iCount);
	}
	return Counts;
}
}

TEST(HostileLua, NothingTheDebugLibraryReachesStopsTheServerOrAnotherResource)
{
	CServerProcess Server;
	WriteLua(Server, "b", g_szWitness);
	WriteLua(Server, "a", g_szStorm);
	StartWithResources(Server, {"b", "a"});
	ASSERT_TRUE(Server.WaitForOutput("A storm over", 300)) << Server.GetRawOutput();

	// b's timer still runs and its finalisers still run, twice more at least.
	const size_t First = Server.GetOutputLines().size();
	ASSERT_TRUE(WaitForLines(Server, First, "B finalised ", 2)) << Server.GetRawOutput();
	const std::vector<int> Counts = FinalisedSince(Server, First);
	ASSERT_GE(Counts.size(), 2u) << Server.GetRawOutput();
	EXPECT_GT(Counts.back(), Counts.front()) << Server.GetRawOutput();

	// Its command and event handlers still answer.
	const size_t Asked = Server.GetOutputLines().size();
	ASSERT_TRUE(Server.WriteInput("bcheck\n"));
	EXPECT_TRUE(WaitForLines(Server, Asked, "B answers 1", 1)) << Server.GetRawOutput();

	ASSERT_TRUE(Server.WriteInput("quit\n"));
	EXPECT_EQ(Server.WaitForExit(), 0) << Server.GetRawOutput();
}
