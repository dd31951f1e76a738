/*
 * Builds recurrence rules from database columns, EventKit rules and JSON, and checks the fields,
 * the text form and the JSON that come out. The database and EventKit readers normalise: they
 * raise the interval to at least 1 and sort the lists. Fields set directly and values decoded from
 * JSON stay exactly as given, which several tests rely on to reach odd states. The tests share
 * only constants and small helpers, so they can run in any order.
 */
#include "DayloomCore/RecurrenceRule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "DayloomCoreTests/DecodingFailures.hpp"
#include "Platform/EventKit/EKRecurrenceRule.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using Day = RecurrenceRule::Day;
using End = RecurrenceRule::End;
using Frequency = RecurrenceRule::Frequency;
using platform::Date;
using platform::json::DateCoding;
using platform::json::DecodingError;

// Weekdays are numbered from Sunday = 1 to Saturday = 7; only the ones used below are named.
constexpr std::int64_t SU = 1, MO = 2, TU = 3, FR = 6;

using testsupport::since1970;
// 2025-03-01 09:30:00 UTC and 2031-12-31 23:00:00 UTC.
const Date kMarch2025 = since1970(1740821400);
// Lies late in the day in UTC, so a description written in a time zone two hours ahead would show
// the year 2032.
const Date kNewYearsEve2031 = since1970(1956524400);

// The plain starting point: interval 1, empty lists, no end and nothing unparsed.
RecurrenceRule rule(Frequency frequency) { return RecurrenceRule::make(frequency, 1); }

// Reads a specifier into a monthly rule (code 3) with interval 1 and no end, so only the
// specifier's own effects differ between cases.
RecurrenceRule readSpecifier(const char* specifier) {
  auto result = RecurrenceRule::fromDatabase(3, 1, 0, std::nullopt,
                                             std::optional<platform::Text>(specifier));
  EXPECT_TRUE(result.has_value());
  // The fallback avoids reading an empty optional after the failed check above. Being daily, it
  // also can't be confused with the monthly rule expected.
  return result.value_or(rule(Frequency::daily));
}

// --- The database reader: frequency, interval and end -------------------------------------

TEST(RecurrenceRuleDatabaseReader, FrequencyCodesOutsideOneToFourGiveNoRule) {
  // The values sit just outside the range on both sides, plus one that exceeds a signed 32-bit
  // integer, to show that the wide code itself is judged.
  for (std::int64_t code : std::initializer_list<std::int64_t>{0, 5, -1, 3000000000}) {
    EXPECT_FALSE(RecurrenceRule::fromDatabase(code, 1, 0, std::nullopt, std::nullopt)) << code;
  }
  const std::pair<std::int64_t, Frequency> known[] = {
      {1, Frequency::daily}, {2, Frequency::weekly}, {3, Frequency::monthly}, {4, Frequency::yearly}};
  for (auto [code, frequency] : known) {
    auto read = RecurrenceRule::fromDatabase(code, 1, 0, std::nullopt, std::nullopt);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(read) << code;
    EXPECT_EQ(read->frequency, frequency);
  }
}

TEST(RecurrenceRuleDatabaseReader, IntervalBelowOneBecomesOne) {
  // Zero and negatives become 1, and anything from 1 upwards is kept. The database reader and
  // make() must agree on this.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {7, 7}};
  for (auto [given, stored] : cases) {
    EXPECT_EQ(RecurrenceRule::fromDatabase(2, given, 0, std::nullopt, std::nullopt)->interval, stored);
    EXPECT_EQ(RecurrenceRule::make(Frequency::weekly, given).interval, stored);
  }
}

