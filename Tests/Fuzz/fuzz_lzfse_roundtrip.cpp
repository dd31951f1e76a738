// Arbitrary bytes through the LZFSE encoder: the stream decodes back to them exactly, and to
// nothing more under a cap of their own size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Platform/Compression/LZFSE.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const std::vector<std::uint8_t> compressed = platform::lzfse::compress(input);
  const std::vector<std::uint8_t> out = platform::lzfse::decompress(compressed, size);
  if (out.size() != size || !std::equal(out.begin(), out.end(), input.begin())) std::abort();
  return 0;
}
