// The functions the engine replaces or guards, against the installed library itself: generated cases run through the
// engine's Squirrel and through a bare host of the library (SqBareHost, a VM with the standard libraries the server
// registers), and where both answer, both answer alike. Where the engine answers otherwise by design, the case says
// what each side answers: the host crashes, writes past a buffer or reads what no one wrote, and the engine answers as
// the host would with room enough, or with a script error; escape writes bytes above 0x7F as \xNN.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SqFixture.h"
#include "Support/ChildProcess.h"

namespace
{
enum eSides
{
	// Both answer, alike.
	BOTH,
	// Only the engine answers (m_Engine): the host crashes, or its answer depends on memory it never wrote.
	ENGINE_ONLY,
	// Both answer, each as given.
	DIFFERENT,
};

// m_Engine: for BOTH, when given, the answer both give.
struct tCase
{
	tCase(std::string Body, eSides Sides = BOTH, std::string Engine = "", std::string Host = "")
		: m_Body(std::move(Body)), m_Sides(Sides), m_Engine(std::move(Engine)), m_Host(std::move(Host))
	{
	}

	// The body of a function whose value is the answer.
	std::string m_Body;
	eSides m_Sides;
	std::string m_Engine;
	std::string m_Host;
};

// The same description of a value on both sides: strings and blobs as hex bytes, a regexp match as begin-end.
const char* const g_szPrelude = R"script(
function describe(v) {
	switch (typeof v) {
	case "null": return "null";
	case "integer": case "float": case "bool": return typeof v + " " + v;
	case "string": case "blob":
		local text = typeof v + " ";
		foreach (c in v) text += format("%02x", c & 0xff);
		return text;
	case "array":
		if (v.len() > 8) return "array " + v.len() + " " + describe(v[0]) + " " + describe(v.top());
		local text = "[";
		foreach (e in v) text += describe(e) + ",";
		return text + "]";
	case "table":
		if ("begin" in v && "end" in v) return "{" + v.begin + "-" + v.end + "}";
		return "table";
	}
	return typeof v;
}
function answer(id, f) {
	local r;
	try { r = describe(f()); } catch (e) { r = "error " + (typeof e == "string" ? e : typeof e); }
	print(id + "|" + r);
}
)script";

std::string Hex(const std::string& Bytes)
{
	static const char s_szDigits[] = "0123456789abcdef";
	std::string Text;
	for (unsigned char c : Bytes)
	{
		Text += s_szDigits[c >> 4];
		Text += s_szDigits[c & 15];
	}
	return Text;
}

std::string DescribeString(const std::string& Bytes)
{
	return "string " + Hex(Bytes);
}

// The answers printed as "id|answer", by id.
std::map<size_t, std::string> ReadAnswers(const std::vector<std::string>& Lines, const std::string& Prefix)
{
	std::map<size_t, std::string> Answers;
	for (const std::string& Line : Lines)
	{
		if (Line.compare(0, Prefix.size(), Prefix) != 0)
			continue;
		const size_t Bar = Line.find('|', Prefix.size());
		if (Bar == std::string::npos)
			continue;
		Answers[std::stoul(Line.substr(Prefix.size(), Bar - Prefix.size()))] = Line.substr(Bar + 1);
	}
	return Answers;
}

class SqLibraryParityTest : public SqFixture
{
protected:
	// Runs the cases, after Setup, through the engine and through the host, and checks each as its sides say.
	void Check(const std::vector<tCase>& Cases, const std::string& Setup = "")
	{
		std::string Engine = g_szPrelude + Setup, Host = g_szPrelude + Setup;
		for (size_t i = 0; i < Cases.size(); i++)
		{
			const std::string Line = "answer(" + std::to_string(i) + ", function() { " + Cases[i].m_Body + " });\n";
			Engine += Line;
			if (Cases[i].m_Sides != ENGINE_ONLY)
				Host += Line;
		}
		ClearLog();
		ASSERT_TRUE(Run(Engine)) << ::testing::PrintToString(LogLines());
		const std::map<size_t, std::string> EngineAnswers = ReadAnswers(LogLines(), "[INFO]    ");
		const std::map<size_t, std::string> HostAnswers = RunHost(Host);
		size_t Compared = 0;
		for (size_t i = 0; i < Cases.size(); i++)
		{
			const tCase& Case = Cases[i];
			const auto itEngine = EngineAnswers.find(i);
			ASSERT_NE(itEngine, EngineAnswers.end()) << Case.m_Body;
			if (Case.m_Sides == ENGINE_ONLY)
			{
				EXPECT_EQ(itEngine->second, Case.m_Engine) << Case.m_Body;
				continue;
			}
			const auto itHost = HostAnswers.find(i);
			ASSERT_NE(itHost, HostAnswers.end()) << Case.m_Body;
			if (Case.m_Sides == DIFFERENT)
			{
				EXPECT_EQ(itEngine->second, Case.m_Engine) << Case.m_Body;
				EXPECT_EQ(itHost->second, Case.m_Host) << Case.m_Body;
				continue;
			}
			EXPECT_EQ(itEngine->second, itHost->second) << Case.m_Body;
			// Where the answer is known, both give it.
			if (!Case.m_Engine.empty())
			{
				EXPECT_EQ(itEngine->second, Case.m_Engine) << Case.m_Body;
			}
			Compared++;
		}
		// Most of each class is compared with the library itself.
		EXPECT_GT(Compared, Cases.size() / 4);
	}