TEST(RecurrenceRuleDatabaseReader, PositiveCountWinsOverEndDate) {
  struct Case {
    // Only a count above zero is an end. With 0 or -1 the end date decides, and without a date the
    // rule has no end.
    std::int64_t count;
    // Seconds since 2001-01-01 UTC, as the database stores dates: 762514200 + 978307200 =
    // 1740821400, which is kMarch2025 counted from 1970.
    std::optional<double> endDate;
    std::optional<End> end;
  } cases[] = {
      {3, 762514200.0, End::count(3)},
      {0, 762514200.0, End::until(kMarch2025)},
      {-1, 762514200.0, End::until(kMarch2025)},
      {-1, std::nullopt, std::nullopt},
      {0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = RecurrenceRule::fromDatabase(1, 1, c.count, c.endDate, std::nullopt);
    EXPECT_EQ(read->end, c.end) << c.count;
  }
}

// --- The database reader: specifier --------------------------------------------------------

struct SpecifierCase {
  // Parts are separated by semicolons, each a key, an equals sign and a comma-separated list.
  const char* specifier;
  // Each entry is {weekday, week}, so "-1FR" is {6, -1}; week 0 means no particular week.
  std::vector<Day> days;
  std::vector<std::int64_t> daysOfMonth;
  // What could not be read, joined by semicolons. No value means that nothing was left over, which
  // differs from an empty text.
  std::optional<std::string> unparsed;
};

// A day needs a number with an optional sign and an upper-case code. Each day that fails is kept
// as its own "D=" part: "D=0MO,MO,1XX,0TU" yields Monday and Tuesday and leaves "D=MO;D=1XX". A
// number too large for 64 bits fails in the same way. Repeated D parts add up, while a repeated
// number key replaces its list, so "M=1;M=2" gives {2} and "M=1;M=x" gives an empty list.
TEST(RecurrenceRuleDatabaseReader, SpecifierDaysAndUnparsedParts) {
  // Bad entries under a number key vanish without being recorded: "M=1,x,3" gives {1, 3}, and " 2"
  // is lost because of its space. Duplicates stay. Unknown keys and parts without a value are kept
  // whole. Surplus equals signs at the front are skipped, so "==M=4" reads as M with 4, whereas in
  // "M=1=2" the value is "1=2", which is no number.
  const SpecifierCase cases[] = {
      {"", {}, {}, std::nullopt},
      {";;D=0MO;;", {{MO, 0}}, {}, std::nullopt},
      {"D=MO", {}, {}, "D=MO"},
      {"D=1mo", {}, {}, "D=1mo"},
      {"D=XMO", {}, {}, "D=XMO"},
      {"D=+2TU", {{TU, 2}}, {}, std::nullopt},
      {"D=0MO;D=1TU", {{MO, 0}, {TU, 1}}, {}, std::nullopt},
      {"D=1SU,0MO,-1FR", {{FR, -1}, {MO, 0}, {SU, 1}}, {}, std::nullopt},
      {"D=,,0MO,", {{MO, 0}}, {}, std::nullopt},
      {"D=99999999999999999999MO", {}, {}, "D=99999999999999999999MO"},
      {"D=1 MO", {}, {}, "D=1 MO"},
      {"D=-FR", {}, {}, "D=-FR"},
      {"D=0MO,MO,1XX,0TU", {{MO, 0}, {TU, 0}}, {}, "D=MO;D=1XX"},
      {"D=-1FR,2MO,MO;M=15,1;Q=1", {{FR, -1}, {MO, 2}}, {1, 15}, "D=MO;Q=1"},
      {"Q=1;D=MO", {}, {}, "Q=1;D=MO"},
      {"FOO", {}, {}, "FOO"},
      {"=5", {}, {}, "=5"},
      {"M=", {}, {}, "M="},
      {"Z=1", {}, {}, "Z=1"},
      {"A=B=C", {}, {}, "A=B=C"},
      {"d=0MO", {}, {}, "d=0MO"},
      {"==M=4", {}, {4}, std::nullopt},
      {"M=1=2", {}, {}, std::nullopt},
      {"M=1;M=2", {}, {2}, std::nullopt},
      {"M=1;M=x", {}, {}, std::nullopt},
      {"M=1,x,3", {}, {1, 3}, std::nullopt},
      {"M=10,2,2", {}, {2, 2, 10}, std::nullopt},
      {"M=1, 2,+3,-4", {}, {-4, 1, 3}, std::nullopt},
  };
  for (const SpecifierCase& c : cases) {
    SCOPED_TRACE(c.specifier);
    RecurrenceRule read = readSpecifier(c.specifier);
    EXPECT_EQ(read.daysOfWeek, c.days);
    EXPECT_EQ(read.daysOfMonth, c.daysOfMonth);
    // Compares optionals, so a reader that returned an empty text instead of no value would fail.
    EXPECT_EQ(read.unparsed, c.unparsed ? std::optional<platform::Text>(*c.unparsed) : std::nullopt);
  }
}

TEST(RecurrenceRuleDatabaseReader, EachNumberKeyFillsItsOwnList) {
  // The lists with two entries are given in descending order and the values differ between keys,
  // so both a missing sort and a mixed-up key would show.
  RecurrenceRule read = readSpecifier("S=1,-1;Y=200,-1;W=53,1;O=12,3;M=31");
  EXPECT_EQ(read.daysOfMonth, (std::vector<std::int64_t>{31}));
  EXPECT_EQ(read.monthsOfYear, (std::vector<std::int64_t>{3, 12}));
  EXPECT_EQ(read.weeksOfYear, (std::vector<std::int64_t>{1, 53}));
  EXPECT_EQ(read.daysOfYear, (std::vector<std::int64_t>{-1, 200}));
  EXPECT_EQ(read.setPositions, (std::vector<std::int64_t>{-1, 1}));
  // Number keys must not leak into the days, and once all the keys are recognised nothing is left
  // as unparsed.
  EXPECT_TRUE(read.daysOfWeek.empty());
  EXPECT_FALSE(read.unparsed);
}

TEST(RecurrenceRuleDatabaseReader, AbsentSpecifierGivesEmptyRule) {
  auto read = RecurrenceRule::fromDatabase(3, 0, 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(read);
  // The interval of 0 was raised to 1, and equality covers every other field, so an absent
  // specifier adds nothing at all.
  EXPECT_EQ(*read, RecurrenceRule::make(Frequency::monthly, 1));
}

// --- Day order, equality, hashing -----------------------------------------------------------

TEST(RecurrenceRuleDay, OrdersByWeekThenWeekday) {
  // The week is compared first and the weekday only on a tie. Friday of week -1 therefore precedes
  // Monday of week 0, and Sunday of week 1 comes last despite having the lowest weekday.
  const std::vector<Day> ascending = {{FR, -1}, {MO, 0}, {TU, 0}, {SU, 1}};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // Every pair is tried in both directions and against itself, so the order must be strict as
      // well as correct.
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
      EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
    }
  }
}

