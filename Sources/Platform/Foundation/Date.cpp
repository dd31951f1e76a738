/*
 * Converts doubles to 64-bit integers with range checks, reads the clock of the current
 * environment, and builds and intersects closed date windows whose bounds one constructor checks.
 */
#include "Platform/Foundation/Date.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {

std::optional<std::int64_t> checkedInt64(double value) {
  // NaN has to stop here: both range comparisons below are false for it, so it would reach the
  // cast.
  if (!std::isfinite(value)) return std::nullopt;
  const double truncated = std::trunc(value);
  // 2^63 is exactly representable; every double in [-2^63, 2^63) fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (truncated < -kLimit || truncated >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

std::optional<std::int64_t> roundedInt64(double value) {
  return checkedInt64(std::round(value));
}

Date Date::now() { return Environment::current()->clock(); }

DateInterval::DateInterval(Date start, Date end) : start_(start), end_(end) {
  // Negating <= also refuses a NaN bound, which end < start would let through.
  if (!(start <= end)) throw PlatformError("A date interval cannot end before it starts.");
}

// Delegates to the check above, so a negative or NaN duration throws.
DateInterval::DateInterval(Date start, double duration)
    : DateInterval(start, start.addingTimeInterval(duration)) {}

std::optional<DateInterval> DateInterval::intersection(const DateInterval& with) const {
  // Neither window holds a NaN (construction refuses one), so max and min are well defined.
  const Date start = std::max(start_, with.start_);
  const Date end = std::min(end_, with.end_);
  // [0, 10] and [20, 30] give start 20 and end 10, so this returns before the constructor would
  // throw.
  if (!(start <= end)) return std::nullopt;
  return DateInterval(start, end);
}

}  // namespace platform
