/*
 * Checks how recurrenceRuleFromRRULE turns RRULE text and an optional time zone name into a
 * RecurrenceRule. The larger tests are tables whose rows pair a text with the expected frequency,
 * whole rule or unparsed text, and one loop reads and compares them. Expected rules start from
 * rule() and then have single fields set, so a field that is left alone must come out at its
 * default.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/ICalendar.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using Day = RecurrenceRule::Day;
using End = RecurrenceRule::End;
using Frequency = RecurrenceRule::Frequency;
using platform::Date;

// Weekdays count from Sunday = 1. In a Day the second number is the position, and 0 means the code
// had none: MO is {2, 0}, -1FR is {6, -1}.
constexpr std::int64_t SU = 1, MO = 2, TU = 3, WE = 4, TH = 5, FR = 6, SA = 7;

using testsupport::since1970;

RecurrenceRule rule(Frequency frequency, std::int64_t interval = 1) {
  return RecurrenceRule::make(frequency, interval);
}

std::optional<RecurrenceRule> read(std::string_view text, std::optional<std::string_view> tzid = std::nullopt) {
  return recurrenceRuleFromRRULE(text, tzid);
}

// The last FREQ wins even when it is unsupported: DAILY then HOURLY gives no rule, HOURLY then
// DAILY gives a daily one. Case is ignored, but a blank before the value is not trimmed.
TEST(ICalRecurrenceRule, FrequencyDecidesWhetherThereIsARule) {
  const std::pair<const char*, std::optional<Frequency>> cases[] = {
      {"FREQ=DAILY", Frequency::daily},
      {"FREQ=WEEKLY", Frequency::weekly},
      {"FREQ=MONTHLY", Frequency::monthly},
      {"FREQ=YEARLY", Frequency::yearly},
      {"freq=yearly", Frequency::yearly},
      {"Freq=Monthly", Frequency::monthly},
      {"INTERVAL=2;FREQ=DAILY", Frequency::daily},
      {"FREQ=HOURLY", std::nullopt},
      {"FREQ=MINUTELY", std::nullopt},
      {"FREQ=SECONDLY", std::nullopt},
      {"FREQ= DAILY", std::nullopt},
      {"FREQ=", std::nullopt},
      {"INTERVAL=1;COUNT=3", std::nullopt},
      {"", std::nullopt},
      {"FREQ=DAILY;FREQ=HOURLY", std::nullopt},
      {"FREQ=HOURLY;FREQ=DAILY", Frequency::daily},
  };
  for (const auto& [text, frequency] : cases) {
    const auto rule = read(text);
    // ASSERT leaves the test at the first mismatch, so the dereference below cannot meet an empty
    // optional.
    ASSERT_EQ(rule.has_value(), frequency.has_value()) << text;
    if (rule) {
      EXPECT_EQ(rule->frequency, *frequency) << text;
    }
  }
}

TEST(ICalRecurrenceRule, ReadsWholeRules) {
  struct Case {
    std::string text;
    std::optional<std::string_view> tzid;
    RecurrenceRule expected;
  };
  std::vector<Case> cases;
  auto add = [&](std::string text, RecurrenceRule expected, std::optional<std::string_view> tzid = std::nullopt) {
    cases.push_back(Case{std::move(text), tzid, std::move(expected)});
  };

  // All six spellings must give the same rule: empty items and parts are skipped, WKST leaves no
  // trace, a second BYDAY replaces the first, and WE,MO comes out in weekday order.
  RecurrenceRule weekly = rule(Frequency::weekly);
  weekly.daysOfWeek = {{MO, 0}, {WE, 0}};
  add("FREQ=WEEKLY;BYDAY=MO,WE", weekly);
  add("freq=weekly;byday=mo,We", weekly);
  add("FREQ=WEEKLY;;BYDAY=,MO,,WE,;", weekly);
  add("FREQ=WEEKLY;WKST=SU;BYDAY=WE,MO", weekly);
  add("==FREQ=WEEKLY;BYDAY=MO,WE;NOEQUALS;EMPTY=", weekly);
  add("FREQ=WEEKLY;BYDAY=SU;BYDAY=MO,WE", weekly);

  // An INTERVAL that is not a positive whole number falls back to 1 instead of rejecting the rule.
  // Blanks are not trimmed, and 0x2 is not cut down to a leading number.
  for (const char* interval : {"0", "1", "-3", "", "x", " 2", "2 ", "0x2"}) {
    cases.push_back(Case{std::string("FREQ=DAILY;INTERVAL=") + interval, std::nullopt, rule(Frequency::daily)});
  }
  add("FREQ=DAILY;INTERVAL=+3", rule(Frequency::daily, 3));
  add("FREQ=DAILY;INTERVAL=12", rule(Frequency::daily, 12));

  // Days sort by position first and weekday second, so -1FR comes before 1MO although Friday has
  // the higher number.
  RecurrenceRule positions = rule(Frequency::monthly);
  positions.daysOfWeek = {{FR, -1}, {MO, 1}, {TU, 2}};
  add("FREQ=MONTHLY;BYDAY=1MO,-1FR,+2TU", positions);

  // Number lists are sorted and not checked against a range: day 400 and position 0 stay. Items
  // that are not plain integers, such as x, a lone plus sign or 5 with a leading blank, are
  // dropped while their neighbours are kept.
  RecurrenceRule numbers = rule(Frequency::yearly);
  numbers.daysOfMonth = {1, 15};
  numbers.monthsOfYear = {-1, 3, 12};
  numbers.weeksOfYear = {-53, 20};
  numbers.daysOfYear = {100, 400};
  numbers.setPositions = {-1, 0};
  add("FREQ=YEARLY;BYMONTHDAY=15,x,1;BYMONTH=12,3,-1;BYWEEKNO=20,-53;BYYEARDAY=400,100, 5;BYSETPOS=0,-1,+",
      numbers);

  // A readable COUNT beats UNTIL, whichever comes first in the text. Zero and negative counts are
  // kept as written.
  RecurrenceRule counted = rule(Frequency::daily);
  counted.end = End::count(5);
  add("FREQ=DAILY;COUNT=5", counted);
  add("FREQ=DAILY;COUNT=5;UNTIL=20240301T000000Z", counted);
  add("FREQ=DAILY;UNTIL=20240301T000000Z;COUNT=5", counted);
  RecurrenceRule zeroCount = rule(Frequency::daily);
  zeroCount.end = End::count(0);
  add("FREQ=DAILY;COUNT=0", zeroCount);
  RecurrenceRule negativeCount = rule(Frequency::daily);
  negativeCount.end = End::count(-2);
  add("FREQ=DAILY;COUNT=-2", negativeCount);

  // COUNT=five cannot be read, so UNTIL applies. The instant is 1709251200 (midnight UTC) + 34200
  // s; a trailing Z overrides the zone, and an absent or unknown zone is read as UTC.
  RecurrenceRule untilUTC = rule(Frequency::daily);
  untilUTC.end = End::until(since1970(1709285400));
  add("FREQ=DAILY;COUNT=five;UNTIL=20240301T093000Z", untilUTC);
  add("FREQ=DAILY;UNTIL=20240301T093000Z", untilUTC, "Europe/Berlin");
  add("FREQ=DAILY;UNTIL=20240301T093000", untilUTC);
  add("FREQ=DAILY;UNTIL=20240301T093000", untilUTC, "Tokyo Standard Time");
  // Berlin is one hour ahead of UTC in March before the clock change, so 09:30 there is 3600 s
  // earlier than 09:30 UTC.
  RecurrenceRule untilBerlin = rule(Frequency::daily);
  untilBerlin.end = End::until(since1970(1709281800));
  add("FREQ=DAILY;UNTIL=20240301T093000", untilBerlin, "Europe/Berlin");
  // An UNTIL without a time covers its whole day, up to 23:59:59 UTC, and a zone does not shift
  // it. The two malformed dates that follow leave the rule without an end.
  RecurrenceRule untilDay = rule(Frequency::daily);
  untilDay.end = End::until(since1970(1709251200 + 86399));
  add("FREQ=DAILY;UNTIL=20240301", untilDay);
  add("FREQ=DAILY;UNTIL=20240301", untilDay, "America/New_York");
  add("FREQ=DAILY;UNTIL=2024-03-01", rule(Frequency::daily));
  add("FREQ=DAILY;UNTIL=20240230", rule(Frequency::daily));

  for (const Case& c : cases) {
    const auto read = recurrenceRuleFromRRULE(c.text, c.tzid);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, c.expected) << c.text << "\n  read " << read->description() << "\n  want "
                                 << c.expected.description();
  }
}

TEST(ICalRecurrenceRule, KeepsWhatNoFieldModelsInUnparsed) {
  // Unknown BYDAY codes each become a BYDAY part of their own, in text order, ahead of the X-
  // keys. Other keys are upper-cased and sorted, their values stay untouched, and a repeated key
  // keeps its last value. The split is at the first equals sign, so X-A==1=2 has the value =1=2.
  // Bad WKST or BYMONTHDAY values and parts without a value leave nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"FREQ=WEEKLY;BYDAY=MO,WE", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=MO,XX", "BYDAY=XX"},
      {"FREQ=WEEKLY;BYDAY=xMO", "BYDAY=xMO"},
      {"FREQ=WEEKLY;BYDAY=M", "BYDAY=M"},
      {"FREQ=WEEKLY;BYDAY=+MO,1.5TU, FR", "BYDAY=+MO;BYDAY=1.5TU;BYDAY= FR"},
      {"FREQ=DAILY;X-B=2;X-A=1", "X-A=1;X-B=2"},
      {"FREQ=DAILY;X-B=2;X-A=1;BYDAY=ZZ,MO,yy", "BYDAY=ZZ;BYDAY=yy;X-A=1;X-B=2"},
      {"FREQ=DAILY;x-lower=Keeps Case;BYHOUR=9,10", "BYHOUR=9,10;X-LOWER=Keeps Case"},
      {"FREQ=DAILY;BYSECOND=1;BYMINUTE=2;RSCALE=GREGORIAN;SKIP=FORWARD",
       "BYMINUTE=2;BYSECOND=1;RSCALE=GREGORIAN;SKIP=FORWARD"},
      {"FREQ=DAILY;X-A=1;X-A=2", "X-A=2"},
      {"FREQ=DAILY;X-A==1=2", "X-A==1=2"},
      {"FREQ=DAILY;WKST=XX;BYMONTHDAY=x", std::nullopt},
      {"FREQ=DAILY;NOEQUALS;=;X-EMPTY=", std::nullopt},
  };
  for (const auto& [text, unparsed] : cases) {
    const auto rule = read(text);
    ASSERT_TRUE(rule) << text;
    EXPECT_EQ(rule->unparsed, unparsed ? std::optional<platform::Text>(*unparsed) : std::nullopt) << text;
  }
}

TEST(ICalRecurrenceRule, WeekdayCodesBeyondASCII) {
  // Upper-casing maps the long s to S, so "ſu" names Sunday; its prefix still has to be a number.
  auto sunday = read("FREQ=WEEKLY;BYDAY=2\xC5\xBFu,SA");
  ASSERT_TRUE(sunday);
  // The text names Sunday first, but position 0 sorts before position 2, so Saturday leads.
  EXPECT_EQ(sunday->daysOfWeek, (std::vector<Day>{{SA, 0}, {SU, 2}}));
  EXPECT_EQ(sunday->unparsed, std::nullopt);

  // An accented letter is one character with its mark: "MÓ" is no code.
  auto accented = read("FREQ=WEEKLY;BYDAY=MO\xCC\x81,\xC3\xA9TH");
  ASSERT_TRUE(accented);
  // Unreadable codes empty the day list without rejecting the rule.
  EXPECT_TRUE(accented->daysOfWeek.empty());
  EXPECT_EQ(accented->unparsed, platform::Text("BYDAY=MO\xCC\x81;BYDAY=\xC3\xA9TH"));

  auto repaired = read("FREQ=DAILY;X-\xFF=1");
  ASSERT_TRUE(repaired);
  // The byte FF is not valid UTF-8 and comes out as U+FFFD, the replacement character.
  EXPECT_EQ(repaired->unparsed, platform::Text("X-\xEF\xBF\xBD=1"));
  (void)TH;
}

}  // namespace
}  // namespace dayloom
