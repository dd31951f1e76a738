// Decoder of LZVN block payloads (bvxn). Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::lzfse::detail {

// Decodes payload into exactly [out, out + rawSize); the output begins at outputStart, and
// matches may reach back to it. Throws CompressionError on any fault: an undefined opcode, a
// distance before outputStart, a payload not used exactly, or another output size.
void decodeLZVN(std::span<const std::uint8_t> payload, std::uint8_t* outputStart,
                std::uint8_t* out, std::size_t rawSize);

}  // namespace platform::lzfse::detail
