// A fresh environment with its own calendar database and time zone for each test, and helpers
// to seed it and to read results as wall-clock text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace eventkit_test {

// Carries no zone and no seconds. Trailing fields may be left out, so {2024, 1, 1} is midnight.
struct Wall {
  int year = 2024;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
};

// The zone decides the instant: 09:00 on 30 March 2024 is 08:00 UTC when read in Berlin and 09:00
// UTC when read in UTC.
inline platform::Date at(const Wall& wall, const std::string& zone) {
  return testsupport::wallTime(zone, wall.year, wall.month, wall.day, wall.hour, wall.minute);
}

// The inverse of at() for the same zone, down to the minute. Seconds are dropped, so a test that
// cares about them must compare dates.
inline std::string wallText(platform::Date date, const std::string& zone) {
  const platform::DateComponents c = testsupport::zone(zone).wallClock(date);
  // The text takes 16 characters and a terminator for a four-digit year. The return copies it into
  // a string before the array goes away.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
  return text;
}

// A test environment in the given zone with the calendar database the layer made for it.
class ScopedStoreEnvironment {
 public:
  explicit ScopedStoreEnvironment(const std::string& zone)
      : world_([&zone](platform::Environment& environment) { environment.timeZoneIdentifier = zone; }),
        database(platform::eventkit::CalendarStoreDatabase::current()) {}

 private:
  // Declared before the database on purpose. Members are built in order of declaration, and
  // current() must run while this environment is in place, or it would answer for another one.
  testsupport::TestEnvironment world_;

 public:
  std::shared_ptr<platform::eventkit::CalendarStoreDatabase> database;
};

class StoreTest : public ::testing::Test {
 protected:
  // zone_ takes over the argument first, and the environment is then built from the member, since
  // the argument has been moved from by then.
  explicit StoreTest(std::string zone = "Europe/Berlin") : zone_(std::move(zone)), environment_(zone_) {
    // Work is added before home, and tests rely on that: they expect it first in calendars() and
    // ahead of home when two events start together.
    work = database()->addCalendar(
        {"CAL-WORK", "Work", platform::EKCalendarType::calDAV, "iCloud", std::vector<double>{1, 0, 0, 1}, true}, true);
    home = database()->addCalendar(
        {"CAL-HOME", "Home", platform::EKCalendarType::local, std::nullopt, std::nullopt, true});
  }

  const std::shared_ptr<platform::eventkit::CalendarStoreDatabase>& database() { return environment_.database; }
  const std::string& zone() const { return zone_; }
  // Hides the free function of the same name inside fixtures, hence the qualified call. Tests can
  // leave out the zone and get the fixture's.
  platform::Date at(const Wall& wall) const { return eventkit_test::at(wall, zone_); }
  std::string text(platform::Date date) const { return wallText(date, zone_); }

  // A zoned event in the test's zone (or floating when zone is empty), lasting an hour.
  platform::eventkit::EventSeed event(const std::string& title, const Wall& start,
                                      std::optional<platform::EKRecurrenceRule> rule = std::nullopt,
                            const std::string& calendar = "CAL-WORK", double hours = 1) const {
    // Only fills in a seed; nothing is stored until it is passed to addEvent. The zone is set each
    // time, so a test that wants a floating event resets content.timeZone on the result.
    platform::eventkit::EventSeed seed;
    seed.calendarIdentifier = calendar;
    seed.content.title = title;
    seed.content.start = at(start);
    // Adds elapsed time, so the end's wall clock shifts if the span crosses a clock change. Zero
    // hours gives an event without length.
    seed.content.end = at(start).addingTimeInterval(hours * 3600);
    seed.content.timeZone = testsupport::zone(zone_);
    if (rule) seed.recurrenceRules.push_back(*rule);
    return seed;
  }

  // A new, unsaved event in the work calendar, zoned in the test's zone.
  std::shared_ptr<platform::EKEvent> newEvent(platform::EKEventStore& store, const std::string& title, const Wall& start,
                                              double minutes = 30) {
    // The event belongs to the given store and must be saved through it to show up in queries.
    auto created = std::make_shared<platform::EKEvent>(store);
    created->setCalendar(work);
    created->setTitle(title);
    created->setTimeZone(testsupport::zone(zone_));
    created->setStartDate(at(start));
    created->setEndDate(at(start).addingTimeInterval(minutes * 60));
    return created;
  }

  std::vector<std::shared_ptr<platform::EKEvent>> query(
      platform::EKEventStore& store, const Wall& start, const Wall& end,
      const std::optional<std::vector<std::shared_ptr<platform::EKCalendar>>>& calendars = std::nullopt) {
    // No calendar list means all calendars, whereas an empty list matches none.
    return store.eventsMatchingPredicate(store.predicateForEvents(at(start), at(end), calendars));
  }

  // "title@start" for each result.
  std::vector<std::string> describe(const std::vector<std::shared_ptr<platform::EKEvent>>& events) const {
    std::vector<std::string> lines;
    // An event without a title gives "@" and its start.
    for (const auto& event : events) lines.push_back(event->title().value_or("") + "@" + text(event->startDate()));
    return lines;
  }

  std::shared_ptr<platform::EKCalendar> work;
  std::shared_ptr<platform::EKCalendar> home;

 private:
  // Must stay above environment_, whose constructor reads it.
  std::string zone_;
  ScopedStoreEnvironment environment_;
};

inline platform::EKRecurrenceRule daily(std::optional<platform::EKRecurrenceEnd> end = std::nullopt,
                                        std::int64_t interval = 1) {
  // Leaves the list parts empty, so the rule repeats by interval alone. daily(EKRecurrenceEnd(5))
  // from 1 January ends on 5 January.
  const std::vector<int> none;
  return platform::EKRecurrenceRule(platform::EKRecurrenceFrequency::daily, interval,
                                    std::vector<platform::EKRecurrenceDayOfWeek>{}, none, none, none, none, none, end);
}

}  // namespace eventkit_test
