// Expansion of repeating events through window queries: one row per rule shape.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "Platform/EventKit/RecurrenceExpansion.hpp"
#include "StoreFixture.hpp"

namespace eventkit_test {
namespace {

using namespace platform;

using Frequency = EKRecurrenceFrequency;

// A rule written as a chain: spec(Frequency::weekly).on({day(MO)}).count(3).
struct RuleSpec {
  // Defaults describe a plain daily rule, so spec() with no further calls repeats the series every
  // day without an end.
  Frequency frequency_ = Frequency::daily;
  std::int64_t interval_ = 1;
  // An empty list means the rule has no such part. makeRule hands these lists on as they are, so
  // unset parts arrive as empty lists and not as std::nullopt.
  std::vector<EKRecurrenceDayOfWeek> days_;
  std::vector<int> monthDays_, months_, weeks_, yearDays_, setPositions_;
  // The series' own start uses up one of the count, even when it does not fit the rule. A start on
  // Wednesday 3 January with a Monday rule and count(3) gives the 3rd, the 8th and the 15th.
  std::optional<std::int64_t> count_;
  // Kept as a wall clock because the zone is known only to the row; makeRule turns it into an
  // instant. An occurrence exactly at that instant is kept, so 3 January 09:00 keeps that day's
  // 09:00 start and 08:59 drops it.
  std::optional<Wall> until_;