	// What the host prints for the script: the answers by id.
	static std::map<size_t, std::string> RunHost(const std::string& Script)
	{
		std::string Output;
		const int iStatus = RunHostProgram(Script, &Output);
		EXPECT_EQ(iStatus, 0) << Output.substr(Output.size() > 2000 ? Output.size() - 2000 : 0);
		return ReadAnswers(SplitLines(Output), "");
	}

	// Runs the script in the host: its exit status (or -1 when it could not be started), and what it printed.
	static int RunHostProgram(const std::string& Script, std::string* pOutput)
	{
		char szPath[] = "/tmp/vexa-sqhost-XXXXXX";
		const int iFile = mkstemp(szPath);
		EXPECT_GE(iFile, 0);
		if (iFile < 0)
			return -1;
		const bool bWritten = write(iFile, Script.data(), Script.size()) == static_cast<ssize_t>(Script.size());
		close(iFile);
		const int iStatus = bWritten ? VexaTest::RunProgram({VEXA_SQUIRREL_HOST, szPath}, *pOutput) : -1;
		unlink(szPath);
		return iStatus;
	}
};

std::string CharOf(unsigned b)
{
	return "format(\"%c\", " + std::to_string(b) + ")";
}

// \x and the byte's two hex digits, after Prefix.
std::string HexForm(unsigned b, const std::string& Prefix = "")
{
	static const char s_szDigits[] = "0123456789abcdef";
	return "\\x" + Prefix + s_szDigits[b >> 4] + s_szDigits[b & 15];
}

// escape() of every byte, inside a text and alone; the library writes a byte above 0x7F as \xffffff and two more
// digits, and one control byte alone cut to \x, one digit and a zero byte.
std::vector<tCase> EscapeCases()
{
	std::vector<tCase> Cases;
	for (unsigned b = 0; b < 256; b++)
	{
		tCase Inside{"return escape(\"a\" + " + CharOf(b) + " + \"z\");"};
		if (b >= 0x80)
		{
			Inside.m_Sides = DIFFERENT;
			Inside.m_Engine = DescribeString("a" + HexForm(b) + "z");
			Inside.m_Host = DescribeString("a" + HexForm(b, "ffffff") + "z");
		}
		Cases.push_back(Inside);

		tCase Alone{"return escape(" + CharOf(b) + ");"};
		const bool bControl = b != 0 && (b < 0x20 || b == 0x7F);
		const std::string Form = HexForm(b);
		if (bControl)
		{
			Alone.m_Sides = DIFFERENT;
			Alone.m_Engine = DescribeString(Form);
			Alone.m_Host = DescribeString(Form.substr(0, 3) + std::string(1, '\0'));
		}
		else if (b >= 0x80)
		{
			// The host hands back ten bytes of its scratch pad, of which it wrote four.
			Alone.m_Sides = ENGINE_ONLY;
			Alone.m_Engine = DescribeString(Form);
		}
		Cases.push_back(Alone);
	}
	Cases.push_back({"return escape(\"\");"});
	Cases.push_back({"return escape(\"plain text\");"});
	Cases.push_back({"return escape(\"tab\\tquote\\\"apostrophe'backslash\\\\zero\\x00end\");"});
	// 30 Cyrillic letters: the host writes past its scratch pad. Their escaped form is the literal that makes them.
	std::string Cyrillic;
	for (int i = 0; i < 30; i++)
		Cyrillic += HexForm(0xd0) + HexForm(0x9f);
	Cases.push_back({"return escape(\"" + Cyrillic + "\");", ENGINE_ONLY, DescribeString(Cyrillic)});
	return Cases;
}

