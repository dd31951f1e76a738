#include "Platform/Foundation/TimeZone.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>

#include <date/tz.h>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/CivilDate.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/Foundation/PosixTimeZoneRule.hpp"

namespace platform {
namespace {

using civil::kMaxSeconds;
using civil::kMinSeconds;
using civil::kSecondsPerDay;
constexpr int kMaxFixedOffset = 18 * 3600;

// A span of instants [begin, end) with one offset, in Unix seconds.
struct Period {
  std::int64_t begin;
  std::int64_t end;
  int offset;
};

// Where date-tz reads the zones from.
constexpr const char* kZoneInfoDirectory = "/usr/share/zoneinfo";

// The footer rules of the zones used so far, read once per zone. Zones live as long as the
// process, so their addresses are stable keys.
struct FooterRules {
  Mutex mutex;
  std::map<const date::time_zone*, std::optional<tzrule::Rule>> rules DAYLOOM_GUARDED_BY(mutex);
};

std::optional<tzrule::Rule> footerRule(const date::time_zone* zone) {
  static NoDestructor<FooterRules> instance;
  FooterRules& cache = *instance;
  MutexLock lock(cache.mutex);
  auto [entry, inserted] = cache.rules.try_emplace(zone);
  if (inserted) {
    const auto footer = tzrule::readFooter(std::filesystem::path(kZoneInfoDirectory) / std::string(zone->name()));
    if (footer) entry->second = tzrule::parse(*footer);
  }
  return entry->second;
}

Period periodAt(const date::time_zone* zone, int fixedOffset, std::int64_t unixSeconds) {
  if (zone == nullptr) {
    return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
            fixedOffset};
  }
  const auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{unixSeconds}});
  const Period listed{info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(),
                      static_cast<int>(info.offset.count())};
  // date-tz keeps the last listed offset for ever; the file's own rule says what follows it.
  if (listed.end <= kMaxSeconds) return listed;
  const auto rule = footerRule(zone);
  if (!rule) return listed;
  const tzrule::Span span = tzrule::spanAt(*rule, unixSeconds);
  return {std::max(span.begin, listed.begin), span.end, span.offset};
}

// Unix seconds of a date, whole part and fraction, within the supported span.
struct Split {
  std::int64_t whole;
  double fraction;
};

Split split(Date at) {
  const double seconds = civil::supportedUnixSeconds(at.timeIntervalSince1970());
  const double whole = std::floor(seconds);
  return {static_cast<std::int64_t>(whole), seconds - whole};
}

// Local (wall-clock) seconds counted like Unix seconds, with the components carried over; or,
// for a time outside the supported span, the instant to give instead (infinite, or NaN for a NaN
// second).
struct Local {
  Split seconds{};
  std::optional<Date> outside;
};

Local localSeconds(const DateComponents& c) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (std::isnan(c.second)) return {{}, Date(std::numeric_limits<double>::quiet_NaN())};
  const std::int64_t months = static_cast<std::int64_t>(c.year) * 12 + (c.month - 1);
  const std::int64_t year = civil::floorDiv(months, 12);
  if (year < civil::kMinYear || year > civil::kMaxYear) return {{}, Date(year < 0 ? -kInfinity : kInfinity)};
  const int month = static_cast<int>(civil::floorMod(months, 12)) + 1;
  const std::int64_t days = civil::daysFromCivil(year, month, 1) + (static_cast<std::int64_t>(c.day) - 1);
  const double second = std::clamp(c.second, -1e12, 1e12);
  const double wholeSecond = std::floor(second);
  const std::int64_t total = days * kSecondsPerDay + static_cast<std::int64_t>(c.hour) * 3600 +
                             static_cast<std::int64_t>(c.minute) * 60 + static_cast<std::int64_t>(wholeSecond);
  if (total < kMinSeconds || total > kMaxSeconds) return {{}, Date(total < 0 ? -kInfinity : kInfinity)};
  return {{total, second - wholeSecond}, std::nullopt};
}

enum class Skipped { moveForwardByGap, transition };

// The Unix seconds of a local time: the first of two when the clocks were turned back; in a gap
// either the time moved forward by the gap or the instant of the transition.
std::int64_t resolve(const date::time_zone* zone, int fixedOffset, std::int64_t local, Skipped skipped) {
  // No offset reaches a day, so the periods around the local time cover every candidate.
  const std::int64_t low = local - 2 * kSecondsPerDay;
  const std::int64_t high = local + 2 * kSecondsPerDay;
  std::array<Period, 16> periods{};
  std::size_t count = 0;
  periods[count++] = periodAt(zone, fixedOffset, low);
  while (periods[count - 1].end <= high && count < periods.size()) {
    periods[count] = periodAt(zone, fixedOffset, periods[count - 1].end);
    ++count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Period& p = periods[i];
    const std::int64_t instant = local - p.offset;
    if (p.begin <= instant && instant < p.end) return instant;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const Period& before = periods[i];
    const Period& after = periods[i + 1];
    if (local - before.offset >= before.end && local - after.offset < after.begin) {
      return skipped == Skipped::transition ? before.end : local - before.offset;
    }
  }
  return local - periodAt(zone, fixedOffset, local).offset;
}

