// The standard library under scripts that hand it what it does not expect: instances that no constructor of theirs
// made, instances of another class as this, sizes that cannot be had, negative or overflowing, and text the library
// would write past its buffers. Each is a script error that try catches, and the VM runs on; what the library answers
// for everything else stays its own.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SqFixture.h"

namespace
{
struct tCase
{
	const char* m_szBody;
	// What the body returns, as text, or the error it raises.
	const char* m_szOutcome;
};

class SqStandardLibraryTest : public SqFixture
{
public:
	// For a child process of the test's own.
	bool RunForChild(const std::string& Text) { return Run(Text); }
	std::string RecordedText() const
	{
		const CArgument* pValue = RecordedAt(0);
		return pValue && pValue->IsNumber() ? std::to_string(IntegerOf(pValue)) : TextOf(pValue);
	}

protected:
	// What the body (the statements of a function) returns, as text, or the error it raises.
	std::string Outcome(const std::string& Body)
	{
		m_Recorded.Clear();
		if (!Run("try { record(\"\" + (function() { " + Body + " })()); } catch (e) { record(e); }"))
			return "<the script failed>";
		return TextOf(RecordedAt(0));
	}

	template <size_t N>
	void ExpectOutcomes(const tCase (&rgCases)[N])
	{
		for (const tCase& Case : rgCases)
			EXPECT_EQ(Outcome(Case.m_szBody), Case.m_szOutcome) << Case.m_szBody;
	}
};

TEST_F(SqStandardLibraryTest, InstancesNoConstructorMadeAreRefused)
{
	const tCase rgCases[] = {
		{"local c = clone blob.instance();", "the blob is invalid"},
		{"class B extends blob { constructor() {} } local c = clone B();", "the blob is invalid"},
		{"return regexp.instance().match(\"x\");", "the regexp is invalid"},
		{"return regexp.instance().search(\"x\");", "the regexp is invalid"},
		{"return regexp.instance().capture(\"x\", 0);", "the regexp is invalid"},
		{"return regexp.instance().subexpcount();", "the regexp is invalid"},
		{"class R extends regexp { constructor() {} } return R().match(\"x\");", "the regexp is invalid"},
		{"local c = clone regexp(\"x\");", "instances of this class cannot be cloned"},
		{"return stdout.getclass().instance().readblob(1);", "the stream is invalid"},
		{"return blob(4).writeblob(blob.instance());", "invalid parameter"},
		{"return stdout.writeblob(blob.instance());", "invalid parameter"},
	};
	ExpectOutcomes(rgCases);
}

TEST_F(SqStandardLibraryTest, MethodsAndConstructorsRefuseAnInstanceOfAnotherClass)
{
	const tCase rgCases[] = {
		{"return regexp(\"a\").match.call(blob(4), \"a\");", "invalid type tag"},
		{"return regexp(\"a\").search.call(stdout, \"a\");", "invalid type tag"},
		{"return regexp(\"a\").subexpcount.call(Thing(1));", "invalid type tag"},
		{"local b = blob(4); regexp.constructor.call(b, \"a\"); return b.len();", "invalid type tag"},
		{"regexp.constructor.call(5, \"a\");", "invalid type tag"},
		{"local r = regexp(\"a\"); blob.constructor.call(r, 4); return r.match(\"a\");", "invalid type tag"},
		{"blob.constructor.call(stdout, 4); return stdout.len();", "invalid type tag"},
		{"local t = Thing(3); blob.constructor.call(t, 4); return t.value;", "invalid type tag"},
	};
	ExpectOutcomes(rgCases);
}

TEST_F(SqStandardLibraryTest, SizesThatCannotBeHadAreScriptErrors)
{
	// 1 << 60 elements of 16 bytes wrap to a byte count of 0, one more to 16.
	const tCase rgCases[] = {
		{"return array(1 << 40);", "not enough memory"},
		{"return array(1 << 40, 0);", "not enough memory"},
		{"return array(1 << 60);", "not enough memory"},
		{"return array((1 << 60) + 1, null);", "not enough memory"},
		{"return array(0x7FFFFFFFFFFFFFFF);", "not enough memory"},
		{"return array(-1);", "cannot create array with negative size"},
		{"return array(-0x7FFFFFFFFFFFFFFF - 1, 0);", "cannot create array with negative size"},
		{"return [].resize(1 << 40);", "not enough memory"},
		{"return [1, 2].resize(1 << 60, 0);", "not enough memory"},
		{"return [1, 2].resize(-1);", "cannot resize array to negative size"},
		{"return blob(1 << 40);", "not enough memory"},
		{"return blob(0x7FFFFFFFFFFFFFFF);", "not enough memory"},
		{"return blob(-1);", "cannot create blob with negative size"},
		{"return blob(4).resize(1 << 40);", "not enough memory"},
		{"return blob(4).resize(-1);", "cannot resize blob to negative size"},
		{"return blob(4).readblob(-1);", "no data left to read"},
		{"return blob(4).readblob(-0x7FFFFFFFFFFFFFFF - 1);", "no data left to read"},
		{"return stdout.readblob(1 << 40);", "no data left to read"},
		{"return regexp(\"\");", "letter expected"},
	};
	ExpectOutcomes(rgCases);
}

TEST_F(SqStandardLibraryTest, SearchesStartInsideTheText)
{
	const tCase rgCases[] = {
		{"return regexp(\"a\").search(\"ba\", 0).begin;", "1"},
		{"return regexp(\"a\").search(\"ba\", 2) == null;", "true"},
		{"return regexp(\"(a)\").capture(\"ba\", 1)[1].begin;", "1"},
		{"return regexp(\"a\").search(\"ba\", 3);", "start index out of range"},
		{"return regexp(\"a\").search(\"ba\", -1);", "start index out of range"},
		{"return regexp(\"a\").search(\"ba\", 1 << 40);", "start index out of range"},
		{"return regexp(\"(a)\").capture(\"ba\", 5);", "start index out of range"},
		{"return regexp(\"(a)\").capture(\"ba\", -(1 << 40));", "start index out of range"},
	};
	ExpectOutcomes(rgCases);
}

// The library's own answers for what it handles, as the bare library gives them; a blob written into itself is
// written as it was before the write, where the bare library reads freed memory.
TEST_F(SqStandardLibraryTest, LibraryAnswersAreKept)
{
	const tCase rgCases[] = {
		{"local a = array(3, 7); return a.len() + \",\" + a[2];", "3,7"},
		{"return array(2.9).len();", "2"},
		{"local a = [1, 2, 3]; a.resize(1); a.resize(2, 5); return a.len() + \",\" + a[1];", "2,5"},
		{"return blob(4.7).len();", "4"},
		{"return blob(5, 6).len();", "0"},
		{"return blob(-1, 6).len();", "0"},
		{"local b = blob(2); b[0] = 7; local c = clone b; c[1] = 9; return c.len() + \",\" + c[0] + c[1] + b[1];",
			"2,790"},
		{"class B extends blob { constructor(n) { base.constructor(n); } } local b = B(3); b[2] = 4;"
		 "local c = clone b; return typeof c + c.len() + c[2];",
			"blob34"},
		{"local b = blob(4); b.constructor(8); return b.len();", "8"},
		{"local r = regexp(\"a\"); r.constructor(\"b\"); return r.match(\"b\");", "true"},
		{"return blob(4).readblob(100).len();", "4"},
		{"return blob(4).readblob(0);", "no data left to read"},
		{"local b = blob(4); b.seek(4); return b.readblob(2);", "no data left to read"},
		{"local b = blob(4); foreach (i, x in b) b[i] = i + 1; b.seek(2); b.writeblob(b);"
		 "local s = \"\"; foreach (x in b) s += x; return s;",
			"121234"},
		{"return blob.instance().len();", "the stream is invalid"},
		{"return blob.instance().resize(1 << 40);", "the blob is invalid"},
		{"return blob(4).writeblob(regexp(\"a\"));", "invalid parameter"},
		{"return blob(4).resize.call(regexp(\"a\"), 2);", "invalid type tag"},
		{"return [].resize.call(5, 4);", "parameter 0 has an invalid type 'integer' ; expected: 'array'"},
		{"return regexp(\"a\").match.call(5, \"a\");",
			"parameter 0 has an invalid type 'integer' ; expected: 'instance'"},
		{"return regexp(\"(\");", "letter expected"},
		{"return regexp(\"a\").subexpcount();", "1"},
		{"return format(\"%s-%d-%.1f\", \"a\", 2, 0.5);", "a-2-0.5"},
		{"return format(\"%99.99f\", 1.5).len();", "101"},
		{"return format(\"%100d\", 1);", "width format too long"},
		{"return format(\"%d %d\", 1);", "not enough parameters for the given format string"},
		{"return format(5);", "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
		{"return format();", "wrong number of parameters"},
		{"return escape(\"a\\x01\");", "a\\x01"},
		{"return escape(5);", "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
		{"function named(x) { return getstackinfos(1).func + getstackinfos(1).locals.x; } return named(4);", "named4"},
		{"function named() { return getstackinfos(0).func; } return named();", "getstackinfos"},
		{"return getstackinfos(1 << 40) == null;", "true"},
		{"return getstackinfos(-1) == null;", "true"},
		{"return getstackinfos(-0x7fffffffffffffff - 1) == null;", "true"},
		{"return getstackinfos.pacall([this, -2147483648]) == null;", "true"},
		{"return getstackinfos(-1.5) == null;", "true"},
		{"return getstackinfos(\"x\");", "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
	};
	ExpectOutcomes(rgCases);
}

TEST_F(SqStandardLibraryTest, EscapedTextReadsBackAsItsBytes)
{
	// Every byte alone, after and before others and three times; pairs; random texts; a long text of Cyrillic letters.
	ASSERT_TRUE(Run(R"script(
local wrong = 0;
local function check(s) { if (compilestring("return \"" + escape(s) + "\"")() != s) wrong++; }
for (local b = 0; b < 256; b++) { local c = format("%c", b); check(c); check("a" + c); check(c + "1"); check(c + c + c); }
for (local a = 0; a < 256; a += 7) for (local b = 0; b < 256; b += 5) check(format("%c%c", a, b));
srand(47);
for (local n = 0; n < 300; n++) {
	local s = "";
	for (local i = rand() % 64; i > 0; i--) s += format("%c", rand() % 256);
	check(s);
}
local long = "\xd0\x9f";
for (local i = 0; i < 15; i++) long += long;
check(long);
record(wrong, escape(long).len());
)script"));
	EXPECT_EQ(IntegerOf(RecordedAt(0)), 0);
	EXPECT_EQ(IntegerOf(RecordedAt(1)), 8 * 32768);
}

TEST_F(SqStandardLibraryTest, FormatDirectivesLongerThanTheLibrarysBufferAreScriptErrors)
{
	// The library copies "%", the flags, width and precision, the conversion and a terminator into 20 bytes, and "ll"
	// besides for an integer: 17 characters fit, 15 for an integer.
	const tCase rgCases[] = {
		{"return format(\"%-----------------s\", \"x\");", "x"},
		{"return format(\"%------------------s\", \"x\");", "format too long"},
		{"return format(\"%---------------d\", 5);", "5"},
		{"return format(\"%----------------d\", 5);", "format too long"},
		{"return format(\"%-------------------d\", 5);", "format too long"},
		{"return format(\"%00000000000000000099s\", \"x\");", "format too long"},
		{"return format(\"%----------------d\", \"x\");", "integer expected for the specified format"},
		{"return format(\"%-------------------d\");", "not enough parameters for the given format string"},
		{"return format(\"%s %-------------------d\", 5, 5);", "string expected for the specified format"},
		{"return format(\"%d %------------------z\", 5, 5);", "format too long"},
		{"return format(\"%------------------123d\", 5);", "width format too long"},
		{"return format(\"%-----------------.123d\", 5);", "precision format too long"},
		{"return format(\"%---------------------d\", 5);", "format too long"},
	};
	ExpectOutcomes(rgCases);
}

#if !defined(__SANITIZE_ADDRESS__)
// In a child process whose address space is limited to what it uses and Room times the size more, readblob of a blob
// of that size: exits 0 with "not enough memory", 1 with the copy, 2 with anything else.
void ReadBlobWithAddressSpaceLimited(SqStandardLibraryTest* pTest, double dRoom)
{
	const size_t Size = size_t(64) << 20;
	if (!pTest->RunForChild("big <- blob(" + std::to_string(Size) + ");"))
		_exit(2);
	size_t Used = 0;
	if (FILE* pStatus = fopen("/proc/self/status", "r"))
	{
		char szLine[256];
		while (fgets(szLine, sizeof(szLine), pStatus))
		{
			unsigned long long ullKilobytes = 0;
			if (sscanf(szLine, "VmSize: %llu kB", &ullKilobytes) == 1)
				Used = static_cast<size_t>(ullKilobytes) << 10;
		}
		fclose(pStatus);
	}
	struct rlimit Limit;
	Limit.rlim_cur = Limit.rlim_max = static_cast<rlim_t>(Used + static_cast<size_t>(dRoom * static_cast<double>(Size)));
	if (Used == 0 || setrlimit(RLIMIT_AS, &Limit) != 0)
		_exit(2);
	if (!pTest->RunForChild("local r; try { r = big.readblob(" + std::to_string(Size) + ").len(); } catch (e) { r = e; }"
							"record(r);"))
		_exit(2);
	const std::string Answer = pTest->RecordedText();
	_exit(Answer == "not enough memory" ? 0 : Answer == std::to_string(Size) ? 1 : 2);
}

// readblob reads into the scratch pad and copies from there into a new blob while the pad holds what it read: when the
// two cannot be had at once, the answer is "not enough memory", never a copy into nothing.
TEST_F(SqStandardLibraryTest, ReadBlobShortOfMemoryAnswersWithTheCopyOrAnError)
{
	// The pad takes half again the size; with the copy, two and a half times.
	EXPECT_EXIT(ReadBlobWithAddressSpaceLimited(this, 2.25), ::testing::ExitedWithCode(0), "");
	EXPECT_EXIT(ReadBlobWithAddressSpaceLimited(this, 3.5), ::testing::ExitedWithCode(1), "");
}
#endif

TEST_F(SqStandardLibraryTest, TheVMRunsOnAfterTheErrors)
{
	// Uncaught, each ends its script with the error logged.
	const char* const rgScripts[] = {
		"local c = clone blob.instance();",
		"regexp.instance().match(\"x\");",
		"array(1 << 40);",
		"blob(1 << 40);",
		"[].resize(1 << 40);",
	};
	for (const char* szScript : rgScripts)
		EXPECT_FALSE(Run(szScript)) << szScript;
	EXPECT_TRUE(Logged("[ERROR]   sqvm: the blob is invalid."));
	EXPECT_TRUE(Logged("[ERROR]   sqvm: the regexp is invalid."));
	EXPECT_TRUE(Logged("[ERROR]   sqvm: not enough memory."));

	// The same environment and a new one still run the library.
	const char* const szUse = "local b = blob(3); b.writen(65, 'b'); local a = array(2, 1); a.resize(3, 2);"
							  "record(b.len() + a.len() + a[2], regexp(\"b+\").search(\"abbc\").end, clone b);";
	ASSERT_TRUE(Run(szUse));
	EXPECT_EQ(IntegerOf(RecordedAt(0)), 8);
	EXPECT_EQ(IntegerOf(RecordedAt(1)), 3);
	ASSERT_EQ(RecordedAt(2)->GetType(), ARGUMENT_BYTES);
	CScriptEnvironment* pOther = NewEnvironment();
	ASSERT_NE(pOther, nullptr);
	EXPECT_TRUE(Run(szUse, pOther));
	EXPECT_EQ(IntegerOf(RecordedAt(0)), 8);
	pOther->Destroy();

	// Bytes from the engine become blobs through the blob constructor as before.
	const uint8_t rgBytes[] = {1, 2, 3};
	SetGive(new CArgumentBytes(rgBytes, sizeof(rgBytes)));
	ASSERT_TRUE(Run("local b = give(); record(typeof b, b.len(), b[2]);"));
	EXPECT_EQ(TextOf(RecordedAt(0)), "blob");
	EXPECT_EQ(IntegerOf(RecordedAt(1)), 3);
	EXPECT_EQ(IntegerOf(RecordedAt(2)), 3);
}
}