// format() over conversions, flags, widths, precisions and parameters of the right and the wrong kind. The library
// copies a directive into 20 bytes: "%", its flags, width and precision, the conversion and a terminator, and "ll"
// besides for an integer conversion whose parameter is one; it refuses a width or precision of three digits and a
// directive of more than 20 characters itself, before it copies.
std::vector<tCase> FormatCases()
{
	struct tConversion
	{
		char m_c;
		const char* m_szRight;
		const char* m_szWrong;
		bool m_bInteger;
	};
	const tConversion Conversions[] = {
		{'d', "65", "\"x\"", true},
		{'i', "-65", "true", true},
		{'o', "65", "null", true},
		{'u', "65", "\"x\"", true},
		{'x', "255", "\"x\"", true},
		{'X', "255", "[]", true},
		{'c', "65", "\"x\"", false},
		{'s', "\"text\"", "65", false},
		{'f', "1.5", "\"x\"", false},
		{'g', "2", "\"x\"", false},
		{'G', "1e20", "null", false},
		{'e', "1.5", "\"x\"", false},
		{'E', "-1.5", "\"x\"", false},
		{'z', "65", "\"x\"", false},
		{'%', "65", "\"x\"", false},
	};
	const struct
	{
		const char* m_szWidth;
		const char* m_szPrecision;
	} Sizes[] = {{"", ""}, {"7", ""}, {"12", ""}, {"123", ""}, {"", ".3"}, {"12", ".12"}, {"", ".123"}, {"7", "."}};
	const std::string Flags = "-+ #0";
	std::vector<tCase> Cases;
	for (const tConversion& Conversion : Conversions)
	{
		for (const auto& Size : Sizes)
		{
			for (size_t iFlags = 0; iFlags <= 22; iFlags++)
			{
				std::string Directive;
				for (size_t i = 0; i < iFlags; i++)
					Directive += Flags[i % Flags.size()];
				Directive += std::string(Size.m_szWidth) + Size.m_szPrecision;
				const size_t Length = Directive.size();
				const bool bLibraryRefuses = std::string(Size.m_szWidth).size() > 2 ||
					std::string(Size.m_szPrecision).size() > 3 || Length > 20;
				for (bool bRight : {true, false})
				{
					tCase Case{"return format(\"<%" + Directive + Conversion.m_c + ">\", " +
						(bRight ? Conversion.m_szRight : Conversion.m_szWrong) + ");"};
					// Every parameter of the right kind is one the library reads as an integer; none of the wrong.
					const size_t Bytes = Length + 3 + (Conversion.m_bInteger && bRight ? 2 : 0);
					if (!bLibraryRefuses && Bytes > 20)
					{
						Case.m_Sides = ENGINE_ONLY;
						Case.m_Engine = "error format too long";
					}
					Cases.push_back(Case);
				}
			}
		}
	}
	Cases.push_back({"return format(\"%d %d\", 1);"});
	Cases.push_back({"return format(\"100%%\");"});
	Cases.push_back({"return format(\"%\");"});
	Cases.push_back({"return format(\"a\\x00%d\", 5);"});
	Cases.push_back({"return format(\"%d %-------------------d\");"});
	Cases.push_back({"return format(\"%s %-------------------d\", 5, 5);"});
	Cases.push_back(
		{"return format(\"%d %-------------------d\", 1, 2);", ENGINE_ONLY, "error format too long"});
	return Cases;
}

// Sizes given to array(), an array's resize, blob(), a blob's resize and readblob: the library's answers, and the
// engine's errors where the library would crash or ask its allocator for what it cannot have.
std::vector<tCase> SizeCases()
{
	std::vector<tCase> Cases;
	const char* const Fills[] = {"", ", null", ", 0", ", \"x\"", ", [1]"};
	for (const char* szSize : {"0", "1", "2", "10", "1000", "2.9", "0.5"})
	{
		for (const char* szFill : Fills)
		{
			Cases.push_back({std::string("return array(") + szSize + szFill + ");"});
			Cases.push_back({std::string("local a = [1, 2, 3]; a.resize(") + szSize + szFill + "); return a;"});
			Cases.push_back({std::string("local a = [1, 2, 3]; return a.resize(") + szSize + szFill + ");"});
		}
		Cases.push_back({std::string("return blob(") + szSize + ");"});
		Cases.push_back({std::string("local b = blob(4); b.resize(") + szSize + "); return b;"});
		Cases.push_back({std::string("local b = blob(4); b[1] = 7; return b.readblob(") + szSize + ");"});
	}
	for (const char* szWrong : {"", "\"x\"", "null", "1, 2, 3"})
	{
		Cases.push_back({std::string("return array(") + szWrong + ");"});
		Cases.push_back({std::string("return [].resize(") + szWrong + ");"});
		Cases.push_back({std::string("return blob(") + szWrong + ");"});
	}
	Cases.push_back({"return blob(-1);"});
	Cases.push_back({"return blob(5, 6);"});
	// The host crashes on these, or asks for more than any allocator has.
	const struct
	{
		const char* m_szBody;
		const char* m_szEngine;
	} Refused[] = {
		{"return array(-1);", "error cannot create array with negative size"},
		{"return array(-1, 0);", "error cannot create array with negative size"},
		{"return array(1 << 40);", "error not enough memory"},
		{"return array((1 << 60) + 1, 0);", "error not enough memory"},
		{"return [].resize(-1);", "error cannot resize array to negative size"},
		{"return [].resize(0x7FFFFFFFFFFFFFFF, 1);", "error not enough memory"},
		{"return blob(1 << 40);", "error not enough memory"},
		{"return blob(4).resize(-1);", "error cannot resize blob to negative size"},
		{"return blob(4).readblob(-1);", "error no data left to read"},
	};
	for (const auto& Case : Refused)
		Cases.push_back({Case.m_szBody, ENGINE_ONLY, Case.m_szEngine});
	return Cases;
}

