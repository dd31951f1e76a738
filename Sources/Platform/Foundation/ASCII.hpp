// Byte-level helpers for texts whose meaning lies in ASCII (table names, keys, the lines of
// system files): bytes outside ASCII pass through untouched.
#pragma once

#include <string>
#include <string_view>

namespace platform::ascii {

// The six ASCII white-space characters: space, tab, line feed, vertical tab, form feed and
// carriage return (the only ASCII code points with the White_Space property).
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toLower(c);
  return result;
}

inline std::string uppercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toUpper(c);
  return result;
}

// The view without the leading and trailing bytes for which `strip` holds.
template <typename Strip>
constexpr std::string_view trimmed(std::string_view text, Strip strip) {
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

// The view without leading and trailing ASCII white space.
constexpr std::string_view trimmed(std::string_view text) { return trimmed(text, isSpace); }

}  // namespace platform::ascii
