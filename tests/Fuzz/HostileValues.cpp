/*
 * Produces the source text of generated cases in Lua, JavaScript and Squirrel. A prelude for each
 * language defines the fz helper table. A table of hostile values gives one expression per
 * language, where a null entry means the value has no form in that language. Helpers turn names,
 * member paths, method calls and type masks into syntax that is valid in the chosen language.
 * Argument text mixes ordinary values matched to a parameter's mask, hostile values, hostile sizes
 * and picks from the prelude's pool. The pool is filled by fz.keep, so a later call can take the
 * results of earlier ones.
 */
#include "Fuzz/HostileValues.h"

#include <cstdio>
#include <set>

namespace Fuzz
{
using ServerTest::JAVASCRIPT;
using ServerTest::LUA;
using ServerTest::SQUIRREL;

namespace
{
// Each language's code for the helpers. The pool keeps what calls return (at most 64 values, the oldest replaced)
// for later calls to take as arguments and receivers; it keeps nothing that would make a later call of an ordinary
// function run for minutes (a string over 2 MiB, a JavaScript object of more than 65,536 elements) and never the
// console's input stream, which a read would wait on. The builders make the deep, cyclic and long values.
// After each case the helpers undo what would spoil the cases after it for the whole language: a debug hook, a
// stopped collector, another root table.
const char* const g_szLuaPrelude = R"script(
local fz = {}
local print, pcall, error, type, select, rawget, rawequal, getmetatable, setmetatable =
	print, pcall, error, type, select, rawget, rawequal, getmetatable, setmetatable
local sethook, collect, stdin, rep = debug.sethook, collectgarbage, io.stdin, string.rep
local pool, poolNext, POOL_SIZE = {}, 0, 64
function fz.mark(text) print(text) end
function fz.keep(...)
	local n = select('#', ...)
	for i = 1, n < 3 and n or 3 do
		local v = select(i, ...)
		if v ~= nil and not rawequal(v, stdin) and not (type(v) == 'string' and #v > 2097152) then
			poolNext = poolNext % POOL_SIZE + 1
			pool[poolNext] = v
		end
	end
	return ...
end
function fz.pick(i) local n = #pool if n == 0 then return nil end return pool[i % n + 1] end
function fz.inst(class, i)
	local n = #pool
	for k = 0, n - 1 do
		local v = pool[(i + k) % n + 1]
		local mt, depth = getmetatable(v), 0
		while type(mt) == 'table' and depth < 32 do
			if rawequal(mt, class) then return v end
			mt, depth = rawget(mt, '_base'), depth + 1
		end
	end
	return nil
end
function fz.make(class)
	local ok, v = pcall(class)
	if ok and v ~= nil then return fz.keep(v) end
	ok, v = pcall(class, 1, 2, 3)
	if ok and v ~= nil then return fz.keep(v) end
	return nil
end
function fz.collect(...) fz.keep(...) end
function fz.throwing() error('fuzz: thrown') end
function fz.defaults(...) return select('#', ...) end
function fz.rep(s, n) return rep(s, n) end
function fz.deep(n) local t = {} for i = 1, n do t = {t} end return t end
function fz.cycle(n) local first = {} local t = first for i = 1, n do t = {next = t} end first.next = t return t end
function fz.chain(n) local t = {} for i = 1, n do t = setmetatable({}, {__index = t}) end return t end
function fz.list(n, v) local t = {} for i = 1, n do t[i] = v end return t end
fz.hostile = setmetatable({}, {__index = fz.throwing, __newindex = fz.throwing, __tostring = fz.throwing,
	__len = fz.throwing, __call = fz.throwing, __eq = fz.throwing, __lt = fz.throwing, __le = fz.throwing,
	__concat = fz.throwing, __unm = fz.throwing, __add = fz.throwing, __pairs = fz.throwing, __name = 'Vec3'})
function fz.reset() sethook() collect('restart') collect('setpause', 200) collect('setstepmul', 200) end
)script";

// big() treats a value as too big when it is a string over 2 MiB, has a length over 65536 or has a
// byteLength over 16 MiB. The test is written !(n <= 65536) so that a NaN length also counts as
// too big. keep catches whatever these reads throw, for example from fz.hostile. fz.hostile's
// handler is itself a Proxy that returns fz.throwing for every trap name, so every trapped
// operation throws. reset does nothing in this language.
const char* const g_szJSPrelude = R"script(
var fz = (function() {
	var logger = console, log = console.log, pool = [], poolNext = 0;
	function big(v) {
		if (typeof v === 'string') return v.length > 2097152;
		if (typeof v !== 'object' && typeof v !== 'function') return false;
		var n = v.length, b = v.byteLength;
		return (typeof n === 'number' && !(n <= 65536)) || (typeof b === 'number' && !(b <= 16777216));
	}
	var fz = {
		mark: function(text) { log.call(logger, text); },
		keep: function(v) {
			try {
				if (v !== undefined && v !== null && !big(v)) { pool[poolNext] = v; poolNext = (poolNext + 1) % 64; }
			} catch (e) {}
			return v;
		},
		pick: function(i) { return pool.length ? pool[i % pool.length] : undefined; },
		inst: function(C, i) {
			for (var k = 0; k < pool.length; k++) {
				var v = pool[(i + k) % pool.length];
				try { if (v instanceof C) return v; } catch (e) {}
			}
			return undefined;
		},
		make: function(C) {
			try { return fz.keep(new C()); } catch (e) {}
			try { return fz.keep(new C(1, 2, 3)); } catch (e) {}
			return undefined;
		},
		collect: function() { for (var k = 0; k < arguments.length && k < 3; k++) fz.keep(arguments[k]); },
		throwing: function() { throw new Error('fuzz: thrown'); },
		defaults: function(a, b = 1, c = 2, d = 3, e = 4, f = 5, g = 6, h = 7, i = 8, j = 9, k = 10, l = 11, m = 12,
			n = 13, o = 14, p = 15) { return arguments.length; },
		rep: function(s, n) { return s.repeat(n); },
		deep: function(n) { var t = []; for (var k = 0; k < n; k++) t = [t]; return t; },
		cycle: function(n) {
			var first = {}, t = first;
			for (var k = 0; k < n; k++) t = {next: t};
			first.next = t;
			return t;
		},
		chain: function(n) { var t = {}; for (var k = 0; k < n; k++) t = Object.create(t); return t; },
		list: function(n, v) { var t = []; for (var k = 0; k < n; k++) t.push(v); return t; },
		// A property's descriptor from the class's prototype chain, whose accessors can be called on anything.
		prop: function(C, name) {
			for (var p = C.prototype; p; p = Object.getPrototypeOf(p)) {
				var d = Object.getOwnPropertyDescriptor(p, name);
				if (d) return d;
			}
			return {};
		},
		reset: function() {}
	};
	fz.hostile = new Proxy({}, new Proxy({}, { get: function() { return fz.throwing; } }));
	return fz;
})();
)script";

// The helpers call built-ins that were copied into locals when the prelude ran, so a case that
// rebinds print, type or stdin does not affect them. The pool grows by append up to 64 values,
// then overwrites at fznext. rep builds its result by doubling: for n = 5 (binary 101) it appends
// s, doubles the piece twice to ssss and appends that, giving 5 copies. reset restores the saved
// root table and removes the debug hook.
const char* const g_szSquirrelPrelude = R"script(
local fzprint = print, fztype = type, fzroot = getroottable(), fzgetroot = getroottable, fzsetroot = setroottable;
local fzhook = setdebughook, fzstdin = stdin;
local fzpool = [], fznext = 0;
local fz = {};
fz.mark <- function(text) { fzprint(text); };
fz.keep <- function(v) {
	if (v != null && v != fzstdin && !(fztype(v) == "string" && v.len() > 2097152)) {
		if (fzpool.len() < 64) fzpool.append(v); else fzpool[fznext] = v;
		fznext = (fznext + 1) % 64;
	}
	return v;
};
fz.pick <- function(i) { return fzpool.len() ? fzpool[i % fzpool.len()] : null; };
fz.inst <- function(C, i) {
	local n = fzpool.len();
	for (local k = 0; k < n; k++) {
		local v = fzpool[(i + k) % n];
		if (fztype(v) == "instance" && fztype(C) == "class" && v instanceof C) return v;
	}
	return null;
};
fz.make <- function(C) {
	try { return fz.keep(C()); } catch (e) {}
	try { return fz.keep(C(1, 2, 3)); } catch (e) {}
	return null;
};
fz.collect <- function(...) { foreach (i, v in vargv) if (i < 3) fz.keep(v); };
fz.throwing <- function(...) { throw "fuzz: thrown"; };
fz.defaults <- function(p0 = 0, p1 = 1, p2 = 2, p3 = 3, p4 = 4, p5 = 5, p6 = 6, p7 = 7, p8 = 8, p9 = 9, p10 = 10,
	p11 = 11, p12 = 12, p13 = 13, p14 = 14, p15 = 15, p16 = 16, p17 = 17, p18 = 18, p19 = 19, p20 = 20, p21 = 21,
	p22 = 22, p23 = 23, p24 = 24) { return p0; };
fz.rep <- function(s, n) {
	local r = "", piece = s;
	while (n > 0) { if (n & 1) r += piece; n = n >> 1; if (n > 0) piece += piece; }
	return r;
};
fz.deep <- function(n) { local t = []; for (local k = 0; k < n; k++) t = [t]; return t; };
fz.cycle <- function(n) {
	local first = {}, t = first;
	for (local k = 0; k < n; k++) t = {next = t};
	first.next <- t;
	return t;
};
// Each link is set before the next has one: Squirrel walks the new delegate's chain to refuse a cycle.
fz.chain <- function(n) {
	local links = array(n + 1);
	for (local k = 0; k <= n; k++) links[k] = {};
	for (local k = 0; k < n; k++) links[k].setdelegate(links[k + 1]);
	return links[0];
};
fz.list <- function(n, v) { return array(n, v); };
fz.hostile <- (function() {
	local d = { _get = function(k) { throw "fuzz: _get"; }, _set = function(k, v) { throw "fuzz: _set"; },
		_call = function(...) { throw "fuzz: _call"; }, _tostring = function() { throw "fuzz: _tostring"; },
		_typeof = function() { throw "fuzz: _typeof"; }, _cmp = function(o) { throw "fuzz: _cmp"; } };
	local h = {};
	h.setdelegate(d);
	return h;
})();
fz.reset <- function() { if (fzgetroot() != fzroot) fzsetroot(fzroot); fzhook(null); };
)script";

