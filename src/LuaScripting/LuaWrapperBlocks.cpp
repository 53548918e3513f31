// The state's allocator and the wrappers it sees freed while they still hold their object (rule 17 of
// CLuaScripting.h).
//
// A wrapper's block is known by its address alone: from the slot lua_newuserdata hands back, minus where Lua puts a
// userdata's memory in its block, which is measured once on a wrapper-sized userdata of this very state. Nothing a
// block holds is read to tell what it is: a script decides the bytes of its strings, and a string block may be the
// size of a wrapper's.

#include "LuaScripting/LuaWrapperBlocks.h"

#include <cstdlib>
#include <lua.hpp>

#include "LuaScripting/CLuaScripting.h"
#include "LuaScripting/LuaReferenceable.h"

namespace
{
// The block and size Lua asked for when it made the one userdata of the measurement.
struct tMeasurement
{
	void* m_pBlock = nullptr;
	size_t m_Size = 0;
	bool m_bSeveral = false;
};

// The allocator while the measurement runs: the other's work, and the userdata blocks made noted.
void* MeasureAllocate(void* pData, void* pBlock, size_t OldSize, size_t NewSize)
{
	if (NewSize == 0)
	{
		free(pBlock);
		return nullptr;
	}
	void* pNew = realloc(pBlock, NewSize);
	// When Lua makes a block, the old size is the kind of object it is for.
	if (pBlock == nullptr && OldSize == LUA_TUSERDATA && pNew != nullptr)
	{
		tMeasurement* pMeasurement = static_cast<tMeasurement*>(pData);
		pMeasurement->m_bSeveral = pMeasurement->m_pBlock != nullptr;
		pMeasurement->m_pBlock = pNew;
		pMeasurement->m_Size = NewSize;
	}
	return pNew;
}

const void* BlockOf(CLuaReferenceable** ppSlot, ptrdiff_t SlotOffset)
{
	return reinterpret_cast<const char*>(ppSlot) - SlotOffset;
}
}

void* CLuaScripting::Allocate(void* pData, void* pBlock, size_t OldSize, size_t NewSize)
{
	if (NewSize == 0)
	{
		CLuaScripting* pLua = static_cast<CLuaScripting*>(pData);
		// The old size of a block being freed is its size: only blocks of a wrapper's size can be wrappers.
		if (OldSize == pLua->m_WrapperBlockSize && pBlock != nullptr && !pLua->m_WrapperBlocks.IsEmpty())
			pLua->LoseWrapperBlock(pBlock);
		free(pBlock);
		return nullptr;
	}
	return realloc(pBlock, NewSize);
}

void CLuaScripting::MeasureWrapperBlocks()
{
	// Nothing can run a collection here: the state has no script yet, and the one userdata is made and popped
	// with no allocation in between that could make another.
	tMeasurement Measurement;
	lua_setallocf(m_pState, MeasureAllocate, &Measurement);
	void* pSlot = lua_newuserdata(m_pState, sizeof(CLuaReferenceable*));
	lua_setallocf(m_pState, Allocate, this);
	lua_pop(m_pState, 1);
	const ptrdiff_t Offset = static_cast<const char*>(pSlot) - static_cast<const char*>(Measurement.m_pBlock);
	// The slot must lie wholly in the block; otherwise the blocks stay unknown and no wrapper is noted.
	if (Measurement.m_pBlock == nullptr || Measurement.m_bSeveral || Offset < 0 ||
		static_cast<size_t>(Offset) + sizeof(CLuaReferenceable*) > Measurement.m_Size)
		return;
	m_WrapperSlotOffset = Offset;
	m_WrapperBlockSize = Measurement.m_Size;
}

bool CLuaScripting::TrackWrapper(CLuaReferenceable** ppSlot, CLuaReferenceable* pBinding) noexcept
{
	if (m_WrapperBlockSize == 0 || !m_WrapperBlocks.Insert(BlockOf(ppSlot, m_WrapperSlotOffset), pBinding))
		return false;
	pBinding->m_uiTrackedWrappers++;
	return true;
}

