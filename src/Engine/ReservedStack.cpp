/*
 * Runs a given function on a new thread whose stack is a large reserved mapping, and tells code on
 * any thread where its own stack ends. ChooseSize reads RAM plus swap and what RLIMIT_AS still
 * allows. SizeFor turns those into a page-rounded size. Run maps the stack, starts the thread on
 * it and waits for it, halving the size when the system refuses. GetStackLowest caches each
 * thread's lowest stack address.
 */
#include "Engine/ReservedStack.h"

#include <cstdio>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace
{
	uint64_t SaturatingMultiply(uint64_t uiValue, uint64_t uiFactor)
	{
		// Gives UINT64_MAX where the product would wrap, so huge memory figures clamp rather than
		// shrink.
		return uiFactor != 0 && uiValue > UINT64_MAX / uiFactor ? UINT64_MAX : uiValue * uiFactor;
	}

	size_t PageSize()
	{
		const long lPage = sysconf(_SC_PAGESIZE);
		// sysconf gives -1 when it cannot answer, and 4096 stands in then.
		return lPage > 0 ? static_cast<size_t>(lPage) : 4096;
	}

	// What the process addresses now, from /proc/self/statm (its first figure, in pages); 0 when unreadable.
	uint64_t AddressSpaceUsed()
	{
		FILE* pFile = fopen("/proc/self/statm", "r");
		if (!pFile)
			return 0;
		unsigned long long ullPages = 0;
		if (fscanf(pFile, "%llu", &ullPages) != 1)
			ullPages = 0;
		fclose(pFile);
		return SaturatingMultiply(ullPages, PageSize());
	}

	// Filled by Run, read by the new thread, whose result is read back only after the join.
	struct tStart
	{
		ReservedStack::Body m_pfnBody;
		void* m_pUserData;
		int m_iResult;
	};

	void* ThreadEntry(void* pStart)
	{
		tStart* pSelf = static_cast<tStart*>(pStart);
		pSelf->m_iResult = pSelf->m_pfnBody(pSelf->m_pUserData);
		return nullptr;
	}

	// Maps Size bytes of stack above a guard and runs the thread on them; false (nothing left mapped) when the
	// system refuses the mapping or the thread.
	bool RunOnStack(size_t Size, tStart* pStart)
	{
		const size_t Mapped = ReservedStack::GUARD_SIZE + Size;
		// Reserved only: the pages are committed one by one as the recursion reaches them.
		void* pBase = mmap(nullptr, Mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
			-1, 0);
		if (pBase == MAP_FAILED)
			return false;
		char* pStack = static_cast<char*>(pBase) + ReservedStack::GUARD_SIZE;
		bool bRan = false;
		pthread_attr_t Attributes;
		// The guard sits at the lowest addresses, where a downward-growing stack overflows into it
		// and faults instead of reaching other memory.
		if (mprotect(pBase, ReservedStack::GUARD_SIZE, PROT_NONE) == 0 && pthread_attr_init(&Attributes) == 0)
		{
			pthread_t Thread;
			if (pthread_attr_setstack(&Attributes, pStack, Size) == 0 &&
				pthread_create(&Thread, &Attributes, ThreadEntry, pStart) == 0)
			{
				// The join must come before munmap, because the mapping is the thread's stack.
				pthread_join(Thread, nullptr);
				bRan = true;
			}
			pthread_attr_destroy(&Attributes);
		}
		munmap(pBase, Mapped);
		return bRan;
	}

	thread_local bool t_bStackKnown = false;
	thread_local uintptr_t t_StackLowest = 0;
}

namespace ReservedStack
{
	size_t SizeFor(uint64_t uiMemory, uint64_t uiAddressSpaceLeft)
	{
		uint64_t uiSize = SaturatingMultiply(uiMemory, CHAIN_STACK_PER_HEAP_BYTE);
		// Stack and heap share what is left in the ratio the chains need.
		if (uiAddressSpaceLeft != UINT64_MAX)
		{
			// Dividing first cannot overflow. With a ratio of 3 and 4 GiB left, the stack may take
			// 3 GiB and leaves 1 GiB for heap.
			const uint64_t uiShare = uiAddressSpaceLeft / (CHAIN_STACK_PER_HEAP_BYTE + 1) * CHAIN_STACK_PER_HEAP_BYTE;
			if (uiShare < uiSize)
				uiSize = uiShare;
		}
		if (uiSize > MAXIMUM_SIZE)
			uiSize = MAXIMUM_SIZE;
		if (uiSize > SIZE_MAX)
			uiSize = SIZE_MAX;
		// The minimum is applied last, so it wins even where the address space left is smaller.
		if (uiSize < MINIMUM_SIZE)
			uiSize = MINIMUM_SIZE;
		const uint64_t uiPage = PageSize();
		return static_cast<size_t>(uiSize / uiPage * uiPage);
	}

	size_t ChooseSize()
	{
		uint64_t uiMemory = 0;
		struct sysinfo Info;
		if (sysinfo(&Info) == 0)
		{
			const uint64_t uiUnit = Info.mem_unit != 0 ? Info.mem_unit : 1;
			uiMemory = SaturatingMultiply(static_cast<uint64_t>(Info.totalram) + Info.totalswap, uiUnit);
		}
		uint64_t uiLeft = UINT64_MAX;
		rlimit Limit{};
		if (getrlimit(RLIMIT_AS, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
		{
			const uint64_t uiTaken = AddressSpaceUsed() + ADDRESS_SPACE_HEADROOM;
			// When usage plus headroom exceeds the limit, nothing is left and SizeFor returns
			// MINIMUM_SIZE.
			uiLeft = Limit.rlim_cur > uiTaken ? Limit.rlim_cur - uiTaken : 0;
		}
		return SizeFor(uiMemory, uiLeft);
	}

	bool Run(size_t Size, Body pfnBody, void* pUserData, int* piResult, size_t* pGranted)
	{
		const size_t Page = PageSize();
		tStart Start = {pfnBody, pUserData, 0};
		// A Size under one page rounds to 0, so nothing runs and Run returns false.
		for (size_t Try = Size / Page * Page; Try > 0;)
		{
			if (RunOnStack(Try, &Start))
			{
				if (piResult)
					*piResult = Start.m_iResult;
				if (pGranted)
					*pGranted = Try;
				return true;
			}
			// For example, 1 GiB refused tries 512 MiB, then 256 MiB, and stops once the half
			// falls below MINIMUM_SIZE, leaving the outputs unwritten.
			const size_t Half = Try / 2 / Page * Page;
			if (Half < MINIMUM_SIZE)
				break;
			Try = Half;
		}
		return false;
	}

	uintptr_t GetStackLowest()
	{
		if (t_bStackKnown)
			return t_StackLowest;
		// Set before asking, so a failed lookup is cached too and this thread gets 0 from then on.
		t_bStackKnown = true;
		pthread_attr_t Attributes;
		if (pthread_getattr_np(pthread_self(), &Attributes) != 0)
			return t_StackLowest;
		void* pLowest = nullptr;
		size_t Size = 0;
		if (pthread_attr_getstack(&Attributes, &pLowest, &Size) == 0)
			t_StackLowest = reinterpret_cast<uintptr_t>(pLowest);
		pthread_attr_destroy(&Attributes);
		return t_StackLowest;
	}
}