// Hostile values. Deep values stay below the depths the scenarios try (Scenarios.cpp), so that most cases test the
// call they make rather than the value's construction.
const std::vector<tHostileValue> g_HostileValues = {
	{"zero", {"0", "0", "0"}},
	{"minus one", {"-1", "-1", "-1"}},
	{"2^31-1", {"2147483647", "2147483647", "2147483647"}},
	{"2^31", {"2147483648", "2147483648", "2147483648"}},
	{"-2^31", {"-2147483648", "-2147483648", "-2147483648"}},
	{"2^32-1", {"4294967295", "4294967295", "4294967295"}},
	{"2^32", {"4294967296", "4294967296", "4294967296"}},
	{"2^63-1", {"math.maxinteger", "9223372036854775807", "0x7fffffffffffffff"}},
	{"-2^63", {"math.mininteger", "-9223372036854775808", "(-0x7fffffffffffffff - 1)"}},
	{"NaN", {"(0/0)", "NaN", "(0.0 / 0.0)"}},
	{"infinity", {"(1/0)", "Infinity", "(1.0 / 0.0)"}},
	{"minus infinity", {"(-1/0)", "-Infinity", "(-1.0 / 0.0)"}},
	{"minus zero", {"(-0.0)", "(-0)", "(-0.0)"}},
	{"half", {"0.5", "0.5", "0.5"}},
	{"1e308", {"1e308", "1e308", "1e308"}},
	{"2^53+1", {"9007199254740993", "9007199254740993", "9007199254740993"}},
	{"empty string", {"''", "''", "\"\""}},
	{"1 MiB string", {"fz.rep('a', 1048576)", "fz.rep('a', 1048576)", "fz.rep(\"a\", 1048576)"}},
	{"30 Cyrillic letters",
		{"fz.rep('\\xd0\\x9f', 30)", "fz.rep('\\u041f', 30)", "fz.rep(\"\\xd0\\x9f\", 30)"}},
	{"long non-ASCII text",
		{"fz.rep('\\xd0\\x9f\\xd1\\x80', 5000)", "fz.rep('\\u041f\\u0440', 5000)",
			"fz.rep(\"\\xd0\\x9f\\xd1\\x80\", 5000)"}},
	{"emoji", {"fz.rep('\\xf0\\x9f\\x98\\x80', 100)", "fz.rep('\\u{1F600}', 100)",
				  "fz.rep(\"\\xf0\\x9f\\x98\\x80\", 100)"}},
	{"invalid UTF-8", {"'\\xff\\xfe\\xc0\\x80\\xed\\xa0\\x80'", "'\\ud800\\udfff\\ud800\\xff'",
						  "\"\\xff\\xfe\\xc0\\x80\\xed\\xa0\\x80\""}},
	{"bytes 0x80-0xFF", {"fz.rep('\\x80\\x9f\\xa0\\xbf\\xc0\\xdf\\xe0\\xff', 64)",
							"fz.rep('\\x80\\x9f\\xa0\\xbf\\xc0\\xdf\\xe0\\xff', 64)",
							"fz.rep(\"\\x80\\x9f\\xa0\\xbf\\xc0\\xdf\\xe0\\xff\", 64)"}},
	{"NUL inside", {"'a\\0b'", "'a\\0b'", "\"a\\0b\""}},
	{"control characters", {"'\\x01\\x1b[31m\\r\\n\\t\\x7f'", "'\\x01\\x1b[31m\\r\\n\\t\\x7f'",
							   "\"\\x01\\x1b[31m\\r\\n\\t\\x7f\""}},
	{"format with long flags", {"'%-------------------d'", "'%-------------------d'", "\"%-------------------d\""}},
	{"format with long width", {"'%00000000000000000099s'", "'%00000000000000000099s'", "\"%00000000000000000099s\""}},
	{"format conversions", {"'%s%s%s%s%s%s%n%n'", "'%s%s%s%s%s%s%n%n'", "\"%s%s%s%s%s%s%n%n\""}},
	{"format huge width", {"'%99999999999d%.2147483647f'", "'%99999999999d%.2147483647f'",
							  "\"%99999999999d%.2147483647f\""}},
	{"lone percent", {"'%'", "'%'", "\"%\""}},
	{"numeric text", {"'0x7fffffffffffffff'", "'0x7fffffffffffffff'", "\"0x7fffffffffffffff\""}},
	{"overflowing number text", {"'1e309'", "'1e309'", "\"1e309\""}},
	{"markup", {"'<a b=\"1\">&amp;<![CDATA[x]]></a'", "'<a b=\"1\">&amp;<![CDATA[x]]></a'",
				   "\"<a b=\\\"1\\\">&amp;<![CDATA[x]]></a\""}},
	{"unreachable URL", {"'http://127.0.0.1:1/'", "'http://127.0.0.1:1/'", "\"http://127.0.0.1:1/\""}},
	{"backslashes", {"fz.rep('\\\\', 1000)", "fz.rep('\\\\', 1000)", "fz.rep(\"\\\\\", 1000)"}},
	{"null", {"nil", "null", "null"}},
	{"undefined", {nullptr, "undefined", nullptr}},
	{"true", {"true", "true", "true"}},
	{"false", {"false", "false", "false"}},
	{"empty table", {"{}", "{}", "{}"}},
	{"empty array", {"{}", "[]", "[]"}},
	{"small array", {"{1, 2, 3}", "[1, 2, 3]", "[1, 2, 3]"}},
	{"odd keys", {"{[0] = 1, [-1] = 2, [2^53] = 3, [1.5] = 4, x = 5}", "{0: 1, '-1': 2, '1.5': 4, x: 5}",
					 "{[0] = 1, [-1] = 2, [1.5] = 4, x = 5}"}},
	{"sparse array", {"{[1] = 1, [1000000] = 2}", "[1, , , 4]", nullptr}},
	{"10 deep", {"fz.deep(10)", "fz.deep(10)", "fz.deep(10)"}},
	{"1000 deep", {"fz.deep(1000)", "fz.deep(1000)", "fz.deep(1000)"}},
	{"10000 deep", {"fz.deep(10000)", "fz.deep(10000)", "fz.deep(10000)"}},
	{"cycle", {"fz.cycle(1)", "fz.cycle(1)", "fz.cycle(1)"}},
	{"long cycle", {"fz.cycle(1000)", "fz.cycle(1000)", "fz.cycle(1000)"}},
	{"chain of 100", {"fz.chain(100)", "fz.chain(100)", "fz.chain(100)"}},
	{"13 elements", {"fz.list(13, 1)", "fz.list(13, 1)", "fz.list(13, 1)"}},
	{"100 strings", {"fz.list(100, 'x')", "fz.list(100, 'x')", "fz.list(100, \"x\")"}},
	{"100000 elements", {"fz.list(100000, 0)", "fz.list(100000, 0)", "fz.list(100000, 0)"}},
	{"function", {"fz.collect", "fz.collect", "fz.collect"}},
	{"throwing function", {"fz.throwing", "fz.throwing", "fz.throwing"}},
	{"function with many defaults", {"fz.defaults", "fz.defaults", "fz.defaults"}},
	{"coroutine", {"coroutine.create(fz.collect)", "(function*() { yield 1; })()", "newthread(fz.collect)"}},
	{"generator", {"coroutine.wrap(fz.collect)", "(function*() { yield 1; })", "(function() { yield 1; })()"}},
	{"library function", {"string.len", "Math.max", "array"}},
	{"hostile metamethods", {"fz.hostile", "fz.hostile", "fz.hostile"}},
	{"Vec3", {"Vec3(1.5, 2.5, 3.5)", "new Vec3(1.5, 2.5, 3.5)", "Vec3(1.5, 2.5, 3.5)"}},
	{"Vec2", {"Vec2(1.5, 2.5)", "new Vec2(1.5, 2.5)", "Vec2(1.5, 2.5)"}},
	{"matrix", {"Matrix4x4()", "new Matrix4x4()", "Matrix4x4()"}},
	{"Vec3 made without its constructor",
		{"setmetatable({}, Vec3)", "Object.create(Vec3.prototype)", "Vec3.instance()"}},
	{"this resource", {"thisResource", "thisResource", "thisResource"}},
	{"engine function object", {"reflection.createFunction(fz.collect)", "reflection.createFunction(fz.collect)",
								   "reflection.createFunction(fz.collect)"}},
	{"standard output", {"io.stdout", nullptr, "stdout"}},
	{"running coroutine", {"coroutine.running()", nullptr, nullptr}},
	{"blob", {nullptr, "new ArrayBuffer(16)", "blob(16)"}},
	{"byte array", {nullptr, "new Uint8Array([1, 2, 255])", nullptr}},
	{"regular expression", {nullptr, "/a+(b)/g", "regexp(\"a+(b)\")"}},
	{"blob made without its constructor", {nullptr, "Object.create(ArrayBuffer.prototype)", "blob.instance()"}},
	{"regexp made without its constructor", {nullptr, "Object.create(RegExp.prototype)", "regexp.instance()"}},
	{"class", {nullptr, "(class { constructor() { throw 1; } })", "class { x = 1; function _get(k) { throw k; } }"}},
	{"weak reference", {nullptr, "new WeakRef({})", "[1].weakref()"}},
	{"symbol", {nullptr, "Symbol('fuzz')", nullptr}},
	{"big integer", {nullptr, "(2n ** 64n)", nullptr}},
	{"throwing conversions", {nullptr, "({valueOf: fz.throwing, toString: fz.throwing})", nullptr}},
	{"promise", {nullptr, "Promise.reject(1)", nullptr}},
	{"object without prototype", {nullptr, "Object.create(null)", nullptr}},
	{"huge length", {nullptr, "({length: -1})", nullptr}},
};

