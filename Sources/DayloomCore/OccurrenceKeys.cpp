/*
 * Splits an item identifier at its first "/RID=", so both functions cut at the same place: the
 * text before it names the series, the number after it one occurrence.
 */
#include "DayloomCore/OccurrenceKeys.hpp"

namespace dayloom {

platform::Text seriesKey(const platform::Text& uniqueIdentifier) {
  const std::string_view bytes = uniqueIdentifier.view();
  const auto marker = bytes.find(kRecurrenceIDMarker);
  if (marker == std::string_view::npos) return uniqueIdentifier;
  // Cutting valid UTF-8 before an ASCII character leaves valid UTF-8.
  return platform::Text(bytes.substr(0, marker));
}

std::optional<std::int64_t> recurrenceIDKey(std::string_view identifier) {
  const auto marker = identifier.find(kRecurrenceIDMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  // For "abc/RID=7.5" this reads "7.5", and the rounding below makes the key 8.
  const auto number = platform::parseDouble(identifier.substr(marker + kRecurrenceIDMarker.size()));
  if (!number) return std::nullopt;
  return platform::roundedInt64(*number);
}

}  // namespace dayloom
