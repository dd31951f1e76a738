// Instants as the calendar data counts them: seconds since 2001-01-01 00:00 UTC, and windows of
// such instants.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace platform {

// Seconds between 1970-01-01 and 2001-01-01, both 00:00 UTC.
inline constexpr double kReferenceDateSince1970 = 978307200.0;

// The one checked conversion of a double to an integer: the value truncated toward zero, or no
// value when it is NaN, infinite or does not fit 64 bits. A plain cast of such a value is
// undefined behaviour.
std::optional<std::int64_t> checkedInt64(double value);

// The value rounded half away from zero, then checked as above.
std::optional<std::int64_t> roundedInt64(double value);

struct Date {
  double timeIntervalSinceReferenceDate = 0;

  constexpr Date() = default;
  constexpr explicit Date(double secondsSinceReferenceDate)
      : timeIntervalSinceReferenceDate(secondsSinceReferenceDate) {}

  static constexpr Date fromTimeIntervalSince1970(double seconds) {
    return Date(seconds - kReferenceDateSince1970);
  }
  constexpr double timeIntervalSince1970() const {
    return timeIntervalSinceReferenceDate + kReferenceDateSince1970;
  }

  // The current instant of the installed environment's clock.
  static Date now();

  constexpr Date addingTimeInterval(double seconds) const {
    return Date(timeIntervalSinceReferenceDate + seconds);
  }
  constexpr double timeIntervalSince(Date other) const {
    return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
  }

  friend constexpr bool operator==(Date, Date) = default;
  friend constexpr auto operator<=>(Date a, Date b) {
    return a.timeIntervalSinceReferenceDate <=> b.timeIntervalSinceReferenceDate;
  }
};

// The order to sort dates by. Unlike <, it stays a strict weak order for every value: a NaN
// read from a corrupted record sorts after +infinity (or, with its sign bit set, before
// -infinity) instead of making the sort undefined; -0 and +0 are equivalent.
inline bool sortsBefore(Date a, Date b) {
  return std::weak_order(a.timeIntervalSinceReferenceDate, b.timeIntervalSinceReferenceDate) < 0;
}

// A closed window [start, end]. It is never reversed: building one whose end lies before its
// start throws PlatformError.
class DateInterval {
 public:
  DateInterval(Date start, Date end);
  DateInterval(Date start, double duration);

  Date start() const { return start_; }
  Date end() const { return end_; }
  double duration() const { return end_.timeIntervalSince(start_); }

  // True iff start <= date <= end.
  bool contains(Date date) const { return start_ <= date && date <= end_; }

  // The part both windows cover: absent when they are disjoint, of zero length when they only
  // touch.
  std::optional<DateInterval> intersection(const DateInterval& with) const;

  friend bool operator==(const DateInterval&, const DateInterval&) = default;

 private:
  Date start_;
  Date end_;
};

}  // namespace platform
