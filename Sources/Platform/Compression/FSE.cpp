/*
 * Turns symbol frequencies into the decoder and encoder tables of the entropy coder, and converts
 * frequencies to and from their packed header form. Both kinds of table are filled by the same
 * walk over the used symbols, so they agree on which states a symbol owns and how many bits each
 * step moves. That walk needs frequencies that sum to the state count: the decoder builders check
 * it, normalizeFrequencies produces it from raw counts, and the encoder builder takes it for
 * granted.
 */
#include "Platform/Compression/FSE.hpp"

#include <bit>

namespace platform::lzfse::detail {

namespace {

// Yields -1 for 0, so zero frequencies must be skipped before the call.
int floorLog2(std::uint32_t v) { return std::bit_width(v) - 1; }

bool sumsTo(std::span<const std::uint16_t> freq, int stateCount) {
  int sum = 0;
  for (std::uint16_t f : freq) sum += f;
  return sum == stateCount;
}

// Calls visit(symbol, k, j0, f, firstState) for each used symbol.
template <typename Visit>
void forEachUsedSymbol(std::span<const std::uint16_t> freq, int stateCount, Visit visit) {
  // Needs stateCount to be a power of two and no frequency above it. The first j0 states of a
  // symbol read k bits and the rest k - 1, which together reach every state once. With 64 states
  // and f = 5, k is 6 - 2 = 4 and j0 is 128 / 16 - 5 = 3, and 3 * 16 + 2 * 8 = 64.
  const int logN = floorLog2(static_cast<std::uint32_t>(stateCount));
  int first = 0;
  for (std::size_t s = 0; s < freq.size(); ++s) {
    const int f = freq[s];
    if (f == 0) continue;
    const int k = logN - floorLog2(static_cast<std::uint32_t>(f));
    const int j0 = ((2 * stateCount) >> k) - f;
    visit(static_cast<int>(s), k, j0, f, first);
    first += f;
  }
}

}  // namespace

bool buildLiteralTable(std::span<const std::uint16_t> freq, int stateCount, LiteralEntry* table) {
  if (!sumsTo(freq, stateCount)) return false;
  forEachUsedSymbol(freq, stateCount, [&](int s, int k, int j0, int f, int first) {
    for (int j = 0; j < f; ++j) {
      LiteralEntry& e = table[first + j];
      e.symbol = static_cast<std::uint8_t>(s);
      // For f = 5 of 64 states, the three k-bit entries get deltas 16, 32 and 48, and the two
      // shorter ones 0 and 8, so the next states cover 0..63 without overlap.
      if (j < j0) {
        e.bits = static_cast<std::uint8_t>(k);
        e.delta = static_cast<std::int16_t>(((f + j) << k) - stateCount);
      } else {
        e.bits = static_cast<std::uint8_t>(k - 1);
        e.delta = static_cast<std::int16_t>((j - j0) << (k - 1));
      }
    }
  });
  return true;
}

bool buildValueTable(std::span<const std::uint16_t> freq, int stateCount,
                     std::span<const std::uint8_t> extraBits,
                     std::span<const std::uint32_t> base, ValueEntry* table) {
  if (!sumsTo(freq, stateCount)) return false;
  forEachUsedSymbol(freq, stateCount, [&](int s, int k, int j0, int f, int first) {
    for (int j = 0; j < f; ++j) {
      ValueEntry& e = table[first + j];
      e.valueBits = extraBits[static_cast<std::size_t>(s)];
      e.base = base[static_cast<std::size_t>(s)];
      if (j < j0) {
        // State bits and extra bits are summed so that the decoder fetches both with one read.
        e.totalBits = static_cast<std::uint8_t>(k + e.valueBits);
        e.delta = static_cast<std::int16_t>(((f + j) << k) - stateCount);
      } else {
        e.totalBits = static_cast<std::uint8_t>(k - 1 + e.valueBits);
        e.delta = static_cast<std::int16_t>((j - j0) << (k - 1));
      }
    }
  });
  return true;
}

void buildEncoderTable(std::span<const std::uint16_t> freq, int stateCount, EncoderEntry* table) {
  for (std::size_t s = 0; s < freq.size(); ++s) table[s] = EncoderEntry{0, 0, 0, 0};
  forEachUsedSymbol(freq, stateCount, [&](int s, int k, int, int f, int first) {
    EncoderEntry& e = table[s];
    e.k = static_cast<std::uint8_t>(k);
    // The inverse of the decoder's split: for f = 5 of 64 states the threshold is 80 - 64 = 16, so
    // states 16..63 emit 4 bits and land on the symbol's first three states, and 0..15 emit 3 bits
    // and land on the last two.
    e.threshold = (f << k) - stateCount;
    e.deltaK = first - f + (stateCount >> k);
    // With f == stateCount, k is 0 and every state takes the first branch.
    e.deltaKLess1 = k > 0 ? first - f + (stateCount >> (k - 1)) : 0;
  });
}

void normalizeFrequencies(std::span<const std::uint32_t> counts, int stateCount,
                          std::span<std::uint16_t> freq) {
  std::uint32_t total = 0;
  for (std::uint32_t c : counts) total += c;
  // Fixed-point scale: count * step stays within 2^31, and the shift leaves one fraction bit for
  // rounding. Counts {1, 1, 1} for 64 states each give 42, rounded to 21. With no counts at all,
  // step is 0 and symbol 0 ends up with every state.
  const std::uint32_t step = total ? (1u << 31) / total : 0;
  const int shift = std::countl_zero(static_cast<std::uint32_t>(stateCount)) - 1;

  int remaining = stateCount;
  std::size_t largest = 0;
  int largestFreq = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    std::uint32_t f = (((counts[s] * step) >> shift) + 1) >> 1;
    if (f == 0 && counts[s] != 0) f = 1;
    freq[s] = static_cast<std::uint16_t>(f);
    remaining -= static_cast<int>(f);
    if (static_cast<int>(f) > largestFreq) {
      largestFreq = static_cast<int>(f);
      largest = s;
    }
  }
  // A shortfall of any size, or a small excess, goes to the largest symbol, where it distorts the
  // least: {21, 21, 21} becomes {22, 21, 21}.
  if (-remaining < (largestFreq >> 2)) {
    freq[largest] = static_cast<std::uint16_t>(freq[largest] + remaining);
    return;
  }
  // Rounding ran over by more than a quarter of the largest frequency: take the excess
  // from every symbol, coarsely first.
  int overrun = -remaining;
  // Each cut leaves at least 1, so the loop ends only if no more symbols are counted than there
  // are states.
  for (int pass = 3; overrun != 0; pass = pass > 0 ? pass - 1 : 0) {
    for (std::size_t s = 0; s < freq.size() && overrun != 0; ++s) {
      if (freq[s] <= 1) continue;
      int cut = (freq[s] - 1) >> pass;
      if (cut > overrun) cut = overrun;
      freq[s] = static_cast<std::uint16_t>(freq[s] - cut);
      overrun -= cut;
    }
  }
}

