#pragma once
// The blocks of the wrappers that hold a reference to their object, by address (CLuaScripting rule 17): an
// open-addressing table, so that noting and forgetting a wrapper allocates nothing, and so that looking a block up
// and taking it out, which the state's allocator does, never allocates or fails.

#include <cstddef>
#include <cstdint>
#include <vector>

class CLuaReferenceable;

class CLuaWrapperBlocks
{
public:
	bool IsEmpty() const { return m_Count == 0; }

	// Notes a block; false, with nothing noted, when the table cannot grow (no memory) or already holds it.
	bool Insert(const void* pBlock, CLuaReferenceable* pBinding) noexcept;
	// Takes a block out and gives its binding, or null when it is not noted. Allocates nothing.
	CLuaReferenceable* Take(const void* pBlock) noexcept;
	// Takes out every block of the binding, calling pfnTaken with each.
	template <class F>
	void TakeAll(const CLuaReferenceable* pBinding, F&& pfnTaken)
	{
		for (size_t i = 0; i < m_Slots.size();)
		{
			if (m_Slots[i].m_pBinding != pBinding)
			{
				i++;
				continue;
			}
			const void* pBlock = m_Slots[i].m_pBlock;
			RemoveAt(i);
			pfnTaken(pBlock);
			// The slot now holds what moved back into it, if anything: looked at again.
		}
	}
	// Gives back the memory of a table that has emptied out after a peak; allocates, so never from the allocator.
	// Wrappers come and go with each collection cycle: only worth it after a full collection.
	void Shrink() noexcept;
	void Clear() noexcept;

private:
	struct tSlot
	{
		const void* m_pBlock = nullptr;
		CLuaReferenceable* m_pBinding = nullptr;
	};

	size_t Home(const void* pBlock) const
	{
		// Blocks are at least 16-byte aligned: the low bits tell nothing.
		const uint64_t Key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pBlock) >> 4);
		return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> m_uiShift);
	}
	bool Resize(size_t Capacity) noexcept;
	void RemoveAt(size_t Index) noexcept;

	std::vector<tSlot> m_Slots;
	size_t m_Count = 0;
	unsigned m_uiShift = 64;
};
