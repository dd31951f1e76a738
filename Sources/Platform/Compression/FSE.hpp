// The finite-state entropy (tANS) coder of LZFSE blocks: frequency normalisation, decoder and
// encoder tables, and the packed frequency header of bvx2 blocks. Each symbol owns one
// contiguous range of states, in symbol order. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Compression/BitStream.hpp"

namespace platform::lzfse::detail {

// A literal decoder state: the byte it stands for, and the next state, delta + `bits` read bits.
struct LiteralEntry {
  std::uint8_t bits;
  std::uint8_t symbol;
  std::int16_t delta;
};

// A value decoder state (L, M or D): one read of `totalBits` bits gives the next state's bits
// above `valueBits` extra bits, which are added to `base`.
struct ValueEntry {
  std::uint8_t totalBits;
  std::uint8_t valueBits;
  std::int16_t delta;
  std::uint32_t base;
};

// An encoder symbol: from state x, emit k bits when x >= threshold (else k - 1) and move on.
struct EncoderEntry {
  std::int32_t threshold;
  std::int32_t deltaK;       // next state = deltaK + (x >> k)
  std::int32_t deltaKLess1;  // next state = deltaKLess1 + (x >> (k - 1))
  std::uint8_t k;
};

// Fills table (stateCount entries). Returns false when the frequencies do not sum to
// stateCount, so the table cannot be used.
bool buildLiteralTable(std::span<const std::uint16_t> freq, int stateCount, LiteralEntry* table);
bool buildValueTable(std::span<const std::uint16_t> freq, int stateCount,
                     std::span<const std::uint8_t> extraBits,
                     std::span<const std::uint32_t> base, ValueEntry* table);

// REQUIRES: freq sums to stateCount. Fills one entry per symbol.
void buildEncoderTable(std::span<const std::uint16_t> freq, int stateCount, EncoderEntry* table);

// Scales counts to frequencies summing to stateCount, every counted symbol keeping at least 1.
void normalizeFrequencies(std::span<const std::uint32_t> counts, int stateCount,
                          std::span<std::uint16_t> freq);

// Moves the encoder from state x past one symbol, pushing the state bits above `extra`, which
// has extraBits bits.
inline void encodeSymbol(std::uint32_t& x, const EncoderEntry& e, std::uint32_t extra,
                         unsigned extraBits, BitWriter& out) {
  const unsigned k = static_cast<std::int32_t>(x) >= e.threshold ? e.k : e.k - 1u;
  out.push(extra | ((x & ((1u << k) - 1)) << extraBits), extraBits + k);
  x = static_cast<std::uint32_t>(
      (k == e.k ? e.deltaK : e.deltaKLess1) + static_cast<std::int32_t>(x >> k));
}

// The 360 frequencies (L, M, D, literal) in the packed form of bvx2 headers, appended to out.
void packFrequencies(std::span<const std::uint16_t> freq, std::vector<std::uint8_t>& out);

// Reads 360 frequencies from a bvx2 header's table bytes. Returns false when they do not end
// inside the bytes or leave a whole unused byte.
bool unpackFrequencies(std::span<const std::uint8_t> bytes, std::span<std::uint16_t> freq);

}  // namespace platform::lzfse::detail
