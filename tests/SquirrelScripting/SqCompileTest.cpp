// Compiling sources: compilestring answers as the library's own does, byte for byte, error for error, for every source
// that does not nest too deep; a source that would take the compiler deeper than its share of the C stack, whether
// compilestring's or a resource file's, is refused with "script nests too deeply", whatever the construct that nests
// and wherever the stack ends.

#include <cstdio>
#include <string>
#include <vector>

#include <squirrel.h>
#include <sqstdstring.h>

#include "Engine/ReservedStack.h"
#include "SqFixture.h"

namespace
{
const char* const TOO_DEEP = "script nests too deeply";

// What both VMs run: answer(f) describes what compilestring gave (f calls it) and what the closure gave when called,
// or the error of either. Strings show their bytes, so that no byte passes unseen.
const char* const g_szDescribe = R"script(
function rep(s, n) { local r = ""; while (n > 0) { if (n & 1) r += s; s += s; n = n >> 1; } return r; }
function describe(v) {
	switch (typeof v) {
	case "string":
		local r = "'";
		foreach (c in v) r += (c & 0xff) + " ";
		return r + "'";
	case "array":
		local r = "[";
		foreach (e in v) r += describe(e) + ",";
		return r + "]";
	case "table":
		local keys = [];
		foreach (k, e in v) keys.append(k);
		keys.sort();
		local r = "{";
		foreach (k in keys) r += k + "=" + describe(v[k]) + ",";
		return r + "}";
	case "function": return "function";
	case "null": return "null";
	}
	return typeof v + " " + v;
}
function answer(f) {
	local c;
	try { c = f(); } catch (e) { return "error " + e; }
	try { return describe(c) + " -> " + describe(c()); } catch (e) { return describe(c) + " -> throws " + e; }
}
function answers(list) {
	local text = "";
	foreach (f in list) text += answer(f) + "\n";
	return text;
}
)script";

// A Squirrel string literal holding exactly these bytes.
std::string Literal(const std::string& Bytes)
{
	std::string Text = "\"";
	char szEscape[8];
	for (unsigned char c : Bytes)
	{
		snprintf(szEscape, sizeof(szEscape), "\\x%02x", c);
		Text += szEscape;
	}
	return Text + "\"";
}

// The script text that hands the answers to the calls (each a list of compilestring's arguments) to Finish.
std::string AnswerScript(const std::vector<std::string>& Arguments, const std::string& Finish)
{
	std::string Script = g_szDescribe;
	Script += Finish + "(answers([\n";
	for (const std::string& Argument : Arguments)
		Script += "@() compilestring(" + Argument + "),\n";
	return Script + "]));\n";
}

// The library's own answers: the calls in a VM that has its base and string libraries and nothing of the engine.
std::vector<std::string> LibraryAnswers(const std::vector<std::string>& Arguments)
{
	HSQUIRRELVM v = sq_open(1024);
	sq_pushroottable(v);
	sqstd_register_stringlib(v);
	sq_pop(v, 1);
	const std::string Script = AnswerScript(Arguments, "return ");
	std::string Text = "<the script failed>";
	const SQChar* szText = nullptr;
	if (SQ_SUCCEEDED(sq_compilebuffer(v, Script.data(), static_cast<SQInteger>(Script.size()), "answers", SQFalse)))
	{
		sq_pushroottable(v);
		if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)) && SQ_SUCCEEDED(sq_getstring(v, -1, &szText)))
			Text = std::string(szText, static_cast<size_t>(sq_getsize(v, -1)));
	}
	sq_close(v);
	return SplitLines(Text);
}

// Runs the body on a thread with a stack as large as the server's scripts have; the fixture's code must all run there:
// the language finds the stack it runs on once.
template <class TBody>
void OnLargeStack(TBody Body)
{
	int iResult = 0;
	ASSERT_TRUE(ReservedStack::Run(
		size_t(1) << 30,
		[](void* pBody) -> int {
			(*static_cast<TBody*>(pBody))();
			return 0;
		},
		&Body, &iResult));
}