TEST(RecurrenceRuleEquality, ListOrderEndAndUnparsedCount) {
  RecurrenceRule base = rule(Frequency::monthly);
  base.daysOfMonth = {1, 15};
  RecurrenceRule reordered = base;
  // Equality compares lists element by element and does not sort them; only the readers do that.
  reordered.daysOfMonth = {15, 1};
  EXPECT_NE(base, reordered);
  EXPECT_NE(base.description(), reordered.description());

  RecurrenceRule emptyUnparsed = base;
  // An empty text is a value of its own and not the same as no unparsed text.
  emptyUnparsed.unparsed = platform::Text("");
  EXPECT_NE(base, emptyUnparsed);

  RecurrenceRule counted = base;
  counted.end = End::count(5);
  RecurrenceRule until = base;
  // Uses the same number 5 as the count above, so the two can differ only by the kind of end.
  until.end = End::until(since1970(5));
  EXPECT_NE(counted, until);
  EXPECT_NE(base, counted);

  RecurrenceRule copy = counted;
  EXPECT_EQ(copy, counted);
  // Equal rules must hash alike, or the set below could store both.
  EXPECT_EQ(std::hash<RecurrenceRule>{}(copy), std::hash<RecurrenceRule>{}(counted));
  std::unordered_set<RecurrenceRule> set{base, reordered, emptyUnparsed, counted, until, copy};
  // Six rules go in, but the copy equals the counted one, so five remain.
  EXPECT_EQ(set.size(), 5u);
}

