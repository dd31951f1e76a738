// Date texts: the fixed en_US_POSIX patterns the files and reports use, formatted and strictly
// parsed by our own code in a given zone; ISO 8601 internet date-time; and the user-locale styles
// through ICU.
//
// Every function here is safe to call from any thread: none keeps shared mutable state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform {

// ISO 8601 internet date-time in UTC with whole seconds (the floor) and "Z":
// "2024-03-01T09:30:00Z".
std::string formatISO8601(Date date);
// Reads "yyyy-MM-ddTHH:mm:ssZ" or the same with a "+hh:mm"/"-hh:mm" offset; no fractions, the
// whole text.
std::optional<Date> parseISO8601(std::string_view text);

// The fixed patterns, with the Gregorian calendar and ASCII digits whatever the user's settings.
enum class DatePattern {
  stamp,             // "yyyy-MM-dd-HHmmss", names of restore points and backups
  minute,            // "yyyy-MM-dd HH:mm", report texts
  allDay,            // "yyyy-MM-dd '(all day)'", report texts of all-day events
  basicDate,         // "yyyyMMdd", iCalendar dates
  basicDateTime,     // "yyyyMMdd'T'HHmmss", iCalendar local date-times
  basicDateTimeUTC,  // "yyyyMMdd'T'HHmmss'Z'", iCalendar UTC date-times (the "Z" is literal)
  dateTime,          // "yyyy-MM-dd'T'HH:mm:ss", local date-times (a Trash entry's deletion date)
};

// The pattern in Unicode date-format notation, as listed above.
std::string_view patternText(DatePattern pattern);

// The wall-clock time of `date` in `zone` in that pattern. Seconds are truncated (the floor);
// a year before 1 is written as its era year, as the platform does ("0001" for 1 BC).
std::string formatDate(Date date, DatePattern pattern, const TimeZone& zone);

// Reads the whole text in that pattern as a wall-clock time in `zone`: every field has exactly
// its width in ASCII digits (four for the year, which is 0001 to 9999), every field is in range
// (no 30 February, no hour 24, no second 60), literal text matches exactly and nothing else
// stands around it. A time that occurs twice gives the first; a skipped one moves forward by the
// gap. Returns no value for any other text.
std::optional<Date> parseDate(std::string_view text, DatePattern pattern, const TimeZone& zone);

// The user-locale styles of the platform, through ICU in the given locale (an ICU or POSIX
// identifier such as "en_US" or "de_DE"; empty for the user's default locale, which ICU reads from
// LC_ALL/LANG). The locale's own calendar and digits apply; the zone's offset at that instant
// comes from our time-zone layer, never from ICU's zone data.
enum class DateStyle {
  abbreviatedWithShortenedTime,  // "Mar 1, 2024 at 9:30 AM" in en_US
  longDate,                      // "March 1, 2024" in en_US
};

// The date in that style. Should ICU fail, the "yyyy-MM-dd HH:mm" text of the date in the zone.
std::string formatDate(Date date, DateStyle style, const TimeZone& zone, std::string_view localeIdentifier = {});

}  // namespace platform
