// A list of texts as one text, a separator between each two.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The items as `format` writes them, `separator` between each two; empty for no items.
template <typename Items, typename Format>
std::string joined(const Items& items, std::string_view separator, Format format) {
  std::string text;
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += separator;
    text += format(item);
    first = false;
  }
  return text;
}

inline std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  return joined(texts, separator, [](const std::string& text) -> const std::string& { return text; });
}

}  // namespace platform
