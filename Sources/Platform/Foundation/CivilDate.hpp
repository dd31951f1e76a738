// Proleptic Gregorian day arithmetic on 64-bit day counts, shared by the time-zone layer, the
// calendar and the date formatters. Days are counted from 1970-01-01; no zone is involved.
#pragma once

#include <cstdint>

namespace platform::civil {

// Callers keep years within this range, so every day count and second count below fits 64 bits
// with room to spare, and every year fits an int.
inline constexpr std::int64_t kMinYear = -25000;
inline constexpr std::int64_t kMaxYear = 25000;

struct Day {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

constexpr bool isLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int daysInMonth(std::int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date (month 1 to 12, day 1 to 31), by eras of 400 years.
constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;  // March = 0
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

constexpr Day civilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return Day{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kMinSeconds = daysFromCivil(kMinYear, 1, 1) * kSecondsPerDay;
inline constexpr std::int64_t kMaxSeconds = daysFromCivil(kMaxYear, 12, 31) * kSecondsPerDay;

// Unix seconds limited to the years above, NaN taken as the reference date 2001-01-01: the
// instants that the zone and calendar functions read.
constexpr double supportedUnixSeconds(double seconds) {
  if (seconds != seconds) return 978307200.0;
  return seconds < static_cast<double>(kMinSeconds)   ? static_cast<double>(kMinSeconds)
         : seconds > static_cast<double>(kMaxSeconds) ? static_cast<double>(kMaxSeconds)
                                                      : seconds;
}

// 1 = Sunday to 7 = Saturday; 1970-01-01 was a Thursday.
constexpr int weekday(std::int64_t days) { return static_cast<int>(floorMod(days + 4, 7)) + 1; }

}  // namespace platform::civil
