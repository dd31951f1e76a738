/*
 * Does date arithmetic in the calendar's time zone by splitting an instant into wall-clock
 * components, changing those, and asking the zone for the instant again. Month and year steps
 * share one month shift, and the two week functions share the Thursday that decides a week's year.
 */
#include "Platform/Foundation/Calendar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Platform/Foundation/CivilDate.hpp"

namespace platform {
namespace {

std::int64_t daysOf(const DateComponents& c) { return civil::daysFromCivil(c.year, c.month, c.day); }

// The same wall-clock time in the month `months` away, its day clamped to that month's length.
DateComponents shiftedByMonths(DateComponents c, std::int64_t months) {
  // Counts months from year 0 with January as 0, and floors so that steps backwards work. One
  // month before January 2024 is 24287, which gives year 2023 and remainder 11, December.
  const std::int64_t total = static_cast<std::int64_t>(c.year) * 12 + (c.month - 1) + months;
  const std::int64_t year = std::clamp(civil::floorDiv(total, 12), civil::kMinYear - 1, civil::kMaxYear + 1);
  c.year = static_cast<int>(year);
  c.month = static_cast<int>(civil::floorMod(total, 12)) + 1;
  // 31 January 2024 plus one month is 29 February. The lost days don't come back, so a second step
  // gives 29 March.
  c.day = std::min(c.day, civil::daysInMonth(year, c.month));
  return c;
}

bool isFinite(Date date) { return std::isfinite(date.timeIntervalSinceReferenceDate); }

// ISO 8601: the week belongs to the year of its Thursday.
std::int64_t thursdayOfWeek(const DateComponents& c) {
  const std::int64_t days = daysOf(c);
  // Sunday is 1 in civil::weekday, so it maps to 6 and its Thursday lies three days earlier.
  const int mondayBased = (civil::weekday(days) + 5) % 7;  // Monday = 0
  return days - mondayBased + 3;
}

}  // namespace

Date Calendar::startOfDay(Date date) const {
  if (!isFinite(date)) return date;
  DateComponents midnight = components(date);
  midnight.hour = 0;
  midnight.minute = 0;
  midnight.second = 0;
  // Midnight may be skipped by a clock change, in which case the day begins at the first instant
  // after the gap.
  return zone_.firstInstantAtOrAfter(midnight);
}

Date Calendar::addingYears(int years, Date date) const {
  if (!isFinite(date)) return date;
  // Widened before multiplying so that a large year count can't overflow int.
  return zone_.instant(shiftedByMonths(components(date), static_cast<std::int64_t>(years) * 12));
}

Date Calendar::addingMonths(int months, Date date) const {
  if (!isFinite(date)) return date;
  return zone_.instant(shiftedByMonths(components(date), months));
}

Date Calendar::addingDays(int days, Date date) const {
  if (!isFinite(date)) return date;
  DateComponents c = components(date);
  // Moves by calendar days rather than by 86400 seconds, so the wall-clock time is kept across
  // clock changes.
  const civil::Day day = civil::civilFromDays(daysOf(c) + days);
  // A year beyond the span makes instant() give an infinite date.
  c.year = static_cast<int>(std::clamp(day.year, civil::kMinYear - 1, civil::kMaxYear + 1));
  c.month = day.month;
  c.day = day.day;
  return zone_.instant(c);
}

int Calendar::year(Date date) const { return components(date).year; }
int Calendar::month(Date date) const { return components(date).month; }
int Calendar::day(Date date) const { return components(date).day; }
int Calendar::weekday(Date date) const { return civil::weekday(daysOf(components(date))); }

int Calendar::weekOfYear(Date date) const {
  const std::int64_t thursday = thursdayOfWeek(components(date));
  // 1 January 2023 is a Sunday whose Thursday is 29 December 2022, 362 days after that year's
  // start, so it falls in week 52, and yearForWeekOfYear gives 2022.
  const std::int64_t january1 = civil::daysFromCivil(civil::civilFromDays(thursday).year, 1, 1);
  return static_cast<int>((thursday - january1) / 7 + 1);
}

int Calendar::yearForWeekOfYear(Date date) const {
  return static_cast<int>(civil::civilFromDays(thursdayOfWeek(components(date))).year);
}

}  // namespace platform
