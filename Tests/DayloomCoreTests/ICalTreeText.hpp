// A parsed iCalendar tree written out as one line per component and property, for comparing
// trees in tests. The walk keeps its own stack, so trees of any depth can be written.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DayloomCore/ICalendar.hpp"

namespace testsupport {

// "BEGIN NAME", then "NAME;KEY=value:value" per property (keys in order), then "END".
inline std::string treeText(const std::vector<std::unique_ptr<dayloom::ICalComponent>>& roots) {
  std::string text;
  // A null entry stands for the END of the component that was opened before it.
  std::vector<const dayloom::ICalComponent*> pending;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    pending.push_back(nullptr);
    pending.push_back(it->get());
  }
  while (!pending.empty()) {
    const dayloom::ICalComponent* node = pending.back();
    pending.pop_back();
    if (node == nullptr) {
      text += "END\n";
      continue;
    }
    text += "BEGIN " + node->name + "\n";
    for (const dayloom::ICalProperty& property : node->properties) {
      text += property.name;
      for (const auto& [key, value] : property.params) text += ";" + key + "=" + value;
      text += ":" + property.value + "\n";
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      pending.push_back(nullptr);
      pending.push_back(it->get());
    }
  }
  return text;
}

inline std::string treeText(std::string_view ics) { return treeText(dayloom::ICalParser::parse(ics)); }

// The text with every line end (CR LF, or LF alone) replaced by `end`.
inline std::string withLineEnds(std::string_view text, std::string_view end) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      result += end;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace testsupport
