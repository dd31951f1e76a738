// Long windows are asked of EventKit one calendar year at a time, never in one query.
#pragma once

#include <algorithm>

#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/Date.hpp"

namespace dayloom {

// Calls visit(chunkStart, chunkEnd) for consecutive chunks of one year of the Gregorian calendar
// in the current zone from `start` until `end`, the last one ending at `end`. Nothing for an
// empty or reversed window; a step that does not advance (a date at the end of the calendar's
// span) ends the walk.
template <typename Visit>
void forEachYearChunk(platform::Date start, platform::Date end, Visit&& visit) {
  const platform::Calendar calendar = platform::Calendar::current();
  platform::Date cursor = start;
  while (cursor < end) {
    const platform::Date chunkEnd = std::min(calendar.addingYears(1, cursor), end);
    if (!(chunkEnd > cursor)) break;
    visit(cursor, chunkEnd);
    cursor = chunkEnd;
  }
}

}  // namespace dayloom
