// A stream may claim a length it does not hold (a directory read as a file claimed 2^63 - 1 bytes; a device, or a
// plug-in's stream, may claim anything): a text reader sizes nothing from the claim alone, so it asks for memory only
// in proportion to the bytes that came, and still reads every one of them.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Engine/KestrinStream.h"
#include "Support/AllocationCounter.h"

namespace
{
// Memory that claims to be longer than it is.
class CClaimingStream : public CMemoryStream
{
public:
	CClaimingStream(const std::string& Bytes, long lClaimed) :
		CMemoryStream(Bytes.data(), Bytes.size()), m_Bytes(Bytes), m_lClaimed(lClaimed)
	{
	}
	long GetLength() override { return m_lClaimed; }

private:
	std::string m_Bytes;
	long m_lClaimed;
};

std::string AsciiText(size_t Size)
{
	std::string Text(Size, 'a');
	for (size_t i = 0; i < Size; i++)
		Text[i] = static_cast<char>('a' + i % 26);
	return Text;
}
}

TEST(ClaimedLength, ATextReaderReadsWhatCameAndAsksForNoMoreThanItsShare)
{
	const std::string Large = AsciiText(300 * 1024 + 7);
	struct tCase
	{
		const char* m_szName;
		std::string m_Bytes;
		std::string m_Text;
	};
	const tCase rgCases[] = {
		{"plain", "abc", "abc"},
		{"empty", "", ""},
		{"UTF-8 mark", "\xEF\xBB\xBF" "abc", "abc"},
		{"UTF-16 little-endian", std::string("\xFF\xFE" "a\0b\0", 6), "ab"},
		{"large", Large, Large},
	};
	const long rgClaims[] = {LONG_MAX, LONG_MAX / 2, 1L << 40, 64 * 1024 * 1024, 0};
	for (const tCase& Case : rgCases)
	{
		for (long lClaimed : rgClaims)
		{
			// 0: the truth.
			const long lLength = lClaimed ? lClaimed : static_cast<long>(Case.m_Bytes.size());
			SCOPED_TRACE(std::string(Case.m_szName) + " claiming " + std::to_string(lLength));
			Strong<Stream> pStream = Strong<Stream>::New(new CClaimingStream(Case.m_Bytes, lLength));
			CTextReader Reader(pStream);
			AllocationCounter::Start();
			const bool bLoaded = Reader.Load();
			AllocationCounter::Stop();
			ASSERT_TRUE(bLoaded);
			EXPECT_EQ(std::string(Reader.GetText(), Reader.GetTextLength()), Case.m_Text);
			if (AllocationCounter::IsAvailable())
			{
				// Growing by doubling asks for at most about three times the bytes, beside a first block.
				EXPECT_LE(AllocationCounter::GetBytes(), 4 * Case.m_Bytes.size() + 256 * 1024);
			}
		}
	}
}