  // Each setter changes the object in place and returns a reference to it. spec() returns a
  // temporary, so a chain must be copied within the same expression, as the table rows do; a
  // reference kept for later would dangle. The interval is counted from the start and not from the
  // last match: every second day from 31 January 2024 reaches 28 February (28 days on) but not 29
  // February.
  RuleSpec& every(std::int64_t value) { interval_ = value; return *this; }
  // Replaces the whole list, as the other list setters do, so a second call on the same chain does
  // not add to the first.
  RuleSpec& on(std::vector<EKRecurrenceDayOfWeek> value) { days_ = std::move(value); return *this; }
  RuleSpec& monthDays(std::vector<int> value) { monthDays_ = std::move(value); return *this; }
  RuleSpec& months(std::vector<int> value) { months_ = std::move(value); return *this; }
  // In the table, week 20 of 2024 begins on Monday 13 May: week 1 starts on 1 January and 19 weeks
  // are 133 days. In 2025 week 1 starts on 30 December 2024, which gives 12 May.
  RuleSpec& weeks(std::vector<int> value) { weeks_ = std::move(value); return *this; }
  // Counts from 1, or back from the end of the year when negative. Day 100 is 9 April in 2024 (31
  // + 29 + 31 + 9) and 10 April in 2025, because February is a day shorter.
  RuleSpec& yearDays(std::vector<int> value) { yearDays_ = std::move(value); return *this; }
  // Picks from the dates that one period yields after the other parts have been applied. With
  // Monday to Friday and -1, March 2024 gives Friday the 29th, since the 30th and 31st fall on a
  // weekend.
  RuleSpec& setPositions(std::vector<int> value) { setPositions_ = std::move(value); return *this; }
  RuleSpec& count(std::int64_t value) { count_ = value; return *this; }
  RuleSpec& until(Wall value) { until_ = value; return *this; }
};

RuleSpec spec(Frequency frequency = Frequency::daily) {
  RuleSpec rule;
  rule.frequency_ = frequency;
  return rule;
}

// Builds the rule only when the test runs, because the end date needs the row's zone. The table
// itself can then stay free of instants.
EKRecurrenceRule makeRule(const RuleSpec& spec, const std::string& zone) {
  std::optional<EKRecurrenceEnd> end;
  if (spec.count_) end = EKRecurrenceEnd(*spec.count_);
  // Runs after the count, so a spec that sets both ends up with the date alone; the rule holds a
  // single end.
  if (spec.until_) end = EKRecurrenceEnd(at(*spec.until_, zone));
  return EKRecurrenceRule(spec.frequency_, spec.interval_, spec.days_, spec.monthDays_, spec.months_, spec.weeks_,
                          spec.yearDays_, spec.setPositions_, end);
}

// A week of 0 means every such weekday in the period. A positive number counts from the front and
// a negative one from the back: day(TU, 2) is 9 January 2024 in the monthly row, and day(FR, -1)
// is 26 January.
EKRecurrenceDayOfWeek day(int weekday, int week = 0) { return EKRecurrenceDayOfWeek(weekday, week); }
// Weekday numbers start at 1 for Sunday, so 1 January 2024, a Monday, matches 2.
constexpr int SU = 1, MO = 2, TU = 3, WE = 4, TH = 5, FR = 6, SA = 7;

// Rows fill this aggregate by position, so the order of the fields is part of the table's format.
// A row that names a zone but has no exceptions must still write {} before it.
struct ExpansionCase {
  const char* name;
  Wall start;
  RuleSpec rule;
  // The window is half open, yet it catches an occurrence that began earlier and is still running.
  // Since each lasts an hour, a window from 10 January 09:30 to 12 January 09:00 returns the 10th
  // and the 11th but not the 12th.
  Wall windowStart;
  Wall windowEnd;
  // Compared as a whole, so order, missing entries and extra entries all matter.
  std::vector<std::string> expected;  // wall-clock starts in the case's zone
  // Each entry must name the exact start of an occurrence, hour included. A removed occurrence
  // still uses up the count: count(5) without 2 January leaves four starts, the last on 5 January.
  std::vector<Wall> exceptions = {};
  // Serves as the environment's zone, the event's zone and the zone in which results are written.
  // In Berlin a daily 02:30 series shows 03:30 on 31 March 2024, when the clock jumps from 02:00
  // to 03:00, and is back at 02:30 the next day.
  const char* zone = "UTC";
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const ExpansionCase& row, std::ostream* out) { *out << row.name; }

// Rows without a count or an end date are cut off by their window alone, so widening the window
// also lengthens the expected list. Dates that a month lacks are skipped and do not use up the
// count: the 31st with count(3) gives January, March and May. The leap-day row runs to 2032 for
// the same reason.
const ExpansionCase kCases[] = {
    {"DailyEveryOtherDayWithCount", {2024, 1, 1, 9}, spec().every(2).count(4), {2024, 1, 1}, {2024, 3, 1},
     {"2024-01-01 09:00", "2024-01-03 09:00", "2024-01-05 09:00", "2024-01-07 09:00"}},
    {"WeeklyOnThreeDays", {2024, 1, 1, 10}, spec(Frequency::weekly).on({day(MO), day(WE), day(FR)}).count(6),
     {2024, 1, 1}, {2024, 3, 1},
     {"2024-01-01 10:00", "2024-01-03 10:00", "2024-01-05 10:00", "2024-01-08 10:00", "2024-01-10 10:00",
      "2024-01-12 10:00"}},
    {"FortnightlyTuesdayAndThursday", {2024, 1, 2, 8}, spec(Frequency::weekly).every(2).on({day(TU), day(TH)}),
     {2024, 1, 1}, {2024, 2, 1},
     {"2024-01-02 08:00", "2024-01-04 08:00", "2024-01-16 08:00", "2024-01-18 08:00", "2024-01-30 08:00"}},
    {"MonthlySecondTuesday", {2024, 1, 9, 12}, spec(Frequency::monthly).on({day(TU, 2)}).count(4), {2024, 1, 1},
     {2025, 1, 1}, {"2024-01-09 12:00", "2024-02-13 12:00", "2024-03-12 12:00", "2024-04-09 12:00"}},
    {"MonthlyLastFriday", {2024, 1, 26, 12}, spec(Frequency::monthly).on({day(FR, -1)}).count(4), {2024, 1, 1},
     {2025, 1, 1}, {"2024-01-26 12:00", "2024-02-23 12:00", "2024-03-29 12:00", "2024-04-26 12:00"}},
    {"MonthlyLastDayOfMonth", {2024, 1, 31, 7}, spec(Frequency::monthly).monthDays({-1}).count(4), {2024, 1, 1},
     {2025, 1, 1}, {"2024-01-31 07:00", "2024-02-29 07:00", "2024-03-31 07:00", "2024-04-30 07:00"}},
    {"MonthlyOnThe31stSkipsShortMonths", {2024, 1, 31, 7}, spec(Frequency::monthly).monthDays({31}).count(3),
     {2024, 1, 1}, {2025, 1, 1}, {"2024-01-31 07:00", "2024-03-31 07:00", "2024-05-31 07:00"}},
    {"MonthlyEveryThirdMonth", {2024, 1, 15, 7}, spec(Frequency::monthly).every(3).count(3), {2024, 1, 1},
     {2025, 1, 1}, {"2024-01-15 07:00", "2024-04-15 07:00", "2024-07-15 07:00"}},
    {"MonthlyLastWeekdayBySetPosition", {2024, 1, 31, 17},
     spec(Frequency::monthly).on({day(MO), day(TU), day(WE), day(TH), day(FR)}).setPositions({-1}).count(4),
     {2024, 1, 1}, {2025, 1, 1}, {"2024-01-31 17:00", "2024-02-29 17:00", "2024-03-29 17:00", "2024-04-30 17:00"}},
    {"YearlyLastSundayOfMarch", {2024, 3, 31, 10}, spec(Frequency::yearly).on({day(SU, -1)}).months({3}).count(3),
     {2024, 1, 1}, {2030, 1, 1}, {"2024-03-31 10:00", "2025-03-30 10:00", "2026-03-29 10:00"}},
    {"YearlyMondayOfWeekTwenty", {2024, 5, 13, 9}, spec(Frequency::yearly).on({day(MO)}).weeks({20}).count(3),
     {2024, 1, 1}, {2030, 1, 1}, {"2024-05-13 09:00", "2025-05-12 09:00", "2026-05-11 09:00"}},
    {"YearlyHundredthDay", {2024, 4, 9, 9}, spec(Frequency::yearly).yearDays({100}).count(3), {2024, 1, 1},
     {2030, 1, 1}, {"2024-04-09 09:00", "2025-04-10 09:00", "2026-04-10 09:00"}},
    {"YearlyLastDayOfYear", {2024, 12, 31, 9}, spec(Frequency::yearly).yearDays({-1}).count(2), {2024, 1, 1},
     {2030, 1, 1}, {"2024-12-31 09:00", "2025-12-31 09:00"}},
    {"YearlyLeapDay", {2024, 2, 29, 9}, spec(Frequency::yearly).monthDays({29}).months({2}).count(3), {2024, 1, 1},
     {2040, 1, 1}, {"2024-02-29 09:00", "2028-02-29 09:00", "2032-02-29 09:00"}},
    {"EveryOtherYear", {2024, 1, 15, 9}, spec(Frequency::yearly).every(2).count(3), {2024, 1, 1}, {2040, 1, 1},
     {"2024-01-15 09:00", "2026-01-15 09:00", "2028-01-15 09:00"}},
    {"UntilIsInclusive", {2024, 1, 1, 9}, spec().until({2024, 1, 3, 9}), {2024, 1, 1}, {2024, 2, 1},
     {"2024-01-01 09:00", "2024-01-02 09:00", "2024-01-03 09:00"}},
    {"UntilJustBeforeAnOccurrence", {2024, 1, 1, 9}, spec().until({2024, 1, 3, 8, 59}), {2024, 1, 1}, {2024, 2, 1},
     {"2024-01-01 09:00", "2024-01-02 09:00"}},
    {"CountIncludesRemovedOccurrences", {2024, 1, 1, 9}, spec().count(5), {2024, 1, 1}, {2024, 2, 1},
     {"2024-01-01 09:00", "2024-01-03 09:00", "2024-01-04 09:00", "2024-01-05 09:00"}, {{2024, 1, 2, 9}}},
    {"StartOffTheRuleIsTheFirstOccurrence", {2024, 1, 3, 9}, spec(Frequency::weekly).on({day(MO)}).count(3),
     {2024, 1, 1}, {2024, 3, 1}, {"2024-01-03 09:00", "2024-01-08 09:00", "2024-01-15 09:00"}},
    {"WindowCutsTheSeries", {2024, 1, 1, 9}, spec(), {2024, 1, 10, 9, 30}, {2024, 1, 12, 9},
     {"2024-01-10 09:00", "2024-01-11 09:00"}},
    {"WindowBeforeTheSeriesIsEmpty", {2024, 6, 1, 9}, spec(), {2024, 1, 1}, {2024, 6, 1, 9}, {}},
    {"DaylightSavingKeepsTheWallClock", {2024, 3, 29, 9}, spec().count(4), {2024, 3, 1}, {2024, 5, 1},
     {"2024-03-29 09:00", "2024-03-30 09:00", "2024-03-31 09:00", "2024-04-01 09:00"}, {}, "Europe/Berlin"},
    {"DaylightSavingInNewYork", {2024, 3, 8, 23, 30}, spec().count(3), {2024, 3, 1}, {2024, 5, 1},
     {"2024-03-08 23:30", "2024-03-09 23:30", "2024-03-10 23:30"}, {}, "America/New_York"},
    {"UntilInAZone", {2024, 10, 25, 9}, spec().until({2024, 10, 28, 9}), {2024, 10, 1}, {2024, 12, 1},
     {"2024-10-25 09:00", "2024-10-26 09:00", "2024-10-27 09:00", "2024-10-28 09:00"}, {}, "Europe/Berlin"},
    {"LongSeriesReachesALateWindow", {1990, 1, 1, 9}, spec(Frequency::weekly), {2024, 1, 1}, {2024, 1, 15},
     {"2024-01-01 09:00", "2024-01-08 09:00"}},
    // Rows checked against an independent RFC 5545 expansion.
    {"DailyOnTheLastDayOfTheMonth", {2024, 1, 31, 7}, spec().monthDays({-1}).count(4), {2024, 1, 1}, {2025, 1, 1},
     {"2024-01-31 07:00", "2024-02-29 07:00", "2024-03-31 07:00", "2024-04-30 07:00"}},
    {"EveryOtherDayOnTheLastTwoDaysOfTheMonth", {2024, 1, 31, 9}, spec().every(2).monthDays({-1, -2}).count(5),
     {2024, 1, 1}, {2025, 1, 1},
     {"2024-01-31 09:00", "2024-02-28 09:00", "2024-03-31 09:00", "2024-04-30 09:00", "2024-05-30 09:00"}},
    {"DailyOnTheFirstAndLastOfTwoMonths", {2024, 2, 1, 9}, spec().monthDays({1, -1}).months({2, 3}), {2024, 1, 1},
     {2025, 4, 1},
     {"2024-02-01 09:00", "2024-02-29 09:00", "2024-03-01 09:00", "2024-03-31 09:00", "2025-02-01 09:00",
      "2025-02-28 09:00", "2025-03-01 09:00", "2025-03-31 09:00"}},
    {"WeeklyLastOfThreeDays", {2024, 1, 5, 10},
     spec(Frequency::weekly).on({day(MO), day(WE), day(FR)}).setPositions({-1}).count(4), {2024, 1, 1}, {2024, 3, 1},
     {"2024-01-05 10:00", "2024-01-12 10:00", "2024-01-19 10:00", "2024-01-26 10:00"}},
    {"WeeklyFirstTwoOfThreeDaysFromMidweek", {2024, 1, 3, 10},
     spec(Frequency::weekly).on({day(MO), day(WE), day(FR)}).setPositions({1, 2}).count(5), {2024, 1, 1},
     {2024, 3, 1}, {"2024-01-03 10:00", "2024-01-05 10:00", "2024-01-08 10:00", "2024-01-10 10:00", "2024-01-15 10:00"}},
    {"FortnightlyLastOfThreeDays", {2024, 1, 6, 8},
     spec(Frequency::weekly).every(2).on({day(TU), day(TH), day(SA)}).setPositions({-1}), {2024, 1, 1}, {2024, 2, 10},
     {"2024-01-06 08:00", "2024-01-20 08:00", "2024-02-03 08:00"}},
    {"YearlyMonthDayInEveryMonth", {2024, 1, 15, 9}, spec(Frequency::yearly).monthDays({15}).count(4), {2024, 1, 1},
     {2026, 1, 1}, {"2024-01-15 09:00", "2024-02-15 09:00", "2024-03-15 09:00", "2024-04-15 09:00"}},
    {"YearlyThirtyFirstSkipsShortMonths", {2024, 1, 31, 9}, spec(Frequency::yearly).monthDays({31}).count(4),
     {2024, 1, 1}, {2026, 1, 1}, {"2024-01-31 09:00", "2024-03-31 09:00", "2024-05-31 09:00", "2024-07-31 09:00"}},
    {"YearlyFridayTheThirteenth", {2024, 9, 13, 9}, spec(Frequency::yearly).monthDays({13}).on({day(FR)}).count(3),
     {2024, 1, 1}, {2027, 1, 1}, {"2024-09-13 09:00", "2024-12-13 09:00", "2025-06-13 09:00"}},
    {"EveryOtherYearOnTheLastDayOfEachMonth", {2024, 11, 30, 9},
     spec(Frequency::yearly).every(2).monthDays({-1}).count(5), {2024, 1, 1}, {2027, 1, 1},
     {"2024-11-30 09:00", "2024-12-31 09:00", "2026-01-31 09:00", "2026-02-28 09:00", "2026-03-31 09:00"}, {},
     "Europe/Berlin"},
    // A time that the spring change skips moves forward by the gap, as the platform's calendars show it.
    {"SkippedLocalTimeMovesForward", {2024, 3, 30, 2, 30}, spec().count(3), {2024, 3, 1}, {2024, 5, 1},
     {"2024-03-30 02:30", "2024-03-31 03:30", "2024-04-01 02:30"}, {}, "Europe/Berlin"},
};

class Expansion : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(Expansion, GivesTheOccurrencesInTheWindow) {
  const ExpansionCase& row = GetParam();
  // Must exist before the database is touched and outlive the store, because it supplies the
  // database that both use. Being declared first, it is also destroyed last.
  ScopedStoreEnvironment environment(row.zone);
  // The calendar has to come before the event: seeding an event whose calendar is unknown throws.
  environment.database->addCalendar({"CAL", "Calendar", EKCalendarType::local, std::nullopt, std::nullopt, true});
  eventkit::EventSeed seed;
  seed.calendarIdentifier = "CAL";
  seed.content.title = "Series";
  seed.content.start = at(row.start, row.zone);
  // The hour is part of the expected results, as it decides which occurrences still overlap the
  // start of a window.
  seed.content.end = seed.content.start.addingTimeInterval(3600);
  // The event needs its zone to repeat by wall clock. With it, 09:00 in Berlin stays 09:00 across
  // the spring change although the instant moves by an hour.
  seed.content.timeZone = testsupport::zone(row.zone);
  seed.recurrenceRules.push_back(makeRule(row.rule, row.zone));
  for (const Wall& exception : row.exceptions) seed.exceptionDates.push_back(at(exception, row.zone));
  environment.database->addEvent(seed);

