#pragma once

#include <cstddef>
#include <cstdint>

// A C stack as deep as memory allows, for work that script languages' libraries do recursively: releasing,
// marking or looking up through a chain of script objects, compiling or matching a pattern element by element.
// A chain a script builds costs heap for every element; the C stack each element of the deepest such path takes is
// at most CHAIN_STACK_PER_HEAP_BYTE times that, so a stack of that many times the machine's memory holds any chain
// the memory can. The stack is reserved address space, not committed memory: a page costs memory only once a
// recursion has reached it.
namespace ReservedStack
{
	// Bytes of C stack per heap byte of the chains that recurse deepest for their memory, with a margin: a regular
	// expression's compiler takes 80 bytes of stack for each character of a pattern whose node costs 33 bytes of heap,
	// the highest ratio measured (delegate lookups 0.9, instance releases 0.7, array releases 0.4, table releases
	// 0.12). In the address sanitizer's build the engine's own frames are larger, should a chain pass through them.
#if defined(__SANITIZE_ADDRESS__)
	constexpr uint64_t CHAIN_STACK_PER_HEAP_BYTE = 8;
#else
	constexpr uint64_t CHAIN_STACK_PER_HEAP_BYTE = 4;
#endif
	// No stack smaller than this is chosen: far more than any thread's default.
	constexpr size_t MINIMUM_SIZE = size_t(256) << 20;
	// Nor larger than this, a small part of the 128 TiB a process may address.
	constexpr uint64_t MAXIMUM_SIZE = uint64_t(16) << 40;
	// Inaccessible below the stack, so that running off its end faults instead of writing into whatever lies there.
	constexpr size_t GUARD_SIZE = size_t(1) << 20;
	// Address space left to the rest of the process when its address space is limited: the script engines reserve
	// more than two GiB for their heaps and code at start-up.
	constexpr uint64_t ADDRESS_SPACE_HEADROOM = uint64_t(4) << 30;

	// The stack for memory bytes of RAM and swap, where at most uiAddressSpaceLeft bytes of address space are
	// still free for stack and heap together (UINT64_MAX: no limit): CHAIN_STACK_PER_HEAP_BYTE times the memory, or
	// the share of the address space left that keeps that ratio between stack and heap; from MINIMUM_SIZE to
	// MAXIMUM_SIZE, whole pages.
	size_t SizeFor(uint64_t uiMemory, uint64_t uiAddressSpaceLeft);
	// The same for this machine (sysinfo) and this process (RLIMIT_AS less what the process addresses now and
	// ADDRESS_SPACE_HEADROOM).
	size_t ChooseSize();

	typedef int (*Body)(void* pUserData);
	// Runs pfnBody(pUserData) on a new thread whose stack is Size bytes of reserved address space, or half, a quarter
	// and so on down to MINIMUM_SIZE where the system refuses more (a strict overcommit policy, an address space
	// limit, a tool that runs the process); waits for it and gives its result in *piResult and the stack it had in
	// *pGranted (may be null). False, with nothing run, when no such thread could be started: the caller runs the
	// body itself then. The thread inherits the signal mask and the name of the calling thread.
	bool Run(size_t Size, Body pfnBody, void* pUserData, int* piResult, size_t* pGranted = nullptr);

	// The lowest address of the calling thread's stack (its guard excluded), 0 when the system does not tell. Read
	// once per thread.
	uintptr_t GetStackLowest();
}
