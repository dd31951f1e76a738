// The LZFSE match finder: a hash of 4-byte sequences with the four latest positions per line,
// one pending match for lazy selection, and triples handed to the block encoder.
// Internal to the codec.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::lzfse::detail {

// Appends LZFSE blocks (bvx2, or raw where a block would not shrink) for input to out, without
// the end-of-stream marker. Matches stay inside input.
// REQUIRES: input.size() < 2^31.
void encodeLZFSE(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

}  // namespace platform::lzfse::detail
