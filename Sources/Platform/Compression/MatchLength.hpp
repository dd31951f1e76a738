// Forward match extension shared by the encoders. Internal to the codec.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "Platform/Compression/Format.hpp"

namespace platform::lzfse::detail {

// The number of equal bytes at a and b, at most limit. REQUIRES: limit + 8 bytes readable at
// both (the encoders never search the last 8 input bytes).
inline std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit) {
    const std::uint64_t diff = load64(a + n) ^ load64(b + n);
    if (diff != 0) {
      n += static_cast<std::size_t>(std::countr_zero(diff)) >> 3;
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

}  // namespace platform::lzfse::detail
