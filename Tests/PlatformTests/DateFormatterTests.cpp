/*
 * Checks the conversion between Date values and text in both directions, once for ISO 8601 text
 * and once for the fixed layouts of DatePattern read in a given time zone. Most tests are tables
 * walked by one loop, so a further case is one more row. Parsing gives an optional, and
 * std::nullopt is the expected answer for each refused text. The round-trip tests feed formatted
 * text back into the parser and so tie the two directions together: what the text can't hold is
 * cut off, never rounded up.
 */
#include "Platform/Foundation/DateFormatter.hpp"
#include "Support/Time.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>


namespace platform {
namespace {

using testsupport::utc;
using testsupport::zone;

// Date counts seconds from the start of 2001 in UTC, so earlier moments are negative and the cut
// to whole seconds has to be a floor. Date(-0.5) must give 23:59:59 of the day before; cutting
// towards zero would give 00:00:00 of the next year.
TEST(ISO8601Format, WritesUTCWithTheFloorSecond) {
  const struct {
    Date date;
    const char* text;
  } cases[] = {
      {Date(0), "2001-01-01T00:00:00Z"},
      {Date(1.999), "2001-01-01T00:00:01Z"},
      {Date(-0.5), "2000-12-31T23:59:59Z"},
      {utc(2025, 3, 1, 8, 30), "2025-03-01T08:30:00Z"},
      {utc(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59Z"},
      {utc(1969, 12, 31, 23, 59, 59.5), "1969-12-31T23:59:59Z"},
      {utc(1900, 2, 28, 1, 2, 3), "1900-02-28T01:02:03Z"},
      {utc(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatISO8601(c.date), c.text);
}

// The offset is taken away from the written clock time to reach UTC: 09:30 at +01:00 is 08:30, and
// 03:00 at -05:30 is also 08:30. The shift can carry into the date, as 00:30 at +01:00 on 1
// January belongs to 31 December of the year before.
TEST(ISO8601Parse, ReadsUTCAndOffsets) {
  const struct {
    const char* text;
    Date date;
  } cases[] = {
      {"2025-03-01T08:30:00Z", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T09:30:00+01:00", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T03:00:00-05:30", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T08:30:00+00:00", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T08:30:00-00:00", utc(2025, 3, 1, 8, 30)},
      {"2025-01-01T00:30:00+01:00", utc(2024, 12, 31, 23, 30)},
      {"1969-12-31T23:59:59Z", utc(1969, 12, 31, 23, 59, 59)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      {"0001-01-01T00:00:00Z", utc(1, 1, 1)},
  };
  for (const auto& c : cases) {
    // The comparison below involves only dates, so the trace adds the text that was parsed to a
    // failure message.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseISO8601(c.text), c.date);
  }
}

// Just one shape is accepted, down to the letter case of T and Z. The rows cover fractions, a
// missing or malformed offset, offsets out of range (hour 24, minute 60), days that don't exist
// such as 29 February 2025, second 60, year 0000, and blanks or a line break around a good text.
// The formatter drops fractions, so text it writes never meets the first group.
TEST(ISO8601Parse, RejectsFractionsAndAnythingElse) {
  for (const char* text : {
           "2025-03-01T08:30:00.5Z", "2025-03-01T08:30:00.000Z", "2025-03-01T08:30:00,5Z",
           "2025-03-01T08:30:00",  // no zone
           "2025-03-01T08:30:00z", "2025-03-01t08:30:00Z", "2025-03-01 08:30:00Z",
           "2025-03-01T08:30Z", "2025-03-01", "2025-3-01T08:30:00Z", "+2025-03-01T08:30:00Z",
           "2025-03-01T08:30:00+0100", "2025-03-01T08:30:00+01", "2025-03-01T08:30:00+24:00",
           "2025-03-01T08:30:00+01:60", "2025-03-01T08:30:00+01:00Z", "2025-03-01T08:30:00ZZ",
           "2025-02-29T08:30:00Z", "2025-13-01T08:30:00Z", "2025-00-01T08:30:00Z", "2025-03-00T08:30:00Z",
           "2025-03-01T24:00:00Z", "2025-03-01T08:60:00Z", "2025-03-01T08:30:60Z",
           "0000-01-01T00:00:00Z", " 2025-03-01T08:30:00Z", "2025-03-01T08:30:00Z ",
           "2025-03-01T08:30:00Z\n", "", "Z", "2025-03-01T08:30:0aZ",
           "\xEF\xBC\x92" "025-03-01T08:30:00Z",  // a full-width digit
       }) {
    // The quotes make leading and trailing blanks visible in a failure message.
    EXPECT_EQ(parseISO8601(text), std::nullopt) << '"' << text << '"';
  }
  // A plain C string would end at the NUL and look valid. The explicit length of 21 takes in the
  // 20 characters of the text and the NUL after them.
  EXPECT_EQ(parseISO8601(std::string_view("2025-03-01T08:30:00Z\0", 21)), std::nullopt);
}

TEST(ISO8601RoundTrip, KeepsWholeSeconds) {
  // The values lie on both sides of the reference date, with and without a fraction. For example
  // -1e9 - 0.25 has to come back as -1000000001, not as -1e9.
  for (double t : {0.0, -1.0, 1.5, -1e9 - 0.25, 7.6e8 + 0.999, -3.2e9}) {
    SCOPED_TRACE(t);
    const auto back = parseISO8601(formatISO8601(Date(t)));
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->timeIntervalSinceReferenceDate, std::floor(t));
  }
}

// The zone's offset is applied before the text is cut. Berlin is one hour ahead of UTC in March,
// so 08:30 becomes 09:30. New York is five hours behind in January, so 04:59:59.999 on 1 January
// is still 23:59:59 on 31 December, where rounding up would show the wrong year. Lord Howe moves
// its clock by only half an hour: at 15:30 UTC it jumps from 02:00 to 02:30.
TEST(DatePatternFormat, WritesTheWallClockOfTheZone) {
  const struct {
    const char* zone;
    Date date;
    DatePattern pattern;
    const char* text;
  } cases[] = {
      {"Europe/Berlin", utc(2025, 3, 1, 8, 30), DatePattern::stamp, "2025-03-01-093000"},
      {"Europe/Berlin", utc(2025, 3, 1, 8, 30), DatePattern::minute, "2025-03-01 09:30"},
      {"Europe/Berlin", utc(2025, 3, 1, 8, 30), DatePattern::allDay, "2025-03-01 (all day)"},
      {"Europe/Berlin", utc(2025, 3, 1, 8, 30), DatePattern::basicDate, "20250301"},
      {"Europe/Berlin", utc(2025, 3, 1, 8, 30), DatePattern::basicDateTime, "20250301T093000"},
      {"GMT", utc(2025, 3, 1, 8, 30), DatePattern::basicDateTimeUTC, "20250301T083000Z"},
      {"Europe/Berlin", utc(2025, 3, 1, 8, 30, 59.9), DatePattern::dateTime, "2025-03-01T09:30:59"},
      {"America/New_York", utc(2025, 1, 1, 4, 59, 59.999), DatePattern::stamp, "2024-12-31-235959"},
      {"America/New_York", utc(2025, 1, 1, 4, 59, 59.999), DatePattern::minute, "2024-12-31 23:59"},
      {"GMT", utc(1969, 12, 31, 23, 59, 59.5), DatePattern::stamp, "1969-12-31-235959"},
      {"GMT", utc(1, 1, 1, 1, 2, 3), DatePattern::stamp, "0001-01-01-010203"},
      {"GMT", utc(0, 6, 1), DatePattern::basicDate, "00010601"},  // 1 BC
      {"Australia/Lord_Howe", utc(2024, 10, 5, 15, 30), DatePattern::stamp, "2024-10-06-023000"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDate(c.date, c.pattern, zone(c.zone)), c.text) << c.zone;
}

// Berlin sets its clock back at 01:00 UTC on this day. 00:30 UTC plus two hours and 01:30 UTC plus
// one hour both read 02:30, so the text alone can't tell the passes apart.
TEST(DatePatternFormat, BothPassesOfARepeatedHourShareAStamp) {
  const TimeZone berlin = zone("Europe/Berlin");
  EXPECT_EQ(formatDate(utc(2024, 10, 27, 0, 30), DatePattern::stamp, berlin), "2024-10-27-023000");
  EXPECT_EQ(formatDate(utc(2024, 10, 27, 1, 30), DatePattern::stamp, berlin), "2024-10-27-023000");
  // Parsing settles on the first pass. A date from the second pass therefore comes back one hour
  // earlier after a round trip.
  EXPECT_EQ(parseDate("2024-10-27-023000", DatePattern::stamp, berlin), utc(2024, 10, 27, 0, 30));
}

// The text holds no zone, so the one passed in decides the instant: the same stamp is 08:30 UTC
// for Berlin and 09:30 UTC for GMT. An all-day text means local midnight, which for Berlin on 1
// March is 23:00 UTC on 28 February. In the skipped hour of 31 March, 02:30 is read as 03:30
// summer time, that is 01:30 UTC.
TEST(DatePatternParse, ReadsWholeTextsInTheZone) {
  const struct {
    const char* text;
    DatePattern pattern;
    const char* zone;
    Date date;
  } cases[] = {
      {"2025-03-01-093000", DatePattern::stamp, "Europe/Berlin", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01-093000", DatePattern::stamp, "GMT", utc(2025, 3, 1, 9, 30)},
      {"1969-07-20-201718", DatePattern::stamp, "GMT", utc(1969, 7, 20, 20, 17, 18)},
      {"2025-03-01 09:30", DatePattern::minute, "America/New_York", utc(2025, 3, 1, 14, 30)},
      {"2025-03-01 (all day)", DatePattern::allDay, "Europe/Berlin", utc(2025, 2, 28, 23)},
      {"20250301", DatePattern::basicDate, "GMT", utc(2025, 3, 1)},
      {"20250301T093000", DatePattern::basicDateTime, "Europe/Berlin", utc(2025, 3, 1, 8, 30)},
      {"20250301T093000Z", DatePattern::basicDateTimeUTC, "GMT", utc(2025, 3, 1, 9, 30)},
      {"2025-03-01T09:30:15", DatePattern::dateTime, "Europe/Berlin", utc(2025, 3, 1, 8, 30, 15)},
      {"2024-02-29-000000", DatePattern::stamp, "GMT", utc(2024, 2, 29)},
      // Skipped times move forward by the gap; a skipped midnight starts the day an hour late.
      {"2024-03-31-023000", DatePattern::stamp, "Europe/Berlin", utc(2024, 3, 31, 1, 30)},
      {"2018-11-04 (all day)", DatePattern::allDay, "America/Sao_Paulo", utc(2018, 11, 4, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDate(c.text, c.pattern, zone(c.zone)), c.date);
  }
}

// Several of the refused stamps have the right length of 17 characters, such as the ones with a
// sign, a blank or a one-digit month, so a length check alone is not enough. Number readers that
// skip blanks or accept a sign would let them through. Other rows show that a text in one pattern
// is not accepted for another, even if it differs only by a trailing Z.
TEST(DatePatternParse, RejectsAnythingButTheWholePatternInRange) {
  const struct {
    DatePattern pattern;
    const char* text;
  } cases[] = {
      {DatePattern::stamp, ""},
      {DatePattern::stamp, "2025-03-01-09300"},
      {DatePattern::stamp, "2025-03-01-0930000"},
      {DatePattern::stamp, "2025-03-01 093000"},
      {DatePattern::stamp, "2025-03-01-093000 "},
      {DatePattern::stamp, " 2025-03-01-093000"},
      {DatePattern::stamp, "2025-03-01-093000.calsnap"},
      {DatePattern::stamp, "2025-3-01-0930000"},
      {DatePattern::stamp, "+025-03-01-093000"},
      {DatePattern::stamp, "-025-03-01-093000"},
      {DatePattern::stamp, "2025-03-01-09300a"},
      {DatePattern::stamp, "2025-03-01- 93000"},
      {DatePattern::stamp, "0000-03-01-093000"},
      {DatePattern::stamp, "2025-02-29-093000"},
      {DatePattern::stamp, "2025-04-31-093000"},
      {DatePattern::stamp, "2025-13-01-093000"},
      {DatePattern::stamp, "2025-00-01-093000"},
      {DatePattern::stamp, "2025-03-00-093000"},
      {DatePattern::stamp, "2025-03-01-243000"},
      {DatePattern::stamp, "2025-03-01-096000"},
      {DatePattern::stamp, "2025-03-01-093060"},
      {DatePattern::stamp, "\xEF\xBC\x92" "025-03-01-093000"},
      {DatePattern::stamp, "Local Snapshots:"},
      {DatePattern::minute, "2025-03-01 9:30"},
      {DatePattern::minute, "2025-03-01T09:30"},
      {DatePattern::minute, "2025-03-01  09:30"},
      {DatePattern::minute, "2025-03-01 09:30:00"},
      {DatePattern::allDay, "2025-03-01 (All Day)"},
      {DatePattern::allDay, "2025-03-01(all day)"},
      {DatePattern::allDay, "2025-03-01 (all day"},
      {DatePattern::allDay, "2025-03-01 '(all day)'"},
      {DatePattern::allDay, "2025-03-01"},
      {DatePattern::basicDate, "2025031"},
      {DatePattern::basicDate, "202503011"},
      {DatePattern::basicDate, "2025-03-01"},
      {DatePattern::basicDateTime, "20250301T093000Z"},
      {DatePattern::basicDateTime, "20250301t093000"},
      {DatePattern::basicDateTimeUTC, "20250301T093000"},
      {DatePattern::basicDateTimeUTC, "20250301T093000z"},
  };
  const TimeZone berlin = zone("Europe/Berlin");
  for (const auto& c : cases) {
    EXPECT_EQ(parseDate(c.text, c.pattern, berlin), std::nullopt) << '"' << c.text << '"';
  }
  // The length of 18 includes the NUL behind the 17 characters of a valid stamp, which must not be
  // overlooked.
  EXPECT_EQ(parseDate(std::string_view("2025-03-01-093000\0", 18), DatePattern::stamp, berlin), std::nullopt);
}

TEST(DatePatternRoundTrip, ParsesWhatItFormats) {
  const DatePattern patterns[] = {DatePattern::stamp, DatePattern::minute, DatePattern::allDay,
                                  DatePattern::basicDate, DatePattern::basicDateTime};
  // The last date is the instant at which Berlin's clock jumps from 02:00 to 03:00, so its text
  // must already show the later hour.
  const Date dates[] = {utc(2025, 3, 1, 8, 30, 12.75), utc(1950, 12, 31, 23, 59, 59), utc(2024, 2, 29, 12),
                        utc(2024, 3, 31, 1, 0, 0)};
  // Two of these zones have offsets that are not whole hours.
  for (const char* name : {"Europe/Berlin", "Australia/Lord_Howe", "GMT+0530"}) {
    const TimeZone tz = zone(name);
    for (DatePattern pattern : patterns) {
      for (Date date : dates) {
        const std::string text = formatDate(date, pattern, tz);
        const auto back = parseDate(text, pattern, tz);
        ASSERT_TRUE(back.has_value()) << name << " " << text;
        // Texts are compared, not dates, because each pattern loses something: the 12.75 seconds
        // of the first date are gone in the minute pattern, and the whole time of day in the
        // all-day one.
        EXPECT_EQ(formatDate(*back, pattern, tz), text) << name;
        // Lost parts are read as zero, so the result may be earlier than the date but not later.
        EXPECT_LE(*back, date) << name << " " << text;
      }
    }
  }
}

}  // namespace
}  // namespace platform