class SqCompileTest : public SqFixture
{
protected:
	// The engine's answers to the same calls, in the fixture's environment.
	std::vector<std::string> EngineAnswers(const std::vector<std::string>& Arguments)
	{
		m_Recorded.Clear();
		if (!Run(AnswerScript(Arguments, "record")) || m_Recorded.GetArrayCount() != 1)
			return {"<the script failed>"};
		return SplitLines(TextOf(RecordedAt(0)));
	}

	void ExpectLibraryAnswers(const std::vector<std::string>& Arguments)
	{
		const std::vector<std::string> Expected = LibraryAnswers(Arguments);
		const std::vector<std::string> Answers = EngineAnswers(Arguments);
		ASSERT_EQ(Arguments.size(), Expected.size());
		ASSERT_EQ(Arguments.size(), Answers.size());
		for (size_t i = 0; i < Arguments.size(); i++)
			EXPECT_EQ(Expected[i], Answers[i]) << "compilestring(" << Arguments[i] << ")";
	}
};

// A construct that nests: Depth openings, the innermost part, Depth closings, then the tail.
struct tNesting
{
	const char* m_szLabel;
	const char* m_szHead;
	const char* m_szOpen;
	const char* m_szInner;
	const char* m_szClose;
	const char* m_szTail;
	// The compiler takes time for each level in proportion to the levels around it: seconds to reach the bound.
	bool m_bSlow = false;
};

const tNesting g_rgNestings[] = {
	{"parentheses", "return ", "(", "1", ")", ""},
	{"unary minus", "return ", "- ", "1", "", ""},
	{"not", "return ", "!", "1", "", ""},
	{"typeof", "return ", "typeof ", "1", "", ""},
	{"blocks", "", "{", "", "}", "return 1;"},
	{"functions", "", "function f() {", "", "}", "return 1;"},
	// A name is looked up through every function around it once the source has been read.
	{"functions naming a variable", "", "function f() {", "x;", "}", "return 1;"},
	{"lambdas", "return ", "@() ", "1", "", ""},
	{"tables holding functions", "return ", "{ function f() { return ", "1", "} }", ""},
	{"table literals", "return ", "{a = ", "1", "}", ""},
	{"array literals", "return ", "[", "1", "]", ""},
	{"indexes", "local f = [0]; return ", "f[", "0", "]", ""},
	{"calls", "local f = @(x) x; return ", "f(", "1", ")", ""},
	{"ternaries", "local a = 1; return ", "a ? ", "1", " : 2", ""},
	{"assignments", "local a; ", "a = ", "1", "", "; return a;"},
	{"if without braces", "", "if (1) ", "a <- 1;", "", "return 1;"},
	{"while without braces", "", "while (0) ", ";", "", "return 1;"},
	// Every prefix of an "else if" chain is a whole program: ending one early must not run as one.
	{"else if", "local a = 0; if (a) a; ", "else if (a) a; ", "", "", "return 1;"},
	{"try", "", "try { ", "", "} catch (e) {}", "return 1;"},
	{"switch", "", "switch (1) { case 1: ", "", "}", "return 1;"},
	{"classes", "", "class A { function f() { ", "", "} }", "return 1;", true},
};

// The arguments of compilestring for the construct nested Depth deep, built by the script.
std::string NestedArgument(const tNesting& Nesting, size_t Depth)
{
	const std::string Count = std::to_string(Depth);
	return Literal(Nesting.m_szHead) + " + rep(" + Literal(Nesting.m_szOpen) + ", " + Count + ") + " +
		Literal(Nesting.m_szInner) + " + rep(" + Literal(Nesting.m_szClose) + ", " + Count + ") + " +
		Literal(Nesting.m_szTail);
}
}

