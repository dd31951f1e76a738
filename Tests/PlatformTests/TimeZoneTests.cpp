/*
 * Checks conversions between instants and wall-clock readings in named and fixed time zones.
 * Expected instants are built from UTC calendar fields by a helper and compared with what the zone
 * returns, in both directions. The tables cover listed transitions, later years that follow a
 * closing rule, and readings that a clock change skips or repeats. Further tests cover how
 * identifiers are accepted and written, how the current zone follows the installed environment,
 * and what happens at infinite or NaN input.
 */
#include "Platform/Foundation/TimeZone.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Platform/Foundation/Environment.hpp"
#include "Support/Time.hpp"

namespace platform {
namespace {

using testsupport::utc;
using testsupport::zone;

// The offset is in seconds east of GMT, so New York in winter is -18000.
struct OffsetCase {
  const char* zone;
  Date at;
  int offset;
};

// Each transition is probed on both sides of its instant.
TEST(TimeZoneOffset, FollowsTransitionsInBothDirections) {
  // The instant of a change already has the new offset: Berlin is at 3600 until 00:59:59 UTC on 31
  // March and at 7200 from 01:00:00. The probe at 59.5 seconds fails if a fraction is rounded up
  // into the next offset. In Etc/GMT-2 the sign of the name runs the other way, so its offset is
  // +7200.
  const OffsetCase cases[] = {
      {"Europe/Berlin", utc(2024, 1, 15, 12), 3600},
      {"Europe/Berlin", utc(2024, 3, 31, 0, 59, 59), 3600},
      {"Europe/Berlin", utc(2024, 3, 31, 1), 7200},
      {"Europe/Berlin", utc(2024, 10, 27, 0, 59, 59.5), 7200},
      {"Europe/Berlin", utc(2024, 10, 27, 1), 3600},
      {"America/New_York", utc(2024, 3, 10, 6, 59, 59), -18000},
      {"America/New_York", utc(2024, 3, 10, 7), -14400},
      {"America/New_York", utc(2024, 11, 3, 5, 59, 59), -14400},
      {"America/New_York", utc(2024, 11, 3, 6), -18000},
      // Southern hemisphere: summer time spans the new year.
      {"Australia/Sydney", utc(2024, 1, 15), 39600},
      {"Australia/Sydney", utc(2024, 4, 6, 15, 59, 59), 39600},
      {"Australia/Sydney", utc(2024, 4, 6, 16), 36000},
      {"Australia/Sydney", utc(2024, 10, 5, 15, 59, 59), 36000},
      {"Australia/Sydney", utc(2024, 10, 5, 16), 39600},
      // Half an hour of summer time.
      {"Australia/Lord_Howe", utc(2024, 4, 6, 14, 59, 59), 39600},
      {"Australia/Lord_Howe", utc(2024, 4, 6, 15), 37800},
      {"Australia/Lord_Howe", utc(2024, 10, 5, 15, 29, 59), 37800},
      {"Australia/Lord_Howe", utc(2024, 10, 5, 15, 30), 39600},
      {"Asia/Kolkata", utc(2024, 6, 1), 19800},
      // Before 1970 the rules of the time apply.
      {"America/New_York", utc(1960, 7, 1), -14400},
      {"America/New_York", utc(1960, 1, 1), -18000},
      {"Europe/Berlin", utc(1945, 6, 1), 10800},  // the double summer time of 1945
      {"Etc/GMT-2", utc(2024, 1, 1), 7200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.at.timeIntervalSince1970()));
    EXPECT_EQ(zone(c.zone).secondsFromGMT(c.at), c.offset);
  }
}

// The zone files list transitions up to 2037; later ones come from each file's closing rule.
TEST(TimeZoneOffset, FollowsTheZoneRuleAfterTheListedTransitions) {
  // New York's change on 11 March 2040 is at 02:00 standard time, which is 07:00 UTC, so the
  // probes at 06:59:59 and 07:00 must differ by one hour. Chatham is probed only in mid-season,
  // for its offsets of 13:45 and 12:45.
  const OffsetCase cases[] = {
      {"America/New_York", utc(2040, 3, 11, 6, 59, 59), -18000},
      {"America/New_York", utc(2040, 3, 11, 7), -14400},
      {"America/New_York", utc(2040, 11, 4, 5, 59, 59), -14400},
      {"America/New_York", utc(2040, 11, 4, 6), -18000},
      {"Europe/Berlin", utc(2100, 3, 28, 0, 59, 59), 3600},
      {"Europe/Berlin", utc(2100, 3, 28, 1), 7200},
      {"Europe/Berlin", utc(2100, 10, 31, 0, 59, 59), 7200},
      {"Europe/Berlin", utc(2100, 10, 31, 1), 3600},
      {"Australia/Sydney", utc(2039, 12, 31, 23), 39600},
      {"Australia/Sydney", utc(2040, 3, 31, 15, 59, 59), 39600},
      {"Australia/Sydney", utc(2040, 3, 31, 16), 36000},
      {"Australia/Sydney", utc(2040, 10, 6, 16), 39600},
      {"Australia/Lord_Howe", utc(2050, 4, 2, 14, 59, 59), 39600},
      {"Australia/Lord_Howe", utc(2050, 4, 2, 15), 37800},
      {"Australia/Lord_Howe", utc(2050, 10, 1, 15, 30), 39600},
      {"Pacific/Chatham", utc(2045, 1, 1), 49500},
      {"Pacific/Chatham", utc(2045, 7, 1), 45900},
      // Changes at -1:00 local time, on the evening before.
      {"America/Nuuk", utc(2060, 3, 28, 0, 59, 59), -7200},
      {"America/Nuuk", utc(2060, 3, 28, 1), -3600},
      {"America/Nuuk", utc(2060, 10, 31, 1), -7200},
      {"US/Eastern", utc(2040, 7, 1), -14400},
      {"America/Sao_Paulo", utc(2040, 1, 1), -10800},  // no more summer time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.at.timeIntervalSince1970()));
    EXPECT_EQ(zone(c.zone).secondsFromGMT(c.at), c.offset);
  }
  // The way back from a wall clock must use the closing rule too. 02:30 is skipped and read at the
  // old offset of -5 hours, giving 07:30 UTC; 01:30 occurs twice and gives the first pass, 05:30
  // UTC. The second pass, 06:30 UTC, still reads as 01:30.
  const TimeZone newYork = zone("America/New_York");
  EXPECT_EQ(newYork.instant({2040, 3, 11, 2, 30, 0}), utc(2040, 3, 11, 7, 30));
  EXPECT_EQ(newYork.instant({2040, 11, 4, 1, 30, 0}), utc(2040, 11, 4, 5, 30));
  EXPECT_EQ(newYork.wallClock(utc(2040, 11, 4, 6, 30)), (DateComponents{2040, 11, 4, 1, 30, 0}));
}

// One wall-clock reading in a zone and the single instant it must give, even where the clock shows
// that reading twice or not at all.
struct WallClockCase {
  const char* zone;
  DateComponents wallClock;
  Date expected;
};

TEST(TimeZoneInstant, RepeatedTakesFirstAndSkippedMovesForwardByTheGap) {
  // Both special cases come out as if the offset before the change still applied. Berlin's skipped
  // 02:30 minus one hour is 01:30 UTC, which the clock shows as 03:30. Its repeated 02:30 minus
  // two hours is 00:30 UTC, the first pass. Lord Howe's gap is only 30 minutes, so 02:15 becomes
  // 02:45 there, and code that assumes a full hour fails.
  const WallClockCase cases[] = {
      {"Europe/Berlin", {2024, 7, 1, 12, 0, 0}, utc(2024, 7, 1, 10)},
      {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, utc(2024, 3, 31, 1, 30)},    // skipped: 03:30
      {"Europe/Berlin", {2024, 10, 27, 2, 30, 0}, utc(2024, 10, 27, 0, 30)},  // repeated: summer time
      {"America/New_York", {2024, 3, 10, 2, 30, 0}, utc(2024, 3, 10, 7, 30)},
      {"America/New_York", {2024, 11, 3, 1, 30, 0}, utc(2024, 11, 3, 5, 30)},
      {"Australia/Sydney", {2024, 10, 6, 2, 30, 0}, utc(2024, 10, 5, 16, 30)},
      {"Australia/Sydney", {2024, 4, 7, 2, 30, 0}, utc(2024, 4, 6, 15, 30)},
      {"Australia/Lord_Howe", {2024, 10, 6, 2, 15, 0}, utc(2024, 10, 5, 15, 45)},  // 30-minute gap
      {"Australia/Lord_Howe", {2024, 4, 7, 1, 45, 0}, utc(2024, 4, 6, 14, 45)},
      // The edges of a gap: its first second is skipped, the clock's new reading exists.
      {"Europe/Berlin", {2024, 3, 31, 2, 0, 0}, utc(2024, 3, 31, 1)},
      {"Europe/Berlin", {2024, 3, 31, 3, 0, 0}, utc(2024, 3, 31, 1)},
      {"Europe/Berlin", {2024, 3, 31, 1, 59, 59}, utc(2024, 3, 31, 0, 59, 59)},
      {"America/New_York", {1960, 7, 1, 12, 0, 0}, utc(1960, 7, 1, 16)},
      {"GMT+0530", {2024, 1, 1, 5, 30, 0}, utc(2024, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    SCOPED_TRACE(c.wallClock);
    EXPECT_EQ(zone(c.zone).instant(c.wallClock), c.expected);
  }
}

TEST(TimeZoneInstant, ComponentsOutOfRangeCarryOver) {
  const TimeZone berlin = zone("Europe/Berlin");
  const struct {
    DateComponents wallClock;
    // The same moment with fields in range. Month 0 is December of the year before and month -11
    // is January of that year; day 0 is the last day of the month before, here 29 February.
    DateComponents same;
  } cases[] = {
      {{2024, 13, 1, 0, 0, 0}, {2025, 1, 1, 0, 0, 0}},
      {{2024, 0, 15, 0, 0, 0}, {2023, 12, 15, 0, 0, 0}},
      {{2024, -11, 1, 0, 0, 0}, {2023, 1, 1, 0, 0, 0}},
      {{2023, 2, 29, 0, 0, 0}, {2023, 3, 1, 0, 0, 0}},
      {{2024, 3, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},
      {{2024, 1, 1, 25, 0, 0}, {2024, 1, 2, 1, 0, 0}},
      {{2024, 1, 1, 0, -1, 0}, {2023, 12, 31, 23, 59, 0}},
      {{2024, 1, 1, 0, 0, 3600}, {2024, 1, 1, 1, 0, 0}},
      {{2024, 1, 1, 0, 0, -0.5}, {2023, 12, 31, 23, 59, 59.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wallClock);
    // Comparing the two instants alone would pass if both were wrong in the same way, so the
    // reading is also checked against the written fields.
    EXPECT_EQ(berlin.instant(c.wallClock), berlin.instant(c.same));
    EXPECT_EQ(berlin.wallClock(berlin.instant(c.wallClock)), c.same);
  }
}

TEST(TimeZoneWallClock, ReadsBackEachSideOfARepeatedHour) {
  const TimeZone berlin = zone("Europe/Berlin");
  // Instants one hour apart give equal readings here, so a wall clock alone does not tell which
  // pass it came from.
  EXPECT_EQ(berlin.wallClock(utc(2024, 10, 27, 0, 30)), (DateComponents{2024, 10, 27, 2, 30, 0}));
  EXPECT_EQ(berlin.wallClock(utc(2024, 10, 27, 1, 30)), (DateComponents{2024, 10, 27, 2, 30, 0}));
  // 0.25 has an exact binary form, so the seconds can be compared for equality.
  EXPECT_EQ(berlin.wallClock(utc(2024, 3, 31, 1, 0, 0.25)), (DateComponents{2024, 3, 31, 3, 0, 0.25}));
  // Before 1970 the fraction still counts forward from the floor second.
  EXPECT_EQ(TimeZone::gmt().wallClock(utc(1969, 12, 31, 23, 59, 59.75)),
            (DateComponents{1969, 12, 31, 23, 59, 59.75}));
  // This date precedes standard time in the zone, so local mean time applies: 12:00:00 minus
  // 3:06:28 is 08:53:32. Offsets therefore can't be assumed to be whole minutes.
  EXPECT_EQ(zone("America/Sao_Paulo").wallClock(utc(1900, 1, 1, 12)), (DateComponents{1900, 1, 1, 8, 53, 32}));
}

TEST(TimeZoneWallClock, RoundTripsEveryHourAcrossATransitionYear) {
  // The zones differ in kind: a one-hour change at night, a half-hour change, and Havana, where
  // the skipped hour starts at midnight and so touches the date.
  for (const char* name : {"Europe/Berlin", "Australia/Lord_Howe", "America/Havana"}) {
    const TimeZone tz = zone(name);
    // Half-hour steps land on the transitions themselves, and adding 1800 to a whole number of
    // this size is exact in a double, so no drift builds up over the year.
    for (double t = utc(2024, 1, 1).timeIntervalSinceReferenceDate; t < utc(2025, 1, 1).timeIntervalSinceReferenceDate;
         t += 1800) {
      const Date at(t);
      const Date back = tz.instant(tz.wallClock(at));
      // Only the second pass through a repeated hour maps to another instant: the first one.
      if (back != at) {
        // An instant that does not come back must share its reading with the one returned, and the
        // returned one must be earlier. A skipped or later result fails here.
        ASSERT_EQ(tz.wallClock(back), tz.wallClock(at)) << name;
        ASSERT_LT(back, at) << name;
      }
    }
  }
}

TEST(TimeZoneNamed, UnknownIdentifiersAreAbsent) {
  // Names are case-sensitive and are not trimmed. Absolute paths, parent folders and a bare folder
  // such as Europe/ are refused as well. A GMT form needs a sign and two, four or six digits
  // without a colon, with minutes below 60 and at most 18 hours, so GMT+1801 is just outside.
  for (const char* identifier : {"Nowhere/Atlantis", "", "europe/berlin", "Europe/Berlin ", " UTC", "../../etc/passwd",
                                 "/usr/share/zoneinfo/UTC", "GMT+25", "GMT+0260", "GMT+1801", "GMT+2", "GMT+020",
                                 "GMT0200", "GMT+02:00", "Europe/"}) {
    EXPECT_FALSE(TimeZone::named(identifier).has_value()) << '"' << identifier << '"';
  }
}

TEST(TimeZoneNamed, FixedIdentifiersReadBack) {
  const struct {
    const char* identifier;
    int offset;
    // The spelling that identifier() returns. GMT+02 gains its minutes, while seconds appear only
    // where they are not zero: 3661 is 1 hour, 1 minute and 1 second, hence GMT+010101. UTC keeps
    // its own name and does not turn into GMT.
    const char* canonical;
  } cases[] = {
      {"GMT", 0, "GMT"},          {"UTC", 0, "UTC"},          {"GMT+0200", 7200, "GMT+0200"},
      {"GMT-0530", -19800, "GMT-0530"}, {"GMT+02", 7200, "GMT+0200"}, {"GMT+010101", 3661, "GMT+010101"},
      {"GMT-1800", -64800, "GMT-1800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    const auto tz = TimeZone::named(c.identifier);
    ASSERT_TRUE(tz.has_value());
    EXPECT_EQ(tz->identifier(), c.canonical);
    EXPECT_EQ(tz->secondsFromGMT(utc(2024, 7, 1)), c.offset);
  }
  EXPECT_EQ(zone("Europe/Berlin").identifier(), "Europe/Berlin");
}

TEST(TimeZoneFixed, WritesIdentifiersThatNamedReadsBack) {
  const struct {
    int offset;
    const char* identifier;
    // The offset in effect after clamping to 18 hours, 64800 seconds, either way. The smallest int
    // has no positive counterpart, so taking its absolute value before clamping would overflow.
    int kept;
  } cases[] = {
      {0, "GMT", 0},
      {7200, "GMT+0200", 7200},
      {-19800, "GMT-0530", -19800},
      {3661, "GMT+010101", 3661},
      {100000, "GMT+1800", 64800},  // beyond any zone: clamped
      {std::numeric_limits<int>::min(), "GMT-1800", -64800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const TimeZone tz = TimeZone::fixed(c.offset);
    EXPECT_EQ(tz.identifier(), c.identifier);
    EXPECT_EQ(tz.secondsFromGMT(utc(2024, 7, 1)), c.kept);
    // The written identifier must lead back to an equal zone, also when the offset was clamped.
    EXPECT_EQ(TimeZone::named(tz.identifier()), tz);
  }
}

TEST(TimeZoneCurrent, IsTheInstalledEnvironmentsZone) {
  Environment environment;
  environment.timeZoneIdentifier = "America/New_York";
  {
    // The inner block ends this scope before the second environment is installed below.
    ScopedEnvironment scope(environment);
    EXPECT_EQ(TimeZone::current().identifier(), "America/New_York");
    EXPECT_EQ(TimeZone::current().secondsFromGMT(utc(2024, 7, 1)), -14400);
  }
  // An unknown identifier in the environment gives UTC, unlike named(), which returns nothing for
  // it.
  environment.timeZoneIdentifier = "Nowhere/Atlantis";
  ScopedEnvironment scope(environment);
  EXPECT_EQ(TimeZone::current().identifier(), "UTC");
  EXPECT_EQ(TimeZone::current().secondsFromGMT(utc(2024, 7, 1)), 0);
}

TEST(TimeZoneLimits, NonFiniteAndFarInstantsStayDefined) {
  const TimeZone berlin = zone("Europe/Berlin");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is read as the reference date, 1 January 2001 UTC, when Berlin has its winter offset of
  // 3600.
  EXPECT_EQ(berlin.wallClock(Date(nan)), berlin.wallClock(Date(0)));
  EXPECT_EQ(berlin.secondsFromGMT(Date(nan)), 3600);
  // Infinite and huge instants still give a finite year of the right sign, since a double that
  // large can't be converted to an integer.
  EXPECT_GT(berlin.wallClock(Date(inf)).year, 20000);
  EXPECT_LT(berlin.wallClock(Date(-inf)).year, -20000);
  EXPECT_GT(berlin.wallClock(Date(1e300)).year, 20000);
  // NaN seconds stay NaN, and NaN never equals itself, so isnan is needed instead of a comparison.
  EXPECT_TRUE(std::isnan(berlin.instant({2024, 1, 1, 0, 0, nan}).timeIntervalSinceReferenceDate));
  const int most = std::numeric_limits<int>::max();
  // Five fields at the int maximum must not overflow while months, days and hours are carried
  // over.
  EXPECT_EQ(berlin.instant({most, most, most, most, most, inf}), Date(inf));
  // Years this far out do not wrap round; they become an infinite date with the sign of the year.
  EXPECT_EQ(berlin.instant({30000, 1, 1, 0, 0, 0}), Date(inf));
  EXPECT_EQ(berlin.instant({-30000, 1, 1, 0, 0, 0}), Date(-inf));
  EXPECT_EQ(berlin.instant({2024, 1, 1, 0, 0, -inf}), Date(-inf));
  EXPECT_EQ(berlin.firstInstantAtOrAfter({30000, 1, 1, 0, 0, 0}), Date(inf));
}

}  // namespace
}  // namespace platform