Date dateFromUnix(std::int64_t unixSeconds, double fraction) {
  return Date::fromTimeIntervalSince1970(static_cast<double>(unixSeconds) + fraction);
}

std::string fixedIdentifier(int offset) {
  if (offset == 0) return "GMT";
  const int magnitude = offset < 0 ? -offset : offset;
  const char sign = offset < 0 ? '-' : '+';
  char text[16];
  if (magnitude % 60 == 0) {
    std::snprintf(text, sizeof text, "GMT%c%02d%02d", sign, magnitude / 3600, magnitude / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "GMT%c%02d%02d%02d", sign, magnitude / 3600, magnitude / 60 % 60,
                  magnitude % 60);
  }
  return text;
}

// Reads "GMT+hh", "GMT+hhmm" or "GMT+hhmmss" (or "-"), as fixed() writes them.
std::optional<int> parseFixedIdentifier(std::string_view identifier) {
  if (identifier.size() < 6 || identifier.substr(0, 3) != "GMT") return std::nullopt;
  const char sign = identifier[3];
  if (sign != '+' && sign != '-') return std::nullopt;
  const std::string_view digits = identifier.substr(4);
  if (digits.size() != 2 && digits.size() != 4 && digits.size() != 6) return std::nullopt;
  int fields[3] = {0, 0, 0};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    fields[i / 2] = fields[i / 2] * 10 + (digits[i] - '0');
  }
  if (fields[1] > 59 || fields[2] > 59) return std::nullopt;
  const int magnitude = fields[0] * 3600 + fields[1] * 60 + fields[2];
  if (magnitude > kMaxFixedOffset) return std::nullopt;
  return sign == '-' ? -magnitude : magnitude;
}

}  // namespace

TimeZone TimeZone::current() {
  if (auto zone = named(Environment::current()->timeZoneIdentifier)) return *std::move(zone);
  return TimeZone(nullptr, 0, "UTC");
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
  if (identifier == "GMT") return gmt();
  if (identifier == "UTC") return TimeZone(nullptr, 0, "UTC");
  if (auto offset = parseFixedIdentifier(identifier)) return fixed(*offset);
  if (identifier.empty()) return std::nullopt;
  try {
    // Looked up without locate_zone, which throws for an unknown name: names from outside (an
    // .ics TZID such as "W. Europe Standard Time") are often unknown, and an exception each costs
    // microseconds. With the system's zone folder every name, links included, is a sorted zone.
    const auto& zones = date::get_tzdb().zones;
    const auto found = std::lower_bound(zones.begin(), zones.end(), identifier,
                                        [](const date::time_zone& zone, std::string_view name) {
                                          return zone.name() < name;
                                        });
    if (found == zones.end() || found->name() != identifier) return std::nullopt;
    return TimeZone(&*found, 0, std::string(identifier));
  } catch (const std::exception&) {
    return std::nullopt;  // the database cannot be read
  }
}

TimeZone TimeZone::gmt() { return TimeZone(nullptr, 0, "GMT"); }

TimeZone TimeZone::fixed(int secondsFromGMT) {
  const int offset = std::clamp(secondsFromGMT, -kMaxFixedOffset, kMaxFixedOffset);
  return TimeZone(nullptr, offset, fixedIdentifier(offset));
}

int TimeZone::secondsFromGMT(Date at) const {
  return periodAt(zone_, fixedOffset_, split(at).whole).offset;
}

DateComponents TimeZone::wallClock(Date at) const {
  const Split unix = split(at);
  const std::int64_t local = unix.whole + periodAt(zone_, fixedOffset_, unix.whole).offset;
  const std::int64_t days = civil::floorDiv(local, kSecondsPerDay);
  const std::int64_t secondOfDay = local - days * kSecondsPerDay;
  const civil::Day day = civil::civilFromDays(days);
  DateComponents components;
  components.year = static_cast<int>(day.year);
  components.month = day.month;
  components.day = day.day;
  components.hour = static_cast<int>(secondOfDay / 3600);
  components.minute = static_cast<int>(secondOfDay / 60 % 60);
  components.second = static_cast<double>(secondOfDay % 60) + unix.fraction;
  return components;
}

Date TimeZone::instant(const DateComponents& wallClock) const {
  const Local local = localSeconds(wallClock);
  if (local.outside) return *local.outside;
  return dateFromUnix(resolve(zone_, fixedOffset_, local.seconds.whole, Skipped::moveForwardByGap),
                      local.seconds.fraction);
}

Date TimeZone::firstInstantAtOrAfter(const DateComponents& wallClock) const {
  const Local local = localSeconds(wallClock);
  if (local.outside) return *local.outside;
  const std::int64_t unix = resolve(zone_, fixedOffset_, local.seconds.whole, Skipped::transition);
  // At a transition the fraction belongs to the skipped wall-clock time, not to the instant.
  const bool skipped = unix + secondsFromGMT(dateFromUnix(unix, 0)) != local.seconds.whole;
  return dateFromUnix(unix, skipped ? 0 : local.seconds.fraction);
}

}  // namespace platform
