/*
 * Generates scripted fuzz cases that each aim at one known stress of a script engine: deep
 * nesting, huge patterns and format directives, long argument lists, integer overflow, long object
 * chains, deep recursion, finalisers, hostile sizes, coroutines and many locals at a call. Each
 * generator takes the language and the random source, and some also read the interface's targets
 * or the memory limit from the context. Most return source that ends by handing its result to the
 * prelude's fz.keep; a few return a whole resource file flagged m_bOwnFile. Scenarios() holds the
 * table of names, language bits and generators, and ScenariosOf, ScenarioName and GenerateScenario
 * reach it by index.
 */
#include "Fuzz/Scenarios.h"

#include <algorithm>
#include <functional>

#include "Fuzz/HostileValues.h"

namespace Fuzz
{
using ServerTest::JAVASCRIPT;
using ServerTest::LUA;
using ServerTest::SQUIRREL;

namespace
{
// Statement helpers.
std::string Local(eLanguage L, const std::string& Name, const std::string& Value)
{
	// JavaScript declares with var, and Lua and Squirrel with local; Lua statements end in a
	// newline and the others in ";\n". For example, Local(LUA, "x", "1") gives "local x = 1\n".
	return (L == JAVASCRIPT ? "var " : "local ") + Name + " = " + Value + (L == LUA ? "\n" : ";\n");
}

// Uses the same terminator rule as Local, without a declaration.
std::string Statement(eLanguage L, const std::string& Text)
{
	return Text + (L == LUA ? "\n" : ";\n");
}

std::string Text(eLanguage L, const std::string& Bytes)
{
	// Quotes the bytes by Quote's rules, so in JavaScript any byte from 0x80 becomes one character
	// of the same number.
	return Quote(L, Bytes);
}

// An expression of the text repeated Count times, built when the case runs.
std::string Repeat(eLanguage L, const std::string& Piece, uint64_t uiCount)
{
	// Only the quoted piece and the decimal count go into the batch's source, so a count of 100000
	// costs a few bytes here. The long text exists only once fz.rep runs. For example, Repeat(LUA,
	// "(", 3) gives "fz.rep(" plus the quoted "(" plus ", 3)".
	return "fz.rep(" + Text(L, Piece) + ", " + std::to_string(uiCount) + ")";
}

std::string Join(eLanguage L, const std::vector<std::string>& Parts)
{
	// Joins the expressions with the language's string concatenation, which is " .. " in Lua and "
	// + " otherwise. An empty list gives an empty string and a single part stands alone; {"a",
	// "b"} in Lua gives "a .. b".
	std::string Result;
	for (size_t i = 0; i < Parts.size(); i++)
		Result += (i > 0 ? (L == LUA ? " .. " : " + ") : "") + Parts[i];
	return Result;
}

uint64_t PickSize(CFuzzRandom& Random, const std::vector<uint64_t>& Sizes)
{
	// Every list the generators pass here is non-empty.
	return Random.Pick(Sizes);
}

std::string Number(uint64_t uiValue)
{
	return std::to_string(uiValue);
}

// The three languages' spellings of one construct.
struct tSpelling
{
	// Indexed by eLanguage, so In(L) needs L below LANGUAGE_COUNT. The spellings in g_rgNestings,
	// Lua's "not " and JavaScript's "{a: ", show the order Lua, JavaScript, Squirrel.
	const char* m_rgsz[ServerTest::LANGUAGE_COUNT];
	const char* In(eLanguage L) const { return m_rgsz[L]; }
};

// Sources nested by repeating an opening and a closing piece around a middle one.
struct tNesting
{
	// Written into the source comment that labels the case.
	const char* m_szName;
	// Written once, before the openings, and left out when empty.
	tSpelling m_Prefix;
	// Repeated depth times.
	tSpelling m_Open;
	// Written once, between the openings and the closings; an empty one is skipped.
	tSpelling m_Middle;
	// Repeated depth times. It is empty for the prefix-only shapes (unary minus, the nots,
	// conditions, loops, right-associative operators), which nest by openings alone.
	tSpelling m_Close;
};

// NestedResourceFile refers to the entries 0, 1, 4, 5 and 6 by position, so inserting or
// reordering entries changes which shapes it uses.
const tNesting g_rgNestings[] = {
	{"parentheses", {{"return ", "return ", "return "}}, {{"(", "(", "("}}, {{"1", "1", "1"}}, {{")", ")", ")"}}},
	{"unary minus", {{"return ", "return ", "return "}}, {{"- ", "- ", "- "}}, {{"1", "1", "1"}}, {{"", "", ""}}},
	{"logical not", {{"return ", "return ", "return "}}, {{"not ", "!", "!"}}, {{"true", "1", "1"}}, {{"", "", ""}}},
	{"bitwise not", {{"return ", "return ", "return "}}, {{"~", "~", "~"}}, {{"1", "1", "1"}}, {{"", "", ""}}},
	{"blocks", {{"", "", ""}}, {{"do ", "{", "{"}}, {{"", "", ""}}, {{" end", "}", "}"}}},
	{"functions", {{"", "", ""}}, {{"function f() ", "function f() {", "function f() {"}}, {{"", "", ""}},
		{{" end", "}", "}"}}},
	{"arrays", {{"return ", "return ", "return "}}, {{"{", "[", "["}}, {{"", "", ""}}, {{"}", "]", "]"}}},
	{"tables", {{"return ", "return ", "return "}}, {{"{a = ", "{a: ", "{a = "}}, {{"1", "1", "1"}},
		{{"}", "}", "}"}}},
	{"calls", {{"return ", "return ", "return "}}, {{"f(", "f(", "f("}}, {{"1", "1", "1"}}, {{")", ")", ")"}}},
	{"conditions", {{"", "", ""}}, {{"if true then ", "if (1) ", "if (1) "}}, {{"", ";", ";"}},
		{{" end", "", ""}}},
	{"loops", {{"", "", ""}}, {{"while false do ", "while (0) ", "while (0) "}}, {{"", ";", ";"}},
		{{" end", "", ""}}},
	{"right-associative operators", {{"return ", "return ", "return "}}, {{"1 .. ", "1 ? 1 : ", "1 ? 1 : "}},
		{{"1", "1", "1"}}, {{"", "", ""}}},
	{"closures", {{"return ", "return ", "return "}},
		{{"function() return ", "function() { return ", "function() { return "}}, {{"1", "1", "1"}},
		{{" end", "; }", "; }"}}},
};

// A depth of 1000 with "parentheses" makes "return " followed by 1000 "(", then "1", then 1000
// ")".
const std::vector<uint64_t> g_NestingDepths = {10, 100, 1000, 5000, 7000, 8000, 10000, 16000, 50000, 100000,
	200000};

// Builds the nested source at run time through fz.rep and compiles it inside the running case, so
// the parser's depth limits are met by the case's own compile call rather than by the batch's
// parse. A comment line first records the shape and depth. For example, JavaScript with
// parentheses at depth 10 gives "// parentheses 10\n" and then "var source = " joining the quoted
// "return ", fz.rep of "(" 10 times, the quoted "1" and fz.rep of ")" 10 times.
std::string NestedSource(eLanguage L, CFuzzRandom& Random)
{
	const tNesting& Shape = g_rgNestings[Random.Index(sizeof(g_rgNestings) / sizeof(g_rgNestings[0]))];
	const uint64_t uiDepth = PickSize(Random, g_NestingDepths);
	std::string Code = (L == LUA ? "-- " : "// ") + std::string(Shape.m_szName) + " " + Number(uiDepth) + "\n";
	std::vector<std::string> Parts;
	// Testing the first character leaves empty spellings out of the join instead of adding empty
	// literals.
	if (*Shape.m_Prefix.In(L))
		Parts.push_back(Text(L, Shape.m_Prefix.In(L)));
	Parts.push_back(Repeat(L, Shape.m_Open.In(L), uiDepth));
	if (*Shape.m_Middle.In(L))
		Parts.push_back(Text(L, Shape.m_Middle.In(L)));
	if (*Shape.m_Close.In(L))
		Parts.push_back(Repeat(L, Shape.m_Close.In(L), uiDepth));
	Code += Local(L, "source", Join(L, Parts));
	// Lua's load returns nil, not a function, when the source does not parse, so the call is
	// guarded.
	if (L == LUA)
		return Code + "local f = load(source)\nif f then fz.keep(f()) end\n";
	if (L == JAVASCRIPT)
		return Code + (Random.Chance(1, 2) ? "fz.keep(new Function(source)());\n"
										   : "fz.keep(eval('(function() {' + source + '})')());\n");
	return Code + "local f = compilestring(source);\nfz.keep(f());\n";
}

// Writes the whole nesting out in full, with no fz.rep, and flags the case m_bOwnFile so it is
// loaded as a file of its own. At depth 100000 with "functions" in JavaScript, the openings alone
// come to 1.4 million characters.
tScenarioCase NestedResourceFile(eLanguage L, CFuzzRandom& Random)
{
	// The shapes a whole file can hold; values need a statement to be part of in JavaScript.
	static const int s_rgiShapes[] = {0, 1, 4, 5, 6};
	// Index(5) must match the five entries of s_rgiShapes.
	const tNesting& Shape = g_rgNestings[s_rgiShapes[Random.Index(5)]];
	const uint64_t uiDepth = PickSize(Random, {1000, 8000, 16000, 100000});
	std::string Prefix = Shape.m_Prefix.In(L);
	// Only "return " prefixes are replaced. Blocks and functions have an empty prefix and stay as
	// statements, while Lua and Squirrel keep "return " because a file's body is a function there.
	if (L == JAVASCRIPT && !Prefix.empty())
		Prefix = "var x = ";
	std::string Source = (L == LUA ? "-- " : "// ") + std::string(Shape.m_szName) + " " + Number(uiDepth) + "\n" + Prefix;
	for (uint64_t i = 0; i < uiDepth; i++)
		Source += Shape.m_Open.In(L);
	Source += Shape.m_Middle.In(L);
	for (uint64_t i = 0; i < uiDepth; i++)
		Source += Shape.m_Close.In(L);
	tScenarioCase Case;
	Case.m_Code = Source + (L == LUA ? "\n" : ";\n");
	Case.m_bOwnFile = true;
	return Case;
}

// Builds a pattern of up to a million repeated pieces at run time and applies it to a two-letter
// or one-letter subject. For example, shape "a|" with count 3 gives "a|a|a|a", and shape "(" with
// count 2 gives "((a))" once the closing repeat is added.
std::string Patterns(eLanguage L, CFuzzRandom& Random)
{
	struct tPatternShape
	{
		const char* m_szPiece;
		const char* m_szBefore;
		const char* m_szAfter;
		bool m_bStar;
	};
	static const tPatternShape s_rgShapes[] = {
		{"a", "", "", false},
		{"a|", "", "a", false},
		{"(a)", "", "", false},
		{"a*", "", "", true},
		{"[a]", "", "", false},
		{"(", "", "a", false},
	};
	// The index is kept and not just the entry, because the nested-group shape is recognised below
	// as index 5; reordering s_rgShapes would break that test.
	const size_t Shape = Random.Index(sizeof(s_rgShapes) / sizeof(s_rgShapes[0]));
	const tPatternShape& Pattern = s_rgShapes[Shape];
	const uint64_t uiCount = PickSize(Random, {10, 100, 1000, 10000, 60000, 80000, 100000, 1000000});
	std::vector<std::string> Parts;
	if (*Pattern.m_szBefore)
		Parts.push_back(Text(L, Pattern.m_szBefore));
	Parts.push_back(Repeat(L, Pattern.m_szPiece, uiCount));
	if (*Pattern.m_szAfter)
		Parts.push_back(Text(L, Pattern.m_szAfter));
	// The nested group closes what it opened.
	if (Shape == 5)
		Parts.push_back(Repeat(L, ")", uiCount));
	// A short subject keeps backtracking short: the stars meet one that none of them matches.
	const std::string Subject = Text(L, Pattern.m_bStar ? "b" : "ab");
	// The pattern string is built when the case runs, from fz.rep and the quoted pieces joined by
	// concatenation.
	std::string Code = Local(L, "pattern", Join(L, Parts));
	if (L == LUA)
	{
		static const char* const s_rgszUses[] = {"string.find(%s, pattern)", "string.match(%s, pattern)",
			"string.gsub(%s, pattern, 'x')", "string.gmatch(%s, pattern)()"};
		// In these uses "%s" is only a placeholder for the quoted subject; ReplaceAll swaps every
		// occurrence before the text enters the source. Index(4) matches the four uses.
		std::string Use = s_rgszUses[Random.Index(4)];
		ServerTest::ReplaceAll(Use, "%s", Subject);
		return Code + "fz.keep(" + Use + ")\n";
	}
	if (L == JAVASCRIPT)
	{
		static const char* const s_rgszUses[] = {"re.exec(%s)", "%s.replace(re, 'x')", "%s.split(re)",
			"re.test(%s)"};
		std::string Use = s_rgszUses[Random.Index(4)];
		ServerTest::ReplaceAll(Use, "%s", Subject);
		// The 'g' flag makes exec and test start from the expression's lastIndex and advance it.
		return Code + "var re = new RegExp(pattern, 'g');\nfz.keep(" + Use + ");\n";
	}
	// subexpcount takes no subject, so the placeholder replacement leaves that use unchanged.
	static const char* const s_rgszUses[] = {"re.match(%s)", "re.search(%s)", "re.capture(%s)", "re.subexpcount()"};
	std::string Use = s_rgszUses[Random.Index(4)];
	ServerTest::ReplaceAll(Use, "%s", Subject);
	return Code + "local re = regexp(pattern);\nfz.keep(" + Use + ");\n";
}

// A quarter of the time this returns one of the fixed directives. Otherwise it builds "%", a flag
// run of up to 50 characters, width digits, an optional precision and one conversion character.
// For example, two flags '-' and '0', width digits '1' and '9', a precision with no digits and 'd'
// give "%-019.d".
std::string FormatDirective(CFuzzRandom& Random)
{
	static const std::vector<std::string> s_Known = {"%-------------------d", "%00000000000000000099s",
		"%+++++++++++++++++++f", "%###################x", "%0-0-0-0-0-0-0-0-0-0-0-0-0s", "%99.99f", "%.99g"};
	if (Random.Chance(1, 4))
		return Random.Pick(s_Known);
	static const std::vector<uint64_t> s_Flags = {0, 1, 2, 5, 10, 17, 18, 19, 20, 21, 30, 50};
	static const std::vector<uint64_t> s_Digits = {0, 0, 1, 2, 3, 10, 19, 20, 25};
	std::string Directive = "%";
	for (uint64_t i = Random.Pick(s_Flags); i > 0; i--)
		Directive += "-+ #0"[Random.Index(5)];
	for (uint64_t i = Random.Pick(s_Digits); i > 0; i--)
		Directive += static_cast<char>('1' + Random.Index(9));
	if (Random.Chance(1, 2))
	{
		Directive += '.';
		for (uint64_t i = Random.Pick(s_Digits); i > 0; i--)
			Directive += static_cast<char>('0' + Random.Index(10));
	}
	// The seventeen conversion characters, including "%" itself, match Index(17).
	Directive += "diucxXoeEfgGsqaA%"[Random.Index(17)];
	return Directive;
}

// JavaScript has no printf-style call, so its number and padding methods take a hostile size or a
// count of 0 to 119. Lua and Squirrel pass one to three directives to one format call, with one
// value for each. Three quarters of those values are ordinary and the rest hostile.
std::string Formats(eLanguage L, CFuzzRandom& Random)
{
	if (L == JAVASCRIPT)
	{
		static const char* const s_rgszUses[] = {"(1.5).toFixed(%n)", "(1.5).toPrecision(%n)",
			"(1.5).toExponential(%n)", "(255).toString(%n)", "'x'.padStart(%n)", "'x'.padEnd(%n, '\\u041f')",
			"(123.456).toLocaleString('en', {minimumFractionDigits: %n})"};
		std::string Use = s_rgszUses[Random.Index(7)];
		ServerTest::ReplaceAll(Use, "%n", Random.Chance(1, 2) ? HostileSize(L, Random) : std::to_string(Random.Below(120)));
		return "fz.keep(" + Use + ");\n";
	}
	std::string Directives;
	std::string Values;
	const uint64_t uiConversions = 1 + Random.Below(3);
	for (uint64_t i = 0; i < uiConversions; i++)
	{
		Directives += FormatDirective(Random);
		static const std::vector<std::string> s_Values = {"5", "-5", "1.5", "\"x\"", "\"\"", "0"};
		std::string Value = Random.Chance(3, 4) ? Random.Pick(s_Values) : HostileValue(L, Random);
		// Lua's plain "x" is rewritten with single quotes, while the empty string keeps its double
		// quotes.
		if (L == LUA && Value == "\"x\"")
			Value = "'x'";
		Values += ", " + Value;
	}
	// All the directives are quoted as one literal, and each value brings its own ", ". For
	// example, "%d" and "%s" with 5 and "x" give format("%d%s", 5, "x") in Squirrel.
	return "fz.keep(" + std::string(L == LUA ? "string.format(" : "format(") + Text(L, Directives) + Values + "))" +
		(L == LUA ? "\n" : ";\n");
}

// Repeats one kind of text up to 100000 times and passes it to the language's escaping, encoding
// or case functions.
std::string EscapedText(eLanguage L, CFuzzRandom& Random)
{
	struct tTextKind
	{
		const char* m_szBytes;
		const char* m_szJS;
	};
	// Each kind is kept as raw bytes and as a JavaScript source spelling; a change to one must be
	// matched in the other.
	static const tTextKind s_rgKinds[] = {
		{"\xd0\x9f", "\\u041f"},
		{"\xf0\x9f\x98\x80", "\\u{1F600}"},
		{"\x80\x81\xfe\xff", "\\x80\\x81\\xfe\\xff"},
		{"a\x01\x1f\x7f\"\\", "a\\x01\\x1f\\x7f\"\\\\"},
		{"Gr\xc3\xbc\xc3\x9f" "e ", "Gr\\u00fc\\u00dfe "},
		{"\xed\xa0\x80", "\\ud800"},
	};
	const tTextKind& Kind = s_rgKinds[Random.Index(sizeof(s_rgKinds) / sizeof(s_rgKinds[0]))];
	const uint64_t uiCount = PickSize(Random, {1, 5, 10, 16, 20, 30, 60, 100, 1000, 100000});
	std::string Code;
	if (L == JAVASCRIPT)
	{
		// Quote would turn each byte from 0x80 into a character of its own, so JavaScript gets the
		// escaped spelling written straight between single quotes and repeated by fz.rep.
		Code = Local(L, "text", "fz.rep('" + std::string(Kind.m_szJS) + "', " + Number(uiCount) + ")");
		static const char* const s_rgszUses[] = {"escape(text)", "encodeURIComponent(text)", "JSON.stringify(text)",
			"text.normalize('NFD')", "unescape(escape(text))"};
		return Code + "fz.keep(" + s_rgszUses[Random.Index(5)] + ");\n";
	}
	// Lua and Squirrel repeat the raw bytes themselves through Repeat.
	Code = Local(L, "text", Repeat(L, Kind.m_szBytes, uiCount));
	if (L == LUA)
	{
		static const char* const s_rgszUses[] = {"string.format('%q', text)", "string.format('%s', text)",
			"utf8.len(text)", "string.upper(text)", "string.reverse(text)"};
		return Code + "fz.keep(" + s_rgszUses[Random.Index(5)] + ")\n";
	}
	// The escaped form read back as a string literal.
	if (Random.Chance(1, 3))
		return Code + "fz.keep(compilestring(\"return \\\"\" + escape(text) + \"\\\"\")());\n";
	return Code + "fz.keep(escape(text));\n";
}

// A function with Required plain parameters and Defaults parameters with defaults, and Locals locals of its own.
std::string FunctionWithDefaults(eLanguage L, uint64_t uiRequired, uint64_t uiDefaults, uint64_t uiLocals)
{
	std::string Parameters;
	for (uint64_t i = 0; i < uiRequired + uiDefaults; i++)
	{
		Parameters += (i > 0 ? ", p" : "p") + Number(i);
		if (i >= uiRequired && L != LUA)
			Parameters += " = " + Number(i);
	}
	std::string Body;
	for (uint64_t i = 0; i < uiLocals; i++)
		Body += (L == JAVASCRIPT ? "var l" : "local l") + Number(i) + " = " + Number(i) + (L == LUA ? " " : "; ");
	if (L == LUA)
		return "function(" + Parameters + (uiRequired + uiDefaults > 0 ? ", ...) " : "...) ") + Body + "return p0 end";
	// With no parameters at all, JavaScript and Squirrel return 0 instead of p0.
	return "function(" + Parameters + ") { " + Body + "return " + (uiRequired + uiDefaults > 0 ? "p0" : "0") + "; }";
}

// Passes a list of up to a million values into g, which is either a generated function with
// defaults or an engine function taken from the interface.
std::string LongLists(eLanguage L, CFuzzRandom& Random, const CScriptInterface& Interface)
{
	// Sometimes an engine function takes the long list.
	std::vector<const tTarget*> Functions;
	for (const tTarget& Target : Interface.GetTargets())
	{
		if (Target.m_Kind == eTargetKind::FUNCTION)
			Functions.push_back(&Target);
	}
	// Chance is drawn only when the interface has functions, so the number of draws depends on the
	// interface.
	const bool bEngine = !Functions.empty() && Random.Chance(1, 4);
	if (L == SQUIRREL)
	{
		const uint64_t uiLength = PickSize(Random, {1, 8, 9, 12, 13, 14, 20, 100, 1000});
		const uint64_t uiDefaults = PickSize(Random, {0, 1, 8, 12, 13, 24, 100, 240});
		// Squirrel compiles at most about 250 locals, parameters included, into one function.
		const uint64_t uiLocals = uiDefaults > 100 ? 0 : PickSize(Random, {0, 12, 100});
		// Below(uiLength + 1) gives 0 to uiLength required parameters, capped so that parameters
		// and locals stay within 245. With 100 defaults and 100 locals the cap is 45, and with 240
		// defaults it is 5. The largest sum subtracted is 240, so the unsigned difference cannot
		// wrap.
		const uint64_t uiRequired = std::min<uint64_t>(Random.Below(uiLength + 1), 245 - uiDefaults - uiLocals);
		std::string Code = Local(L, "g", bEngine ? Access(L, Random.Pick(Functions)->m_Path)
												 : FunctionWithDefaults(L, uiRequired, uiDefaults, uiLocals));
		// The array starts with this, which acall takes as the environment, so it holds uiLength +
		// 1 elements.
		Code += "local a = [this]; for (local i = 1; i <= " + Number(uiLength) + "; i++) a.append(i);\n";
		switch (Random.Below(7))
		{
		case 0:
			return Code + "fz.keep(g.acall(a));\n";
		case 1:
			return Code + "fz.keep(g.pacall(a));\n";
		case 2:
			// A handler that does nothing is installed before the call.
			return Code + "seterrorhandler(function(e) {});\nfz.keep(g.acall(a));\n";
		case 3:
			// Reading the missing member x runs _get with twelve locals of its own inside f, which
			// then makes the acall.
			return Code + "local V = class { function _get(k) { local a1 = 1, b = 2, c = 3, d = 4, e = 5, f = 6, h = 7, "
						  "i = 8, j = 9, k2 = 10, l = 11, m = 12; return a1 + m; } };\n"
						  "local f = function(...) { return V().x + g.acall(a); };\nfz.keep(f.acall(a));\n";
		case 4:
		{
			std::string Arguments;
			// Plain argument lists stop at 40 values, whatever the length.
			for (uint64_t i = 0; i < uiLength && i < 40; i++)
				Arguments += (i > 0 ? ", " : "") + Number(i);
			// The thread is started once, then called again with the arguments.
			return Code + "local t = newthread(function(...) { suspend(1); return g.acall(a); });\nt.call();\n"
						  "fz.keep(t.call(" +
				Arguments + "));\n";
		}
		case 5:
		{
			std::string Arguments;
			for (uint64_t i = 0; i < uiLength && i < 40; i++)
				Arguments += (i > 0 ? ", " : "") + Number(i);
			return Code + "fz.keep(newthread(g).call(" + Arguments + "));\n";
		}
		default:
			// This form drops Code, the array and any engine function, and builds g with no
			// required parameters, calling it with no arguments from a new thread.
			return Local(L, "g", FunctionWithDefaults(L, 0, uiDefaults, uiLocals)) +
				"fz.keep(newthread(function() { return g(); }).call());\n";
		}
	}
	if (L == LUA)
	{
		// Lengths reach a million values through table.unpack; the generated g has up to 19
		// parameters and 149 locals.
		const uint64_t uiLength = PickSize(Random, {13, 200, 250, 8000, 1000000});
		std::string Code = Local(L, "g",
			bEngine ? Access(L, Random.Pick(Functions)->m_Path)
					: FunctionWithDefaults(L, Random.Below(20), 0, Random.Below(150)));
		Code += Local(L, "list", "fz.list(" + Number(uiLength) + ", 1)");
		static const char* const s_rgszUses[] = {"g(table.unpack(list))", "pcall(g, table.unpack(list))",
			"coroutine.wrap(g)(table.unpack(list))", "coroutine.resume(coroutine.create(g), table.unpack(list))",
			"select('#', table.unpack(list))", "table.pack(table.unpack(list))",
			"string.format(string.rep('%d', #list), table.unpack(list))"};
		// Index(7) matches the seven uses.
		return Code + "fz.keep(" + s_rgszUses[Random.Index(7)] + ")\n";
	}
	const uint64_t uiLength = PickSize(Random, {13, 1000, 65536, 500000, 600000});
	// The generated g here has up to 4 required parameters, 29 with defaults and 19 locals.
	std::string Code = Local(L, "g",
		bEngine ? Access(L, Random.Pick(Functions)->m_Path)
				: FunctionWithDefaults(L, Random.Below(5), Random.Below(30), Random.Below(20)));
	Code += Local(L, "list", "fz.list(" + Number(uiLength) + ", 1)");
	static const char* const s_rgszUses[] = {"g.apply(null, list)", "Reflect.apply(g, null, list)", "g(...list)",
		"new (Function.prototype.bind.apply(g, [null].concat(list)))()", "Math.max.apply(null, list)",
		"String.fromCharCode.apply(null, list)"};
	// Index(6) matches the six uses.
	return Code + "fz.keep(" + s_rgszUses[Random.Index(6)] + ");\n";
}

// Divides the most negative integer by -1, and some values by zero, in each language's own integer
// forms.
std::string IntegerDivision(eLanguage L, CFuzzRandom& Random)
{
	if (L == SQUIRREL)
	{
		// The most negative integer is written as the largest one minus 1. It is listed twice, and
		// -1 three times among the divisors, so the overflowing pair comes up in 2/5 × 3/6 = 1/5
		// of cases.
		static const std::vector<std::string> s_Dividends = {"(-0x7fffffffffffffff - 1)", "(-0x7fffffffffffffff - 1)",
			"0x7fffffffffffffff", "5", "-5"};
		static const std::vector<std::string> s_Divisors = {"-1", "-1", "-1", "0", "1", "2"};
		const std::string Dividend = Random.Pick(s_Dividends);
		const std::string Divisor = Random.Pick(s_Divisors);
		static const std::vector<std::string> s_Operators = {"/", "%"};
		const std::string Operator = Random.Pick(s_Operators);
		// The four forms divide locals, use compound assignment, divide constants in the batch's
		// own source and divide in source compiled at run time.
		switch (Random.Below(4))
		{
		case 0:
			return "local a = " + Dividend + ", b = " + Divisor + ";\nfz.keep(a " + Operator + " b);\n";
		case 1:
			return "local a = " + Dividend + ", b = " + Divisor + ";\na " + Operator + "= b;\nfz.keep(a);\n";
		case 2:
			return "fz.keep(" + Dividend + " " + Operator + " " + Divisor + ");\n";
		default:
			return "fz.keep(compilestring(\"local a = " + Dividend + "; return a " + Operator + " " + Divisor +
				";\")());\n";
		}
	}
	if (L == LUA)
	{
		static const std::vector<std::string> s_Uses = {"a // b", "a % b", "a / b", "math.fmod(a, b)", "a // 0",
			"a % 0", "math.tointeger(a / b)", "a * b", "-a"};
		static const std::vector<std::string> s_Dividends = {"math.mininteger", "math.maxinteger", "5"};
		// b is always -1, and two uses divide by a literal 0.
		return "local a, b = " + Random.Pick(s_Dividends) + ", -1\nfz.keep(" + Random.Pick(s_Uses) + ")\n";
	}
	// The forms cover 32-bit results by | 0 and Math.imul, BigInt division and remainder, and
	// plain number division.
	static const std::vector<std::string> s_Uses = {"(-2147483648 / -1) | 0", "-2147483648 % -1",
		"Math.imul(-2147483648, -1)", "-(2n ** 63n) / -1n", "(-(2n ** 63n)) % -1n", "5n / 0n",
		"BigInt.asIntN(64, -(2n ** 63n) / -1n)", "(-9223372036854775808 / -1)"};
	return "fz.keep(" + Random.Pick(s_Uses) + ");\n";
}

// Each length is the number of links made in one loop.
const std::vector<uint64_t> g_ChainLengths = {1000, 10000, 100000, 200000, 400000, 1000000};
// JavaScript's collector takes seconds over each chain longer than about 300,000 objects while it lives, which
// would make a run slow rather than test anything more.
const std::vector<uint64_t> g_JSChainLengths = {1000, 10000, 100000, 200000};

// Builds a chain of uiLength objects in which each new link holds the previous one, then drops
// every reference at once, so the whole chain is freed link by link. With bCycle, first.n points
// back at the last link, making a ring that reference counting alone cannot free.
std::string ReleasedChain(eLanguage L, CFuzzRandom& Random, bool bCycle)
{
	const uint64_t uiLength = PickSize(Random, L == JAVASCRIPT ? g_JSChainLengths : g_ChainLengths);
	const std::string Count = Number(uiLength);
	// Below(4) matches the four link shapes of each language.
	const uint64_t uiShape = Random.Below(4);
	if (L == SQUIRREL)
	{
		static const char* const s_rgszLinks[] = {"t = {n = t};", "t = [t];",
			"t = C(t);", "t = (function(x) { return function() { return x; }; })(t);"};
		// C is declared whatever the shape; only the third link uses it.
		std::string Code = "local C = class { n = null; constructor(x) { n = x; } };\n";
		Code += "local first = {n = null}, t = first;\nfor (local i = 0; i < " + Count + "; i++) " +
			s_rgszLinks[uiShape] + "\n";
		if (bCycle)
			Code += "first.n = t;\nt = null;\nfirst = null;\nfz.keep(collectgarbage());\n";
		else
			Code += "first = null;\nt = null;\n";
		return Code;
	}
	if (L == LUA)
	{
		static const char* const s_rgszLinks[] = {"t = {n = t}", "t = {t}", "t = setmetatable({n = t}, {})",
			"local x = t t = function() return x end"};
		std::string Code = "local first = {} local t = first\nfor i = 1, " + Count + " do " + s_rgszLinks[uiShape] +
			" end\n";
		if (bCycle)
			Code += "first.n = t\n";
		// Lua collects in both forms.
		return Code + "t, first = nil, nil\ncollectgarbage()\n";
	}
	static const char* const s_rgszLinks[] = {"t = {n: t};", "t = [t];", "t = new Map([[1, t]]);",
		"t = (function(x) { return function() { return x; }; })(t);"};
	std::string Code =
		"var first = {}, t = first;\nfor (var i = 0; i < " + Count + "; i++) " + s_rgszLinks[uiShape] + "\n";
	if (bCycle)
		Code += "first.n = t;\n";
	// The collection runs only where the host defines collectGarbage.
	return Code + "t = null; first = null;\nif (typeof collectGarbage === 'function') collectGarbage();\n";
}

// Builds a chain of up to a million delegates, either by the prelude's fz.chain or by a loop, and
// then looks up, sets, measures or prints through it.
std::string DelegateChain(eLanguage L, CFuzzRandom& Random)
{
	const std::string Count =
		Number(PickSize(Random, L == JAVASCRIPT ? g_JSChainLengths : std::vector<uint64_t>{1000, 10000, 100000, 1000000}));
	if (L == SQUIRREL)
	{
		static const char* const s_rgszUses[] = {"t.missing", "\"missing\" in t", "t.rawget(\"n\")",
			"t.missing = 1", "t.len()", "t.tostring()"};
		if (Random.Chance(1, 5))
			return "local c = class {};\nfor (local i = 0; i < " + Count +
				"; i++) c = class extends c {};\nfz.keep(c());\n";
		return "local t = fz.chain(" + Count + ");\nfz.keep(" + s_rgszUses[Random.Index(6)] + ");\n";
	}
	if (L == LUA)
	{
		static const char* const s_rgszUses[] = {"t.missing", "t.missing = 1", "rawget(t, 'missing')", "#t",
			"tostring(t)"};
		std::string Use = s_rgszUses[Random.Index(5)];
		// An assignment is not an expression in Lua, so it cannot go inside fz.keep and stands as
		// its own statement.
		if (Use == "t.missing = 1")
			return "local t = fz.chain(" + Count + ")\nt.missing = 1\n";
		return "local t = fz.chain(" + Count + ")\nfz.keep(" + Use + ")\n";
	}
	static const char* const s_rgszUses[] = {"t.missing", "'missing' in t", "(t.missing = 1)", "String(t)",
		"Object.keys(t)", "JSON.stringify(t)"};
	if (Random.Chance(1, 4))
		return "var t = {};\nfor (var i = 0; i < " + Count + "; i++) t = new Proxy(t, {});\nfz.keep(t.missing);\n";
	return "var t = fz.chain(" + Count + ");\nfz.keep(" + s_rgszUses[Random.Index(6)] + ");\n";
}

// Arguments for a mask, as a list of expressions.
std::string MaskArguments(eLanguage L, const std::string& Mask, CFuzzRandom& Random, const CScriptInterface& Interface)
{
	// Skips 't', '|' and '*' and turns every other mask character into one argument by
	// ArgumentValue, joined with ", ". For example, the mask "is|v" gives three arguments.
	std::string Arguments;
	for (char c : Mask)
	{
		if (c == 't' || c == '|' || c == '*')
			continue;
		Arguments += (Arguments.empty() ? "" : ", ") + ArgumentValue(L, c, Random, Interface);
	}
	return Arguments;
}

// Makes an object of an engine class without running its constructor, then calls a method on it or
// reads or writes a property.
std::string UnconstructedInstances(eLanguage L, CFuzzRandom& Random, const CScriptInterface& Interface)
{
	// One time in three, Squirrel uses its own blob and regexp classes in the same way, or calls
	// one class's constructor on the other's instance.
	if (L == SQUIRREL && Random.Chance(1, 3))
	{
		static const char* const s_rgszUses[] = {"blob.instance().len()", "blob.instance().readblob(1)",
			"blob.instance().writen(1, 'i')", "blob.instance().resize(8)", "regexp.instance().match(\"a\")",
			"regexp.instance().search(\"a\")", "regexp.instance().capture(\"a\")",
			"(class extends blob { constructor() {} })().len()",
			"(class extends regexp { constructor() {} })().match(\"a\")", "clone regexp(\"a\")",
			"blob.constructor.call(regexp(\"a\"), 4)", "regexp.constructor.call(blob(4), \"a\")"};
		return "fz.keep(" + std::string(s_rgszUses[Random.Index(sizeof(s_rgszUses) / sizeof(s_rgszUses[0]))]) +
			");\n";
	}
	std::vector<const tTarget*> Members;
	for (const tTarget& Target : Interface.GetTargets())
	{
		if (Target.m_Kind == eTargetKind::METHOD || Target.m_Kind == eTargetKind::CLASS_PROPERTY)
			Members.push_back(&Target);
	}
	// With no member targets the case still yields one harmless statement.
	if (Members.empty())
		return Statement(L, "fz.keep(1)");
	const tTarget& Chosen = *Random.Pick(Members);
	// The chosen target's path is used as the class expression.
	const std::string Class = Access(L, Chosen.m_Path);
	std::string Object;
	if (L == LUA)
		Object = "setmetatable({}, " + Class + ")";
	else if (L == JAVASCRIPT)
		Object = Random.Chance(1, 2) ? "Object.create(" + Class + ".prototype)"
									 : "Reflect.construct(function() {}, [], " + Class + ")";
	else
		Object = Random.Chance(2, 3) ? Class + ".instance()" : "(class extends " + Class + " { constructor() {} })()";
	std::string Code = Local(L, "o", Object);
	if (Chosen.m_Kind == eTargetKind::CLASS_PROPERTY)
	{
		// A property is written only when it is not read-only, with a value of the kind its
		// documented type asks for through MaskOfType.
		if (!Chosen.m_bReadOnly && Random.Chance(1, 2))
			return Code + Statement(L, Member(L, "o", Chosen.m_Name) + " = " +
					ArgumentValue(L, MaskOfType(Chosen.m_Type), Random, Interface));
		return Code + Statement(L, "fz.keep(" + Member(L, "o", Chosen.m_Name) + ")");
	}
	const std::string Arguments = MaskArguments(L, Chosen.m_Mask, Random, Interface);
	return Code + Statement(L, "fz.keep(" + MethodCall(L, "o", Chosen.m_Name, Arguments) + ")");
}

// r recurses n levels, each passing through a library or native route, at depths around the
// language's call limits.
std::string DeepRecursion(eLanguage L, CFuzzRandom& Random)
{
	if (L == SQUIRREL)
	{
		// Squirrel's bound of nested native calls is about 100; what passes it recurses in Squirrel's own frames,
		// deep enough at 20,000 (one route compiles a script on each level).
		const std::string Depth = Number(PickSize(Random, {50, 100, 101, 1000, 20000}));
		static const char* const s_rgszRoutes[] = {"r.call(this, n - 1)", "r.pcall(this, n - 1)",
			"r.acall([this, n - 1])", "r.pacall([this, n - 1])", "newthread(r).call(n - 1)",
			"[n - 1].map(r)[0]", "compilestring(\"return 1;\")() + r(n - 1)", "(function() { return r(n - 1); })()"};
		// r is declared null first, so the function can name itself in its route.
		return std::string("local r = null;\nr = function(n) { return n > 0 ? ") +
			s_rgszRoutes[Random.Index(sizeof(s_rgszRoutes) / sizeof(s_rgszRoutes[0]))] + " : 0; };\nfz.keep(r(" +
			Depth + "));\n";
	}
	if (L == LUA)
	{
		// The depths are chosen around 200 nested calls.
		const std::string Depth = Number(PickSize(Random, {100, 190, 200, 1000, 100000}));
		static const char* const s_rgszRoutes[] = {"pcall(r, n - 1)", "coroutine.wrap(r)(n - 1)",
			"string.gsub('a', 'a', function() return r(n - 1) end)", "tostring(setmetatable({}, {__tostring = "
																		"function() return tostring(r(n - 1)) end}))",
			"setmetatable({}, {__index = function() return r(n - 1) end}).x", "load(function() r(n - 1) end)",
			"table.sort({1, 2}, function(a, b) r(n - 1) return a < b end)", "select(2, xpcall(r, fz.collect, n - 1))"};
		// Each level returns the route's result; at n = 0 it returns 0.
		return std::string("local r\nr = function(n) if n > 0 then return ") +
			s_rgszRoutes[Random.Index(sizeof(s_rgszRoutes) / sizeof(s_rgszRoutes[0]))] + " end return 0 end\nfz.keep(r(" +
			Depth + "))\n";
	}
	// JavaScript depths run from 1000 to a million.
	const std::string Depth = Number(PickSize(Random, {1000, 10000, 100000, 1000000}));
	static const char* const s_rgszRoutes[] = {"r(n - 1)", "r.call(null, n - 1)", "[n - 1].map(r)[0]",
		"JSON.parse('[1]', function(k, v) { return r(n - 1); })", "new Proxy({}, {get: function() { return r(n - 1); }}).x",
		"Reflect.apply(r, null, [n - 1])", "String({toString: function() { return r(n - 1); }})"};
	return std::string("var r = function(n) { return n > 0 ? ") +
		s_rgszRoutes[Random.Index(sizeof(s_rgszRoutes) / sizeof(s_rgszRoutes[0]))] + " : 0; };\nfz.keep(r(" + Depth +
		"));\n";
}

// Runs finalisers that collect, error, keep their object or allocate while a collection is under
// way. Squirrel is left out by the scenario's language bits.
std::string Finalisers(eLanguage L, CFuzzRandom& Random)
{
	if (L == LUA)
	{
		// One time in three, r goes d levels deep through pcall for each d from 185 to 199 and
		// makes 3000 Vec2 values at the bottom, so collection happens at many depths of nested
		// calls.
		if (Random.Chance(1, 3))
			return "local function r(n) if n == 0 then for i = 1, 3000 do local v = Vec2(0, 0) end return end "
				   "pcall(r, n - 1) end\nfor d = 185, 199 do r(d) end\n";
		static const char* const s_rgszFinalisers[] = {"function() collectgarbage() end",
			"function() collectgarbage('step') end", "function(o) fz.keep(o) end", "function() error('fuzz') end",
			"function() local v = Vec3(1, 2, 3) collectgarbage() end"};
		const std::string Count = Number(PickSize(Random, {20, 200, 2000}));
		// Count tables carry the finaliser, each created next to a Vec2, and a final
		// collectgarbage runs what is left.
		return std::string("local mt = {__gc = ") +
			s_rgszFinalisers[Random.Index(sizeof(s_rgszFinalisers) / sizeof(s_rgszFinalisers[0]))] +
			"}\nfor i = 1, " + Count + " do local t = setmetatable({1, 2}, mt) local v = Vec2(0, 0) end\ncollectgarbage()\n";
	}
	// JavaScript registers 1000 objects with a registry whose cleanup collects again, where the
	// host defines collectGarbage.
	return "var registry = new FinalizationRegistry(function() { if (typeof collectGarbage === 'function') "
		   "collectGarbage(); });\nfor (var i = 0; i < 1000; i++) registry.register({}, i);\n"
		   "if (typeof collectGarbage === 'function') collectGarbage();\n";
}

// Passes deep, cyclic or long data built by the prelude's builders to one engine function whose
// mask is not empty.
std::string DeepDataToEngine(eLanguage L, CFuzzRandom& Random, const CScriptInterface& Interface)
{
	std::vector<const tTarget*> Functions;
	for (const tTarget& Target : Interface.GetTargets())
	{
		if (Target.m_Kind == eTargetKind::FUNCTION && !Target.m_Mask.empty())
			Functions.push_back(&Target);
	}
	if (Functions.empty())
		return Statement(L, "fz.keep(1)");
	const tTarget& Function = *Random.Pick(Functions);
	const std::string Count = Number(PickSize(Random, {100, 1000, 10000, 100000}));
	static const char* const s_rgszBuilders[] = {"fz.deep(%n)", "fz.cycle(%n)", "fz.list(%n, fz.cycle(1))",
		"fz.chain(%n)"};
	std::string Value = s_rgszBuilders[Random.Index(4)];
	ServerTest::ReplaceAll(Value, "%n", Count);
	std::string Code = Local(L, "v", Value);
	std::string Arguments;
	// Passes 1 to 4 arguments, two thirds of them v and the rest ordinary values of any kind. The
	// mask only decides which functions qualify.
	const uint64_t uiArguments = 1 + Random.Below(4);
	for (uint64_t i = 0; i < uiArguments; i++)
		Arguments += (i > 0 ? ", " : "") + std::string(Random.Chance(2, 3) ? "v" : OrdinaryValue(L, '.', Random, Interface));
	return Code + Statement(L, "fz.keep(" + Access(L, Function.m_Path) + "(" + Arguments + "))");
}

// Returns an expression that asks for a hostile size or an offset from a size, or, in Squirrel
// under a memory limit, a copy that exceeds what is left.
std::string BigSizes(eLanguage L, CFuzzRandom& Random, size_t MemoryMiB)
{
	// Drawn whatever the limit, so that the other cases are the same with and without one.
	const bool bMemoryShort = Random.Chance(1, 3);
	if (L == SQUIRREL && MemoryMiB > 0 && bMemoryShort)
	{
		// Memory short: blobs of 64 MiB up to the limit, some given back, and then a copy that needs the blob,
		// the library's scratch pad and the copy at once, each of which alone fits.
		// Half the time as much is given back as the three of them would take (the pad is half again the size):
		// each then fits alone and all together do not.
		const uint64_t uiMiB = PickSize(Random, {64, 128, 256, 512});
		const uint64_t uiFreed = Random.Chance(1, 2) ? 1 + Random.Below(32)
													: (uiMiB * 5 / 2 + 63) / 64 + Random.Below(uiMiB / 64 + 1);
		// uiMiB << 20 turns MiB into bytes; the ballast blobs of 67108864 bytes are the same 64
		// MiB.
		const std::string Bytes = Number(uiMiB << 20);
		// MemoryMiB / 64 blobs fill the limit, and the loop stops at the first allocation that
		// throws.
		return "local ballast = [];\nfor (local i = 0; i < " + Number(MemoryMiB / 64) +
			"; i++) { try { ballast.append(blob(67108864)); } catch (e) break; }\nfor (local i = 0; i < " +
			Number(uiFreed) + " && ballast.len() > 0; i++) ballast.pop();\nlocal b = blob(" + Bytes +
			");\nfz.keep(b.readblob(" + Bytes + "));\n";
	}
	const std::string Size = HostileSize(L, Random);
	// %m, a second position, is half the time another hostile size and otherwise 16.
	const std::string Other = Random.Chance(1, 2) ? HostileSize(L, Random) : "16";
	std::vector<std::string> Uses;
	if (L == SQUIRREL)
		Uses = {"array(%n)", "array(1).resize(%n)", "blob(%n)", "blob(1).resize(%n)", "blob(%n).readblob(%m)",
			"blob(16).readblob(%n)", "\"abc\".slice(%n, %m)", "array(%n, 1).len()", "[1, 2].insert(%n, 3)",
			"blob(16).seek(%n)", "blob(16).writen(%n, 'b')"};
	else if (L == LUA)
		Uses = {"string.rep('ab', %n)", "string.rep('ab', %n, ',')", "table.unpack({}, 1, %n)",
			"string.format('%' .. tostring(%n) .. 'd', 1)", "utf8.char(%n)",
			"table.insert({}, %n, 1)", "string.sub('abc', %n, %m)", "table.concat({}, ',', 1, %n)",
			"string.char(%n)"};
	else
		Uses = {"new ArrayBuffer(%n)", "new Array(%n).length", "'x'.repeat(%n)", "'x'.padStart(%n)",
			"new Uint8Array(%n).length", "new Array(1).fill(0, 0, %n)", "'abc'.substring(%n, %m)",
			"String.fromCodePoint(%n)", "new DataView(new ArrayBuffer(8), %n)"};
	std::string Use = Random.Pick(Uses);
	// In the Lua format use, the format's own '%' is followed by a quote, so only the %n inside
	// tostring is replaced.
	ServerTest::ReplaceAll(Use, "%n", Size);
	ServerTest::ReplaceAll(Use, "%m", Other);
	return Statement(L, "fz.keep(" + Use + ")");
}

// Resumes finished threads, resumes twice, throws into suspended threads, makes a thread call
// itself and recurses through generators.
std::string Threads(eLanguage L, CFuzzRandom& Random)
{
	if (L == SQUIRREL)
	{
		// Built on each call rather than kept static, because the last entry holds a fresh hostile
		// value.
		const std::vector<std::string> Uses = {
			"local t = newthread(function() { return 1; }); t.call(); t.wakeup(1)",
			"local t = newthread(function() { suspend(1); return 2; }); t.call(); t.wakeup(1); t.wakeup(2)",
			"local t = newthread(function() { suspend(1); }); t.call(); t.wakeupthrow(\"x\"); t.wakeup()",
			"local g = (function() { yield 1; })(); resume g; resume g; resume g",
			"suspend(1)", "newthread(print).call(1)", "local t = null; t = newthread(function() { return t.call(); }); t.call()",
			"local t = newthread(function() { suspend(1); }); t.call(); fz.keep(t); t = null; collectgarbage()",
			"newthread(fz.defaults).call(" + HostileValue(L, Random) + ")"};
		return Statement(L, Random.Pick(Uses));
	}
	if (L == LUA)
	{
		const std::string Depth = Number(PickSize(Random, {10, 100, 190, 250, 1000}));
		static const char* const s_rgszUses[] = {
			"local function w(n) if n > 0 then return coroutine.wrap(w)(n - 1) end return 0 end fz.keep(w(%n))",
			"local co = coroutine.create(fz.collect) coroutine.resume(co) fz.keep(coroutine.resume(co))",
			"local co co = coroutine.create(function() return coroutine.resume(co) end) fz.keep(coroutine.resume(co))",
			"fz.keep(coroutine.wrap(function() pcall(coroutine.yield, 1) end)())",
			"local co = coroutine.wrap(function(...) for i = 1, %n do coroutine.yield(...) end end) for i = 1, %n do co(i) end"};
		std::string Use = s_rgszUses[Random.Index(5)];
		// Every %n in the use takes the depth, so the last use's yielding loop and its calling
		// loop run the same count.
		ServerTest::ReplaceAll(Use, "%n", Depth);
		return Use + "\n";
	}
	static const char* const s_rgszUses[] = {"function* g() { yield* g(); } fz.keep(g().next())",
		"var it = (function*() { yield 1; })(); it.next(); it.return(1); fz.keep(it.next())",
		"async function a(n) { return n > 0 ? a(n - 1) : 0; } fz.keep(a(10000))",
		"var it = (function*() { it.next(); })(); fz.keep(it.next())"};
	// The snippets recurse through generators or async calls, or resume a generator that is
	// already running.
	return std::string(s_rgszUses[Random.Index(4)]) + ";\n";
}

tScenarioCase Plain(const std::string& Code)
{
	// The other fields keep tScenarioCase's defaults, so the case is not a file of its own.
	tScenarioCase Case;
	Case.m_Code = Code;
	return Case;
}

// A function whose locals, or calls nested as parameters, push a call's result to a register past what a signed byte
// holds, then the call: of a script function, an engine function, a class, a native, or a suspend that a wakeup
// answers. Compiled at run time or as a resource's whole file.
tScenarioCase ManyLocalsAtACall(eLanguage L, CFuzzRandom& Random, const CScriptInterface& Interface)
{
	// Built from engine functions as a possible callee.
	std::vector<const tTarget*> Functions;
	for (const tTarget& Target : Interface.GetTargets())
	{
		if (Target.m_Kind == eTargetKind::FUNCTION)
			Functions.push_back(&Target);
	}
	const uint64_t uiLocals = PickSize(Random, {0, 100, 124, 125, 126, 127, 128, 150, 200, 240});
	// Depth 1 is listed twice, so a single call comes up more often than any deeper one.
	const uint64_t uiDepth = PickSize(Random, {1, 1, 32, 62, 63, 64, 65, 100, 120});
	std::string Callee = "f";
	// Case 0 keeps "f" when the interface has no functions. Case 2 calls suspend in Squirrel and
	// coroutine.yield in Lua, which the thread below answers with 5, and f in JavaScript.
	switch (Random.Below(4))
	{
	case 0:
		if (!Functions.empty())
			Callee = Access(L, Random.Pick(Functions)->m_Path);
		break;
	case 1:
		Callee = L == JAVASCRIPT ? "String" : "type";
		break;
	case 2:
		Callee = L == SQUIRREL ? "suspend" : (L == LUA ? "coroutine.yield" : "f");
		break;
	default:
		// Squirrel makes an instance there, and runs its constructor.
		if (L == SQUIRREL && Random.Chance(1, 2))
			Callee = "C";
		break;
	}
	std::string Call = "0";
	// The calls are nested depth times around 0; depth 3 with f gives "f(f(f(0)))".
	for (uint64_t i = 0; i < uiDepth; i++)
		Call = Callee + "(" + Call + ")";
	static const char* const s_rgszUses[] = {"local r = %s", "local r = 1 + %s", "return %s", "%s", "r = [%s]"};
	// Lua draws from the first four uses only, leaving out the array form "r = [%s]".
	std::string Use = s_rgszUses[Random.Index(L == LUA ? 4 : 5)];
	// Each use has exactly one "%s", and only that one is replaced.
	Use.replace(Use.find("%s"), 2, Call);
	if (L == JAVASCRIPT)
		Use = Use.compare(0, 6, "local ") == 0 ? "var " + Use.substr(6) : Use;
	std::string Body;
	for (uint64_t i = 0; i < uiLocals; i++)
		Body += (L == JAVASCRIPT ? "var v" : "local v") + Number(i) + " = " + Number(i) + (L == LUA ? " " : "; ");
	Body += Use + (L == LUA ? " " : "; ");
	std::string Source;
	if (L == LUA)
	{
		// g runs in a coroutine. If its first resume gives a non-nil value, the coroutine is
		// resumed once more with 5, and that result becomes r.
		Source = "local function f(x) return x end local r local function g() " + Body + "return r end "
				 "local t = coroutine.wrap(g) local a = t() if a ~= nil then r = t(5) end return r";
	}
	else if (L == JAVASCRIPT)
		Source = "function f(x) { return x; } var r; function g() { " + Body + "return r; } return g();";
	else
	{
		// g runs on a thread. If it is still suspended after the first call, one wakeup with 5
		// gives the result.
		Source = "function f(x) { return x; } local r; class C { constructor(x) {} } function g() { " + Body +
			"return r; } local t = newthread(g); local a = t.call(); if (t.getstatus() == \"suspended\") a = t.wakeup(5); "
			"return a;";
	}
	// The label comment records the locals, the depth and the callee.
	const std::string Label = (L == LUA ? "-- " : "// ") + Number(uiLocals) + " locals, " + Number(uiDepth) + " calls of " +
		Callee + "\n";
	if (Random.Chance(1, 3))
	{
		tScenarioCase Case;
		// A file's body is a function's: JavaScript's return needs one around it.
		Case.m_Code = Label + (L == JAVASCRIPT ? "(function() { " + Source + " })();\n" : Source + "\n");
		Case.m_bOwnFile = true;
		return Case;
	}
	// Otherwise, two times in three, the source is quoted and compiled inside the running case.
	std::string Code = Label + Local(L, "source", Text(L, Source));
	if (L == LUA)
		return Plain(Code + "local c = load(source)\nif c then fz.keep(c()) end\n");
	if (L == JAVASCRIPT)
		return Plain(Code + "fz.keep(new Function(source)());\n");
	return Plain(Code + "fz.keep(compilestring(source)());\n");
}

struct tScenario
{
	const char* m_szName;
	// A bit per language (1 << eLanguage).
	unsigned m_uLanguages;
	// Generators read the interface and the memory limit from the context; the ones that need
	// neither ignore it.
	std::function<tScenarioCase(eLanguage, CFuzzRandom&, const tScenarioContext&)> m_Generate;
};

// Sets the bits of all three languages, whose indexes are 0 to 2.
constexpr unsigned ALL = 7;

const std::vector<tScenario>& Scenarios()
{
	// A scenario's position in this list is its index for ScenariosOf, ScenarioName and
	// GenerateScenario, so new entries go at the end to keep earlier indexes.
	static const std::vector<tScenario> s_Scenarios = {
		{"nested source", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(NestedSource(L, R)); }},
		{"nested resource file", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return NestedResourceFile(L, R); }},
		{"long and nested patterns", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(Patterns(L, R)); }},
		{"format with long flags", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(Formats(L, R)); }},
		{"escape of non-ASCII text", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(EscapedText(L, R)); }},
		{"long lists into functions with defaults", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext& C) { return Plain(LongLists(L, R, C.m_Interface)); }},
		{"integer division overflow", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(IntegerDivision(L, R)); }},
		{"long chain released", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(ReleasedChain(L, R, false)); }},
		{"cyclic chain collected", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(ReleasedChain(L, R, true)); }},
		{"lookup through a long delegate chain", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(DelegateChain(L, R)); }},
		{"instance made without a constructor", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext& C) {
				return Plain(UnconstructedInstances(L, R, C.m_Interface));
			}},
		{"deep recursion", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(DeepRecursion(L, R)); }},
		{"finalisers that collect", (1u << LUA) | (1u << JAVASCRIPT),
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(Finalisers(L, R)); }},
		{"deep and cyclic data to the engine", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext& C) { return Plain(DeepDataToEngine(L, R, C.m_Interface)); }},
		{"hostile sizes", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext& C) { return Plain(BigSizes(L, R, C.m_MemoryMiB)); }},
		{"threads and generators", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext&) { return Plain(Threads(L, R)); }},
		{"many locals and temporaries at a call", ALL,
			[](eLanguage L, CFuzzRandom& R, const tScenarioContext& C) { return ManyLocalsAtACall(L, R, C.m_Interface); }},
	};
	return s_Scenarios;
}
}

// Gives the indexes of the scenarios whose bit for the language is set. Squirrel gets 16 of the
// 17, all but the finalisers.
std::vector<int> ScenariosOf(eLanguage Language)
{
	std::vector<int> Indexes;
	const std::vector<tScenario>& All = Scenarios();
	for (size_t i = 0; i < All.size(); i++)
	{
		if (All[i].m_uLanguages & (1u << Language))
			Indexes.push_back(static_cast<int>(i));
	}
	return Indexes;
}

const char* ScenarioName(int iScenario)
{
	const std::vector<tScenario>& All = Scenarios();
	// An index out of range gives "?" rather than failing.
	return iScenario >= 0 && static_cast<size_t>(iScenario) < All.size() ? All[static_cast<size_t>(iScenario)].m_szName
																		 : "?";
}

// Takes an index from ScenariosOf; it is not range-checked here.
tScenarioCase GenerateScenario(int iScenario, eLanguage Language, CFuzzRandom& Random,
	const tScenarioContext& Context)
{
	return Scenarios()[static_cast<size_t>(iScenario)].m_Generate(Language, Random, Context);
}
}
