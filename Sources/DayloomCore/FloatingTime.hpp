// Floating time: the wall-clock reading of an event without a time zone, written as if it were
// UTC. Converting to and from EventKit's instants uses the current zone's offset, looked up at
// the instant given (and once more, going towards EventKit, at the first guess).
#pragma once

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {

// An instant moved into floating time: t + off(t).
inline platform::Date floatingTime(const platform::TimeZone& zone, platform::Date instant) {
  return instant.addingTimeInterval(zone.secondsFromGMT(instant));
}

// A floating value moved back to the instant it reads as: d - off(d - off(d)).
inline platform::Date instantOfFloating(const platform::TimeZone& zone, platform::Date floating) {
  const platform::Date guess = floating.addingTimeInterval(-zone.secondsFromGMT(floating));
  return floating.addingTimeInterval(-zone.secondsFromGMT(guess));
}

}  // namespace dayloom