// A regexp's constructor, match, search, capture and subexpcount, which the engine makes through the library's SQRex
// functions.
std::vector<tCase> RegexpCases()
{
	std::vector<tCase> Cases;
	const char* const Patterns[] = {"a", "b+", "(a)(b)?", "^a", "a$", "[a-c]+", "\\\\d+", "x|y", ".*", "(a|b)*c",
		"\\\\w\\\\s"};
	const char* const Texts[] = {"", "a", "ab", "xab", "bbb", "a\\x00b", "12 ab c", "x y"};
	for (const char* szPattern : Patterns)
	{
		const std::string Regexp = std::string("regexp(\"") + szPattern + "\")";
		Cases.push_back({"return " + Regexp + ".subexpcount();"});
		for (const char* szText : Texts)
		{
			const std::string Text = std::string("\"") + szText + "\"";
			Cases.push_back({"return " + Regexp + ".match(" + Text + ");"});
			Cases.push_back({"return " + Regexp + ".search(" + Text + ");"});
			Cases.push_back({"return " + Regexp + ".capture(" + Text + ");"});
			Cases.push_back({"return " + Regexp + ".search(" + Text + ", " + (szText[0] ? "1" : "0") + ");"});
			Cases.push_back({"return " + Regexp + ".capture(" + Text + ", " + (szText[0] ? "1" : "0") + ", 9);"});
		}
	}
	for (const char* szBody : {"return regexp(\"(\");", "return regexp(\"[a\");", "return regexp(5);",
			 "return regexp();", "return regexp(\"a\", 1);", "return regexp(\"a\").match();",
			 "return regexp(\"a\").match(5);", "return regexp(\"a\").match(\"a\", 1);", "return regexp(\"a\").search();",
			 "return regexp(\"a\").search(\"a\", \"x\");", "return regexp(\"a\").search(\"ba\", 1.5);",
			 "return regexp(\"a\").subexpcount(1);", "return typeof regexp(\"a\");",
			 "local r = regexp(\"a\"); r.constructor(\"b\"); return r.match(\"b\");",
			 "return regexp(\"a\").match.call(5, \"a\");", "return regexp(\"a\").capture.call([], \"a\");"})
		Cases.push_back({szBody});
	for (const char* szBody : {"return regexp(\"a\").search(\"ba\", 3);", "return regexp(\"a\").search(\"ba\", -1);",
			 "return regexp(\"(a)\").capture(\"ba\", 1 << 40);"})
		Cases.push_back({szBody, ENGINE_ONLY, "error start index out of range"});
	return Cases;
}

const int64_t SMALLEST = INT64_MIN;

// Integer division and remainder by every route, with Lua 5.3's answer where the processor traps.
std::vector<tCase> DivisionCases()
{
	const int64_t Dividends[] = {SMALLEST, SMALLEST + 1, -7, 0, 7, INT64_MAX};
	const int64_t Divisors[] = {-1, 1, -2, 3, SMALLEST, INT64_MAX, 0};
	// Each route computes a OP b with a and b locals; the integers are written so that the smallest is no literal.
	const struct
	{
		char m_Operator;
		const char* m_szBody;
	} Routes[] = {
		{'/', "return a / b;"},
		{'%', "return a % b;"},
		{'/', "local c = a; c /= b; return c;"},
		{'%', "local c = a; c %= b; return c;"},
		{'/', "local t = {x = a}; t.x /= b; return t.x;"},
		{'%', "local t = [a]; t[0] %= b; return t[0];"},
		{'/', "local f = function() { a /= b; return a; }; return f();"},
		{'%', "class K { x = null; function run(y) { x %= y; return x; } } local k = K(); k.x = a; return k.run(b);"},
		{'/', "return (a + 0) / (b + 0);"},
	};
	auto Literal = [](int64_t i) {
		return i == SMALLEST ? std::string("(-0x7FFFFFFFFFFFFFFF - 1)") : "(" + std::to_string(i) + ")";
	};
	std::vector<tCase> Cases;
	for (int64_t a : Dividends)
	{
		for (int64_t b : Divisors)
		{
			for (const auto& Route : Routes)
			{
				tCase Case{"local a = " + Literal(a) + ", b = " + Literal(b) + "; " + Route.m_szBody};
				// As C divides; by 0 each route answers in its own way, the host's.
				if (b != 0 && (b != -1 || a != SMALLEST))
					Case.m_Engine = "integer " + std::to_string(Route.m_Operator == '/' ? a / b : a % b);
				if (a == SMALLEST && b == -1)
				{
					// The host dies of SIGFPE.
					Case.m_Sides = ENGINE_ONLY;
					Case.m_Engine = Route.m_Operator == '/' ? "integer " + std::to_string(SMALLEST) : "integer 0";
				}
				Cases.push_back(Case);
			}
		}
	}
	return Cases;
}

