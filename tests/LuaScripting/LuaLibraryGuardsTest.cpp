// The engine's guards over Lua's own library functions answer as Lua's own: debug.getlocal and debug.setlocal,
// compared with Debian's own lua5.3 interpreter on generated cases.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "LuaTestFixture.h"

namespace
{
// Prints one line per case: its label, what kind of frame the case reaches ("Lua", "C", "main" or "none", as
// debug.getinfo tells) and what pcall of the call gives, values shown by type where their text would differ between
// processes. Everything runs in a coroutine, so that no frame of the host that runs the script is reached.
const char* const g_szLocalsPrologue = R"script(
local function show(...)
	local t = table.pack(...)
	for i = 1, t.n do
		local v, k = t[i], type(t[i])
		if k == 'string' or k == 'number' or k == 'boolean' or k == 'nil' then t[i] = tostring(v) else t[i] = k end
	end
	return t.n .. ':' .. table.concat(t, ',', 1, t.n)
end
-- The kind of frame at a level of the function that calls pcall(debug.getlocal, level, ...): level 0 is getlocal's
-- own, 1 pcall's, 2 the caller's; here one level further down.
local function kind(level)
	if level <= 1 then return 'C' end
	local info = debug.getinfo(level, 'S')
	return info and info.what or 'none'
end
local function threadKind(thread, level)
	local info = debug.getinfo(thread, level, 'S')
	return info and info.what or 'none'
end
local function report(label, frame, ...) print(label .. ' ' .. frame .. ' ' .. show(...)) end
local co = coroutine.create(function(c1, c2, ...)
	local cx = c1 .. c2
	local function inner(p, ...)
		local q = p .. '!'
		local got = coroutine.yield(q)
		return q .. tostring(got)
	end
	local r = inner(cx, ...)
	return r
end)
coroutine.resume(co, 'c', 'd', 'cv1', 'cv2')
local done = coroutine.create(function() end)
coroutine.resume(done)
local fresh = coroutine.create(function(a) end)
local function lua(a, b, ...) local c = a end
local wrapped = coroutine.wrap(function() end)
)script";
}

