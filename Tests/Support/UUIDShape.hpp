// Checks the text shape of a UUID as the platform writes it: 8-4-4-4-12 upper-case hexadecimal
// digits.
#pragma once

#include <string_view>

namespace testsupport {

inline bool isUpperCaseUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace testsupport