// Entries written as @...@ are replaced per language by Substitute. All other entries are the same
// literal text in all three languages.
const char* const g_rgszSizes[] = {"0", "-1", "1", "2147483647", "2147483648", "4294967295", "4294967296",
	"@MAX@", "@MIN@", "@NAN@", "67108864", "536870912", "@INF@"};

// The placeholders become the same expressions as the table's 2^63-1, -2^63, NaN and infinity
// entries; for example "@NAN@" becomes "(0.0 / 0.0)" in Squirrel. Any other text is returned
// unchanged.
std::string Substitute(eLanguage Language, const char* szCode)
{
	const std::string Code = szCode;
	if (Code == "@MAX@")
		return Language == LUA ? "math.maxinteger" : Language == JAVASCRIPT ? "9223372036854775807" : "0x7fffffffffffffff";
	if (Code == "@MIN@")
		return Language == LUA ? "math.mininteger"
			: Language == JAVASCRIPT ? "-9223372036854775808"
									 : "(-0x7fffffffffffffff - 1)";
	if (Code == "@NAN@")
		return Language == LUA ? "(0/0)" : Language == JAVASCRIPT ? "NaN" : "(0.0 / 0.0)";
	if (Code == "@INF@")
		return Language == LUA ? "(1/0)" : Language == JAVASCRIPT ? "Infinity" : "(1.0 / 0.0)";
	return Code;
}

