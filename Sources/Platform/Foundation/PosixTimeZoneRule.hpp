// The rule that a zoneinfo (TZif) file states in its footer for the instants after its last
// listed transition, as a POSIX TZ string such as "CET-1CEST,M3.5.0,M10.5.0/3". The files list
// transitions only up to 2037, so summer time after that comes from this rule alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::tzrule {

// A day of the year on which the clocks change, and the local time of the change.
struct Transition {
  enum class Kind { julianNoLeap, zeroBasedDay, monthWeekDay } kind = Kind::monthWeekDay;
  int day = 0;      // Jn: 1 to 365; n: 0 to 365; Mm.w.d: the weekday, 0 = Sunday
  int month = 0;    // Mm.w.d only: 1 to 12
  int week = 0;     // Mm.w.d only: 1 to 5, 5 = the last
  int time = 7200;  // seconds after local midnight, -167 h to 167 h
};

struct Rule {
  int standardOffset = 0;  // seconds east of GMT
  int daylightOffset = 0;
  Transition start;  // from standard to daylight time, in standard time
  Transition end;    // from daylight to standard time, in daylight time
};

// A span of instants [begin, end) with one offset, in Unix seconds.
struct Span {
  std::int64_t begin;
  std::int64_t end;
  int offset;
};

// Reads a POSIX TZ string. Returns no value when it is malformed or has no daylight time (then
// the last listed offset simply goes on).
std::optional<Rule> parse(std::string_view text);

// The span holding that instant under the rule. REQUIRES: the instant lies within about
// 100,000 years of 1970.
Span spanAt(const Rule& rule, std::int64_t unixSeconds);

// The footer of a TZif file of version 2 or later: its last line, or no value when the file
// cannot be read, is not such a file or has an empty footer.
std::optional<std::string> readFooter(const std::filesystem::path& file);

}  // namespace platform::tzrule
