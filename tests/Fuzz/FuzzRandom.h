#pragma once
// The fuzzer's only source of choices. Its own generator and its own range reduction, so that a seed gives the same
// scripts on every machine and with every standard library (the distributions of <random> may differ between
// library versions).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Fuzz
{
class CFuzzRandom
{
public:
	explicit CFuzzRandom(uint64_t uiSeed)
	{
		// xoshiro256** seeded through splitmix64, which never leaves the state all zero.
		for (uint64_t& uiWord : m_rguiState)
			uiWord = SplitMix(uiSeed);
	}

	// One seed for each (seed, stream, index): the cases are generated independently of each other, so that any
	// one of them can be made again without the ones before it.
	static uint64_t Derive(uint64_t uiSeed, uint64_t uiStream, uint64_t uiIndex)
	{
		uint64_t uiState = uiSeed ^ (uiStream * 0x9E3779B97F4A7C15ull);
		SplitMix(uiState);
		uiState ^= uiIndex * 0xC2B2AE3D27D4EB4Full;
		return SplitMix(uiState);
	}

	uint64_t Next()
	{
		const uint64_t uiResult = Rotate(m_rguiState[1] * 5, 7) * 9;
		const uint64_t uiShifted = m_rguiState[1] << 17;
		m_rguiState[2] ^= m_rguiState[0];
		m_rguiState[3] ^= m_rguiState[1];
		m_rguiState[1] ^= m_rguiState[2];
		m_rguiState[0] ^= m_rguiState[3];
		m_rguiState[2] ^= uiShifted;
		m_rguiState[3] = Rotate(m_rguiState[3], 45);
		return uiResult;
	}

	// A number below the bound (0 for a bound of 0), without the bias of a plain remainder.
	uint64_t Below(uint64_t uiBound)
	{
		if (uiBound <= 1)
			return 0;
		const uint64_t uiLimit = UINT64_MAX - UINT64_MAX % uiBound;
		uint64_t uiValue = Next();
		while (uiValue >= uiLimit)
			uiValue = Next();
		return uiValue % uiBound;
	}

	size_t Index(size_t Count) { return static_cast<size_t>(Below(Count)); }

	// True in Numerator of Denominator cases.
	bool Chance(unsigned uNumerator, unsigned uDenominator) { return Below(uDenominator) < uNumerator; }

	template <class T>
	const T& Pick(const std::vector<T>& Items)
	{
		return Items[Index(Items.size())];
	}

	// A permutation of 0 .. Count-1 (Fisher-Yates).
	std::vector<size_t> Permutation(size_t Count)
	{
		std::vector<size_t> Order(Count);
		for (size_t i = 0; i < Count; i++)
			Order[i] = i;
		for (size_t i = Count; i > 1; i--)
		{
			const size_t j = Index(i);
			const size_t Swap = Order[i - 1];
			Order[i - 1] = Order[j];
			Order[j] = Swap;
		}
		return Order;
	}

private:
	static uint64_t SplitMix(uint64_t& uiState)
	{
		uint64_t uiValue = (uiState += 0x9E3779B97F4A7C15ull);
		uiValue = (uiValue ^ (uiValue >> 30)) * 0xBF58476D1CE4E5B9ull;
		uiValue = (uiValue ^ (uiValue >> 27)) * 0x94D049BB133111EBull;
		return uiValue ^ (uiValue >> 31);
	}

	static uint64_t Rotate(uint64_t uiValue, int iBits) { return (uiValue << iBits) | (uiValue >> (64 - iBits)); }

	uint64_t m_rguiState[4];
};
}
