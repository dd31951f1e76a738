// Constants of the LZFSE stream format shared by the encoder and decoder: block magics, block
// limits, table sizes and the value tables of the literal-length, match-length and distance
// streams. Internal to the codec.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::lzfse::detail {

static_assert(std::endian::native == std::endian::little,
              "the codec loads little-endian format words directly");

// Each magic is its four characters loaded as a little-endian word: 'b' 0x62 is the first byte in
// the stream and the lowest here.
constexpr std::uint32_t kEndOfStreamMagic = 0x24787662;  // "bvx$"
constexpr std::uint32_t kRawMagic = 0x2d787662;          // "bvx-"
constexpr std::uint32_t kV1Magic = 0x31787662;           // "bvx1"
constexpr std::uint32_t kV2Magic = 0x32787662;           // "bvx2"
constexpr std::uint32_t kLZVNMagic = 0x6e787662;         // "bvxn"

constexpr std::size_t kRawHeaderSize = 8;
constexpr std::size_t kLZVNHeaderSize = 12;
// The last field, 360 two-byte frequencies, starts at offset 50 and ends at 770; two more bytes
// complete the header.
constexpr std::size_t kV1HeaderSize = 772;
constexpr std::size_t kV2FixedHeaderSize = 32;

// A multiple of 4, so rounding a literal count up to whole groups of four never passes it.
constexpr std::uint32_t kMaxLiteralsPerBlock = 40000;
constexpr std::uint32_t kMaxMatchesPerBlock = 10000;

// State counts must be powers of two, because the table builders derive bit counts from their
// logarithm.
constexpr int kLiteralStates = 1024;
constexpr int kLStates = 64;
constexpr int kMStates = 64;
constexpr int kDStates = 256;
constexpr int kLiteralSymbols = 256;
constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;  // 360

// Each maximum is the last base plus its largest extra value: 60 + 255 for L, 312 + 2047 for M.
constexpr std::uint32_t kMaxL = 315;
constexpr std::uint32_t kMaxM = 2359;
constexpr std::uint32_t kMaxD = 262139;

// Symbols 0..15 stand for themselves; each later one covers base to base + 2^bits - 1, starting
// where the previous range ends. A literal length of 30 is symbol 18, base 28, with extra value 2.
constexpr std::array<std::uint8_t, kLSymbols> kLExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::uint32_t, kLSymbols> kLBase = {0,  1,  2,  3,  4,  5,  6,
                                                         7,  8,  9,  10, 11, 12, 13,
                                                         14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, kMSymbols> kMExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::uint32_t, kMSymbols> kMBase = {0,  1,  2,  3,  4,  5,  6,
                                                         7,  8,  9,  10, 11, 12, 13,
                                                         14, 15, 16, 24, 56, 312};

// Four symbols share each width, from 0 bits for symbols 0..3 to 15 bits for 60..63.
constexpr std::array<std::uint8_t, kDSymbols> kDExtraBits = [] {
  std::array<std::uint8_t, kDSymbols> bits{};
  for (int s = 4; s < kDSymbols; ++s) bits[s] = static_cast<std::uint8_t>(s / 4);
  return bits;
}();
// A running sum of the range sizes leaves no gaps: symbols 3, 4 and 5 start at 3, 4 and 6, and
// symbol 8 at 12.
constexpr std::array<std::uint32_t, kDSymbols> kDBase = [] {
  std::array<std::uint32_t, kDSymbols> base{};
  std::uint32_t next = 0;
  for (int s = 0; s < kDSymbols; ++s) {
    base[s] = next;
    next += 1u << kDExtraBits[s];
  }
  return base;
}();
static_assert(kDBase[63] == 229372 && kDBase[63] + (1u << 15) - 1 == kMaxD);

inline std::uint16_t load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Copied rather than cast, since p may be unaligned; the caller must guarantee that all the bytes
// are readable.
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace platform::lzfse::detail