bool IsKeyword(eLanguage Language, const std::string& Name)
{
	// The sets are indexed by language, so their order must match eLanguage: Lua, then JavaScript,
	// then Squirrel. They are built once, on the first call.
	static const std::set<std::string> s_rgKeywords[ServerTest::LANGUAGE_COUNT] = {
		{"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in", "local",
			"nil", "not", "or", "repeat", "return", "then", "true", "until", "while"},
		{"await", "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
			"else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "implements", "import",
			"in", "instanceof", "interface", "let", "new", "null", "package", "private", "protected", "public",
			"return", "static", "super", "switch", "this", "throw", "true", "try", "typeof", "var", "void", "while",
			"with", "yield"},
		{"base", "break", "case", "catch", "class", "clone", "const", "constructor", "continue", "default", "delete",
			"do", "else", "enum", "extends", "false", "for", "foreach", "function", "if", "in", "instanceof",
			"local", "null", "rawcall", "resume", "return", "static", "switch", "this", "throw", "true", "try",
			"typeof", "while", "yield", "__LINE__", "__FILE__"},
	};
	return s_rgKeywords[Language].count(Name) > 0;
}

std::string Array(eLanguage Language, const std::string& Elements)
{
	// Lua writes a list as a table constructor in braces; the other two languages use brackets.
	return Language == LUA ? "{" + Elements + "}" : "[" + Elements + "]";
}

