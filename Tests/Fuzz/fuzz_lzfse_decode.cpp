// Arbitrary bytes as an LZFSE stream: decoding either succeeds within the cap or throws
// CompressionError, and a small decoded output goes through the encoder and back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Platform/Compression/LZFSE.hpp"

namespace {
constexpr std::size_t kCap = 8u << 20;
constexpr std::size_t kRoundTripLimit = 64u << 10;  // larger outputs would slow the search
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  try {
    out = platform::lzfse::decompress(std::span(data, size), kCap);
  } catch (const platform::CompressionError&) {
    return 0;
  }
  if (out.size() > kCap) std::abort();
  if (out.size() <= kRoundTripLimit &&
      platform::lzfse::decompress(platform::lzfse::compress(out)) != out) {
    std::abort();
  }
  return 0;
}
