// Base64 (RFC 4648, the standard alphabet with "=" padding) for the data of property lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::base64 {

// The padded encoding of the bytes, on one line.
std::string encoded(const std::vector<std::uint8_t>& bytes);

// The bytes of a strict encoding: characters of the alphabet in groups of four, padding only to
// end the last group (and the bits it leaves over zero), with the bytes for which `isBlank`
// holds allowed anywhere between them. Absent for anything else.
std::optional<std::vector<std::uint8_t>> decoded(std::string_view text, bool (*isBlank)(char));

}  // namespace platform::base64
