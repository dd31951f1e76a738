// Headers and decoding of LZFSE blocks (bvx1 with raw frequency tables, bvx2 with packed
// ones). Internal to the codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Compression/FSE.hpp"
#include "Platform/Compression/Format.hpp"

namespace platform::lzfse::detail {

// The decoded fields of either header form.
struct LZFSEBlockHeader {
  std::uint32_t rawSize = 0;
  std::uint32_t literalCount = 0;
  std::uint32_t matchCount = 0;
  std::uint32_t literalPayloadSize = 0;
  std::uint32_t lmdPayloadSize = 0;
  int literalBits = 0;
  int lmdBits = 0;
  std::array<std::uint16_t, 4> literalStates{};
  std::uint16_t lState = 0;
  std::uint16_t mState = 0;
  std::uint16_t dState = 0;
  std::array<std::uint16_t, kFrequencyCount> freq{};  // L, M, D, literal
  std::size_t headerSize = 0;

  std::size_t blockSize() const { return headerSize + literalPayloadSize + lmdPayloadSize; }
};

// The sizes of a bvx2 block from its fixed words alone, for walking a stream. Throws
// CompressionError when the header size is below 32.
struct BlockSizes {
  std::uint32_t rawSize;
  std::size_t blockSize;
};
BlockSizes peekV2Sizes(std::span<const std::uint8_t> block);  // REQUIRES: 32 bytes

// Parse a header at the start of block (magic included) and check every field against the
// format's limits. Throw CompressionError when the bytes are too few or a field is invalid.
LZFSEBlockHeader parseV1Header(std::span<const std::uint8_t> block);
LZFSEBlockHeader parseV2Header(std::span<const std::uint8_t> block);

// Working memory of the block decoder, reused across blocks.
struct LZFSEDecoderScratch {
  std::vector<std::uint8_t> literals = std::vector<std::uint8_t>(kMaxLiteralsPerBlock + 64);
  std::array<LiteralEntry, kLiteralStates> literalTable{};
  std::array<ValueEntry, kLStates> lTable{};
  std::array<ValueEntry, kMStates> mTable{};
  std::array<ValueEntry, kDStates> dTable{};
};

// Decodes the block's payloads (which follow the header in block) into exactly
// [out, out + header.rawSize); matches may reach back to outputStart. Throws CompressionError.
void decodeLZFSEBlock(const LZFSEBlockHeader& header, std::span<const std::uint8_t> block,
                      std::uint8_t* outputStart, std::uint8_t* out, LZFSEDecoderScratch& scratch);

}  // namespace platform::lzfse::detail
