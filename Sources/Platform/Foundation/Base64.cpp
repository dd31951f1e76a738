#include "Platform/Foundation/Base64.hpp"

namespace platform::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits of a character of the alphabet; -1 for any other byte.
constexpr int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encoded(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  const std::size_t left = bytes.size() - at;
  if (left > 0) {
    const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) | (left == 2 ? std::uint32_t{bytes[at + 1]} << 8 : 0);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decoded(std::string_view text, bool (*isBlank)(char)) {
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (!isBlank(c)) compact += c;
  }
  if (compact.size() % 4 != 0) return std::nullopt;
  // Padding: "=" in the last place of the last group, or "==" in its last two.
  std::size_t padding = 0;
  if (!compact.empty() && compact.back() == '=') padding = compact[compact.size() - 2] == '=' ? 2 : 1;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(compact.size() / 4 * 3);
  for (std::size_t at = 0; at < compact.size(); at += 4) {
    const bool last = at + 4 == compact.size();
    const std::size_t sextets = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int bits = i < sextets ? sextet(compact[at + i]) : 0;
      if (bits < 0) return std::nullopt;  // "=" anywhere else lands here too
      group = (group << 6) | static_cast<std::uint32_t>(bits);
    }
    // The bits that padding leaves over are zero in a strict encoding, so that each byte sequence
    // has exactly one text.
    const std::uint32_t leftOver = sextets == 2 ? 0xFFFF : sextets == 3 ? 0xFF : 0;
    if ((group & leftOver) != 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (sextets >= 3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (sextets == 4) bytes.push_back(static_cast<std::uint8_t>(group));
  }
  return bytes;
}

}  // namespace platform::base64