std::string Construct(eLanguage Language, const std::string& Class, const std::string& Arguments)
{
	// Only JavaScript needs new to construct a class; Lua and Squirrel call the class like a
	// function.
	return (Language == JAVASCRIPT ? "new " : "") + Class + "(" + Arguments + ")";
}
}

const std::vector<tHostileValue>& HostileValues()
{
	return g_HostileValues;
}

std::string HostileValue(eLanguage Language, CFuzzRandom& Random)
{
	// Draws again whenever the entry has no code for the language. The loop ends because some
	// entries, such as "zero", have code in every language.
	for (;;)
	{
		const tHostileValue& Value = Random.Pick(g_HostileValues);
		if (Value.m_rgszCode[Language] != nullptr)
			return Value.m_rgszCode[Language];
	}
}

std::string HostileSize(eLanguage Language, CFuzzRandom& Random)
{
	// The sizeof ratio counts the 13 sizes, so each size is drawn with equal chance.
	return Substitute(Language, g_rgszSizes[Random.Index(sizeof(g_rgszSizes) / sizeof(g_rgszSizes[0]))]);
}

std::string Quote(eLanguage Language, const std::string& Bytes)
{
	// Squirrel strings use double quotes and the others use single quotes. Only the chosen quote
	// and the backslash are escaped, so Lua turns it's into 'it\'s' while Squirrel gives "it's".
	// Every byte outside 0x20 to 0x7e becomes \xNN, so the literal is plain ASCII; a newline
	// becomes \x0a.
	const char cQuote = Language == SQUIRREL ? '"' : '\'';
	std::string Literal(1, cQuote);
	for (unsigned char c : Bytes)
	{
		if (c == '\\' || c == static_cast<unsigned char>(cQuote))
		{
			Literal += '\\';
			Literal += static_cast<char>(c);
		}
		else if (c >= 0x20 && c < 0x7f)
			Literal += static_cast<char>(c);
		else
		{
			char szEscape[8];
			snprintf(szEscape, sizeof(szEscape), "\\x%02x", c);
			Literal += szEscape;
		}
	}
	return Literal + cQuote;
}

