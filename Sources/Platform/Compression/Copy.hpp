// Byte copies of the decoders, fast where the destination has room to spare and exact near the
// end of the output. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::lzfse::detail {

// Copies count bytes from src to dst. REQUIRES: both ranges lie in their buffers, which end at
// dstLimit and srcLimit; they do not overlap.
inline void copyLiterals(std::uint8_t* dst, const std::uint8_t* src, std::size_t count,
                         const std::uint8_t* dstLimit, const std::uint8_t* srcLimit) {
  if (count <= 32 && dstLimit - dst >= 32 && srcLimit - src >= 32) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + 16, src + 16, 16);
    return;
  }
  std::memcpy(dst, src, count);
}

// Copies count bytes from distance bytes back, as a forward byte-by-byte copy would, so that a
// distance shorter than the count repeats a pattern. REQUIRES: 1 <= distance <= bytes before
// dst, and dst + count <= limit.
inline void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t count,
                      const std::uint8_t* limit) {
  const std::uint8_t* src = dst - distance;
  if (distance >= 16 && static_cast<std::size_t>(limit - dst) >= count + 16) {
    for (std::size_t i = 0; i < count; i += 16) std::memcpy(dst + i, src + i, 16);
    return;
  }
  if (distance >= 8 && static_cast<std::size_t>(limit - dst) >= count + 8) {
    for (std::size_t i = 0; i < count; i += 8) std::memcpy(dst + i, src + i, 8);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) dst[i] = src[i];
}

}  // namespace platform::lzfse::detail
