// A private world with its own in-process calendar database for tests of the live calendars:
// seeding helpers and backup events made to order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/BackupEvent.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace livetest {

using platform::Date;
using platform::EKCalendarType;
using platform::Text;
using platform::eventkit::CalendarStoreDatabase;
using platform::eventkit::EventSeed;

// A wall-clock time in Europe/Berlin, the fixture's zone, as an instant.
inline Date berlin(int year, int month, int day, int hour = 0, int minute = 0) {
  return testsupport::wallTime("Europe/Berlin", year, month, day, hour, minute);
}

class LiveCalendarsTest : public ::testing::Test {
 protected:
  explicit LiveCalendarsTest(std::string zone = "Europe/Berlin")
      : database(std::make_shared<CalendarStoreDatabase>()),
        env([zone](platform::Environment& e) { e.timeZoneIdentifier = zone; }),
        store(std::make_shared<platform::EKEventStore>(database)) {
    // Every store made in this environment views the same database.
    CalendarStoreDatabase::prepare(platform::Environment::current(), database);
    database->addCalendar({"CAL-WORK", "Work", EKCalendarType::calDAV, "iCloud", std::vector<double>{1, 0.5, 0, 1}, true},
                          true);
    database->addCalendar({"CAL-HOME", "Home", EKCalendarType::local, std::nullopt, std::nullopt, true});
    database->addCalendar({"CAL-HOLIDAYS", "Holidays", EKCalendarType::subscription, "Subscribed", std::nullopt, false});
  }

  // A zoned event in the given zone (floating when it is empty) lasting an hour.
  static EventSeed seed(const std::string& title, Date start, const std::string& calendar = "CAL-WORK",
                        const std::string& zone = "Europe/Berlin") {
    EventSeed seed;
    seed.calendarIdentifier = calendar;
    seed.content.title = title;
    seed.content.start = start;
    seed.content.end = start.addingTimeInterval(3600);
    if (!zone.empty()) seed.content.timeZone = testsupport::zone(zone);
    return seed;
  }

  // A backup event with the identifiers and content that a database backup would give.
  static dayloom::BackupEvent backupEvent(const std::string& uniqueIdentifier, std::optional<std::string> uuid,
                                          const std::string& title, Date start,
                                          std::optional<std::string> calendarUUID = std::nullopt) {
    dayloom::BackupEvent event;
    event.rowID = 1;
    event.uniqueIdentifier = Text(uniqueIdentifier);
    if (uuid) event.uuid = Text(*uuid);
    event.snapshot.title = Text(title);
    event.snapshot.start = start;
    event.snapshot.end = start.addingTimeInterval(3600);
    event.snapshot.timeZone = Text("Europe/Berlin");
    if (calendarUUID) {
      dayloom::BackupCalendar calendar;
      calendar.uuid = Text(*calendarUUID);
      event.calendar = std::move(calendar);
    }
    return event;
  }

  std::size_t windowQueries() const {
    return database->callCount(platform::eventkit::StoreCall::Kind::windowQuery);
  }

  std::shared_ptr<CalendarStoreDatabase> database;
  testsupport::TestEnvironment env;
  std::shared_ptr<platform::EKEventStore> store;
};

inline platform::EKRecurrenceRule weekly(std::optional<platform::EKRecurrenceEnd> end = std::nullopt) {
  return platform::EKRecurrenceRule(platform::EKRecurrenceFrequency::weekly, 1, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, end);
}

inline platform::EKRecurrenceRule daily(std::optional<platform::EKRecurrenceEnd> end = std::nullopt) {
  return platform::EKRecurrenceRule(platform::EKRecurrenceFrequency::daily, 1, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, end);
}

}  // namespace livetest
