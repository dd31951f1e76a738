// The Gregorian calendar in a time zone: days, months, years and ISO 8601 weeks.
//
// A date that is not finite (NaN or infinite) comes back unchanged from startOfDay and the adding
// functions, and a result beyond the zone's supported span is infinite, so loops that step a
// cursor towards an end always finish.
#pragma once

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform {

class Calendar {
 public:
  explicit Calendar(TimeZone zone) : zone_(std::move(zone)) {}
  // The Gregorian calendar in the installed environment's current zone.
  static Calendar current() { return Calendar(TimeZone::current()); }

  const TimeZone& timeZone() const { return zone_; }

  DateComponents components(Date date) const { return zone_.wallClock(date); }
  Date date(const DateComponents& components) const { return zone_.instant(components); }

  // The first instant of the day that holds `date` (midnight, or the first time after a gap).
  Date startOfDay(Date date) const;

  // The same wall-clock time that many years, months or days away. A day that the target month
  // lacks is clamped to its last day (29 February + 1 year = 28 February).
  Date addingYears(int years, Date date) const;
  Date addingMonths(int months, Date date) const;
  Date addingDays(int days, Date date) const;

  int year(Date date) const;
  int month(Date date) const;
  int day(Date date) const;
  // 1 = Sunday to 7 = Saturday.
  int weekday(Date date) const;
  // ISO 8601 weeks: they start on Monday and week 1 holds the year's first Thursday.
  int weekOfYear(Date date) const;
  int yearForWeekOfYear(Date date) const;

 private:
  TimeZone zone_;
};

}  // namespace platform
