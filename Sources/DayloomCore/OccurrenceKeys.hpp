// The two identities by which items are matched across backups and the live calendars: the
// occurrence key of one occurrence and the series key of one repeating series.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

// The date's seconds since 2001-01-01 00:00 UTC rounded half away from zero. Two dates within
// the same rounded second are the same occurrence. A date whose rounded seconds are not finite
// or do not fit 64 bits (only a corrupted value) has no key and matches nothing; readers skip it.
inline std::optional<std::int64_t> occurrenceKey(platform::Date date) {
  return platform::roundedInt64(date.timeIntervalSinceReferenceDate);
}

// The text that separates a detached occurrence's identifier from its series' identifier.
inline constexpr std::string_view kRecurrenceIDMarker = "/RID=";

// The series key of an item identifier: everything before the first "/RID=" (case-sensitive),
// or the whole identifier when it has none.
platform::Text seriesKey(const platform::Text& uniqueIdentifier);

// The occurrence key written after the first "/RID=" of an identifier: the text there read as a
// number and rounded half away from zero. Absent when there is no marker, the text is not a
// number, or its rounded value does not fit 64 bits.
std::optional<std::int64_t> recurrenceIDKey(std::string_view identifier);

}  // namespace dayloom