TEST(RecurrenceRuleDayCodes, SevenUpperCaseCodes) {
  const auto& codes = RecurrenceRule::dayCodes();
  EXPECT_EQ(codes.size(), 7u);
  const char* names[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  // Weekdays start at 1 and the array at 0, hence the subtraction. The two lookups must be
  // inverses of each other.
  for (std::int64_t weekday = 1; weekday <= 7; ++weekday) {
    EXPECT_EQ(codes.at(names[weekday - 1]), weekday);
    EXPECT_EQ(RecurrenceRule::dayCode(weekday), names[weekday - 1]);
  }
  // The lookup is case-sensitive, in line with "D=1mo" staying unparsed in the specifier table.
  EXPECT_EQ(codes.count("mo"), 0u);
  // Numbers outside 1 to 7 give no code; the description writes a question mark for them.
  EXPECT_FALSE(RecurrenceRule::dayCode(0));
  EXPECT_FALSE(RecurrenceRule::dayCode(8));
}

// --- Text form ------------------------------------------------------------------------------

TEST(RecurrenceRuleDescription, WritesThePartsInOrder) {
  // An interval other than 1 is written out, and days with week 0 appear without a number:
  // "MO,FR".
  RecurrenceRule biweekly = RecurrenceRule::make(Frequency::weekly, 2);
  biweekly.daysOfWeek = {{MO, 0}, {FR, 0}};
  biweekly.end = End::count(10);

  RecurrenceRule yearly = rule(Frequency::yearly);
  yearly.daysOfMonth = {1};
  yearly.monthsOfYear = {3, 9};
  yearly.end = End::until(kNewYearsEve2031);

  RecurrenceRule zeroInterval = rule(Frequency::daily);
  // Set directly, because make() would raise it to 1. The text shows the stored value, so rules
  // that differ only in an odd interval still read differently.
  zeroInterval.interval = 0;
  RecurrenceRule negativeInterval = rule(Frequency::daily);
  negativeInterval.interval = -2;

  RecurrenceRule oddDay = rule(Frequency::monthly);
  // Neither 9 nor 0 is a weekday. Week 3 still shows in front, giving "3?", while week 0 adds
  // nothing and leaves "?".
  oddDay.daysOfWeek = {{9, 3}, {0, 0}};

  RecurrenceRule allLists = rule(Frequency::yearly);
  // The lists are filled in the reverse of the order in which they are written, so the output
  // order can't be a result of the assignments.
  allLists.setPositions = {-1};
  allLists.daysOfYear = {100};
  allLists.weeksOfYear = {20};
  allLists.monthsOfYear = {6};
  allLists.daysOfMonth = {-1, 2};
  allLists.daysOfWeek = {{TU, -2}};

  RecurrenceRule until2025 = rule(Frequency::daily);
  until2025.end = End::until(kMarch2025);

  const std::pair<RecurrenceRule, const char*> cases[] = {
      {rule(Frequency::daily), "FREQ=DAILY"},
      {biweekly, "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;COUNT=10"},
      {readSpecifier("D=-1FR,2MO,MO;M=15,1;Q=1"),
       "FREQ=MONTHLY;BYDAY=-1FR,2MO;BYMONTHDAY=1,15;X-UNPARSED=D=MO;Q=1"},
      {yearly, "FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=3,9;UNTIL=2031-12-31T23:00:00Z"},
      {readSpecifier("D=1SU,0MO,-1FR"), "FREQ=MONTHLY;BYDAY=-1FR,MO,1SU"},
      {zeroInterval, "FREQ=DAILY;INTERVAL=0"},
      {negativeInterval, "FREQ=DAILY;INTERVAL=-2"},
      {oddDay, "FREQ=MONTHLY;BYDAY=3?,?"},
      {allLists,
       "FREQ=YEARLY;BYDAY=-2TU;BYMONTHDAY=-1,2;BYMONTH=6;BYWEEKNO=20;BYYEARDAY=100;BYSETPOS=-1"},
      {until2025, "FREQ=DAILY;UNTIL=2025-03-01T09:30:00Z"},
  };
  // Whole texts are compared, which fixes the order of the parts. The unparsed text comes out
  // verbatim with its own semicolons, as in "X-UNPARSED=D=MO;Q=1".
  for (const auto& [value, text] : cases) EXPECT_EQ(value.description(), text);
}

TEST(RecurrenceRuleDescription, CorruptEndDatesStillWrite) {
  // Not-a-number, infinity and values far beyond any calendar year must neither crash the writer
  // nor lose the end.
  for (double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -1e300, 1e300}) {
    auto read = RecurrenceRule::fromDatabase(1, 1, 0, seconds, std::nullopt);
    ASSERT_TRUE(read && read->end);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The text after "UNTIL=" is left open because no sensible date exists.
    EXPECT_EQ(read->description().rfind("FREQ=DAILY;UNTIL=", 0), 0u) << seconds;
  }
}

