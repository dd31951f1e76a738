// Stream level of the decoder: walks the blocks once to learn the declared output size (so a
// stream over the cap, truncated or without its end marker fails before any work), then
// decodes block by block into one buffer, so matches can reach into earlier blocks.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "Platform/Compression/CompressionError.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Compression/LZFSEBlock.hpp"
#include "Platform/Compression/LZVNDecoder.hpp"

namespace platform::lzfse {

namespace {

using namespace detail;

[[noreturn]] void fail(const std::string& what) {
  throw CompressionError("invalid LZFSE stream: " + what);
}

// The output bound of an LZVN payload: no opcode yields more than 271 bytes per 2 bytes.
constexpr std::uint64_t kMaxLZVNExpansion = 136;

struct Block {
  std::uint32_t magic;
  std::uint32_t rawSize;
  std::size_t size;  // header and payloads
};

// The block at the start of rest, checked only as far as needed to find its size.
Block peekBlock(std::span<const std::uint8_t> rest) {
  if (rest.size() < 4) fail("ends without its end-of-stream marker");
  const std::uint32_t magic = load32(rest.data());
  const auto need = [&rest](std::size_t header) {
    if (rest.size() < header) fail("a block is truncated inside its header");
  };
  Block block{magic, 0, 4};
  switch (magic) {
    case kEndOfStreamMagic:
      break;
    case kRawMagic:
      need(kRawHeaderSize);
      block.rawSize = load32(rest.data() + 4);
      block.size = kRawHeaderSize + std::size_t{block.rawSize};
      break;
    case kLZVNMagic: {
      need(kLZVNHeaderSize);
      block.rawSize = load32(rest.data() + 4);
      const std::uint32_t payload = load32(rest.data() + 8);
      if (block.rawSize > payload * kMaxLZVNExpansion) {
        fail("an LZVN block declares more bytes than its payload can produce");
      }
      block.size = kLZVNHeaderSize + std::size_t{payload};
      break;
    }
    case kV1Magic: {
      need(kV1HeaderSize);
      block.rawSize = load32(rest.data() + 4);
      block.size = kV1HeaderSize + std::size_t{load32(rest.data() + 20)} +
                   std::size_t{load32(rest.data() + 24)};
      break;
    }
    case kV2Magic: {
      need(kV2FixedHeaderSize);
      const BlockSizes sizes = peekV2Sizes(rest);
      block.rawSize = sizes.rawSize;
      block.size = sizes.blockSize;
      break;
    }
    default:
      fail("unknown block magic");
  }
  if (rest.size() < block.size) fail("a block is truncated inside its payload");
  return block;
}

}  // namespace

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input) {
  return decompress(input, std::numeric_limits<std::size_t>::max());
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input,
                                     std::size_t maxOutputSize) {
  std::uint64_t declared = 0;
  for (std::span<const std::uint8_t> rest = input;;) {
    const Block block = peekBlock(rest);
    if (block.magic == kEndOfStreamMagic) break;
    declared += block.rawSize;
    if (declared > maxOutputSize) fail("it decodes to more bytes than the allowed maximum");
    rest = rest.subspan(block.size);
  }
  if (declared > std::numeric_limits<std::size_t>::max()) fail("it is too large to decode");

  std::vector<std::uint8_t> output;
  // The declared sizes are only claims: reserve no more than a generous multiple of the input,
  // and let a stream that truly expands further grow the buffer as it decodes.
  output.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(declared, std::uint64_t{input.size()} * 64 + (1u << 20))));
  std::optional<LZFSEDecoderScratch> scratch;  // made on the first LZFSE block
  for (std::span<const std::uint8_t> rest = input;;) {
    const Block block = peekBlock(rest);
    if (block.magic == kEndOfStreamMagic) break;
    const std::span<const std::uint8_t> bytes = rest.first(block.size);
    LZFSEBlockHeader header;
    if (block.magic == kV1Magic || block.magic == kV2Magic) {
      header = block.magic == kV1Magic ? parseV1Header(bytes) : parseV2Header(bytes);
    }
    const std::size_t start = output.size();
    output.resize(start + block.rawSize);
    std::uint8_t* out = output.data() + start;
    switch (block.magic) {
      case kRawMagic:
        std::copy_n(bytes.data() + kRawHeaderSize, block.rawSize, out);
        break;
      case kLZVNMagic:
        decodeLZVN(bytes.subspan(kLZVNHeaderSize), output.data(), out, block.rawSize);
        break;
      default:
        if (!scratch) scratch.emplace();
        decodeLZFSEBlock(header, bytes, output.data(), out, *scratch);
        break;
    }
    rest = rest.subspan(block.size);
  }
  return output;
}

}  // namespace platform::lzfse