// A function of the given required and default parameters returns its first default's value (or first parameter)
// and its last parameter's.
std::string Function(int iRequired, int iDefaults)
{
	std::string Name = "g" + std::to_string(iRequired) + "_" + std::to_string(iDefaults);
	std::string Text = "function " + Name + "(";
	for (int i = 0; i < iRequired + iDefaults; i++)
	{
		Text += (i ? ", " : "") + std::string("p") + std::to_string(i);
		if (i >= iRequired)
			Text += " = " + std::to_string(1000 + i);
	}
	const int iLast = iRequired + iDefaults - 1;
	const int iFirst = iRequired < iLast ? iRequired : iLast;
	Text += ") { return [" + (iLast >= 0 ? "p" + std::to_string(iFirst) + ", p" + std::to_string(iLast) : "0, 0") +
		"]; }\n";
	return Text;
}

std::string FunctionName(int iRequired, int iDefaults)
{
	return "g" + std::to_string(iRequired) + "_" + std::to_string(iDefaults);
}

// What the function answers when given its required parameters 0, 1, 2, ...
std::string FunctionAnswer(int iRequired, int iDefaults)
{
	const int iLast = iRequired + iDefaults - 1;
	auto Value = [iRequired](int i) { return std::to_string(i < iRequired ? i : 1000 + i); };
	if (iLast < 0)
		return "[integer 0,integer 0,]";
	const int iFirst = iRequired < iLast ? iRequired : iLast;
	return "[integer " + Value(iFirst) + ",integer " + Value(iLast) + ",]";
}

const int g_rgRequired[] = {0, 1, 2, 5, 8, 9, 12, 13, 14, 20, 40, 100, 200};
const int g_rgDefaults[] = {0, 1, 8, 12, 20, 100, 240};

std::string CallFunctions()
{
	std::string Text;
	for (int iRequired : g_rgRequired)
	{
		for (int iDefaults : g_rgDefaults)
		{
			if (iRequired + iDefaults <= 250)
				Text += Function(iRequired, iDefaults);
		}
	}
	return Text;
}

// Every route by which the engine hands a call to a thread, with lists of any length for functions with any number of
// defaults: the library writes the defaults before it makes room for the callee's frame.
std::vector<tCase> CallCases()
{
	std::vector<tCase> Cases;
	for (int iRequired : g_rgRequired)
	{
		std::string Arguments;
		for (int i = 0; i < iRequired; i++)
			Arguments += ", " + std::to_string(i);
		const std::string List = "local a = [this]; for (local i = 0; i < " + std::to_string(iRequired) +
			"; i++) a.append(i); ";
		for (int iDefaults : g_rgDefaults)
		{
			if (iRequired + iDefaults > 250)
				continue;
			const std::string g = FunctionName(iRequired, iDefaults);
			const std::string Expected = FunctionAnswer(iRequired, iDefaults);
			const std::string Plain = Arguments.empty() ? "" : Arguments.substr(2);
			Cases.push_back({List + "return " + g + ".acall(a);", BOTH, Expected});
			Cases.push_back({List + "return " + g + ".pacall(a);", BOTH, Expected});
			Cases.push_back({"return " + g + ".call(this" + Arguments + ");", BOTH, Expected});
			Cases.push_back({"return " + g + ".pcall(this" + Arguments + ");", BOTH, Expected});
			// newthread sizes the thread for the function itself.
			Cases.push_back({"return newthread(" + g + ").call(" + Plain + ");", BOTH, Expected});
			// The library's threads are small: the host writes past them once the defaults are many.
			const eSides Small = iRequired + iDefaults <= 8 ? BOTH : ENGINE_ONLY;
			Cases.push_back({"local th = newthread(function() { suspend(" + g + "); }); th.call(); return th.call(" +
					Plain + ");",
				Small, Expected});
			Cases.push_back({"return newthread(function() { return " + g + "(" + Plain + "); }).call();",
				iDefaults <= 4 ? BOTH : ENGINE_ONLY, Expected});
			Cases.push_back({"local f = function() { return " + g + ".acall([this" + Arguments + "]); };"
							 "return newthread(f).call();",
				ENGINE_ONLY, Expected});
			// The engine's own call of a function value.
			Cases.push_back({"return callWith(" + g + Arguments + ");", ENGINE_ONLY, Expected});
			// Inside metamethods, where the library does not grow the stack of the thread they run on.
			// Inside metamethods, where the library does not grow the stack of the thread they run on. Their free names
			// are looked up in the instance first, which would run _get again: the root table's are named as such.
			Cases.push_back(
				{"class M { function _get(k) { " + List + "return ::" + g + ".acall(a); } } return M().x;", BOTH, Expected});
			Cases.push_back({"class M { function _add(o) { return ::" + g + ".pcall(this" + Arguments +
					"); } } return M() + 1;",
				BOTH, Expected});
			Cases.push_back({"class M { function _call(t, ...) { return ::newthread(::" + g + ").call(" + Plain +
					"); } } return M()();",
				BOTH, Expected});
		}
	}
	return Cases;
}

