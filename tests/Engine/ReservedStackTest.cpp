/*
 * Tests ReservedStack's choice of a stack size from the machine's memory and the address space
 * left, and its Run, which calls a body on a thread whose stack is that size and hands back the
 * body's result and the size granted. Observe is the usual body: on the thread it runs on, it
 * records the stack bounds pthread reports, the address of one of its own locals, what
 * GetStackLowest reports and the resident memory. The tests compare those readings with each other
 * and with the size asked. Descend uses real stack, 4 KiB a level, so a deep recursion proves the
 * stack is large.
 */
#include "Engine/ReservedStack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	constexpr uint64_t GIB = uint64_t(1) << 30;
	constexpr uint64_t NO_LIMIT = UINT64_MAX;
	// Stack bytes allowed per heap byte; SizeFor's expected results below are memory times this
	// ratio.
	constexpr uint64_t FACTOR = ReservedStack::CHAIN_STACK_PER_HEAP_BYTE;

	// What the body saw of the thread it ran on.
	struct tSeen
	{
		// Both stay 0 when pthread_getattr_np fails, which makes the comparisons in the tests fail
		// rather than pass by chance.
		uintptr_t m_Lowest = 0;
		size_t m_Size = 0;
		uintptr_t m_Local = 0;
		uintptr_t m_Reported = 0;
		// -1 until read, and also when /proc/self/status could not be read.
		long m_lResidentKiB = -1;
	};

	// Scans /proc/self/status for the VmRSS line; sscanf only writes lKiB on a match, so -1 comes
	// back when the file is missing or holds no such line.
	long ResidentKiB()
	{
		FILE* pFile = fopen("/proc/self/status", "r");
		if (!pFile)
			return -1;
		char szLine[256];
		long lKiB = -1;
		while (fgets(szLine, sizeof(szLine), pFile))
		{
			if (sscanf(szLine, "VmRSS: %ld", &lKiB) == 1)
				break;
		}
		fclose(pFile);
		return lKiB;
	}

	// Returns 42 so that a test can tell the body's own result was passed back through Run.
	int Observe(void* pUserData)
	{
		tSeen* pSeen = static_cast<tSeen*>(pUserData);
		pthread_attr_t Attributes;
		if (pthread_getattr_np(pthread_self(), &Attributes) == 0)
		{
			void* pLowest = nullptr;
			pthread_attr_getstack(&Attributes, &pLowest, &pSeen->m_Size);
			pSeen->m_Lowest = reinterpret_cast<uintptr_t>(pLowest);
			pthread_attr_destroy(&Attributes);
		}
		int iLocal = 0;
		pSeen->m_Local = reinterpret_cast<uintptr_t>(&iLocal);
		pSeen->m_Reported = ReservedStack::GetStackLowest();
		pSeen->m_lResidentKiB = ResidentKiB();
		return 42;
	}

	// Recurses with a frame of 4 KiB a level, which the compiler may not fold into a loop.
	size_t Descend(size_t Levels)
	{
		// volatile, with both ends written, so the compiler keeps the whole 4 KiB frame and
		// touches its first and last byte.
		volatile char rgcFrame[4096];
		rgcFrame[0] = static_cast<char>(Levels);
		rgcFrame[sizeof(rgcFrame) - 1] = 1;
		if (Levels == 0)
			return rgcFrame[0] + rgcFrame[sizeof(rgcFrame) - 1];
		return Descend(Levels - 1) + rgcFrame[sizeof(rgcFrame) - 1];
	}

	int DescendFar(void* pLevels)
	{
		return Descend(*static_cast<size_t*>(pLevels)) > 0 ? 1 : 0;
	}
}

TEST(ReservedStack, SizeIsTheChainRatioTimesMemoryWithinTheAddressSpaceLeft)
{
	struct tCase
	{
		const char* m_szLabel;
		uint64_t m_uiMemory;
		uint64_t m_uiLeft;
		uint64_t m_uiExpected;
	};
	const uint64_t MIN = ReservedStack::MINIMUM_SIZE;
	const uint64_t MAX = ReservedStack::MAXIMUM_SIZE;
	// For the limited case the (FACTOR + 1) GiB left splits FACTOR to 1 between stack and heap, so
	// the stack gets FACTOR GiB even though 24 GiB of memory would ask for more.
	const tCase Cases[] = {
		{ "memory unknown", 0, NO_LIMIT, MIN },
		{ "small machine", 16 << 20, NO_LIMIT, MIN },
		{ "24 GiB", 24 * GIB, NO_LIMIT, 24 * GIB * FACTOR },
		{ "24 GiB and a page more", 24 * GIB + 4096, NO_LIMIT, (24 * GIB + 4096) * FACTOR },
		{ "odd bytes round down to pages", 24 * GIB + 1, NO_LIMIT, 24 * GIB * FACTOR },
		{ "more than the largest stack", MAX, NO_LIMIT, MAX },
		{ "multiplying would overflow", UINT64_MAX / 2, NO_LIMIT, MAX },
		// The address space left is shared between stack and heap in the chains' ratio.
		{ "address space limited", 24 * GIB, (FACTOR + 1) * GIB, FACTOR * GIB },
		{ "address space ample", 1 * GIB, 1000 * GIB, FACTOR * GIB },
		{ "no address space left", 24 * GIB, 0, MIN },
	};
	for (const tCase& Case : Cases)
		EXPECT_EQ(Case.m_uiExpected, ReservedStack::SizeFor(Case.m_uiMemory, Case.m_uiLeft)) << Case.m_szLabel;
}