std::string Member(eLanguage Language, const std::string& Object, const std::string& Name)
{
	// A keyword cannot follow a dot, so it is written as an index instead: Member(LUA, "t", "end")
	// gives t['end'], while a name such as x gives t.x.
	if (IsKeyword(Language, Name))
		return Object + "[" + Quote(Language, Name) + "]";
	return Object + "." + Name;
}

// Splits the path at dots. A keyword as the first part is reached through the global table, so in
// Lua "do.x" gives _ENV['do'].x, and later keyword parts go through Member. An empty path gives
// "".
std::string Access(eLanguage Language, const std::string& Path)
{
	std::string Expression;
	size_t Start = 0;
	while (Start <= Path.size())
	{
		size_t Dot = Path.find('.', Start);
		if (Dot == std::string::npos)
			Dot = Path.size();
		const std::string Part = Path.substr(Start, Dot - Start);
		if (!Expression.empty())
			Expression = Member(Language, Expression, Part);
		else if (IsKeyword(Language, Part))
			Expression = (Language == LUA ? "_ENV[" : Language == JAVASCRIPT ? "globalThis[" : "getroottable()[") +
				Quote(Language, Part) + "]";
		else
			Expression = Part;
		Start = Dot + 1;
	}
	return Expression;
}

std::string MethodCall(eLanguage Language, const std::string& Object, const std::string& Name,
	const std::string& Arguments)
{
	// Outside Lua a method call is a member access followed by the argument list.
	if (Language != LUA)
		return Member(Language, Object, Name) + "(" + Arguments + ")";
	if (!IsKeyword(Language, Name))
		return Object + ":" + Name + "(" + Arguments + ")";
	// Lua's colon takes a name only; the object must then be a variable, as the generator's receivers are.
	return Member(Language, Object, Name) + "(" + Object + (Arguments.empty() ? "" : ", " + Arguments) + ")";
}

