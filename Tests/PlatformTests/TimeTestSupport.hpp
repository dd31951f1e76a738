// Helpers of the time-zone, calendar and formatter tests: instants built with the standard
// library's calendar, so the expected values do not come from the code under test.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform {

inline std::ostream& operator<<(std::ostream& out, Date date) {
  return out << "Date(" << std::to_string(date.timeIntervalSinceReferenceDate) << ")";
}

inline std::ostream& operator<<(std::ostream& out, const DateComponents& c) {
  return out << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
}

}  // namespace platform

namespace timetest {

// The instant of a UTC wall-clock time.
inline platform::Date utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, double second = 0) {
  using namespace std::chrono;
  const sys_days days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  const double since1970 = static_cast<double>(days.time_since_epoch().count()) * 86400.0 + hour * 3600.0 +
                           minute * 60.0 + second;
  return platform::Date::fromTimeIntervalSince1970(since1970);
}

inline platform::TimeZone zone(const char* identifier) {
  auto found = platform::TimeZone::named(identifier);
  if (!found) throw std::runtime_error(std::string("test zone missing: ") + identifier);
  return *found;
}

}  // namespace timetest