TEST_F(LuaTest, GetLocalAndSetLocalAnswerAsLuasOwnInterpreter)
{
	std::ostringstream Body;
	// Frames of the running coroutine: f's, g's below it and the coroutine's body below that, reached as levels with
	// and without the running thread given; named locals, varargs, temporaries and beyond.
	Body << "local function f(a, b, ...)\n\tlocal x, y = 'x' .. a, b\n\tdo local hidden = 1 end\n\tlocal z = 'z'\n";
	const int rgiLevels[] = {0, 1, 2, 3, 4, 5, 50, -1};
	const int rgiLocals[] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 9, 100};
	for (int iLevel : rgiLevels)
	{
		for (int iLocal : rgiLocals)
		{
			Body << "\treport('get " << iLevel << " " << iLocal << "', kind(" << iLevel
				 << "), pcall(debug.getlocal, " << iLevel << ", " << iLocal << "))\n";
			Body << "\treport('get running " << iLevel << " " << iLocal << "', kind(" << iLevel
				 << "), pcall(debug.getlocal, coroutine.running(), " << iLevel << ", " << iLocal << "))\n";
		}
	}
	// Only Lua functions' frames are written: a C function's would be the library's own working values in Lua's own.
	const int rgiSetLevels[] = {2, 3, 4, 5, 50};
	const int rgiSetLocals[] = {-4, -2, -1, 0, 1, 2, 3, 4, 7, 30};
	int iValue = 0;
	for (int iLevel : rgiSetLevels)
	{
		for (int iLocal : rgiSetLocals)
		{
			Body << "\treport('set " << iLevel << " " << iLocal << "', kind(" << iLevel
				 << "), pcall(debug.setlocal, " << iLevel << ", " << iLocal << ", 'S" << ++iValue << "'))\n";
		}
	}
	Body << "\treport('f after', 'Lua', a, b, x, y, z, ...)\n\treturn x\nend\n";
	Body << "local function g(p, ...)\n\tlocal g1 = 'g1'\n\tlocal r = f(p, 'b', 'v1', 'v2', 'v3')\n"
			"\treport('g after', 'Lua', p, g1, r, ...)\n\treturn r\nend\n";

	// Another coroutine's frames, suspended in a yield (a C function's frame at level 0), a finished one, one not
	// started, and function values.
	Body << "local function others()\n";
	for (int iLevel : {0, 1, 2, 3, 9})
	{
		for (int iLocal : {-3, -2, -1, 0, 1, 2, 3, 4, 5})
		{
			Body << "\treport('co " << iLevel << " " << iLocal << "', threadKind(co, " << iLevel
				 << "), pcall(debug.getlocal, co, " << iLevel << ", " << iLocal << "))\n";
			if (iLevel != 0)
				Body << "\treport('co set " << iLevel << " " << iLocal << "', threadKind(co, " << iLevel
					 << "), pcall(debug.setlocal, co, " << iLevel << ", " << iLocal << ", 'T" << ++iValue << "'))\n";
		}
	}
	Body << "\treport('co after', 'none', coroutine.resume(co, 'back'))\n";
	for (const char* szThread : {"done", "fresh"})
	{
		Body << "\treport('" << szThread << "', 'none', pcall(debug.getlocal, " << szThread << ", 0, 1))\n";
		Body << "\treport('" << szThread << " set', 'none', pcall(debug.setlocal, " << szThread << ", 0, 1, 2))\n";
	}
	for (const char* szFunction : {"lua", "print", "wrapped"})
	{
		for (int iLocal : {-1, 0, 1, 2, 3, 4})
		{
			Body << "\treport('function " << szFunction << " " << iLocal << "', 'none', pcall(debug.getlocal, "
				 << szFunction << ", " << iLocal << "))\n";
		}
	}
	// Arguments Lua refuses, each with its text.
	const char* const rgszBadCalls[] = {"debug.getlocal", "debug.getlocal, 1", "debug.getlocal, 'x', 1",
		"debug.getlocal, 1, 'x'", "debug.getlocal, 1.5, 1", "debug.getlocal, 2, 1.5", "debug.getlocal, {}, 1",
		"debug.getlocal, co", "debug.getlocal, co, 'x', 1", "debug.getlocal, co, 1", "debug.getlocal, lua",
		"debug.getlocal, nil, 1", "debug.getlocal, '2', '1'", "debug.getlocal, 2^31, 1", "debug.getlocal, 2, 2^31",
		"debug.setlocal", "debug.setlocal, 2", "debug.setlocal, 2, 1", "debug.setlocal, 50, 1", "debug.setlocal, 'x', 1, 1",
		"debug.setlocal, 2, 'x', 1", "debug.setlocal, co, 1, 1", "debug.setlocal, co, 'x', 1, 1", "debug.setlocal, lua, 1, 1",
		"debug.setlocal, 2.5, 1, 1", "debug.setlocal, co, 1, 1, nil"};
	int iBad = 0;
	for (const char* szCall : rgszBadCalls)
		Body << "\treport('bad " << ++iBad << "', 'none', pcall(" << szCall << "))\n";
	Body << "end\n";
	Body << "local main = coroutine.wrap(function() g('a', 'w1') others() end)\nmain()\n";
	const std::string Script = std::string(g_szLocalsPrologue) + Body.str();

	// Lua's own answers.
	char szPath[] = "/tmp/vexa-locals-XXXXXX";
	const int iFile = mkstemp(szPath);
	ASSERT_GE(iFile, 0);
	close(iFile);
	{
		std::ofstream File(szPath);
		File << Script;
	}
	std::string Expected;
	FILE* pPipe = popen((std::string("lua5.3 ") + szPath + " 2>&1").c_str(), "r");
	ASSERT_NE(pPipe, nullptr);
	char szBuffer[4096];
	for (size_t Read; (Read = fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0;)
		Expected.append(szBuffer, Read);
	const int iStatus = pclose(pPipe);
	unlink(szPath);
	ASSERT_EQ(iStatus, 0) << "lua5.3 (installed by scripts/install-deps.sh) did not run the cases:\n" << Expected;
	std::vector<std::string> ExpectedLines;
	std::istringstream Lines(Expected);
	for (std::string Line; std::getline(Lines, Line);)
		ExpectedLines.push_back(Line);

	// The server's.
	ASSERT_NE(Main(), nullptr);
	const size_t First = Infos().size();
	ASSERT_TRUE(Run(Main(), Script)) << LastScriptError();
	const std::vector<std::string> All = Infos();
	const std::vector<std::string> Answers(All.begin() + static_cast<std::ptrdiff_t>(First), All.end());
	ASSERT_EQ(Answers.size(), ExpectedLines.size());
	ASSERT_GT(Answers.size(), 400u);

	// A C function's frame answers as for a local that does not exist, unless the arguments are refused first.
	size_t CFrames = 0;
	for (size_t i = 0; i < Answers.size(); i++)
	{
		const std::string& Want = ExpectedLines[i];
		const size_t Space = Want.find(" C ");
		const bool bCFrame = Space != std::string::npos && Want.compare(Space + 3, 8, "2:false,") != 0;
		if (bCFrame)
		{
			CFrames++;
			EXPECT_EQ(Answers[i], Want.substr(0, Space + 3) + "2:true,nil") << "Lua's own: " << Want;
		}
		else
			EXPECT_EQ(Answers[i], Want);
	}
	EXPECT_GT(CFrames, 40u);
}