void packFrequencies(std::span<const std::uint16_t> freq, std::vector<std::uint8_t>& out) {
  std::uint32_t accum = 0;
  unsigned count = 0;
  for (std::uint16_t v : freq) {
    std::uint32_t code;
    unsigned bits;
    if (v < 2) {
      code = v ? 2u : 0u;
      bits = 2;
    } else if (v < 4) {
      code = v == 2 ? 1u : 5u;
      bits = 3;
    } else if (v < 8) {
      code = 3u | (static_cast<std::uint32_t>(v - 4) << 3);
      bits = 5;
    } else if (v < 24) {
      code = 7u | (static_cast<std::uint32_t>(v - 8) << 4);
      bits = 8;
    } else {
      code = 15u | (static_cast<std::uint32_t>(v - 24) << 4);
      bits = 14;
    }
    // At most 7 bits wait here before a code of up to 14 joins them, so accum cannot overflow.
    accum |= code << count;
    count += bits;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(accum));
      accum >>= 8;
      count -= 8;
    }
  }
  if (count) out.push_back(static_cast<std::uint8_t>(accum));
}

// The number of low 1 bits, up to four, selects the code length, mirroring packFrequencies. On
// failure freq may already be partly overwritten.
bool unpackFrequencies(std::span<const std::uint8_t> bytes, std::span<std::uint16_t> freq) {
  std::uint32_t accum = 0;
  unsigned count = 0;
  std::size_t next = 0;
  for (std::uint16_t& v : freq) {
    while (count <= 24 && next < bytes.size()) {
      accum |= static_cast<std::uint32_t>(bytes[next++]) << count;
      count += 8;
    }
    unsigned bits;
    if ((accum & 1) == 0) {
      bits = 2;
      v = static_cast<std::uint16_t>((accum >> 1) & 1);
    } else if ((accum & 2) == 0) {
      bits = 3;
      v = static_cast<std::uint16_t>(2 + ((accum >> 2) & 1));
    } else if ((accum & 4) == 0) {
      bits = 5;
      v = static_cast<std::uint16_t>(4 + ((accum >> 3) & 3));
    } else if ((accum & 8) == 0) {
      bits = 8;
      v = static_cast<std::uint16_t>(8 + ((accum >> 4) & 15));
    } else {
      bits = 14;
      v = static_cast<std::uint16_t>(24 + ((accum >> 4) & 1023));
    }
    // Past the end of the bytes accum supplies zeros, so a code that needs them is caught only
    // here.
    if (bits > count) return false;
    accum >>= bits;
    count -= bits;
  }
  return count + 8 * (bytes.size() - next) < 8;
}

}  // namespace platform::lzfse::detail
