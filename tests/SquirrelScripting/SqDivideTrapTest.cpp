// The answer to the processor's trap on a signed division that overflows: IDIV in every encoding is read to its end and
// completed with Lua 5.3's answer for the smallest dividend of its width and -1 only, every other instruction and
// operand is left as it is, and a trap outside the Squirrel library keeps its default action.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SquirrelScripting/SqDivideTrap.h"

#if defined(__x86_64__)
namespace
{
const int g_rgRegisters[16] = {
	REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
	REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
};

// Code and data where the 0x67 prefix can reach them: below 4 GiB.
struct tLowPage
{
	tLowPage()
	{
		m_p = static_cast<uint8_t*>(
			mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
	}
	~tLowPage()
	{
		if (m_p != MAP_FAILED)
			munmap(m_p, 4096);
	}
	uint8_t* m_p;
};

// One instruction: its bytes, and the registers it reads its operand through.
struct tEncoding
{
	tEncoding(std::string Label, std::vector<uint8_t> Bytes, int iWidth)
		: m_Label(std::move(Label)), m_Bytes(std::move(Bytes)), m_iWidth(iWidth)
	{
	}

	std::string m_Label;
	std::vector<uint8_t> m_Bytes;
	int m_iWidth;
	// Registers (processor numbering) and their values; the divisor lies at m_DivisorOffset in the page, or in
	// m_iDivisorRegister.
	std::vector<std::pair<int, uint64_t>> m_Registers;
	int m_iDivisorRegister = -1;
	bool m_bRipRelative = false;
};

uint64_t Mask(int iWidth)
{
	return iWidth == 8 ? UINT64_MAX : (uint64_t(1) << (8 * iWidth)) - 1;
}

uint8_t Rex(bool bW, bool bX, bool bB)
{
	return static_cast<uint8_t>(0x40 | (bW ? 8 : 0) | (bX ? 2 : 0) | (bB ? 1 : 0));
}

uint8_t ModRM(unsigned uiMod, unsigned uiReg, unsigned uiRM)
{
	return static_cast<uint8_t>((uiMod << 6) | (uiReg << 3) | (uiRM & 7));
}

// Prefixes for the width: 0x66 for 16 bits, and REX when W or an extended register asks for one.
std::vector<uint8_t> Prefixes(int iWidth, bool bX, bool bB, bool bAddress32)
{
	std::vector<uint8_t> Bytes;
	if (iWidth == 2)
		Bytes.push_back(0x66);
	if (bAddress32)
		Bytes.push_back(0x67);
	if (iWidth == 8 || bX || bB)
		Bytes.push_back(Rex(iWidth == 8, bX, bB));
	return Bytes;
}

const uint64_t DIVISOR_AT = 0x800;

// Every form of IDIV r/m: each register as the divisor (but the dividend's), each addressing form (base, base and
// displacement of 8 and 32 bits, SIB with each scale, index without base, RIP-relative, 32-bit addresses), each width.
std::vector<tEncoding> Encodings(uint8_t* pPage)
{
	std::vector<tEncoding> Encodings;
	const uint64_t Divisor = reinterpret_cast<uint64_t>(pPage) + DIVISOR_AT;
	for (int iWidth : {2, 4, 8})
	{
		for (int r = 0; r < 16; r++)
		{
			if (r == 0 || r == 2)
				continue;
			tEncoding Encoding{"register " + std::to_string(r), Prefixes(iWidth, false, r >= 8, false), iWidth};
			Encoding.m_Bytes.push_back(0xF7);
			Encoding.m_Bytes.push_back(ModRM(3, 7, r));
			Encoding.m_iDivisorRegister = r;
			Encodings.push_back(Encoding);
		}
		for (int iBase = 0; iBase < 16; iBase++)
		{
			if (iBase == 0 || iBase == 2 || (iBase & 7) == 4)
				continue;
			for (unsigned uiMod : {0u, 1u, 2u})
			{
				// Mod 0 with 5 is RIP-relative, whatever REX.B says.
				if (uiMod == 0 && (iBase & 7) == 5)
					continue;
				const int64_t iDisplacement = uiMod == 1 ? -8 : uiMod == 2 ? 0x1234 : 0;
				tEncoding Encoding{"base " + std::to_string(iBase) + " mod " + std::to_string(uiMod),
					Prefixes(iWidth, false, iBase >= 8, false), iWidth};
				Encoding.m_Bytes.push_back(0xF7);
				Encoding.m_Bytes.push_back(ModRM(uiMod, 7, iBase));
				if (uiMod == 1)
					Encoding.m_Bytes.push_back(static_cast<uint8_t>(iDisplacement));
				if (uiMod == 2)
				{
					const int32_t i32 = static_cast<int32_t>(iDisplacement);
					const uint8_t* p = reinterpret_cast<const uint8_t*>(&i32);
					Encoding.m_Bytes.insert(Encoding.m_Bytes.end(), p, p + 4);
				}
				Encoding.m_Registers.push_back({iBase, Divisor - static_cast<uint64_t>(iDisplacement)});
				Encodings.push_back(Encoding);
			}
		}
		// SIB: base + index * scale + disp8, with every scale and extended registers on both sides.
		for (unsigned uiScale = 0; uiScale < 4; uiScale++)
		{
			for (int iIndex : {1, 3, 6, 9, 12, 15})
			{
				for (int iBase : {3, 7, 8, 13})
				{
					if (iBase == iIndex)
						continue;
					tEncoding Encoding{"sib base " + std::to_string(iBase) + " index " + std::to_string(iIndex) +
							" scale " + std::to_string(uiScale),
						Prefixes(iWidth, iIndex >= 8, iBase >= 8, false), iWidth};
					Encoding.m_Bytes.push_back(0xF7);
					Encoding.m_Bytes.push_back(ModRM(1, 7, 4));
					Encoding.m_Bytes.push_back(static_cast<uint8_t>((uiScale << 6) | ((iIndex & 7) << 3) | (iBase & 7)));
					Encoding.m_Bytes.push_back(0x10);
					const uint64_t Index = 3;
					Encoding.m_Registers.push_back({iIndex, Index});
					Encoding.m_Registers.push_back({iBase, Divisor - 0x10 - (Index << uiScale)});
					Encodings.push_back(Encoding);
				}
			}
		}
		// SIB with no index (4 without REX.X): [base]; and with no base (mod 0, base 5): [index * 1 + disp32].
		{
			tEncoding Encoding{"sib no index", Prefixes(iWidth, false, false, false), iWidth};
			Encoding.m_Bytes.insert(Encoding.m_Bytes.end(), {0xF7, ModRM(0, 7, 4), static_cast<uint8_t>((4 << 3) | 3)});
			Encoding.m_Registers.push_back({4, 0xDEAD});
			Encoding.m_Registers.push_back({3, Divisor});
			Encodings.push_back(Encoding);
		}
		{
			tEncoding Encoding{"sib no base", Prefixes(iWidth, false, true, false), iWidth};
			Encoding.m_Bytes.insert(
				Encoding.m_Bytes.end(), {0xF7, ModRM(0, 7, 4), static_cast<uint8_t>((1 << 3) | 5), 0, 0, 0, 0});
			Encoding.m_Registers.push_back({1, Divisor});
			Encoding.m_Registers.push_back({13, 0xDEAD});
			Encodings.push_back(Encoding);
		}
		{
			tEncoding Encoding{"rip-relative", Prefixes(iWidth, false, false, false), iWidth};
			Encoding.m_Bytes.insert(Encoding.m_Bytes.end(), {0xF7, ModRM(0, 7, 5), 0, 0, 0, 0});
			Encoding.m_bRipRelative = true;
			Encodings.push_back(Encoding);
		}
		{
			// 32-bit addressing: the base's upper half is not part of the address.
			tEncoding Encoding{"address size", Prefixes(iWidth, false, false, true), iWidth};
			Encoding.m_Bytes.insert(Encoding.m_Bytes.end(), {0xF7, ModRM(0, 7, 6)});
			Encoding.m_Registers.push_back({6, Divisor | 0xABCD000000000000});
			Encodings.push_back(Encoding);
		}
		{
			// Prefixes that change nothing here, and a REX without a bit.
			tEncoding Encoding{"ignored prefixes", {0x2E, 0x3E}, iWidth};
			const std::vector<uint8_t> Width = Prefixes(iWidth, false, false, false);
			Encoding.m_Bytes.insert(Encoding.m_Bytes.end(), Width.begin(), Width.end());
			if (iWidth != 8)
				Encoding.m_Bytes.push_back(0x40);
			Encoding.m_Bytes.insert(Encoding.m_Bytes.end(), {0xF7, ModRM(3, 7, 1)});
			Encoding.m_iDivisorRegister = 1;
			Encodings.push_back(Encoding);
		}
	}
	return Encodings;
}

// A context for the encoding, written to the page at its start: the dividend in RDX:RAX, the divisor where the
// instruction reads it, garbage above the operands' width.
ucontext_t Prepare(const tEncoding& Encoding, uint8_t* pPage, uint64_t Dividend, uint64_t High, uint64_t Divisor)
{
	memset(pPage, 0x90, 4096);
	memcpy(pPage, Encoding.m_Bytes.data(), Encoding.m_Bytes.size());
	ucontext_t Context;
	memset(&Context, 0, sizeof(Context));
	greg_t* pRegisters = Context.uc_mcontext.gregs;
	for (int i = 0; i < 16; i++)
		pRegisters[g_rgRegisters[i]] = static_cast<greg_t>(0x5A5A5A5A00000000 + i);
	pRegisters[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(pPage));
	const uint64_t Garbage = ~Mask(Encoding.m_iWidth) & 0x7777777777777777;
	pRegisters[REG_RAX] = static_cast<greg_t>(Garbage | (Dividend & Mask(Encoding.m_iWidth)));
	pRegisters[REG_RDX] = static_cast<greg_t>(Garbage | (High & Mask(Encoding.m_iWidth)));
	for (const auto& Register : Encoding.m_Registers)
		pRegisters[g_rgRegisters[Register.first]] = static_cast<greg_t>(Register.second);
	if (Encoding.m_iDivisorRegister >= 0)
		pRegisters[g_rgRegisters[Encoding.m_iDivisorRegister]] = static_cast<greg_t>(Garbage | (Divisor & Mask(Encoding.m_iWidth)));
	uint8_t* pDivisor = pPage + DIVISOR_AT;
	if (Encoding.m_bRipRelative)
	{
		const int32_t iOffset = static_cast<int32_t>(DIVISOR_AT - Encoding.m_Bytes.size());
		memcpy(pPage + Encoding.m_Bytes.size() - 4, &iOffset, 4);
	}
	memset(pDivisor, 0x33, 8);
	memcpy(pDivisor, &Divisor, static_cast<size_t>(Encoding.m_iWidth));
	return Context;
}

TEST(SqDivideTrapTest, EveryFormOfTheOverflowingDivisionIsCompletedAsLuaAnswers)
{
	tLowPage Page;
	ASSERT_NE(Page.m_p, MAP_FAILED);
	for (const tEncoding& Encoding : Encodings(Page.m_p))
	{
		const int iWidth = Encoding.m_iWidth;
		const uint64_t Smallest = uint64_t(1) << (8 * iWidth - 1);
		ucontext_t Context = Prepare(Encoding, Page.m_p, Smallest, UINT64_MAX, UINT64_MAX);
		const greg_t OldRax = Context.uc_mcontext.gregs[REG_RAX], OldRdx = Context.uc_mcontext.gregs[REG_RDX];
		const std::string Label = Encoding.m_Label + ", " + std::to_string(8 * iWidth) + " bits";
		ASSERT_TRUE(SqDivideTrap::CompleteOverflow(&Context)) << Label;
		const greg_t* pRegisters = Context.uc_mcontext.gregs;
		EXPECT_EQ(static_cast<uint64_t>(pRegisters[REG_RIP]),
			reinterpret_cast<uintptr_t>(Page.m_p) + Encoding.m_Bytes.size())
			<< Label;
		if (iWidth == 2)
		{
			// The upper bits stay; the quotient keeps the dividend, the remainder is 0.
			EXPECT_EQ(pRegisters[REG_RAX], OldRax) << Label;
			EXPECT_EQ(static_cast<uint64_t>(pRegisters[REG_RDX]), static_cast<uint64_t>(OldRdx) & ~uint64_t(0xFFFF))
				<< Label;
		}
		else
		{
			// A 32-bit result clears the upper half.
			EXPECT_EQ(static_cast<uint64_t>(pRegisters[REG_RAX]), Smallest) << Label;
			EXPECT_EQ(pRegisters[REG_RDX], 0) << Label;
		}
	}
}

TEST(SqDivideTrapTest, AnyOtherInstructionOrOperandIsLeftAsItIs)
{
	tLowPage Page;
	ASSERT_NE(Page.m_p, MAP_FAILED);
	const std::vector<tEncoding> All = Encodings(Page.m_p);
	for (const tEncoding& Encoding : All)
	{
		const int iWidth = Encoding.m_iWidth;
		const uint64_t Smallest = uint64_t(1) << (8 * iWidth - 1);
		const struct
		{
			const char* m_szLabel;
			uint64_t m_Dividend;
			uint64_t m_High;
			uint64_t m_Divisor;
		} Operands[] = {
			{"divisor -2", Smallest, UINT64_MAX, UINT64_MAX - 1},
			{"divisor 1", Smallest, UINT64_MAX, 1},
			{"divisor 0", Smallest, UINT64_MAX, 0},
			{"dividend one above the smallest", Smallest + 1, UINT64_MAX, UINT64_MAX},
			{"dividend not sign-extended", Smallest, 0, UINT64_MAX},
			{"dividend of a wider width", 0, UINT64_MAX, UINT64_MAX},
		};
		for (const auto& Operand : Operands)
		{
			ucontext_t Context = Prepare(Encoding, Page.m_p, Operand.m_Dividend, Operand.m_High, Operand.m_Divisor);
			const ucontext_t Before = Context;
			EXPECT_FALSE(SqDivideTrap::CompleteOverflow(&Context)) << Encoding.m_Label << ", " << Operand.m_szLabel;
			EXPECT_EQ(memcmp(&Before.uc_mcontext.gregs, &Context.uc_mcontext.gregs, sizeof(Context.uc_mcontext.gregs)), 0)
				<< Encoding.m_Label << ", " << Operand.m_szLabel;
		}
	}
	// Other instructions with the same operands: unsigned DIV, NEG, an 8-bit IDIV, and IDIV with a LOCK prefix or an
	// FS or GS base, or a REX before another prefix.
	const std::vector<std::vector<uint8_t>> Others = {
		{0x48, 0xF7, ModRM(3, 6, 1)},
		{0x48, 0xF7, ModRM(3, 3, 1)},
		{0xF6, ModRM(3, 7, 1)},
		{0xF0, 0x48, 0xF7, ModRM(3, 7, 1)},
		{0x64, 0x48, 0xF7, ModRM(0, 7, 3)},
		{0x65, 0x48, 0xF7, ModRM(0, 7, 3)},
		{0x48, 0x66, 0xF7, ModRM(3, 7, 1)},
		{0x90},
	};
	for (const std::vector<uint8_t>& Bytes : Others)
	{
		tEncoding Encoding{"other", Bytes, 8};
		Encoding.m_iDivisorRegister = 1;
		Encoding.m_Registers.push_back({3, reinterpret_cast<uint64_t>(Page.m_p) + DIVISOR_AT});
		ucontext_t Context = Prepare(Encoding, Page.m_p, uint64_t(1) << 63, UINT64_MAX, UINT64_MAX);
		const ucontext_t Before = Context;
		EXPECT_FALSE(SqDivideTrap::CompleteOverflow(&Context)) << static_cast<int>(Bytes[0]);
		EXPECT_EQ(memcmp(&Before.uc_mcontext.gregs, &Context.uc_mcontext.gregs, sizeof(Context.uc_mcontext.gregs)), 0);
	}
}

// The same division in this program's own code, which is not the library's: the process ends as it would without the
// handler (or as the sanitizer's own handler ends it).
void DivideOutsideTheLibrary()
{
	ASSERT_TRUE(SqDivideTrap::Install());
	int64_t iQuotient = INT64_MIN;
	const int64_t iDivisor = -1;
	__asm__ volatile("cqo\n\tidivq %1" : "+a"(iQuotient) : "r"(iDivisor) : "rdx");
	printf("completed %lld\n", static_cast<long long>(iQuotient));
}

TEST(SqDivideTrapTest, ATrapOutsideTheLibraryKeepsItsDefaultAction)
{
	EXPECT_DEATH(DivideOutsideTheLibrary(), "");
}
}
#endif
