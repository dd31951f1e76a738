// Time zones from the system's tz database: offsets from GMT and the mapping between instants and
// wall-clock times.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Foundation/Date.hpp"

namespace date {
class time_zone;
}

namespace platform {

// A wall-clock time of the Gregorian calendar, without a zone.
struct DateComponents {
  int year = 2001;
  int month = 1;   // 1 to 12
  int day = 1;     // 1 to 31
  int hour = 0;
  int minute = 0;
  double second = 0;  // may carry a fraction

  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// An immutable value, safe to use from any thread. Instants are read within about 25,000 years of
// 1970: one beyond is taken as the nearest end of that span, and NaN as the reference date. A
// wall-clock time beyond that span gives an infinite instant; one with a NaN second, NaN.
class TimeZone {
 public:
  // The installed environment's zone (UTC when its identifier is unknown).
  static TimeZone current();
  // The zone with that tz identifier, or absent when the identifier is unknown. "GMT", "UTC" and
  // the identifiers of fixed() are fixed-offset zones.
  static std::optional<TimeZone> named(std::string_view identifier);
  // "GMT", offset 0.
  static TimeZone gmt();
  // A zone with a fixed offset and no rules, such as "GMT+0200" ("GMT" for 0; seconds that are
  // not whole minutes are written too, "GMT+020030"). The offset is limited to 18 hours either
  // way, the widest a zone may have. named() reads these identifiers back.
  static TimeZone fixed(int secondsFromGMT);

  const std::string& identifier() const { return identifier_; }

  // The offset from GMT at that instant, in whole seconds.
  int secondsFromGMT(Date at) const;

  // The wall-clock time at that instant.
  DateComponents wallClock(Date at) const;

  // The instant of a wall-clock time. A time that occurs twice (clocks turned back) takes the
  // first; a time that does not exist (clocks turned forward) moves forward by the gap.
  // Components out of range carry over (month 13 is January of the next year).
  Date instant(const DateComponents& wallClock) const;

  // The first instant at which the wall clock shows that time or a later one: the same as
  // instant() except for a time that does not exist, which gives the instant the clocks were
  // turned forward (so the first moment of a day whose midnight is skipped).
  Date firstInstantAtOrAfter(const DateComponents& wallClock) const;

  friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.identifier_ == b.identifier_; }

 private:
  TimeZone(const date::time_zone* zone, int fixedOffset, std::string identifier)
      : zone_(zone), fixedOffset_(fixedOffset), identifier_(std::move(identifier)) {}

  const date::time_zone* zone_;  // null for a fixed offset
  int fixedOffset_;
  std::string identifier_;
};

// Floating time: the wall-clock reading of an event without a time zone, written as if it were
// UTC. Converting to and from instants uses the zone's offset, looked up at the instant given
// (and once more, towards an instant, at the first guess).

// An instant moved into floating time: t + off(t).
inline Date floatingTime(const TimeZone& zone, Date instant) {
  return instant.addingTimeInterval(zone.secondsFromGMT(instant));
}

// A floating value moved back to the instant it reads as: d - off(d - off(d)).
inline Date instantOfFloating(const TimeZone& zone, Date floating) {
  const Date guess = floating.addingTimeInterval(-zone.secondsFromGMT(floating));
  return floating.addingTimeInterval(-zone.secondsFromGMT(guess));
}

}  // namespace platform