// int and int64 share 'i', and Object, NetObject and Matrix4x4 share 'x'. Any other type name
// gives '.', which OrdinaryValue turns into a random kind.
char MaskOfType(const std::string& Type)
{
	if (Type == "int" || Type == "int64")
		return 'i';
	if (Type == "number")
		return 'f';
	if (Type == "string")
		return 's';
	if (Type == "bool")
		return 'b';
	if (Type == "Vector3D")
		return 'v';
	if (Type == "Vector2D")
		return 'z';
	if (Type == "Object" || Type == "NetObject" || Type == "Matrix4x4")
		return 'x';
	return '.';
}

std::string OrdinaryValue(eLanguage Language, char cMask, CFuzzRandom& Random, const CScriptInterface& Interface)
{
	// For '.', one of eight kinds is drawn, including 'c', the callback kind that no type maps to.
	if (cMask == '.')
		cMask = "sifbxvzc"[Random.Index(8)];
	switch (cMask)
	{
	case 's':
	{
		const std::vector<std::string>& Events = Interface.GetEventNames();
		// A third of the time a string is a known event name, when the interface has any.
		if (!Events.empty() && Random.Chance(1, 3))
			return Quote(Language, Random.Pick(Events));
		static const std::vector<std::string> s_Texts = {"fuzz", "a", "", "Fuzz text", "1", "fuzz.txt"};
		return Quote(Language, Random.Pick(s_Texts));
	}
	case 'i':
	{
		static const std::vector<std::string> s_Integers = {"0", "1", "2", "3", "7", "90", "100", "255", "1000"};
		return Random.Pick(s_Integers);
	}
	case 'f':
	{
		static const std::vector<std::string> s_Numbers = {"0.0", "1.5", "100.25", "-3.5", "1000.0"};
		return Random.Pick(s_Numbers);
	}
	case 'b':
		return Random.Chance(1, 2) ? "true" : "false";
	case 'x':
		// A quarter of the time this is thisResource; otherwise it is a pool pick with an index
		// from 0 to 63. fz.pick wraps the index by the pool's current size and gives nil,
		// undefined or null when the pool is empty.
		return Random.Chance(1, 4) ? "thisResource" : "fz.pick(" + std::to_string(Random.Below(64)) + ")";
	case 'v':
		// Two times in three this builds a Vec3 with fractional parts; otherwise it is a plain
		// three-element list. The 'z' case does the same for two elements.
		return Random.Chance(2, 3) ? Construct(Language, "Vec3", "1.5, 2.5, 3.5") : Array(Language, "1, 2, 3");
	case 'z':
		return Random.Chance(2, 3) ? Construct(Language, "Vec2", "1.5, 2.5") : Array(Language, "1, 2");
	case 'c':
		// Five times in six the callback is fz.collect, which keeps its first three arguments in
		// the pool; otherwise it is fz.throwing.
		return Random.Chance(5, 6) ? "fz.collect" : "fz.throwing";
	}
	// Only a mask letter not handled above reaches this default.
	return "1";
}