// A metamethod with a dozen locals, or a hundred, inside a call of a list of any length: the library runs it only where
// its frame fits without growing the stack.
std::vector<tCase> MetamethodCases()
{
	std::vector<tCase> Cases;
	std::string Locals = "local a0 = 0";
	for (int i = 1; i < 100; i++)
		Locals += ", a" + std::to_string(i) + " = " + std::to_string(i);
	for (int iCount = 1; iCount <= 30; iCount++)
	{
		const std::string List = "local a = array(" + std::to_string(iCount) + ", 1); a[0] = this; ";
		Cases.push_back({"class V { function _get(k) { local a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8,"
						 " i = 9, j = 10, k2 = 11, l = 12; return a + l; } }"
						 "local f = function(...) { return V().x; }; " +
			List + "return [f.acall(a), f.pacall(a)];"});
		Cases.push_back({"class W { function _get(k) { " + Locals + "; return a99; } }"
						 "local f = function(...) { return W().x; }; " +
			List + "return f.acall(a);"});
		// The library's thread is sized for the function only: the metamethod's frame passes its end, where the host
		// reads and writes.
		Cases.push_back({"class W { function _get(k) { " + Locals + "; return a99; } }"
						 "local f = function(...) { return W().x; }; " +
				List + "local th = newthread(f); a[0] = th; return th.call.acall(a);",
			ENGINE_ONLY, "integer 99"});
	}
	return Cases;
}

// A thread's wakeup, which the engine makes itself, and newthread.
std::vector<tCase> ThreadCases()
{
	std::vector<tCase> Cases;
	for (const char* szBody : {
			 "local th = newthread(function() { local x = suspend(1); return \"got \" + x; }); return [th.call(), "
			 "th.wakeup(5), th.getstatus()];",
			 "local th = newthread(function() { local x = suspend(1); return x; }); th.call(); return [th.wakeup(), "
			 "th.getstatus()];",
			 "local th = newthread(function() { local x = suspend(1); return x; }); th.call(); return th.wakeup(1, 2, 3);",
			 "local th = newthread(function() { local n = 0; while (true) n += suspend(n); }); th.call();"
			 "local r = []; for (local i = 1; i < 5; i++) r.append(th.wakeup(i)); r.append(th.getstatus()); return r;",
			 "local th = newthread(function(a) { suspend(a); return a * 2; }); th.call(4); th.wakeup(); return "
			 "[th.getstatus(), th.call(5), th.getstatus()];",
			 "local th = newthread(function() { suspend(1); throw \"inside\"; }); th.call(); try { th.wakeup(); } "
			 "catch (e) { return [e, th.getstatus()]; }",
			 "local th = newthread(function() { suspend(1); throw \"inside\"; }); th.call(); try { th.wakeup(); } catch "
			 "(e) {} return th.call();",
			 "return newthread(@(x) x).wakeup(1);",
			 "local th = null; th = newthread(function() { return th.wakeup(1); }); return th.call();",
			 "return newthread(@(x) x).wakeup.call(1);",
			 "local inner = newthread(function() { suspend(\"i\"); return \"inner done\"; }); inner.call();"
			 "return newthread(function() { return inner.wakeup(); }).call();",
			 "local th = newthread(function() { suspend(1); return 2; }); th.call(); return th.wakeupthrow(\"e\");",
			 "return newthread(function(a, b = 2) { return [a, b]; }).call(1);",
			 "return newthread(function(a, ...) { return [a, vargv.len()]; }).call(1, 3, 4, 5);",
			 "return newthread(5);",
			 "return newthread();",
			 "local th = newthread(function() { return getstackinfos(1).func; }); return th.call();",
		 })
		Cases.push_back({szBody});
	// The library's newthread reads a frame size from a native function as from one written in Squirrel.
	Cases.push_back({"return newthread(::type).call(5);", ENGINE_ONLY, DescribeString("integer")});
	return Cases;
}

// Sources whose calls take a register more with each step of Size: their result registers pass 127 at some size, where
// the library's VM writes a result below the caller's frame.
struct tFarCallShape
{
	const char* m_szLabel;
	// The source of size Size, and what it returns.
	std::string (*m_pSource)(int iSize);
	std::string (*m_pAnswer)(int iSize);
	// Every call's result is dropped, which the VM marks so: no size is refused.
	bool m_bDropsResults;
};

