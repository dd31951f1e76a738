/*
 * Raises the CompressionError for a payload that BitReader rejects: too few bits, or padding that
 * is not zero.
 */
#include "Platform/Compression/BitStream.hpp"

namespace platform::lzfse::detail {

void throwBitStreamOverrun() {
  throw CompressionError("invalid LZFSE stream: a block's bit stream reads past its payload");
}

void throwBadPadding() {
  throw CompressionError("invalid LZFSE stream: a block's bit stream has nonzero padding bits");
}

}  // namespace platform::lzfse::detail
