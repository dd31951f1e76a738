/*
 * Splits text into borrowed views and strips a marker from names, with no shared state.
 */
#include "DayloomCore/ToolText.hpp"

namespace dayloom::ToolText {

// The views point into the caller's buffer, which must outlive them.
std::vector<std::string_view> lines(std::string_view output) {
  std::vector<std::string_view> found;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    if (!line.empty()) found.push_back(line);
    // Without this, npos + 1 wraps to 0 and the loop never ends.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return found;
}

std::string backupStamp(std::string_view folderName) {
  static constexpr std::string_view kSuffix = ".backup";
  std::string text(folderName);
  // Resumes at the cut, so text joined by it can survive: ".bac.backupkup" gives ".backup".
  for (std::size_t at = text.find(kSuffix); at != std::string::npos; at = text.find(kSuffix, at)) {
    text.erase(at, kSuffix.size());
  }
  return text;
}

}  // namespace dayloom::ToolText
