// Events whose wall-clock start the zone skips (clocks turned forward): they start when the clocks
// have moved on and keep their length, floating as zoned, in what the store returns and in the
// windows that find them.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "StoreFixture.hpp"

namespace eventkit_test {
namespace {

using namespace platform;

struct GapCase {
  const char* name;
  const char* zone;
  bool floating;
  Wall first;           // the series' start, the day before the zone's spring change
  double hours;         // the master's length
  double gapDayLength;  // the length of the change day's occurrence, in seconds
  // "start - end" in the zone's wall clock: the day before the change, the day itself, the day after.
  std::vector<std::string> expected;
};

void PrintTo(const GapCase& row, std::ostream* out) { *out << row.name; }

const GapCase kGapCases[] = {
    {"BerlinZonedInTheGap", "Europe/Berlin", false, {2024, 3, 30, 2, 30}, 1, 3600,
     {"2024-03-30 02:30 - 2024-03-30 03:30", "2024-03-31 03:30 - 2024-03-31 04:30", "2024-04-01 02:30 - 2024-04-01 03:30"}},
    {"BerlinFloatingInTheGap", "Europe/Berlin", true, {2024, 3, 30, 2, 30}, 1, 3600,
     {"2024-03-30 02:30 - 2024-03-30 03:30", "2024-03-31 03:30 - 2024-03-31 04:30", "2024-04-01 02:30 - 2024-04-01 03:30"}},
    {"NewYorkZonedInTheGap", "America/New_York", false, {2024, 3, 9, 2, 30}, 1, 3600,
     {"2024-03-09 02:30 - 2024-03-09 03:30", "2024-03-10 03:30 - 2024-03-10 04:30", "2024-03-11 02:30 - 2024-03-11 03:30"}},
    {"NewYorkFloatingInTheGap", "America/New_York", true, {2024, 3, 9, 2, 30}, 1, 3600,
     {"2024-03-09 02:30 - 2024-03-09 03:30", "2024-03-10 03:30 - 2024-03-10 04:30", "2024-03-11 02:30 - 2024-03-11 03:30"}},
    // A start that exists stays; only the end moves out of the gap.
    {"BerlinFloatingEndingInTheGap", "Europe/Berlin", true, {2024, 3, 30, 1, 30}, 1, 3600,
     {"2024-03-30 01:30 - 2024-03-30 02:30", "2024-03-31 01:30 - 2024-03-31 03:30", "2024-04-01 01:30 - 2024-04-01 02:30"}},
    // A floating range lasts its wall-clock length: across the gap, an hour less.
    {"BerlinFloatingAcrossTheGap", "Europe/Berlin", true, {2024, 3, 30, 1, 30}, 2, 3600,
     {"2024-03-30 01:30 - 2024-03-30 03:30", "2024-03-31 01:30 - 2024-03-31 03:30", "2024-04-01 01:30 - 2024-04-01 03:30"}},
};

class SpringGap : public StoreTest, public ::testing::WithParamInterface<GapCase> {
 protected:
  SpringGap() : StoreTest(GetParam().zone) {}
};

TEST_P(SpringGap, TheChangeDaysOccurrenceKeepsTheSeriesLength) {
  const GapCase& row = GetParam();
  auto seed = event("Night shift", row.first, daily(EKRecurrenceEnd(3)), "CAL-WORK", row.hours);
  if (row.floating) seed.content.timeZone.reset();
  database()->addEvent(seed);

  EKEventStore store;
  const Wall dayBefore{row.first.year, row.first.month, row.first.day};
  const auto events = store.eventsMatchingPredicate(
      store.predicateForEvents(at(dayBefore), at(dayBefore).addingTimeInterval(4 * 86400), std::nullopt));
  std::vector<std::string> ranges;
  for (const auto& event : events) ranges.push_back(text(event->startDate()) + " - " + text(event->endDate()));
  EXPECT_EQ(ranges, row.expected);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]->endDate().timeIntervalSince(events[0]->startDate()), row.hours * 3600);
  EXPECT_EQ(events[1]->endDate().timeIntervalSince(events[1]->startDate()), row.gapDayLength);
  EXPECT_EQ(events[2]->endDate().timeIntervalSince(events[2]->startDate()), row.hours * 3600);

  // A window that holds only the change day's last minute finds that occurrence there.
  const Date lastMinute = events[1]->endDate().addingTimeInterval(-60);
  const auto late = store.eventsMatchingPredicate(store.predicateForEvents(lastMinute, events[1]->endDate(), std::nullopt));
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]->startDate(), events[1]->startDate());
}

INSTANTIATE_TEST_SUITE_P(Series, SpringGap, ::testing::ValuesIn(kGapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A floating event written where its start exists, read where that time is skipped.
class FloatingIntoTheGap : public StoreTest {
 protected:
  FloatingIntoTheGap() : StoreTest("America/New_York") {}

  // Makes Berlin the current zone, with this test's database.
  void moveToBerlin() {
    berlin_.emplace([](Environment& environment) { environment.timeZoneIdentifier = "Europe/Berlin"; });
    eventkit::CalendarStoreDatabase::prepare(Environment::current(), database());
  }

 private:
  std::optional<testsupport::TestEnvironment> berlin_;
};

TEST_F(FloatingIntoTheGap, ASingleEventKeepsItsLengthAndASaveLosesNone) {
  auto seed = event("Night shift", {2024, 3, 31, 2, 30});
  seed.content.timeZone = std::nullopt;
  const std::string id = database()->addEvent(seed);
  moveToBerlin();
  {
    EKEventStore store;
    const auto found = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(id));
    ASSERT_TRUE(found);
    EXPECT_EQ(wallText(found->startDate(), "Europe/Berlin"), "2024-03-31 03:30");
    EXPECT_EQ(wallText(found->endDate(), "Europe/Berlin"), "2024-03-31 04:30");
    const auto listed = store.eventsMatchingPredicate(store.predicateForEvents(
        eventkit_test::at({2024, 3, 31, 4}, "Europe/Berlin"), eventkit_test::at({2024, 3, 31, 4, 30}, "Europe/Berlin"),
        std::nullopt));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->endDate(), found->endDate());
    // Saved back as read: the hour stays.
    found->setTitle("Night shift, confirmed");
    store.save(*found, EKSpan::thisEvent, true);
  }
  EKEventStore reader;
  const auto saved = std::dynamic_pointer_cast<EKEvent>(reader.calendarItemWithIdentifier(id));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title(), "Night shift, confirmed");
  EXPECT_EQ(saved->endDate().timeIntervalSince(saved->startDate()), 3600);
}

// An all-day day whose midnight is skipped starts when the clocks have moved on and still ends
// at the next midnight.
class FloatingAllDayInTheGap : public StoreTest {
 protected:
  FloatingAllDayInTheGap() : StoreTest("America/Santiago") {}
};

TEST_F(FloatingAllDayInTheGap, EndsAtTheNextMidnight) {
  auto seed = event("Holiday", {2024, 9, 6}, daily(EKRecurrenceEnd(3)), "CAL-WORK", 24);
  seed.content.timeZone.reset();
  seed.content.isAllDay = true;
  database()->addEvent(seed);
  EKEventStore store;
  const auto events = query(store, {2024, 9, 6}, {2024, 9, 10});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(text(events[1]->endDate()), "2024-09-08 01:00");
  EXPECT_EQ(text(events[2]->startDate()), "2024-09-08 01:00");
  EXPECT_EQ(text(events[2]->endDate()), "2024-09-09 00:00");
}

}  // namespace
}  // namespace eventkit_test