void CLuaScripting::ForgetWrapper(CLuaReferenceable** ppSlot)
{
	if (m_WrapperBlocks.IsEmpty())
		return;
	if (CLuaReferenceable* pBinding = m_WrapperBlocks.Take(BlockOf(ppSlot, m_WrapperSlotOffset)))
		pBinding->m_uiTrackedWrappers--;
}

void CLuaScripting::LoseWrapperBlock(void* pBlock)
{
	// Inside the allocator: only notes, no engine code and nothing of Lua, and nothing allocated.
	CLuaReferenceable* pBinding = m_WrapperBlocks.Take(pBlock);
	if (pBinding == nullptr)
		return;
	pBinding->m_uiTrackedWrappers--;
	if (pBinding->m_uiLostWrappers++ == 0)
	{
		pBinding->m_pPreviousLost = nullptr;
		pBinding->m_pNextLost = m_pLostWrappers;
		if (m_pLostWrappers != nullptr)
			m_pLostWrappers->m_pPreviousLost = pBinding;
		m_pLostWrappers = pBinding;
	}
}

void CLuaScripting::ForgetBinding(CLuaReferenceable* pBinding, CLuaReferenceable** ppCurrentSlot)
{
	if (ppCurrentSlot != nullptr)
		ForgetWrapper(ppCurrentSlot);
	// Older wrappers still waiting for their finaliser: rare, so they are looked for.
	if (pBinding->m_uiTrackedWrappers != 0)
	{
		const ptrdiff_t Offset = m_WrapperSlotOffset;
		m_WrapperBlocks.TakeAll(pBinding, [Offset](const void* pBlock) {
			// The block is a live wrapper of this binding: its slot is the engine's to empty.
			*reinterpret_cast<CLuaReferenceable**>(const_cast<char*>(static_cast<const char*>(pBlock)) + Offset) =
				nullptr;
		});
		pBinding->m_uiTrackedWrappers = 0;
	}
	if (pBinding->m_uiLostWrappers != 0)
	{
		pBinding->m_uiLostWrappers = 0;
		if (pBinding->m_pPreviousLost != nullptr)
			pBinding->m_pPreviousLost->m_pNextLost = pBinding->m_pNextLost;
		else
			m_pLostWrappers = pBinding->m_pNextLost;
		if (pBinding->m_pNextLost != nullptr)
			pBinding->m_pNextLost->m_pPreviousLost = pBinding->m_pPreviousLost;
		pBinding->m_pPreviousLost = nullptr;
		pBinding->m_pNextLost = nullptr;
	}
}

void CLuaScripting::ReleaseLostWrappersNow()
{
	// One binding at a time from the head: a release may run destructors that lose more wrappers, or destroy a
	// binding further down the list (which then takes itself out).
	while (CLuaReferenceable* pBinding = m_pLostWrappers)
	{
		uint32_t uiReleases = pBinding->m_uiLostWrappers;
		pBinding->m_uiLostWrappers = 0;
		m_pLostWrappers = pBinding->m_pNextLost;
		if (m_pLostWrappers != nullptr)
			m_pLostWrappers->m_pPreviousLost = nullptr;
		pBinding->m_pNextLost = nullptr;

		// The holder was the lost wrapper's unless a newer wrapper has taken it over since.
		if (pBinding->m_Holder.IsSet() && lua_checkstack(m_pStore, 2))
		{
			pBinding->m_Holder.Push(m_pStore);
			const bool bEmpty = lua_rawgeti(m_pStore, -1, 1) == LUA_TNIL;
			lua_pop(m_pStore, 2);
			if (bEmpty)
				pBinding->m_Holder.Release();
		}
		// The object holds each of these references: it outlives all but the last release.
		CBaseObject* pObject = pBinding->m_pObject;
		while (uiReleases-- > 0)
			pObject->Release();
	}
}

