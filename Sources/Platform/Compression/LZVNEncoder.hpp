// Encoder of LZVN block payloads, used for inputs below 4096 bytes where LZFSE's tables would
// cost more than they save. Internal to the codec.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::lzfse::detail {

// The LZVN opcodes for input, ending in the end-of-stream opcode, appended to out.
// REQUIRES: input.size() >= 8.
void encodeLZVN(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

}  // namespace platform::lzfse::detail