// --- EventKit reader ------------------------------------------------------------------------

TEST(RecurrenceRuleEventKitReader, ReadsEveryFieldAndSortsTheLists) {
  using platform::EKRecurrenceDayOfWeek;
  // After frequency and interval come days of the week, days of the month, months, weeks, days of
  // the year, positions and the end. Lists with two entries are given out of order, and the
  // interval is 0.
  platform::EKRecurrenceRule ek(platform::EKRecurrenceFrequency::monthly, 0,
                                std::vector{EKRecurrenceDayOfWeek(TU, 2), EKRecurrenceDayOfWeek(FR, -1)},
                                std::vector{15, 1}, std::vector{9, 3}, std::vector{5}, std::vector{-1},
                                std::vector{2, -1}, platform::EKRecurrenceEnd::withOccurrenceCount(4));
  RecurrenceRule read = RecurrenceRule::fromEventKit(ek);
  EXPECT_EQ(read.frequency, Frequency::monthly);
  EXPECT_EQ(read.interval, 1);
  // Friday comes first because its week -1 is below 2, the same order as in the database reader.
  EXPECT_EQ(read.daysOfWeek, (std::vector<Day>{{FR, -1}, {TU, 2}}));
  EXPECT_EQ(read.daysOfMonth, (std::vector<std::int64_t>{1, 15}));
  EXPECT_EQ(read.monthsOfYear, (std::vector<std::int64_t>{3, 9}));
  EXPECT_EQ(read.weeksOfYear, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(read.daysOfYear, (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(read.setPositions, (std::vector<std::int64_t>{-1, 2}));
  EXPECT_EQ(read.end, End::count(4));
  // EventKit delivers typed fields, so there is no leftover text to keep.
  EXPECT_FALSE(read.unparsed);
}

TEST(RecurrenceRuleEventKitReader, FrequencyIntervalAndEnd) {
  using platform::EKRecurrenceEnd;
  using platform::EKRecurrenceFrequency;
  struct Case {
    // A plain integer, so that values outside the enumeration can be tried. EventKit counts from 0
    // for daily, one less than the database codes. The out-of-range values 4 and -1 become daily
    // here, whereas the database reader returns no rule for unknown codes.
    int frequency;
    std::int64_t interval;
    // An occurrence count of 0 or below is treated as no end at all.
    std::optional<EKRecurrenceEnd> end;
    Frequency expectedFrequency;
    std::int64_t expectedInterval;
    std::optional<End> expectedEnd;
  } cases[] = {
      {0, 1, std::nullopt, Frequency::daily, 1, std::nullopt},
      {1, 7, std::nullopt, Frequency::weekly, 7, std::nullopt},
      {2, -3, EKRecurrenceEnd::withEnd(kMarch2025), Frequency::monthly, 1, End::until(kMarch2025)},
      {3, 0, EKRecurrenceEnd::withOccurrenceCount(0), Frequency::yearly, 1, std::nullopt},
      {4, 2, EKRecurrenceEnd::withOccurrenceCount(-2), Frequency::daily, 2, std::nullopt},
      {-1, 1, EKRecurrenceEnd::withOccurrenceCount(12), Frequency::daily, 1, End::count(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    platform::EKRecurrenceRule ek(static_cast<EKRecurrenceFrequency>(c.frequency), c.interval,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, c.end);
    RecurrenceRule read = RecurrenceRule::fromEventKit(ek);
    EXPECT_EQ(read.frequency, c.expectedFrequency);
    EXPECT_EQ(read.interval, c.expectedInterval);
    EXPECT_EQ(read.end, c.expectedEnd);
    // The comparison of the whole rule catches anything the single checks miss, such as a list
    // filled although EventKit gave none.
    EXPECT_EQ(read, [&] {
      RecurrenceRule expected = RecurrenceRule::make(c.expectedFrequency, c.expectedInterval);
      expected.end = c.expectedEnd;
      return expected;
    }());
  }
}

// --- JSON form ------------------------------------------------------------------------------

RecurrenceRule decode(const std::string& text) {
  // Dates are read as seconds since 1970 here, so the JSON texts below can use the same number as
  // kMarch2025.
  platform::json::Value value = platform::json::parse(text);
  return RecurrenceRule::decode(platform::json::Decoder(value, DateCoding::secondsSince1970));
}

// Has no braces, so it can be pasted into larger objects. All six lists are present because the
// decoder treats a missing one as an error, and their order is the order of writing.
const std::string kEmptyLists =
    R"("daysOfWeek":[],"daysOfMonth":[],"monthsOfYear":[],"weeksOfYear":[],"daysOfYear":[],"setPositions":[])";

TEST(RecurrenceRuleJSON, WritesMembersInDeclarationOrder) {
  // The frequency is written as its database code, 2 for weekly. An absent end and absent unparsed
  // text are left out rather than written as null.
  EXPECT_EQ(platform::json::writeCompact(rule(Frequency::weekly).encode(DateCoding::secondsSince1970)),
            R"({"frequency":2,"interval":1,)" + kEmptyLists + "}");

  // Every list gets a different value, so two swapped members would change the text.
  RecurrenceRule full = readSpecifier("D=-1FR;M=2;O=3;W=4;Y=5;S=6;Q=1");
  full.end = End::count(10);
  EXPECT_EQ(platform::json::writeCompact(full.encode(DateCoding::secondsSince1970)),
            R"({"frequency":3,"interval":1,"daysOfWeek":[{"weekday":6,"week":-1}],)"
            R"("daysOfMonth":[2],"monthsOfYear":[3],"weeksOfYear":[4],"daysOfYear":[5],)"
            R"("setPositions":[6],"end":{"count":{"_0":10}},"unparsed":"Q=1"})");
}

TEST(RecurrenceRuleJSON, RoundTripsInBothDateForms) {
  // Includes two unreadable parts, so the joined text "Q=1;D=x" has to survive the trip too.
  RecurrenceRule full = readSpecifier("D=-1FR,0MO;M=15,1;Y=-1;Q=1;D=x");
  full.end = End::until(kMarch2025);
  // Holds what the other readers would have changed: an unsorted list, a negative interval and an
  // empty unparsed text. Decoding must return them untouched.
  RecurrenceRule unsorted = rule(Frequency::yearly);
  unsorted.monthsOfYear = {9, 3};
  unsorted.interval = -4;
  unsorted.unparsed = platform::Text("");
  // The same coding has to be used for writing and reading. The end date is a whole second, so
  // neither form has a fraction to lose.
  for (DateCoding coding : {DateCoding::secondsSince1970, DateCoding::iso8601}) {
    for (const RecurrenceRule& original : {full, unsorted, rule(Frequency::daily)}) {
      // Goes through real text and the parser, so escaping and number formats are covered as well.
      platform::json::Value value = platform::json::parse(platform::json::writeCompact(original.encode(coding)));
      EXPECT_EQ(RecurrenceRule::decode(platform::json::Decoder(value, coding)), original)
          << original.description();
    }
  }
}

TEST(RecurrenceRuleJSON, ReadsEndsAndIgnoresOtherMembers) {
  // Left without its closing brace so that each case can append further members.
  const std::string head = R"({"frequency":1,"interval":1,)" + kEmptyLists;
  // Only "count" and "until" are counted as keys of the end, so the extra "note" does not make it
  // ambiguous.
  EXPECT_EQ(decode(head + R"(,"end":{"count":{"_0":3},"note":1},"extra":true})").end, End::count(3));
  EXPECT_EQ(decode(head + R"(,"end":{"until":{"_0":1740821400,"x":0}}})").end, End::until(kMarch2025));
  // For the optional members, null means the same as absent.
  RecurrenceRule nulls = decode(head + R"(,"end":null,"unparsed":null})");
  EXPECT_FALSE(nulls.end);
  EXPECT_FALSE(nulls.unparsed);
  // Members may come in any order. The interval 0 and the list {3, 1} appear unchanged in the
  // text, which shows that decoding neither clamps nor sorts.
  EXPECT_EQ(decode(R"({"setPositions":[],"daysOfYear":[],"weeksOfYear":[],"monthsOfYear":[],)"
                   R"("daysOfMonth":[3,1],"daysOfWeek":[{"week":2,"weekday":3}],"interval":0,"frequency":4})")
                .description(),
            "FREQ=YEARLY;INTERVAL=0;BYDAY=2TU;BYMONTHDAY=3,1");
}

TEST(RecurrenceRuleJSON, ReadFailures) {
  // A valid beginning for the cases that break only the end or the unparsed text; the others spell
  // out the object themselves.
  const std::string head = R"({"frequency":1,"interval":1,)" + kEmptyLists;
  // Each row gives the JSON, the kind of error, the path to it and the message. An end needs
  // exactly one known key: both, none, or only the unknown "after" fail alike. A number of the
  // right type but an impossible value, such as frequency 5 or interval 1.5, is corrupted data,
  // while "2" in quotes is a type mismatch. For a missing key the path stops at the enclosing
  // object, so a missing list has an empty path. Null is refused for a list.
  testsupport::expectDecodingFailures({
      {head + R"(,"end":{"count":{"_0":1},"until":{"_0":0}}})", DecodingError::Kind::typeMismatch,
       {"end"}, "Invalid number of keys found, expected one."},
      {head + R"(,"end":{}})", DecodingError::Kind::typeMismatch, {"end"},
       "Invalid number of keys found, expected one."},
      {head + R"(,"end":{"after":{"_0":1}}})", DecodingError::Kind::typeMismatch, {"end"},
       "Invalid number of keys found, expected one."},
      {head + R"(,"end":{"count":{"value":1}}})", DecodingError::Kind::keyNotFound, {"end", "count"}, ""},
      {head + R"(,"end":{"count":{"_0":"1"}}})", DecodingError::Kind::typeMismatch,
       {"end", "count", "_0"}, ""},
      {head + R"(,"unparsed":5})", DecodingError::Kind::typeMismatch, {"unparsed"}, ""},
      {R"({"frequency":5,"interval":1,)" + kEmptyLists + "}", DecodingError::Kind::dataCorrupted,
       {"frequency"}, ""},
      {R"({"frequency":"2","interval":1,)" + kEmptyLists + "}", DecodingError::Kind::typeMismatch,
       {"frequency"}, ""},
      {R"({"frequency":2,"interval":1.5,)" + kEmptyLists + "}", DecodingError::Kind::dataCorrupted,
       {"interval"}, ""},
      {R"({"frequency":2,"interval":1,"daysOfWeek":[],"monthsOfYear":[],"weeksOfYear":[],)"
       R"("daysOfYear":[],"setPositions":[]})",
       DecodingError::Kind::keyNotFound, {}, ""},
      {R"({"frequency":2,"interval":1,"daysOfWeek":[{"weekday":2}],"daysOfMonth":[],)"
       R"("monthsOfYear":[],"weeksOfYear":[],"daysOfYear":[],"setPositions":[]})",
       DecodingError::Kind::keyNotFound, {"daysOfWeek", "Index 0"}, ""},
      {R"({"frequency":2,"interval":1,"daysOfWeek":null,"daysOfMonth":[],)"
       R"("monthsOfYear":[],"weeksOfYear":[],"daysOfYear":[],"setPositions":[]})",
       DecodingError::Kind::valueNotFound, {"daysOfWeek"}, ""},
  }, [](const platform::json::Decoder& from) { RecurrenceRule::decode(from); });
}

}  // namespace
}  // namespace dayloom