std::string Repeated(const std::string& Piece, int iCount)
{
	std::string Text;
	for (int i = 0; i < iCount; i++)
		Text += Piece;
	return Text;
}

// Size locals, each on a statement of its own.
std::string Locals(int iSize)
{
	std::string Text;
	for (int i = 0; i < iSize; i++)
		Text += "local v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
	return Text;
}

const std::string g_Increment = "function f(x) { return x + 1; } ";

const tFarCallShape g_rgFarCallShapes[] = {
	{"locals before a call",
		[](int iSize) { return g_Increment + Locals(iSize) + "local r = f(1); return r;"; },
		[](int) { return std::string("integer 2"); }, false},
	{"a call inside an expression",
		[](int iSize) { return g_Increment + Locals(iSize) + "local r = 10 * f(1) + 1; return r;"; },
		[](int) { return std::string("integer 21"); }, false},
	{"calls nested as parameters",
		[](int iSize) {
			return g_Increment + "local r = " + Repeated("f(", iSize) + "0" + Repeated(")", iSize) + "; return r;";
		},
		[](int iSize) { return "integer " + std::to_string(iSize); }, false},
	{"method calls nested as parameters",
		[](int iSize) {
			return "local o = {g = function(x) { return x + 1; }}; local r = " + Repeated("o.g(", iSize) + "0" +
				Repeated(")", iSize) + "; return r;";
		},
		[](int iSize) { return "integer " + std::to_string(iSize); }, false},
	{"a call in a function's body",
		[](int iSize) { return g_Increment + "function g() { " + Locals(iSize) + "local r = f(1); return r; } return g();"; },
		[](int) { return std::string("integer 2"); }, false},
	{"a call in a method",
		[](int iSize) {
			return g_Increment + "class C { function m() { " + Locals(iSize) + "local r = ::f(1); return r; } } return C().m();";
		},
		[](int) { return std::string("integer 2"); }, false},
	{"a call in a generator",
		[](int iSize) {
			return g_Increment + "function gen() { " + Locals(iSize) +
				"local r = f(1); yield r; } local g = gen(); return resume g;";
		},
		[](int) { return std::string("integer 2"); }, false},
	{"a call in a lambda inside a function",
		[](int iSize) {
			return g_Increment + "function g() { local h = @() (function() { " + Locals(iSize) +
				"local r = ::f(1); return r; })(); return h(); } return g();";
		},
		[](int) { return std::string("integer 2"); }, false},
	{"calls whose results are dropped",
		[](int iSize) { return "n <- 0; function f() { n++; } " + Locals(iSize) + "f(); f(); return n;"; },
		[](int) { return std::string("integer 2"); }, true},
};

// The engine's compilestring answers each shape at every size below the first it refuses, as the library does; refuses
// every size from there with SqCallTargets' error (or the compiler refuses it for its own register bound); and the
// library, given that first size, writes the result out of place: its answer is wrong, or its host dies.
TEST_F(SqLibraryParityTest, CallsWhoseResultsTheLibraryWouldWriteOutOfPlaceAreRefusedFromTheFirst)
{
	const std::string TooFar = "error too many locals and temporaries at a call (at most 127)";
	const std::string CompilerBound = "error internal compiler error: too many locals";
	const int iLargest = 260;
	const auto Case = [](const tFarCallShape& Shape, int iSize, size_t Id) {
		return "answer(" + std::to_string(Id) + ", function() { return compilestring(\"" + Shape.m_pSource(iSize) +
			"\")(); });\n";
	};
	for (const tFarCallShape& Shape : g_rgFarCallShapes)
	{
		std::string Engine = g_szPrelude;
		for (int iSize = 0; iSize <= iLargest; iSize++)
			Engine += Case(Shape, iSize, static_cast<size_t>(iSize));
		ClearLog();
		ASSERT_TRUE(Run(Engine)) << Shape.m_szLabel;
		std::map<size_t, std::string> Answers = ReadAnswers(LogLines(), "[INFO]    ");
		ASSERT_EQ(Answers.size(), static_cast<size_t>(iLargest + 1)) << Shape.m_szLabel;

		int iFirstRefused = iLargest + 1;
		for (int iSize = 0; iSize <= iLargest && iFirstRefused > iLargest; iSize++)
		{
			if (Answers[static_cast<size_t>(iSize)] == TooFar)
				iFirstRefused = iSize;
		}
		std::string Host = g_szPrelude;
		for (int iSize = 0; iSize <= iLargest; iSize++)
		{
			const std::string& Answer = Answers[static_cast<size_t>(iSize)];
			if (iSize < iFirstRefused)
			{
				if (Answer != CompilerBound)
				{
					EXPECT_EQ(Answer, Shape.m_pAnswer(iSize)) << Shape.m_szLabel << ", size " << iSize;
				}
				Host += Case(Shape, iSize, static_cast<size_t>(iSize));
				continue;
			}
			EXPECT_TRUE(Answer == TooFar || Answer == CompilerBound) << Shape.m_szLabel << ", size " << iSize << ": " << Answer;
		}
		const std::map<size_t, std::string> HostAnswers = RunHost(Host);
		for (int iSize = 0; iSize < iFirstRefused && iSize <= iLargest; iSize++)
		{
			const auto itHost = HostAnswers.find(static_cast<size_t>(iSize));
			ASSERT_NE(itHost, HostAnswers.end()) << Shape.m_szLabel << ", size " << iSize;
			EXPECT_EQ(itHost->second, Answers[static_cast<size_t>(iSize)]) << Shape.m_szLabel << ", size " << iSize;
		}
		if (Shape.m_bDropsResults)
		{
			EXPECT_GT(iFirstRefused, iLargest) << Shape.m_szLabel;
			continue;
		}
		// Refused from where the registers pass 127, well inside what the compiler takes.
		ASSERT_LT(iFirstRefused, 130) << Shape.m_szLabel;
		EXPECT_GT(iFirstRefused, 60) << Shape.m_szLabel;
		std::string Output;
		RunHostProgram(g_szPrelude + Case(Shape, iFirstRefused, 0), &Output);
		EXPECT_EQ(Output.find("0|" + Shape.m_pAnswer(iFirstRefused) + "\n"), std::string::npos)
			<< Shape.m_szLabel << ", size " << iFirstRefused << ": the library answers right";
	}
}

