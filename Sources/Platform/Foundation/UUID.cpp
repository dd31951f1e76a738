/*
 * Formats 16 bytes as dashed upper-case text, and makes new identifiers by filling such bytes from
 * the kernel's random source and fixing the version and variant bits before formatting.
 */
#include "Platform/Foundation/UUID.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/PlatformError.hpp"

namespace platform {

std::string uuidText(const UUIDBytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

std::string uuidString() {
  UUIDBytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may deliver fewer bytes than asked for, so each one continues after those already
    // filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw PlatformError(std::string("Couldn't read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  // The mask keeps the low four bits: 0xAB becomes 0x4B, so the third group starts with "4".
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return uuidText(bytes);
}

}  // namespace platform
