/*
 * Checks calendar arithmetic against tables of UTC instants and wall-clock fields, in zones picked
 * for their clock changes. The start of a day, steps by years, months and days, single fields and
 * ISO weeks all go through the calendar's zone, so the same instant can give different answers in
 * two calendars. Values beyond the supported span must end at infinity or stay NaN. One test takes
 * the zone from an installed environment instead of passing it in.
 */
#include "Platform/Foundation/Calendar.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Platform/Foundation/Environment.hpp"
#include "Support/Time.hpp"

namespace platform {
namespace {

using testsupport::utc;
using testsupport::zone;

// Expected starts are in UTC. Berlin is two hours ahead in July, so 15:00 UTC is 17:00 on 1 July
// and that day began at 22:00 UTC on 30 June. Half a second before that instant still belongs to
// the day before. On Lord Howe the day of the change begins under the old offset of 10:30, hence
// 13:30 UTC.
TEST(CalendarStartOfDay, IsTheFirstInstantOfTheLocalDay) {
  const struct {
    const char* zone;
    Date date;
    Date start;
  } cases[] = {
      {"Europe/Berlin", utc(2024, 7, 1, 15), utc(2024, 6, 30, 22)},
      {"Europe/Berlin", utc(2024, 6, 30, 22), utc(2024, 6, 30, 22)},
      {"Europe/Berlin", utc(2024, 6, 30, 21, 59, 59.5), utc(2024, 6, 29, 22)},
      // Midnight skipped: the day begins at 01:00.
      {"America/Sao_Paulo", utc(2018, 11, 4, 15), utc(2018, 11, 4, 3)},
      {"America/Havana", utc(2024, 3, 10, 15), utc(2024, 3, 10, 5)},
      // Midnight repeated: the day begins at the first one, also from inside the second.
      {"America/Havana", utc(2024, 11, 3, 5, 30), utc(2024, 11, 3, 4)},
      {"America/Havana", utc(2024, 11, 3, 15), utc(2024, 11, 3, 4)},
      // Transitions away from midnight leave the day's start alone.
      {"Europe/Berlin", utc(2024, 3, 31, 12), utc(2024, 3, 30, 23)},
      {"Australia/Lord_Howe", utc(2024, 10, 6, 3), utc(2024, 10, 5, 13, 30)},
      {"America/New_York", utc(1960, 7, 1, 12), utc(1960, 7, 1, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    SCOPED_TRACE(c.date);
    EXPECT_EQ(Calendar(zone(c.zone)).startOfDay(c.date), c.start);
  }
}

// The month is moved first and the day then cut to that month's length: 31 January 2024 plus 13
// months lands in February 2025 and becomes the 28th. Going back 13 months from January 2024
// crosses two year ends and gives December 2022. A day that exists in the target, such as 29
// February four years on, is kept.
TEST(CalendarAdding, ClampsTheDayToTheTargetMonth) {
  const Calendar calendar(zone("Europe/Berlin"));
  const TimeZone& berlin = calendar.timeZone();
  enum Unit { years, months, days };
  const struct {
    DateComponents from;
    Unit unit;
    int amount;
    DateComponents to;
  } cases[] = {
      {{2024, 2, 29, 10, 0, 0}, years, 1, {2025, 2, 28, 10, 0, 0}},
      {{2024, 2, 29, 10, 0, 0}, years, 4, {2028, 2, 29, 10, 0, 0}},
      {{2024, 2, 29, 10, 0, 0}, years, -1, {2023, 2, 28, 10, 0, 0}},
      {{2024, 1, 31, 10, 0, 0}, months, 1, {2024, 2, 29, 10, 0, 0}},
      {{2023, 1, 31, 10, 0, 0}, months, 1, {2023, 2, 28, 10, 0, 0}},
      {{2024, 3, 31, 10, 0, 0}, months, -1, {2024, 2, 29, 10, 0, 0}},
      {{2024, 10, 31, 10, 0, 0}, months, 1, {2024, 11, 30, 10, 0, 0}},
      {{2024, 1, 31, 10, 0, 0}, months, 13, {2025, 2, 28, 10, 0, 0}},
      {{2024, 1, 15, 10, 0, 0}, months, -13, {2022, 12, 15, 10, 0, 0}},
      {{2024, 12, 31, 23, 59, 59.5}, days, 1, {2025, 1, 1, 23, 59, 59.5}},
      {{2024, 3, 1, 0, 0, 0}, days, -1, {2024, 2, 29, 0, 0, 0}},
      // Across a transition the wall-clock time stays; a skipped one moves forward.
      {{2024, 3, 30, 12, 0, 0}, days, 1, {2024, 3, 31, 12, 0, 0}},
      {{2024, 3, 30, 2, 30, 0}, days, 1, {2024, 3, 31, 3, 30, 0}},
      {{2023, 3, 31, 2, 30, 0}, years, 1, {2024, 3, 31, 3, 30, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    SCOPED_TRACE(c.amount);
    // Each row is turned into an instant, stepped, and read back in the same zone, so the
    // expectation is stated in local time and the offset may differ between the two ends.
    const Date from = berlin.instant(c.from);
    const Date to = c.unit == years ? calendar.addingYears(c.amount, from)
                    : c.unit == months ? calendar.addingMonths(c.amount, from)
                                       : calendar.addingDays(c.amount, from);
    EXPECT_EQ(berlin.wallClock(to), c.to);
  }
  // A day across spring-forward lasts 23 hours.
  const Date saturday = berlin.instant({2024, 3, 30, 12, 0, 0});
  // Noon on Saturday is 11:00 UTC at one hour ahead, noon on Sunday is 10:00 UTC at two hours
  // ahead: 23 hours between them.
  EXPECT_EQ(calendar.addingDays(1, saturday).timeIntervalSince(saturday), 23 * 3600);
}

TEST(CalendarFields, AreThoseOfTheCalendarsZone) {
  // 2024-02-29 23:30 UTC is already Friday 1 March in Berlin.
  const Date at = utc(2024, 2, 29, 23, 30);
  const Calendar berlin(zone("Europe/Berlin"));
  const Calendar gmt(TimeZone::gmt());
  EXPECT_EQ(berlin.year(at), 2024);
  EXPECT_EQ(berlin.month(at), 3);
  EXPECT_EQ(berlin.day(at), 1);
  // Weekdays are numbered from Sunday as 1 to Saturday as 7, so Friday is 6 and the Thursday that
  // GMT still has is 5.
  EXPECT_EQ(berlin.weekday(at), 6);
  EXPECT_EQ(gmt.month(at), 2);
  EXPECT_EQ(gmt.day(at), 29);
  EXPECT_EQ(gmt.weekday(at), 5);
  // 03:00 UTC on New Year's Day is 22:00 on 31 December in New York, so the year differs as well.
  EXPECT_EQ(Calendar(zone("America/New_York")).year(utc(2025, 1, 1, 3)), 2024);
  EXPECT_EQ(gmt.weekday(utc(2024, 3, 3)), 1);   // Sunday
  EXPECT_EQ(gmt.weekday(utc(2024, 3, 9)), 7);   // Saturday
  // Days before 1970 have negative day counts from that epoch, where a plain remainder would go
  // negative; the weekday must still fall within 1 to 7.
  EXPECT_EQ(gmt.weekday(utc(1969, 12, 31)), 4);  // Wednesday
  EXPECT_EQ(gmt.weekday(utc(1900, 1, 1)), 2);    // Monday
}

TEST(CalendarLimits, StepsBeyondTheSupportedSpanEndAtInfinity) {
  const Calendar calendar(zone("Europe/Berlin"));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN names no day and passes through unchanged, so callers can meet it again in the result.
  EXPECT_TRUE(std::isnan(calendar.addingYears(1, Date(nan)).timeIntervalSinceReferenceDate));
  EXPECT_TRUE(std::isnan(calendar.startOfDay(Date(nan)).timeIntervalSinceReferenceDate));
  // An infinite date stays where it is even when the step points back towards the finite dates.
  EXPECT_EQ(calendar.addingMonths(-1, Date(inf)), Date(inf));
  EXPECT_EQ(calendar.addingDays(1, Date(-inf)), Date(-inf));
  // A finite date outside the span goes to the infinity on its own side, not to the nearest
  // supported date.
  EXPECT_EQ(calendar.addingDays(1, Date(1e300)), Date(inf));
  EXPECT_EQ(calendar.addingYears(-1, Date(-1e300)), Date(-inf));
  // A cursor stepped by years towards a far end reaches it instead of sticking at the span's edge.
  Date cursor = calendar.date({24990, 6, 1, 0, 0, 0});
  int steps = 0;
  // The limit of 100 keeps a cursor that stops moving from looping for ever. Ten steps lead from
  // June 24990 to June 25000, and the eleventh gives infinity, which ends the loop.
  while (cursor < Date(1e300) && steps < 100) {
    cursor = calendar.addingYears(1, cursor);
    ++steps;
  }
  EXPECT_EQ(cursor, Date(inf));
  EXPECT_EQ(steps, 11);
}

TEST(CalendarCurrent, UsesTheInstalledEnvironmentsZone) {
  Environment environment;
  environment.timeZoneIdentifier = "Asia/Tokyo";
  ScopedEnvironment scope(environment);
  EXPECT_EQ(Calendar::current().timeZone().identifier(), "Asia/Tokyo");
  // Tokyo is nine hours ahead, so 15:00 UTC on 29 February is midnight on 1 March there.
  EXPECT_EQ(Calendar::current().day(utc(2024, 2, 29, 15)), 1);
}

// A week runs from Monday to Sunday and belongs to the year that holds its Thursday. For Sunday 3
// January 2021 that Thursday is 31 December 2020, giving week 53 of 2020; for Monday 30 December
// 2019 it is 2 January 2020, giving week 1 of 2020.
TEST(CalendarWeeks, FollowISO8601AroundTheNewYear) {
  const struct {
    Date date;
    int week;
    int year;
  } cases[] = {
      {utc(2021, 1, 3), 53, 2020},  // Sunday: still the last week of 2020
      {utc(2021, 1, 4), 1, 2021},   // Monday
      {utc(2020, 12, 31), 53, 2020},
      {utc(2020, 12, 28), 53, 2020},
      {utc(2019, 12, 30), 1, 2020},  // Monday of the week of 2020's first Thursday
      {utc(2019, 12, 29), 52, 2019},
      {utc(2018, 12, 31), 1, 2019},
      {utc(2016, 1, 1), 53, 2015},
      {utc(2017, 1, 1), 52, 2016},
      {utc(2017, 1, 2), 1, 2017},
      {utc(2024, 12, 30), 1, 2025},
      {utc(2026, 1, 1), 1, 2026},  // a Thursday
      {utc(2026, 12, 31), 53, 2026},
      {utc(2027, 1, 3), 53, 2026},
      {utc(2027, 1, 4), 1, 2027},
      {utc(2025, 3, 1), 9, 2025},
      {utc(2025, 3, 3), 10, 2025},
      {utc(1970, 1, 1), 1, 1970},
      {utc(1969, 12, 28), 52, 1969},
  };
  const Calendar gmt(TimeZone::gmt());
  for (const auto& c : cases) {
    SCOPED_TRACE(gmt.timeZone().wallClock(c.date));
    EXPECT_EQ(gmt.weekOfYear(c.date), c.week);
    // The week number only makes sense beside this year, which can differ from the calendar year
    // in either direction around New Year.
    EXPECT_EQ(gmt.yearForWeekOfYear(c.date), c.year);
  }
}

TEST(CalendarWeeks, ComeFromTheLocalDate) {
  // Sunday 23:30 UTC is Monday 00:30 in Berlin: a new week there.
  const Date at = utc(2021, 1, 3, 23, 30);
  EXPECT_EQ(Calendar(TimeZone::gmt()).weekOfYear(at), 53);
  EXPECT_EQ(Calendar(zone("Europe/Berlin")).weekOfYear(at), 1);
  EXPECT_EQ(Calendar(zone("Europe/Berlin")).yearForWeekOfYear(at), 2021);
}

}  // namespace
}  // namespace platform
