// Late windows of old series start iterating near the window and reuse earlier expansions;
// they must list exactly what a walk from the series' start lists.
#include <gtest/gtest.h>

#include <ostream>

#include "Platform/EventKit/RecurrenceExpansion.hpp"
#include "StoreFixture.hpp"

namespace eventkit_test {
namespace {

using namespace platform;

using Frequency = EKRecurrenceFrequency;
using Numbers = std::vector<int>;
using Days = std::vector<EKRecurrenceDayOfWeek>;

// A rule is seeded as an event that starts in March 1990 and is then read along two paths. One
// asks a store for windows of years, the other walks the rule directly from its first occurrence;
// both lists are turned into Berlin wall-clock texts and compared. The windows of a test go
// through one store and one database, and their order matters: a cold late window comes first,
// then a run forward, a step back and a wide window, so that later queries meet whatever the
// earlier ones left behind.
struct LongSeries {
  const char* name;
  EKRecurrenceRule rule;
};

void PrintTo(const LongSeries& row, std::ostream* out) { *out << row.name; }

// Many of these rules depend on their distance from the series' start. With EveryThirdDay the
// dates run 7, 10, 13 March 1990, so an iteration that begins near a late window must begin a
// multiple of three days after 7 March or the whole list shifts. UntilFarAhead ends in June 2031,
// inside the later windows, so its end is exercised too.
const LongSeries kSeries[] = {
    {"EveryThirdDay", EKRecurrenceRule(Frequency::daily, 3)},
    {"FortnightlyTwoDays", EKRecurrenceRule(Frequency::weekly, 2, Days{EKRecurrenceDayOfWeek(3), EKRecurrenceDayOfWeek(5)})},
    {"EveryFifthWeek", EKRecurrenceRule(Frequency::weekly, 5)},
    {"LastWeekdayOfEveryOtherMonth",
     EKRecurrenceRule(Frequency::monthly, 2,
                      Days{EKRecurrenceDayOfWeek(2), EKRecurrenceDayOfWeek(3), EKRecurrenceDayOfWeek(4),
                           EKRecurrenceDayOfWeek(5), EKRecurrenceDayOfWeek(6)},
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, Numbers{-1})},
    {"SecondToLastDayOfMonth", EKRecurrenceRule(Frequency::monthly, 1, std::nullopt, Numbers{-2})},
    {"ThirdYearWeekTen", EKRecurrenceRule(Frequency::yearly, 3, Days{EKRecurrenceDayOfWeek(4)}, std::nullopt, std::nullopt,
                                          Numbers{10})},
    {"EveryOtherDayOnTheLastDayOfTheMonth", EKRecurrenceRule(Frequency::daily, 2, std::nullopt, Numbers{-1})},
    {"WeeklyLastOfThreeDays",
     EKRecurrenceRule(Frequency::weekly, 1,
                      Days{EKRecurrenceDayOfWeek(2), EKRecurrenceDayOfWeek(4), EKRecurrenceDayOfWeek(6)},
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, Numbers{-1})},
    {"YearlyFirstOfEveryMonth", EKRecurrenceRule(Frequency::yearly, 1, std::nullopt, Numbers{1})},
    {"UntilFarAhead", EKRecurrenceRule(Frequency::daily, 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, EKRecurrenceEnd(at({2031, 6, 1}, "UTC")))},
};

class LateWindows : public ::testing::TestWithParam<LongSeries> {
 protected:
  // Every start in [from, to) by a walk from the series' start.
  static std::vector<std::string> reference(const EKRecurrenceRule& rule, Date first, Date from, Date to) {
    // The walk counts in local seconds, which keeps 18:15 at 18:15 across clock changes. Its
    // limits are therefore converted to wall clock first, and a found start is converted back to
    // an instant before it is compared with the window.
    const TimeZone zone = testsupport::zone("Europe/Berlin");
    std::vector<std::string> starts;
    eventkit::forEachOccurrenceStart(rule, eventkit::localSeconds(zone.wallClock(first)), zone,
                                     eventkit::localSeconds(zone.wallClock(to)), [&](double local) {
                                       const Date start = zone.instant(eventkit::wallClockOfLocal(local));
                                       // The window is half-open: a start exactly at `to` belongs
                                       // to the next one.
                                       if (start >= from && start < to) starts.push_back(wallText(start, "Europe/Berlin"));
                                       return true;
                                     });
    return starts;
  }

  static std::vector<std::string> starts(const std::vector<std::shared_ptr<EKEvent>>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) texts.push_back(wallText(event->startDate(), "Europe/Berlin"));
    return texts;
  }
};

TEST_P(LateWindows, ListWhatAWalkFromTheStartLists) {
  ScopedStoreEnvironment environment("Europe/Berlin");
  environment.database->addCalendar({"CAL", "Calendar", EKCalendarType::local, std::nullopt, std::nullopt, true});
  eventkit::EventSeed seed;
  seed.calendarIdentifier = "CAL";
  seed.content.start = at({1990, 3, 7, 18, 15}, "Europe/Berlin");
  // Ten minutes from 18:15 ends well before midnight, so no occurrence reaches across a New Year
  // boundary. A query by overlap and the reference, which looks at starts alone, can therefore
  // agree.
  seed.content.end = seed.content.start.addingTimeInterval(600);
  seed.content.timeZone = testsupport::zone("Europe/Berlin");
  seed.recurrenceRules.push_back(GetParam().rule);
  environment.database->addEvent(seed);

  EKEventStore store;
  auto window = [&](int fromYear, int toYear) {
    return starts(store.eventsMatchingPredicate(store.predicateForEvents(
        at({fromYear, 1, 1}, "Europe/Berlin"), at({toYear, 1, 1}, "Europe/Berlin"), std::nullopt)));
  };
  auto expected = [&](int fromYear, int toYear) {
    return reference(GetParam().rule, seed.content.start, at({fromYear, 1, 1}, "Europe/Berlin"),
                     at({toYear, 1, 1}, "Europe/Berlin"));
  };
  // Cold, then a run of years forward, then a step back, then one wide window.
  EXPECT_EQ(window(2029, 2031), expected(2029, 2031));
  // Joins 22 one-year windows, 2010 to 2031. An occurrence lost or listed twice at a boundary
  // between years makes the joined list differ from the single walk.
  std::vector<std::string> byYear;
  for (int year = 2010; year < 2032; ++year) {
    const auto part = window(year, year + 1);
    byYear.insert(byYear.end(), part.begin(), part.end());
  }
  EXPECT_EQ(byYear, expected(2010, 2032));
  EXPECT_EQ(window(1995, 1996), expected(1995, 1996));
  // Opens before the first occurrence and closes after the end of UntilFarAhead, so both edges of
  // a series lie inside it.
  EXPECT_EQ(window(1989, 2033), expected(1989, 2033));
  // Two empty lists would also be equal; this makes sure the first comparison had something to
  // compare.
  EXPECT_FALSE(expected(2029, 2031).empty());
}

INSTANTIATE_TEST_SUITE_P(Rules, LateWindows, ::testing::ValuesIn(kSeries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace eventkit_test