TEST(ReservedStack, ChosenSizeHoldsMoreThanTheMachinesMemory)
{
	struct sysinfo Info;
	ASSERT_EQ(0, sysinfo(&Info));
	// sysinfo counts in units of mem_unit, so RAM and swap are summed first and then scaled to
	// bytes.
	const uint64_t uiMemory = (static_cast<uint64_t>(Info.totalram) + Info.totalswap) * Info.mem_unit;
	rlimit Limit{};
	ASSERT_EQ(0, getrlimit(RLIMIT_AS, &Limit));
	const size_t Size = ReservedStack::ChooseSize();
	EXPECT_GE(Size, ReservedStack::MINIMUM_SIZE);
	EXPECT_LE(Size, ReservedStack::MAXIMUM_SIZE);
	// Only without an address-space limit must the size cover all memory; under a limit ChooseSize
	// may pick less.
	if (Limit.rlim_cur == RLIM_INFINITY)
	{
		EXPECT_GE(Size, uiMemory < ReservedStack::MAXIMUM_SIZE ? uiMemory : ReservedStack::MAXIMUM_SIZE);
	}
}

TEST(ReservedStack, ChosenSizeLeavesRoomUnderAnAddressSpaceLimit)
{
	// In a child: the limit is the process's own.
	const pid_t Child = fork();
	ASSERT_GE(Child, 0);
	// Exit status 2 means setrlimit failed, 1 that the size left too little headroom, and 0 that
	// it fit.
	if (Child == 0)
	{
		rlimit Limit{};
		Limit.rlim_cur = Limit.rlim_max = 12 * GIB;
		if (setrlimit(RLIMIT_AS, &Limit) != 0)
			_exit(2);
		const size_t Size = ReservedStack::ChooseSize();
		_exit(Size < 12 * GIB - ReservedStack::ADDRESS_SPACE_HEADROOM ? 0 : 1);
	}
	int iStatus = 0;
	ASSERT_EQ(Child, waitpid(Child, &iStatus, 0));
	ASSERT_TRUE(WIFEXITED(iStatus));
	EXPECT_EQ(0, WEXITSTATUS(iStatus));
}

TEST(ReservedStack, BodyRunsOnAStackOfTheSizeAskedThatCostsNoMemoryUntilUsed)
{
	const size_t Asked = size_t(64) << 30;
	tSeen Seen;
	const long lBefore = ResidentKiB();
	int iResult = 0;
	size_t Granted = 0;
	ASSERT_TRUE(ReservedStack::Run(Asked, Observe, &Seen, &iResult, &Granted));
	EXPECT_EQ(42, iResult);
	EXPECT_EQ(Asked, Granted);
	EXPECT_EQ(Asked, Seen.m_Size);
	EXPECT_EQ(Seen.m_Lowest, Seen.m_Reported);
	EXPECT_GT(Seen.m_Local, Seen.m_Lowest);
	EXPECT_LT(Seen.m_Local, Seen.m_Lowest + Seen.m_Size);
	// Reserved, not committed: the thread's start touched a few pages of its 64 GiB.
	ASSERT_GE(lBefore, 0);
	// 64 * 1024 KiB is 64 MiB: growth far below the 64 GiB asked shows the stack was only
	// reserved.
	EXPECT_LT(Seen.m_lResidentKiB - lBefore, 64 * 1024);
}

TEST(ReservedStack, BodyRecursesFarBeyondAThreadsUsualStack)
{
	// 64 MiB of frames: eight times the usual 8 MiB.
	size_t Levels = 16 * 1024;
	int iResult = 0;
	// Levels is passed by address because Run hands the body a void pointer; 16 Ki levels of 4 KiB
	// frames need 64 MiB.
	ASSERT_TRUE(ReservedStack::Run(ReservedStack::MINIMUM_SIZE, DescendFar, &Levels, &iResult));
	EXPECT_EQ(1, iResult);
}

TEST(ReservedStack, ARefusedReservationIsHalvedUntilTheSystemGrantsIt)
{
	// More than any process can address.
	const size_t Asked = size_t(1) << 62;
	tSeen Seen;
	int iResult = 0;
	size_t Granted = 0;
	ASSERT_TRUE(ReservedStack::Run(Asked, Observe, &Seen, &iResult, &Granted));
	EXPECT_EQ(42, iResult);
	// Granted below Asked but at least MINIMUM_SIZE shows the request was cut down rather than
	// refused outright.
	EXPECT_LT(Granted, Asked);
	EXPECT_GE(Granted, ReservedStack::MINIMUM_SIZE);
	EXPECT_EQ(Granted, Seen.m_Size);
}

TEST(ReservedStack, ASizeBelowTheMinimumIsTriedAsGiven)
{
	tSeen Seen;
	int iResult = 0;
	size_t Granted = 0;
	// 4 MiB is below MINIMUM_SIZE, yet the granted size equals it: the minimum is not forced on an
	// explicit request.
	ASSERT_TRUE(ReservedStack::Run(size_t(4) << 20, Observe, &Seen, &iResult, &Granted));
	EXPECT_EQ(size_t(4) << 20, Granted);
	EXPECT_EQ(Granted, Seen.m_Size);
}

TEST(ReservedStack, StackLowestOfTheMainThreadLiesBelowItsFrames)
{
	int iLocal = 0;
	const uintptr_t Lowest = ReservedStack::GetStackLowest();
	ASSERT_NE(0u, Lowest);
	EXPECT_LT(Lowest, reinterpret_cast<uintptr_t>(&iLocal));
	// A second call must give the same address, so the value does not depend on the caller's
	// frame.
	EXPECT_EQ(Lowest, ReservedStack::GetStackLowest());
}
