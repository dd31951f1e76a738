/*
 * Checks how iCalendar dates and durations are read from text. Date rows go through expectDates,
 * which calls ICalDate::parse and compares the instant, the date-only flag and the zone; the
 * Windows zone names are also looked up directly through ICalDate::windowsZone. Duration rows
 * compare the result of iCalDuration in whole seconds. In both kinds of table an empty optional
 * means that the text must be refused, which is different from a result of zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "DayloomCore/ICalendar.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using platform::Date;

using testsupport::since1970;

// --- Dates ------------------------------------------------------------------------------------

struct DateCase {
  // Printed when a check fails, as the only hint to which row it was.
  const char* name;
  std::string value;
  // No TZID and an empty one are separate inputs: nullopt passes no zone at all, while "" reaches
  // the parser as an empty name.
  std::optional<std::string> tzid;
  std::optional<ICalDate> expected;
};

// The three builders differ only in flag and zone. A DATE has the flag and no zone, a floating
// time has neither, and its instant is the wall time taken as if it were UTC.
ICalDate dateOnly(double unixSeconds) { return ICalDate{since1970(unixSeconds), true, std::nullopt}; }
ICalDate zoned(double unixSeconds, const char* zone) { return ICalDate{since1970(unixSeconds), false, platform::Text(zone)}; }
ICalDate floating(double unixSeconds) { return ICalDate{since1970(unixSeconds), false, std::nullopt}; }

// Expects a half-open range. A row whose result is present when it should be absent, or the
// reverse, ends this function and skips the remaining rows; differences in a field are reported
// and the loop goes on.
void expectDates(const DateCase* begin, const DateCase* end) {
  for (const DateCase* c = begin; c != end; ++c) {
    // The view points into the row's own string, which outlives the parse.
    const auto tzid = c->tzid ? std::optional<std::string_view>(*c->tzid) : std::nullopt;
    const auto read = ICalDate::parse(c->value, tzid);
    ASSERT_EQ(read.has_value(), c->expected.has_value()) << c->name;
    // Past the assertion, an empty result means that a refusal was expected, so there are no
    // fields to compare.
    if (!read) continue;
    EXPECT_EQ(read->date, c->expected->date) << c->name << ": " << read->date.timeIntervalSince1970();
    EXPECT_EQ(read->isDateOnly, c->expected->isDateOnly) << c->name;
    // Needed beside the instant: a floating 09:30 and a UTC 09:30 are the same second and differ
    // only in the zone.
    EXPECT_EQ(read->timeZone, c->expected->timeZone) << c->name;
  }
}

// Blanks and Unicode spaces around a value are dropped, but a line break is not. Impossible dates
// and times are refused, not rolled over: 30 February does not become 1 March. An unusable TZID
// does not refuse the value, it only makes it floating.
TEST(ICalDateParse, ReadsTheThreeForms) {
  // 2024-03-01 00:00 UTC = 1709251200; 09:30 is 34200 s later.
  const DateCase cases[] = {
      {"a DATE is midnight UTC", "20240301", std::nullopt, dateOnly(1709251200)},
      {"a DATE ignores its TZID", "20240301", "Europe/Berlin", dateOnly(1709251200)},
      {"a UTC value", "20240301T093000Z", std::nullopt, zoned(1709285400, "UTC")},
      {"a UTC value ignores its TZID", "20240301T093000Z", "America/New_York", zoned(1709285400, "UTC")},
      {"a lower-case z is no UTC value", "20240301T093000z", std::nullopt, std::nullopt},
      {"a floating value", "20240301T093000", std::nullopt, floating(1709285400)},
      {"a zoned value, Berlin in winter", "20240301T093000", "Europe/Berlin", zoned(1709281800, "Europe/Berlin")},
      {"a zoned value, New York in summer", "20240701T093000", "America/New_York", zoned(1719840600, "America/New_York")},
      {"a tz link keeps the identifier as written", "20240301T093000", "US/Eastern", zoned(1709303400, "US/Eastern")},
      {"an unknown TZID is floating", "20240301T093000", "Tokyo Standard Time", floating(1709285400)},
      {"an empty TZID is floating", "20240301T093000", "", floating(1709285400)},
      {"a TZID with a trailing blank is floating", "20240301T093000", "Europe/Berlin ", floating(1709285400)},
      {"blanks around the value", " \t20240301T093000Z\t ", std::nullopt, zoned(1709285400, "UTC")},
      {"Unicode spaces around the value", "\xC2\xA0" "20240301\xE2\x80\x83", std::nullopt, dateOnly(1709251200)},
      {"a line break is no blank", "20240301\n", std::nullopt, std::nullopt},
      {"no seconds", "20240301T0930", std::nullopt, std::nullopt},
      {"a fraction", "20240301T093000.5Z", std::nullopt, std::nullopt},
      {"separators", "2024-03-01", std::nullopt, std::nullopt},
      {"separators in a date-time", "2024-03-01T09:30:00Z", std::nullopt, std::nullopt},
      {"eight letters", "abcdefgh", std::nullopt, std::nullopt},
      {"eight with a separator", "2024-301", std::nullopt, std::nullopt},
      {"30 February", "20240230", std::nullopt, std::nullopt},
      {"hour 24", "20240301T240000Z", std::nullopt, std::nullopt},
      {"second 60", "20240301T235960", "Europe/Berlin", std::nullopt},
      {"digits beyond ASCII", "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4\xD9\xA0\xD9\xA3\xD9\xA0\xD9\xA1", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"blanks only", "   ", std::nullopt, std::nullopt},
  };
  expectDates(std::begin(cases), std::end(cases));
}

TEST(ICalDateParse, WallTimesAroundClockChanges) {
  // A time in the gap is converted with the offset from before the change. Berlin 02:30 at UTC+1
  // is 01:30 UTC, or 1711846800 + 1800 = 1711848600, which clocks there show as 03:30. It
  // therefore lands half an hour after the row for 03:00, so instants do not rise with wall times
  // here. In an overlap the earlier instant is taken; the second 01:30 in New York would be 3600 s
  // later.
  const DateCase cases[] = {
      // Berlin turns 02:00 into 03:00 on 2024-03-31 (00:59:59 UTC is the last second of winter).
      {"Berlin before the gap", "20240331T015959", "Europe/Berlin", zoned(1711846799, "Europe/Berlin")},
      {"Berlin in the gap moves forward by it", "20240331T023000", "Europe/Berlin", zoned(1711848600, "Europe/Berlin")},
      {"Berlin after the gap", "20240331T030000", "Europe/Berlin", zoned(1711846800, "Europe/Berlin")},
      // New York: 2024-03-10 02:00 EST becomes 03:00 EDT.
      {"New York in the March gap", "20240310T023000", "America/New_York", zoned(1710055800, "America/New_York")},
      // 2024-11-03 01:30 occurs twice in New York: the first, in EDT, is 05:30 UTC.
      {"New York, a repeated November hour takes the first", "20241103T013000", "America/New_York",
       zoned(1730611800, "America/New_York")},
      {"New York after the overlap", "20241103T020000", "America/New_York", zoned(1730617200, "America/New_York")},
      // Berlin's October overlap: 02:30 first in CEST, 00:30 UTC.
      {"Berlin, a repeated October hour takes the first", "20241027T023000", "Europe/Berlin",
       zoned(1729989000, "Europe/Berlin")},
  };
  expectDates(std::begin(cases), std::end(cases));
}

// The July date shows that a name with Standard in it still follows summer time: Eastern 09:30 is
// 1719826200 + 4 * 3600 = 1719840600. The result carries the mapped identifier, not the Windows
// name. Names must match exactly, with no trimming or folding of case, and a miss gives a floating
// time.
TEST(ICalDateParse, SixWindowsNamesAndNearMisses) {
  // 2024-07-01 09:30 in each zone.
  const DateCase cases[] = {
      {"Pacific", "20240701T093000", "Pacific Standard Time", zoned(1719851400, "America/Los_Angeles")},
      {"Mountain", "20240701T093000", "Mountain Standard Time", zoned(1719847800, "America/Denver")},
      {"Central", "20240701T093000", "Central Standard Time", zoned(1719844200, "America/Chicago")},
      {"Eastern", "20240701T093000", "Eastern Standard Time", zoned(1719840600, "America/New_York")},
      {"GMT", "20240701T093000", "GMT Standard Time", zoned(1719822600, "Europe/London")},
      {"UTC", "20240701T093000", "UTC", zoned(1719826200, "UTC")},
      {"another case", "20240701T093000", "eastern standard time", floating(1719826200)},
      {"a trailing blank", "20240701T093000", "Eastern Standard Time ", floating(1719826200)},
      {"a leading blank", "20240701T093000", " Pacific Standard Time", floating(1719826200)},
      {"a name outside the six", "20240701T093000", "Tokyo Standard Time", floating(1719826200)},
      {"a name outside the six", "20240701T093000", "W. Europe Standard Time", floating(1719826200)},
  };
  expectDates(std::begin(cases), std::end(cases));
}

// Asks the table directly, because parse would hide a miss behind a floating time.
TEST(ICalDateWindowsZone, MapsExactlySixNames) {
  const std::pair<const char*, const char*> rows[] = {
      {"Pacific Standard Time", "America/Los_Angeles"}, {"Mountain Standard Time", "America/Denver"},
      {"Central Standard Time", "America/Chicago"},     {"Eastern Standard Time", "America/New_York"},
      {"GMT Standard Time", "Europe/London"},           {"UTC", "UTC"},
  };
  for (auto [name, identifier] : rows) {
    const auto zone = ICalDate::windowsZone(name);
    ASSERT_TRUE(zone) << name;
    EXPECT_EQ(zone->identifier(), identifier);
  }
  // Identifiers such as America/New_York are not keys of this table, although parse accepts them
  // as a TZID.
  for (const char* name : {"Eastern Standard Time ", "EASTERN STANDARD TIME", "Tokyo Standard Time",
                           "America/New_York", "GMT", "", "Pacific Daylight Time"}) {
    EXPECT_FALSE(ICalDate::windowsZone(name)) << name;
  }
}

// --- Durations --------------------------------------------------------------------------------

TEST(ICalDuration, ReadsSignedSeconds) {
  // The limit applies to the size before the sign: -kMax is reachable, but one second further is
  // refused even though a signed 64-bit integer could hold it.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Weeks and days belong before the T, hours, minutes and seconds after it, so P1M and PT1D are
  // refused. Digits need a unit and a unit needs digits, yet a bare P is zero. In P1T2H the 1 is
  // still waiting for its unit at the T, so the 2 extends it to 12 hours. Overflow is caught in
  // the multiplication and in the sum: 2562047788015215 hours leave 1807 s below the limit, so one
  // more hour does not fit, and kMax seconds plus 1S fails as well.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"-PT15M", -900},
      {"P1W", 7 * 86400},
      {"P1DT2H", 86400 + 2 * 3600},
      {"+P1D", 86400},
      {"P", 0},
      {"PT", 0},
      {"-P", 0},
      {"PT1H30M", 5400},
      {"PT1H30M15S", 5415},
      {" \tPT10S\t ", 10},
      {"\xE2\x80\x83PT10S", 10},
      // Any order, repeats summed; digits run on across a T.
      {"P2D1W", 9 * 86400},
      {"PT1S1S1H", 3602},
      {"P1T2H", 12 * 3600},
      {"PTT1H", 3600},
      {"P1DT", 86400},
      {"P1M", std::nullopt},
      {"P1Y", std::nullopt},
      {"PT1D", std::nullopt},
      {"PT1W", std::nullopt},
      {"P1H", std::nullopt},
      {"PT5", std::nullopt},
      {"PTM", std::nullopt},
      {"pT1H", std::nullopt},
      {"PT1h", std::nullopt},
      {"T1H", std::nullopt},
      {"1H", std::nullopt},
      {"PT1.5H", std::nullopt},
      {"PT1,5H", std::nullopt},
      {"PT1H 30M", std::nullopt},
      {"--PT1H", std::nullopt},
      {"+-PT1H", std::nullopt},
      {"PT1H\n", std::nullopt},
      {"PT\xD9\xA1H", std::nullopt},
      {"", std::nullopt},
      // The 64-bit edges.
      {"PT9223372036854775807S", kMax},
      {"-PT9223372036854775807S", -kMax},
      {"PT9223372036854775808S", std::nullopt},
      {"-PT9223372036854775808S", std::nullopt},
      {"PT9223372036854775806S1S", kMax},
      {"PT9223372036854775807S1S", std::nullopt},
      {"PT2562047788015215H", 2562047788015215 * 3600},
      {"PT2562047788015216H", std::nullopt},
      {"P15250284452471W", 15250284452471 * 604800},
      {"P15250284452472W", std::nullopt},
      {"P106751991167300D", 106751991167300 * 86400},
      {"P106751991167301D", std::nullopt},
      {"P00000000000000000000000001D", 86400},
  };
  // Compares optionals, so a refusal cannot pass for the zero that P gives, and a failing row does
  // not stop the others.
  for (const auto& [text, seconds] : cases) EXPECT_EQ(iCalDuration(text), seconds) << text;
}

}  // namespace
}  // namespace dayloom