TEST_F(LuaTest, AHookOnTheMainThreadRunsInItsOwnResourcesCodeOnly)
{
	// "a" sets a call hook on the main thread that counts calls and raises on calls of tostring; "b" starts, runs,
	// calls tostring and asks for the hook meanwhile, untouched; "a"'s own code still meets its hook, and coroutines
	// keep Lua's own hooks.
	CResource* pA = StartResource("a",
		"calls = 0 debug.sethook(function() calls = calls + 1 "
		"if debug.getinfo(2, 'f').func == tostring then error('hooked') end end, 'c')");
	ASSERT_NE(pA, nullptr);
	CResource* pB = StartResource("b", "started = true");
	ASSERT_NE(pB, nullptr);
	ASSERT_TRUE(Run(pB,
		"local co = coroutine.create(function() coroutine.yield() end) local lines = 0 "
		"debug.sethook(co, function() lines = lines + 1 end, 'l') coroutine.resume(co) coroutine.resume(co) "
		"local f, mask, count = debug.gethook() local cf, cmask = debug.gethook(co) "
		"test.record(started, tostring(f), mask, count, type(cf), cmask, lines > 0)"))
		<< LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 7u);
	EXPECT_TRUE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_EQ(Text(Recorded().GetAt(1)), "nil");
	EXPECT_EQ(Text(Recorded().GetAt(2)), "");
	EXPECT_EQ(Integer(Recorded().GetAt(3)), 0);
	EXPECT_EQ(Text(Recorded().GetAt(4)), "function");
	EXPECT_EQ(Text(Recorded().GetAt(5)), "l");
	EXPECT_TRUE(Recorded().GetAt(6)->ToBoolean());

	// "a"'s code meets its hook at once, and sees it set; a coroutine it makes takes the hook along but runs no hook
	// function, as in Lua.
	EXPECT_FALSE(Run(pA, "local x = tostring(1)"));
	EXPECT_NE(LastScriptError().find("hooked"), std::string::npos) << LastScriptError();
	ASSERT_TRUE(Run(pA,
		"local before = calls type(1) local f, mask = debug.gethook() "
		"local co = coroutine.create(function() end) local cf, cmask = debug.gethook(co) coroutine.resume(co) "
		"debug.sethook() local after = calls tostring(1) "
		"test.record(after > before, type(f), mask, tostring(cf), cmask, calls == after, (debug.gethook()))"))
		<< LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 7u);
	EXPECT_TRUE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_EQ(Text(Recorded().GetAt(1)), "function");
	EXPECT_EQ(Text(Recorded().GetAt(2)), "c");
	EXPECT_EQ(Text(Recorded().GetAt(3)), "nil");
	EXPECT_EQ(Text(Recorded().GetAt(4)), "c");
	EXPECT_TRUE(Recorded().GetAt(5)->ToBoolean());
	EXPECT_TRUE(IsNil(Recorded().GetAt(6)));
}

