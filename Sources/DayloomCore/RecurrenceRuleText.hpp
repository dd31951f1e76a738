// Pieces of rule text that the readers of recurrence rules share: the database's specifier and
// iCalendar RRULE values are both lists of "key=value" parts, and iCalendar parameters follow the
// same key rule. Internal to the core library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "DayloomCore/RecurrenceRule.hpp"

namespace dayloom {

// The pieces of `text` between separators, empty pieces dropped.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator);

// A part "key=value": "=" at its start are skipped, the key runs to the next "=" and the value is
// the rest, further "=" included. Absent unless both key and value are non-empty.
std::optional<std::pair<std::string_view, std::string_view>> splitKeyValue(std::string_view part);

// The comma-separated items of `value` that read as whole numbers (optional sign), in order;
// others are dropped.
std::vector<std::int64_t> readNumbers(std::string_view value);

// The readers' normal form: days by week then weekday, each number list ascending.
void sortLists(RecurrenceRule& rule);

}  // namespace dayloom