  EKEventStore store;
  // The window's edges are read in the row's zone too, and std::nullopt leaves the query
  // unrestricted by calendar.
  const auto events =
      store.eventsMatchingPredicate(store.predicateForEvents(at(row.windowStart, row.zone), at(row.windowEnd, row.zone), std::nullopt));
  std::vector<std::string> starts;
  for (const auto& event : events) {
    starts.push_back(wallText(event->startDate(), row.zone));
    // Measures elapsed seconds, so an occurrence keeps its full hour even where the wall clock
    // jumps.
    EXPECT_EQ(event->endDate().timeIntervalSince(event->startDate()), 3600) << wallText(event->startDate(), row.zone);
    // No occurrence here has been moved, so the date that identifies it within its series equals
    // its start.
    EXPECT_EQ(event->occurrenceDate(), event->startDate());
  }
  EXPECT_EQ(starts, row.expected);
}

// The row's name becomes the test's suffix. GoogleTest needs these to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, Expansion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExpansionAcrossDaylightSaving, OccurrencesMoveInUTCAndKeepTheirLength) {
  ScopedStoreEnvironment environment("UTC");
  environment.database->addCalendar({"CAL", "Calendar", EKCalendarType::local, std::nullopt, std::nullopt, true});
  eventkit::EventSeed seed;
  seed.calendarIdentifier = "CAL";
  // The two starts lie on either side of the clock change in Berlin. 09:00 is 08:00 UTC on 30
  // March (one hour ahead) and 07:00 UTC on 31 March (two hours ahead), while the environment
  // itself stays in UTC.
  seed.content.start = at({2024, 3, 30, 9}, "Europe/Berlin");
  seed.content.end = seed.content.start.addingTimeInterval(5400);
  seed.content.timeZone = testsupport::zone("Europe/Berlin");
  seed.recurrenceRules.push_back(daily(EKRecurrenceEnd(2)));
  environment.database->addEvent(seed);
  EKEventStore store;
  const auto events = store.eventsMatchingPredicate(
      store.predicateForEvents(at({2024, 3, 1}, "UTC"), at({2024, 4, 1}, "UTC"), std::nullopt));
  // Stops the test here if the count is wrong, because the lines below index both elements.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(wallText(events[0]->startDate(), "UTC"), "2024-03-30 08:00");
  EXPECT_EQ(wallText(events[1]->startDate(), "UTC"), "2024-03-31 07:00");
  EXPECT_EQ(events[1]->endDate().timeIntervalSince(events[1]->startDate()), 5400);
}

// A rule that never produces a second date (the 30th of February) ends without hanging, and
// a seeded rule that could not be saved yields only the series' own start.
TEST(ExpansionBounds, RulesWithoutFurtherDatesEnd) {
  ScopedStoreEnvironment environment("UTC");
  environment.database->addCalendar({"CAL", "Calendar", EKCalendarType::local, std::nullopt, std::nullopt, true});
  // The lists are positional: the 30 is a day of the month and the 2 a month.
  const EKRecurrenceRule impossible(Frequency::yearly, 1, std::nullopt, std::vector<int>{30}, std::vector<int>{2});
  const EKRecurrenceRule zeroInterval(Frequency::daily, 0);
  const EKRecurrenceRule badMonth(Frequency::yearly, 1, std::nullopt, std::nullopt, std::vector<int>{13});
  const EKRecurrenceRule badWeekday(Frequency::weekly, 1, std::vector{EKRecurrenceDayOfWeek(9)});
  const EKRecurrenceRule badFrequency(static_cast<Frequency>(7), 1);
  // The seeds go straight into the database, which has to accept rules like these. None sets an
  // identifier, so the five events can share one start and remain separate.
  for (const auto& rule : {impossible, zeroInterval, badMonth, badWeekday, badFrequency}) {
    eventkit::EventSeed seed;
    seed.calendarIdentifier = "CAL";
    seed.content.start = at({2024, 1, 1, 9}, "UTC");
    seed.content.end = seed.content.start.addingTimeInterval(60);
    seed.content.timeZone = TimeZone::gmt();
    seed.recurrenceRules.push_back(rule);
    environment.database->addEvent(seed);
  }
  EKEventStore store;
  // The window spans a century after the start, so the search for a 30 February has about a
  // hundred years to cover before it may give up.
  const auto events = store.eventsMatchingPredicate(
      store.predicateForEvents(at({2023, 1, 1}, "UTC"), at({2124, 1, 1}, "UTC"), std::nullopt));
  // One event per rule: the start counts even when the rule yields nothing, and no rule adds a
  // second.
  EXPECT_EQ(events.size(), 5u);
  for (const auto& event : events) EXPECT_EQ(wallText(event->startDate(), "UTC"), "2024-01-01 09:00");
}

// The cap on iterations ends a walk that would go on (a rule with no date left, or a daily rule
// asked for centuries): the starts found until then, and no promise of more.
TEST(ExpansionBounds, TheIterationCapEndsTheWalkWithTheStartsFoundSoFar) {
  // Hides the fixture's daily() helper within this test.
  const EKRecurrenceRule daily(Frequency::daily, 1);
  const EKRecurrenceRule impossible(Frequency::yearly, 1, std::nullopt, std::vector<int>{30}, std::vector<int>{2});
  constexpr double kStop = 1e12;  // some 31000 years on: never reached
  std::vector<double> starts;
  // Collects each start and returns true, so the visitor never ends the walk; only the stop value
  // or the cap can.
  const auto visit = [&](double local) {
    starts.push_back(local);
    return true;
  };
  EXPECT_FALSE(eventkit::forEachOccurrenceStart(daily, 0, TimeZone::gmt(), kStop, visit));
  // A daily rule yields one start per step, so the number of starts equals the cap.
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(eventkit::kMaxExpansionSteps));
  EXPECT_EQ(starts.front(), 0);
  // Start number n, counted from 0, lies n days of 86400 seconds after the first, which puts the
  // last one at the cap minus one.
  EXPECT_EQ(starts.back(), static_cast<double>(eventkit::kMaxExpansionSteps - 1) * 86400);

  // The visitor appends to this same vector, so the second walk needs it empty.
  starts.clear();
  EXPECT_FALSE(eventkit::forEachOccurrenceStart(impossible, 0, TimeZone::gmt(), kStop, visit));
  // The series' own start is reported without having to match the rule; nothing follows it.
  EXPECT_EQ(starts, std::vector<double>{0});
}

}  // namespace
}  // namespace eventkit_test