TEST_F(LuaTest, EachResourceHasItsOwnDefaultFiles)
{
	// "a" turns its default files around; "b" keeps Lua's defaults, and "a" keeps what it set.
	CResource* pA = StartResource("a", "io.output(io.stderr) io.input(io.stdout)");
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pA, nullptr);
	ASSERT_NE(pB, nullptr);
	const char* const szCheck =
		"test.record(io.output() == io.stdout, io.input() == io.stdin, io.write('') == io.output(), "
		"select('#', io.flush()), select(2, pcall(io.output, 'name')):find('opening files by name is not allowed', 1, "
		"true) ~= nil)";
	ASSERT_TRUE(Run(pB, szCheck)) << LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 5u);
	EXPECT_TRUE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_TRUE(Recorded().GetAt(1)->ToBoolean());
	EXPECT_TRUE(Recorded().GetAt(2)->ToBoolean());
	EXPECT_EQ(Integer(Recorded().GetAt(3)), 1);
	EXPECT_TRUE(Recorded().GetAt(4)->ToBoolean());
	ASSERT_TRUE(Run(pA, szCheck)) << LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 5u);
	EXPECT_FALSE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_FALSE(Recorded().GetAt(1)->ToBoolean());
	EXPECT_TRUE(Recorded().GetAt(2)->ToBoolean());
	ASSERT_TRUE(Run(pA, "test.record(io.output() == io.stderr, io.input() == io.stdout, (select(2, io.read())))"));
	ASSERT_EQ(Recorded().GetArrayCount(), 3u);
	EXPECT_TRUE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_TRUE(Recorded().GetAt(1)->ToBoolean());
	// Reading from standard output fails as Lua's own does.
	EXPECT_FALSE(IsNil(Recorded().GetAt(2)));
}

TEST_F(LuaTest, NoResourceChangesTheFileHandlesMethods)
{
	// The handles' metatable is reached by no script, neither through getmetatable, the debug library nor a
	// handle's fields; the methods still work.
	CResource* pA = StartResource("a",
		"local function spoil(t) if type(t) == 'table' then t.write = nil t.__index = nil t.__gc = nil end end "
		"spoil(getmetatable(io.stdout)) spoil(debug.getmetatable(io.stdout)) spoil(io.stdout.__index) "
		"spoil(debug.getmetatable(io.stderr)) "
		"test.record(getmetatable(io.stdout), debug.getmetatable(io.stdout), io.stdout.__index, io.stdout.__gc, "
		"(pcall(function() io.stdout.write = print end)))");
	ASSERT_NE(pA, nullptr);
	ASSERT_EQ(Recorded().GetArrayCount(), 5u);
	EXPECT_FALSE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_FALSE(IsNil(Recorded().GetAt(0)));
	EXPECT_FALSE(Recorded().GetAt(1)->ToBoolean());
	EXPECT_FALSE(IsNil(Recorded().GetAt(1)));
	EXPECT_TRUE(IsNil(Recorded().GetAt(2)));
	EXPECT_TRUE(IsNil(Recorded().GetAt(3)));
	EXPECT_FALSE(Recorded().GetAt(4)->ToBoolean());
	CResource* pB = StartResource("b", "");
	ASSERT_NE(pB, nullptr);
	ASSERT_TRUE(Run(pB,
		"test.record(io.stdout:write('') == io.stdout, io.type(io.stdout), tostring(io.stdout):sub(1, 6), "
		"type(io.stdout.write), select('#', io.stderr:flush()), io.stdout:seek('cur') ~= false)"))
		<< LastScriptError();
	ASSERT_EQ(Recorded().GetArrayCount(), 6u);
	EXPECT_TRUE(Recorded().GetAt(0)->ToBoolean());
	EXPECT_EQ(Text(Recorded().GetAt(1)), "file");
	EXPECT_EQ(Text(Recorded().GetAt(2)), "file (");
	EXPECT_EQ(Text(Recorded().GetAt(3)), "function");
	EXPECT_EQ(Integer(Recorded().GetAt(4)), 1);
	EXPECT_TRUE(Recorded().GetAt(5)->ToBoolean());
}