TEST_F(SqCompileTest, EveryByteCompilesAsTheLibrarysCompilestringHasIt)
{
	OnLargeStack([&] {
		std::vector<std::string> Arguments;
		for (int c = 0; c < 256; c++)
		{
			const std::string Byte(1, static_cast<char>(c));
			Arguments.push_back(Literal("return \"" + Byte + "\""));
			Arguments.push_back(Literal("return '" + Byte + "'"));
			Arguments.push_back(Literal("return 1 " + Byte + " 2"));
			Arguments.push_back(Literal("a" + Byte + "b <- 1; return 3"));
			Arguments.push_back(Literal("return \"\xd0\x9f" + Byte + "\" // " + Byte + "\n"));
		}
		ExpectLibraryAnswers(Arguments);
	});
}

TEST_F(SqCompileTest, ArgumentsNamesResultsAndErrorsAreTheLibrarys)
{
	OnLargeStack([&] {
		const std::vector<std::string> Arguments = {
			"\"return 1 + 2\"",
			"\"\"",
			"\"return\"",
			"\"return )\"",
			"\"local x = ;\"",
			"\"return 1\\x00 + garbage(\"",
			"\"throw \\\"inside\\\"\"",
			"\"return this == getroottable()\"",
			"\"return vargv.len()\"",
			"\"return getstackinfos(1).src\"",
			"\"return getstackinfos(1).src\", \"named\"",
			"\"return (\", \"named\"",
			"\"function f() {} return f.getinfos().src\", \"a name\"",
			"\"return 1\", \"\"",
			"",
			"1",
			"null",
			"\"return 1\", 2",
			"\"return 1\", \"a\", \"b\"",
			"\"return 1\", null",
			"[\"return 1\"]",
		};
		ExpectLibraryAnswers(Arguments);
		// The function itself: its name, parameter check and kind.
		std::vector<std::string> Library = LibraryAnswers({"\"return compilestring.getinfos()\""});
		std::vector<std::string> Engine = EngineAnswers({"\"return compilestring.getinfos()\""});
		EXPECT_EQ(Library, Engine);
	});
}

TEST_F(SqCompileTest, SourcesNestedWithinTheBoundCompileAsTheLibrarysDo)
{
	OnLargeStack([&] {
		std::vector<std::string> Arguments;
		for (const tNesting& Nesting : g_rgNestings)
			Arguments.push_back(NestedArgument(Nesting, 100));
		// The library's own host answers this many parentheses.
		Arguments.push_back(NestedArgument(g_rgNestings[0], 7000));
		ExpectLibraryAnswers(Arguments);
	});
}

TEST_F(SqCompileTest, SourcesNestedBeyondTheBoundAreRefusedWhateverNests)
{
	OnLargeStack([&] {
		// Deep enough that every construct needs more than the budget (84 bytes of stack a level would do), and a source
		// of megabytes.
		std::vector<std::string> Arguments;
		std::vector<std::string> Labels;
		for (const tNesting& Nesting : g_rgNestings)
		{
			if (Nesting.m_bSlow)
				continue;
			Arguments.push_back(NestedArgument(Nesting, 200000));
			Labels.push_back(Nesting.m_szLabel);
		}
		Arguments.push_back(NestedArgument(g_rgNestings[0], 3000000));
		Labels.push_back("parentheses, 3,000,000");
		const std::vector<std::string> Answers = EngineAnswers(Arguments);
		ASSERT_EQ(Arguments.size(), Answers.size());
		for (size_t i = 0; i < Answers.size(); i++)
		{
			// Constructs the library bounds itself (every operand a register of its own) may end first.
			const bool bLibraryBound = Answers[i] == "error internal compiler error: too many locals";
			EXPECT_TRUE(Answers[i] == std::string("error ") + TOO_DEEP || bLibraryBound) << Labels[i] << ": " << Answers[i];
		}
		// Refused, not reported: compilestring logs nothing, as the library's does not.
		for (const std::string& Line : LogLines())
			EXPECT_EQ(std::string::npos, Line.find("sqvm:")) << Line;
	});
}