std::string ArgumentValue(eLanguage Language, char cMask, CFuzzRandom& Random, const CScriptInterface& Interface)
{
	// The roll runs from 0 to 19. Values 0 to 10 (55%) give an ordinary value, 11 to 14 (20%) a
	// hostile value, 15 and 16 (10%) a hostile size, and 17 to 19 (15%) a pool pick.
	const uint64_t uiRoll = Random.Below(20);
	if (uiRoll < 11)
		return OrdinaryValue(Language, cMask, Random, Interface);
	if (uiRoll < 15)
		return HostileValue(Language, Random);
	if (uiRoll < 17)
		return HostileSize(Language, Random);
	return "fz.pick(" + std::to_string(Random.Below(64)) + ")";
}

std::string Prelude(eLanguage Language)
{
	// Any language other than Lua or JavaScript gets the Squirrel prelude.
	return Language == LUA ? g_szLuaPrelude : Language == JAVASCRIPT ? g_szJSPrelude : g_szSquirrelPrelude;
}

std::vector<std::string> PoolSeeds(eLanguage Language)
{
	// Ten values are shared by all three languages. Lua adds 3 more for 13 in all, JavaScript adds
	// 7 for 17 and Squirrel adds 5 for 15. Quote and Construct render them in each language's
	// syntax.
	std::vector<std::string> Seeds = {Quote(Language, "fuzz"), "1", "1.5", "true", Array(Language, "1, 2, 3"),
		Construct(Language, "Vec3", "1, 2, 3"), Construct(Language, "Vec2", "1, 2"), Construct(Language, "Matrix4x4", ""),
		"thisResource", "fz.collect"};
	if (Language == LUA)
		Seeds.insert(Seeds.end(), {"io.stdout", "coroutine.create(fz.collect)", "{x = 1}"});
	else if (Language == JAVASCRIPT)
		Seeds.insert(Seeds.end(), {"new Map([[1, 2]])", "/a+/g", "new Uint8Array(4)", "new Date(0)", "({x: 1})",
									  "Promise.resolve(1)", "new Error('fuzz')"});
	else
		Seeds.insert(Seeds.end(), {"blob(16)", "regexp(\"a+\")", "stdout", "{x = 1}", "newthread(fz.collect)"});
	return Seeds;
}
}
