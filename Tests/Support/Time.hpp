// The tests' instants and zones, in one set: instants from Unix seconds, from ISO 8601 text, from
// a UTC wall-clock time worked out with the standard library's calendar (so an expected value
// does not come from the code under test), and from a wall-clock time in a named zone; and how
// a failed check prints dates.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform {

inline std::ostream& operator<<(std::ostream& out, Date date) {
  return out << "Date(" << std::to_string(date.timeIntervalSinceReferenceDate) << ")";
}

inline std::ostream& operator<<(std::ostream& out, const DateComponents& c) {
  return out << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
}

}  // namespace platform

namespace testsupport {

// The zone of that identifier; throws std::invalid_argument when the system has no such zone.
inline platform::TimeZone zone(std::string_view identifier) {
  std::optional<platform::TimeZone> found = platform::TimeZone::named(std::string(identifier));
  if (!found) throw std::invalid_argument("unknown test zone " + std::string(identifier));
  return *found;
}

// The instant `seconds` after 1970-01-01 00:00 UTC.
inline platform::Date since1970(double seconds) { return platform::Date::fromTimeIntervalSince1970(seconds); }

// The instant of an ISO 8601 internet date-time ("2024-03-01T09:30:00Z"); throws
// std::invalid_argument for any other text.
inline platform::Date iso(std::string_view text) {
  std::optional<platform::Date> date = platform::parseISO8601(text);
  if (!date) throw std::invalid_argument("not an ISO date: " + std::string(text));
  return *date;
}

// The instant of a UTC wall-clock time.
inline platform::Date utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, double second = 0) {
  const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  const double since1970Seconds = static_cast<double>(days.time_since_epoch().count()) * 86400.0 + hour * 3600.0 +
                                  minute * 60.0 + second;
  return since1970(since1970Seconds);
}

// The instant of a wall-clock time in the named zone, as the zone layer reads it (a time that
// occurs twice is the first, one that does not exist moves forward by the gap).
inline platform::Date wallTime(std::string_view zoneIdentifier, int year, int month, int day, int hour = 0,
                               int minute = 0) {
  return zone(zoneIdentifier).instant({year, month, day, hour, minute, 0});
}

}  // namespace testsupport