TEST_F(SqCompileTest, TheBoundHoldsThousandsOfLevelsAndEndsAtItsBudget)
{
	OnLargeStack([&] {
		const std::vector<std::string> Answers = EngineAnswers(
			{NestedArgument(g_rgNestings[0], 10000), NestedArgument(g_rgNestings[0], 20000),
				NestedArgument(g_rgNestings[4], 100000), NestedArgument(g_rgNestings[4], 150000)});
		ASSERT_EQ(4u, Answers.size());
		EXPECT_EQ("function -> integer 1", Answers[0]);
		EXPECT_EQ(std::string("error ") + TOO_DEEP, Answers[1]);
		EXPECT_EQ("function -> integer 1", Answers[2]);
		EXPECT_EQ(std::string("error ") + TOO_DEEP, Answers[3]);
	});
}

TEST_F(SqCompileTest, AScriptFileNestedTooDeepFailsWithOneReport)
{
	OnLargeStack([&] {
		const std::string Source = "print(\"ran\");\nreturn " + std::string(1000000, '(') + "1" + std::string(1000000, ')');
		ClearLog();
		EXPECT_FALSE(Run(Source));
		const std::vector<std::string> Lines = LogLines();
		ASSERT_EQ(1u, Lines.size());
		const std::string Start = "[ERROR]   sqvm: 'test.nut' (Ln:2 Col:";
		const std::string End = ") : script nests too deeply.";
		EXPECT_EQ(0u, Lines[0].rfind(Start, 0)) << Lines[0];
		EXPECT_EQ(Lines[0].size() - End.size(), Lines[0].find(End)) << Lines[0];
		// Nothing of it ran, and the environment runs on.
		EXPECT_TRUE(Run("record(\"after\");"));
		EXPECT_EQ("after", TextOf(RecordedAt(0)));
	});
}

TEST_F(SqCompileTest, ASmallStackEndsTheBudgetSooner)
{
	// On the test's own thread, of the usual size: every compile ends before the stack does.
	std::vector<std::string> Arguments;
	for (const tNesting& Nesting : g_rgNestings)
	{
		if (!Nesting.m_bSlow)
			Arguments.push_back(NestedArgument(Nesting, 1000000));
	}
	Arguments.push_back(NestedArgument(g_rgNestings[0], 100));
	const std::vector<std::string> Answers = EngineAnswers(Arguments);
	ASSERT_EQ(Arguments.size(), Answers.size());
	for (size_t i = 0; i + 1 < Answers.size(); i++)
	{
		const bool bLibraryBound = Answers[i] == "error internal compiler error: too many locals";
		EXPECT_TRUE(Answers[i] == std::string("error ") + TOO_DEEP || bLibraryBound) << Arguments[i] << ": " << Answers[i];
	}
	EXPECT_EQ("function -> integer 1", Answers.back());
}

TEST_F(SqCompileTest, AScriptFileWithACallBeyondTheVMsReachFailsWithTheCallsLine)
{
	std::string Locals;
	for (int i = 0; i < 130; i++)
		Locals += "local v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
	const std::string Body = "function f(x) { return x; }\nfunction g() {\n" + Locals + "\nlocal r = f(1);\nreturn r;\n}\n";
	ClearLog();
	EXPECT_FALSE(Run("record(\"ran\");\n" + Body));
	EXPECT_EQ(std::vector<std::string>{"[ERROR]   sqvm: 'test.nut' (Ln:5 Col:0) : too many locals and temporaries at a "
									   "call (at most 127)."},
		LogLines());
	EXPECT_EQ(0u, m_Recorded.GetArrayCount());

	// compilestring refuses it without a report, and the environment runs on.
	ClearLog();
	EXPECT_TRUE(Run("try { compilestring(" + Literal(Body) + "); } catch (e) { record(e); }"));
	ASSERT_EQ(1u, m_Recorded.GetArrayCount());
	EXPECT_EQ("too many locals and temporaries at a call (at most 127)", TextOf(RecordedAt(0)));
	EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
}