TEST_F(SqLibraryParityTest, EscapeAnswersAsTheLibraryBelow0x80AndReadsBackAbove)
{
	Check(EscapeCases());
}

TEST_F(SqLibraryParityTest, FormatAnswersAsTheLibraryWhereItsBufferHoldsTheDirective)
{
	Check(FormatCases());
}

TEST_F(SqLibraryParityTest, SizesAnswerAsTheLibraryWhereItCanHaveThem)
{
	Check(SizeCases());
}

TEST_F(SqLibraryParityTest, RegexpAnswersAsTheLibrary)
{
	Check(RegexpCases());
}

TEST_F(SqLibraryParityTest, DivisionAnswersAsTheLibraryAndAsLuaWhereTheProcessorTraps)
{
	Check(DivisionCases());
}

TEST_F(SqLibraryParityTest, CallsOfAnyLengthWithAnyDefaultsAnswerAsTheLibraryWithRoomEnough)
{
	Check(CallCases(), CallFunctions());
}

TEST_F(SqLibraryParityTest, CallsAfterAnErrorHandlerIsSetAnswerAlike)
{
	Check(CallCases(), CallFunctions() + "seterrorhandler(function(e) {});\n");
}

TEST_F(SqLibraryParityTest, MetamethodsInCallsOfAnyLengthFindTheRoomTheyWouldFindInTheLibrary)
{
	Check(MetamethodCases());
	Check(MetamethodCases(), "seterrorhandler(function(e) {});\n");
}

TEST_F(SqLibraryParityTest, WakeUpAndNewThreadAnswerAsTheLibrary)
{
	Check(ThreadCases());
}

// Where the engine answers, the library's own host dies: the processor's trap, and the C library's check of the
// directive's buffer.
TEST_F(SqLibraryParityTest, TheHostDiesWhereTheEngineAnswers)
{
	const struct
	{
		const char* m_szScript;
		const char* m_szEngine;
	} Cases[] = {
		{"local a = -0x7FFFFFFFFFFFFFFF - 1, b = -1; print(\"0|\" + (a / b));", "-9223372036854775808"},
		{"local a = -0x7FFFFFFFFFFFFFFF - 1, b = -1; a %= b; print(\"0|\" + a);", "0"},
		{"print(\"0|\" + format(\"%-------------------d\", 5));", nullptr},
		{"print(\"0|\" + format(\"%00000000000000000099s\", \"x\"));", nullptr},
	};
	for (const auto& Case : Cases)
	{
		std::string Output;
		const int iStatus = RunHostProgram(Case.m_szScript, &Output);
		EXPECT_NE(iStatus, 0) << Case.m_szScript << "\n" << Output;
		EXPECT_EQ(Output.find("0|"), std::string::npos) << Case.m_szScript;

		ClearLog();
		const bool bRan = Run(Case.m_szScript);
		if (Case.m_szEngine)
		{
			EXPECT_TRUE(bRan) << Case.m_szScript;
			EXPECT_TRUE(Logged(std::string("[INFO]    0|") + Case.m_szEngine)) << Case.m_szScript;
		}
		else
		{
			EXPECT_FALSE(bRan) << Case.m_szScript;
			EXPECT_TRUE(Logged("[ERROR]   sqvm: format too long.")) << Case.m_szScript;
		}
	}
}
}
