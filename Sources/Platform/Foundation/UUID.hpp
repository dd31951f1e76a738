// UUID texts as the platform writes them: 32 upper-case hexadecimal digits in groups of
// 8-4-4-4-12. The one source of new identifiers (file names, staged folders, calendar items).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

using UUIDBytes = std::array<std::uint8_t, 16>;

// The text of 16 bytes, in order.
std::string uuidText(const UUIDBytes& bytes);

// A new random UUID (version 4, RFC 4122 variant) from the system's random source. Throws
// PlatformError when that source cannot be read.
std::string uuidString();

}  // namespace platform
