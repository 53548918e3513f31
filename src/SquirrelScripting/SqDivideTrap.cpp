// The processor's trap on a signed division that overflows, answered for Squirrel's code (see SqDivideTrap.h).

#include "SquirrelScripting/SqDivideTrap.h"

#include <link.h>
#include <signal.h>

#include <cstdint>
#include <cstring>

#include <squirrel.h>

#if defined(__x86_64__)
namespace
{
// The code of the Squirrel library, whose divisions are completed: found once, before the handler is installed.
uintptr_t g_CodeStart = 0;
uintptr_t g_CodeEnd = 0;
struct sigaction g_Previous;
bool g_bInstalled = false;

// The general registers of the context in the processor's numbering (ModRM, SIB and REX): RAX, RCX, RDX, RBX, RSP,
// RBP, RSI, RDI, R8 to R15.
constexpr int g_rgRegisters[16] = {
	REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
	REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
};

// The longest instruction the processor takes.
constexpr int MAX_INSTRUCTION_BYTES = 15;
// IDIV r/m: opcode F7 with 7 in ModRM's reg field.
constexpr uint8_t GROUP3_OPCODE = 0xF7;
constexpr unsigned IDIV_EXTENSION = 7;

// What one IDIV divides: its length in bytes, the width of its operands in bytes and its divisor.
struct tDivision
{
	int m_iLength;
	int m_iWidth;
	uint64_t m_Divisor;
};

uint64_t ReadRegister(const ucontext_t* pContext, unsigned uiRegister)
{
	return static_cast<uint64_t>(pContext->uc_mcontext.gregs[g_rgRegisters[uiRegister & 15]]);
}

uint64_t WidthMask(int iWidth)
{
	return iWidth == 8 ? UINT64_MAX : (uint64_t(1) << (8 * iWidth)) - 1;
}

// Reads the displacement of Bytes bytes at p, sign-extended.
uint64_t ReadDisplacement(const uint8_t* p, int iBytes)
{
	if (iBytes == 1)
		return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[0])));
	int32_t iValue;
	memcpy(&iValue, p, sizeof(iValue));
	return static_cast<uint64_t>(static_cast<int64_t>(iValue));
}

// Decodes the instruction at the context's instruction pointer: legacy prefixes, REX, F7 /7, ModRM, SIB and
// displacement. False for anything but IDIV, and for a memory operand relative to FS or GS, whose bases the context
// does not hold.
bool DecodeDivision(const ucontext_t* pContext, tDivision& Division)
{
	const uint64_t Ip = static_cast<uint64_t>(pContext->uc_mcontext.gregs[REG_RIP]);
	const uint8_t* pCode = reinterpret_cast<const uint8_t*>(Ip);
	int n = 0;
	bool bOperandSize = false, bAddressSize = false;
	uint8_t ucRex = 0;
	for (;; n++)
	{
		if (n >= MAX_INSTRUCTION_BYTES - 2)
			return false;
		const uint8_t c = pCode[n];
		if (c == 0x66)
			bOperandSize = true;
		else if (c == 0x67)
			bAddressSize = true;
		else if (c == 0x64 || c == 0x65 || c == 0xF0)
			return false;
		else if (c != 0x2E && c != 0x36 && c != 0x3E && c != 0x26 && c != 0xF2 && c != 0xF3)
			break;
	}
	// A REX prefix counts only right before the opcode; one before another prefix is not taken here.
	if ((pCode[n] & 0xF0) == 0x40)
		ucRex = pCode[n++];
	if (pCode[n++] != GROUP3_OPCODE)
		return false;
	const uint8_t ucModRM = pCode[n++];
	const unsigned uiMod = ucModRM >> 6, uiRM = ucModRM & 7;
	if (((ucModRM >> 3) & 7) != IDIV_EXTENSION)
		return false;
	const bool bRexW = (ucRex & 8) != 0, bRexX = (ucRex & 2) != 0, bRexB = (ucRex & 1) != 0;
	Division.m_iWidth = bRexW ? 8 : bOperandSize ? 2 : 4;
	if (uiMod == 3)
	{
		Division.m_iLength = n;
		Division.m_Divisor = ReadRegister(pContext, uiRM | (bRexB ? 8 : 0)) & WidthMask(Division.m_iWidth);
		return true;
	}
	uint64_t Address = 0;
	int iDisplacement = uiMod == 1 ? 1 : uiMod == 2 ? 4 : 0;
	bool bRipRelative = false;
	if (uiRM == 4)
	{
		const uint8_t ucSib = pCode[n++];
		const unsigned uiIndex = ((ucSib >> 3) & 7) | (bRexX ? 8 : 0), uiBase = ucSib & 7;
		if (uiIndex != 4)
			Address += ReadRegister(pContext, uiIndex) << (ucSib >> 6);
		if (uiBase == 5 && uiMod == 0)
			iDisplacement = 4;
		else
			Address += ReadRegister(pContext, uiBase | (bRexB ? 8 : 0));
	}
	else if (uiRM == 5 && uiMod == 0)
	{
		bRipRelative = true;
		iDisplacement = 4;
	}
	else
		Address += ReadRegister(pContext, uiRM | (bRexB ? 8 : 0));
	if (iDisplacement > 0)
		Address += ReadDisplacement(pCode + n, iDisplacement);
	n += iDisplacement;
	Division.m_iLength = n;
	if (bRipRelative)
		Address += Ip + static_cast<uint64_t>(n);
	if (bAddressSize)
		Address &= UINT32_MAX;
	// The processor has just read it: the fault is the division's, not the operand's.
	uint64_t Divisor = 0;
	memcpy(&Divisor, reinterpret_cast<const void*>(Address), static_cast<size_t>(Division.m_iWidth));
	Division.m_Divisor = Divisor & WidthMask(Division.m_iWidth);
	return true;
}