// The table of blocks

namespace
{
// The fewest slots a table has once it has any, and the share of slots in use past which it grows (one half) and
// below which it shrinks (one sixteenth).
constexpr size_t MINIMUM_SLOTS = 64;
}

bool CLuaWrapperBlocks::Insert(const void* pBlock, CLuaReferenceable* pBinding) noexcept
{
	if ((m_Count + 1) * 2 > m_Slots.size() && !Resize(m_Slots.empty() ? MINIMUM_SLOTS : m_Slots.size() * 2))
		return false;
	const size_t Mask = m_Slots.size() - 1;
	for (size_t i = Home(pBlock);; i = (i + 1) & Mask)
	{
		if (m_Slots[i].m_pBlock == pBlock)
			return false;
		if (m_Slots[i].m_pBlock == nullptr)
		{
			m_Slots[i].m_pBlock = pBlock;
			m_Slots[i].m_pBinding = pBinding;
			m_Count++;
			return true;
		}
	}
}

CLuaReferenceable* CLuaWrapperBlocks::Take(const void* pBlock) noexcept
{
	if (m_Count == 0)
		return nullptr;
	const size_t Mask = m_Slots.size() - 1;
	for (size_t i = Home(pBlock); m_Slots[i].m_pBlock != nullptr; i = (i + 1) & Mask)
	{
		if (m_Slots[i].m_pBlock == pBlock)
		{
			CLuaReferenceable* pBinding = m_Slots[i].m_pBinding;
			RemoveAt(i);
			return pBinding;
		}
	}
	return nullptr;
}

void CLuaWrapperBlocks::RemoveAt(size_t Index) noexcept
{
	// Linear probing without tombstones: the entries after the hole that could sit in it move back.
	const size_t Mask = m_Slots.size() - 1;
	size_t Hole = Index;
	for (size_t i = (Index + 1) & Mask; m_Slots[i].m_pBlock != nullptr; i = (i + 1) & Mask)
	{
		const size_t Wanted = Home(m_Slots[i].m_pBlock);
		// Whether the entry's home lies cyclically outside (Hole, i]: then the hole is on its way there.
		const bool bMoves = Hole <= i ? (Wanted <= Hole || Wanted > i) : (Wanted <= Hole && Wanted > i);
		if (bMoves)
		{
			m_Slots[Hole] = m_Slots[i];
			Hole = i;
		}
	}
	m_Slots[Hole] = tSlot();
	m_Count--;
}

bool CLuaWrapperBlocks::Resize(size_t Capacity) noexcept
{
	std::vector<tSlot> Old;
	try
	{
		Old.swap(m_Slots);
		m_Slots.assign(Capacity, tSlot());
	}
	catch (...)
	{
		m_Slots.swap(Old);
		return false;
	}
	unsigned uiBits = 0;
	while ((size_t(1) << uiBits) < Capacity)
		uiBits++;
	m_uiShift = 64 - uiBits;
	const size_t Mask = Capacity - 1;
	for (const tSlot& Slot : Old)
	{
		if (Slot.m_pBlock == nullptr)
			continue;
		size_t i = Home(Slot.m_pBlock);
		while (m_Slots[i].m_pBlock != nullptr)
			i = (i + 1) & Mask;
		m_Slots[i] = Slot;
	}
	return true;
}

void CLuaWrapperBlocks::Shrink() noexcept
{
	if (m_Slots.size() > MINIMUM_SLOTS && m_Count * 16 < m_Slots.size())
		Resize(m_Slots.size() / 4 < MINIMUM_SLOTS ? MINIMUM_SLOTS : m_Slots.size() / 4);
}

void CLuaWrapperBlocks::Clear() noexcept
{
	std::vector<tSlot>().swap(m_Slots);
	m_Count = 0;
	m_uiShift = 64;
}
