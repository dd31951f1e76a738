// Arbitrary bytes as an LZFSE stream: decoding either succeeds within the cap or throws
// CompressionError. The encoder's side (any bytes, decoded back unchanged) is the round-trip
// harness's; this one spends its time on the decoder alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Platform/Compression/LZFSE.hpp"

namespace {
// Well above what the seeds decode to, far enough below the codec's own limits to keep each
// input quick.
constexpr std::size_t kCap = 1u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::vector<std::uint8_t> out = platform::lzfse::decompress(std::span(data, size), kCap);
    if (out.size() > kCap) std::abort();
  } catch (const platform::CompressionError&) {
  }
  return 0;
}
