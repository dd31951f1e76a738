// The LZFSE codec: reads every stream a Mac writes (raw, LZVN and LZFSE blocks in any mix) and
// writes streams that every conforming decoder reads. Restore points, iCloud copies and the
// backup cache are single LZFSE streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Compression/CompressionError.hpp"

namespace platform::lzfse {

// The whole input as one stream: a raw block below 8 bytes, an LZVN block below 4096 bytes,
// LZFSE blocks above (any block that would not shrink is stored raw), then the end marker.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input);

// Decodes one stream up to its end marker; bytes after the marker are ignored.
// Throws CompressionError when the stream is damaged or incomplete.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input);

// The same, and throws CompressionError when the stream declares more than maxOutputSize bytes.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input,
                                     std::size_t maxOutputSize);

}  // namespace platform::lzfse