bool IsInLibraryCode(uintptr_t Ip)
{
	return Ip >= g_CodeStart && Ip < g_CodeEnd;
}

void HandleFloatingPointSignal(int iSignal, siginfo_t* pInfo, void* pContext)
{
	ucontext_t* pUserContext = static_cast<ucontext_t*>(pContext);
	// Raised by the processor (not sent by a process) inside the library's code.
	if (pInfo && pInfo->si_code > 0 && IsInLibraryCode(static_cast<uintptr_t>(pUserContext->uc_mcontext.gregs[REG_RIP])) &&
		SqDivideTrap::CompleteOverflow(pUserContext))
		return;
	if ((g_Previous.sa_flags & SA_SIGINFO) && g_Previous.sa_sigaction)
	{
		g_Previous.sa_sigaction(iSignal, pInfo, pContext);
		return;
	}
	if (g_Previous.sa_handler != SIG_DFL && g_Previous.sa_handler != SIG_IGN)
	{
		g_Previous.sa_handler(iSignal);
		return;
	}
	// The instruction runs again and traps again, now with the default action (a trap cannot be ignored).
	struct sigaction Default;
	memset(&Default, 0, sizeof(Default));
	Default.sa_handler = SIG_DFL;
	sigemptyset(&Default.sa_mask);
	sigaction(SIGFPE, &Default, nullptr);
}

struct tCodeSearch
{
	uintptr_t m_Address;
	uintptr_t m_Start;
	uintptr_t m_End;
};

// The executable segment of the loaded object that holds the address.
int FindCodeSegment(struct dl_phdr_info* pInfo, size_t, void* p)
{
	tCodeSearch* pSearch = static_cast<tCodeSearch*>(p);
	for (int i = 0; i < pInfo->dlpi_phnum; i++)
	{
		const ElfW(Phdr)& Header = pInfo->dlpi_phdr[i];
		if (Header.p_type != PT_LOAD || !(Header.p_flags & PF_X))
			continue;
		const uintptr_t Start = pInfo->dlpi_addr + Header.p_vaddr;
		if (pSearch->m_Address >= Start && pSearch->m_Address < Start + Header.p_memsz)
		{
			pSearch->m_Start = Start;
			pSearch->m_End = Start + Header.p_memsz;
			return 1;
		}
	}
	return 0;
}
}

bool SqDivideTrap::CompleteOverflow(ucontext_t* pContext)
{
	tDivision Division;
	if (!DecodeDivision(pContext, Division))
		return false;
	const uint64_t Mask = WidthMask(Division.m_iWidth);
	const uint64_t Smallest = uint64_t(1) << (8 * Division.m_iWidth - 1);
	greg_t* pRegisters = pContext->uc_mcontext.gregs;
	const uint64_t Low = static_cast<uint64_t>(pRegisters[REG_RAX]);
	const uint64_t High = static_cast<uint64_t>(pRegisters[REG_RDX]);
	if (Division.m_Divisor != Mask || (Low & Mask) != Smallest || (High & Mask) != Mask)
		return false;
	// What the instruction writes: a 32-bit result clears the upper halves, a 16-bit one leaves them.
	if (Division.m_iWidth == 2)
		pRegisters[REG_RDX] = static_cast<greg_t>(High & ~Mask);
	else
	{
		pRegisters[REG_RAX] = static_cast<greg_t>(Low & Mask);
		pRegisters[REG_RDX] = 0;
	}
	pRegisters[REG_RIP] += Division.m_iLength;
	return true;
}

bool SqDivideTrap::Install()
{
	if (g_bInstalled)
		return true;
	tCodeSearch Search = {reinterpret_cast<uintptr_t>(&sq_open), 0, 0};
	if (!dl_iterate_phdr(FindCodeSegment, &Search))
		return false;
	g_CodeStart = Search.m_Start;
	g_CodeEnd = Search.m_End;
	struct sigaction Action;
	memset(&Action, 0, sizeof(Action));
	Action.sa_sigaction = HandleFloatingPointSignal;
	Action.sa_flags = SA_SIGINFO;
	sigemptyset(&Action.sa_mask);
	if (sigaction(SIGFPE, &Action, &g_Previous) != 0)
		return false;
	g_bInstalled = true;
	return true;
}
#else
// Other processors' division does not trap on overflow.
bool SqDivideTrap::CompleteOverflow(ucontext_t*)
{
	return false;
}

bool SqDivideTrap::Install()
{
	return true;
}
#endif
