// A private world for restore tests: its own calendar database with a writable calendar of an
// account, a writable local one without a source and a read-only subscription, a restorer over
// one store, and reading the calendar back through a second store (committed data only).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/Restorer.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Support/TestEnvironment.hpp"

namespace restoretest {

using platform::Date;
using platform::EKCalendarType;
using platform::Text;
using platform::eventkit::CalendarStoreDatabase;
using platform::eventkit::StoreCall;

inline constexpr const char* kWork = "CAL-WORK";          // "Work (iCloud)"
inline constexpr const char* kHome = "CAL-HOME";          // "Home (?)", no source
inline constexpr const char* kHolidays = "CAL-HOLIDAYS";  // read-only

// 2024-03-04 09:00 UTC, a Monday.
inline constexpr double kMonday = 731235600;
inline constexpr double kDay = 86400;

class RestorerTest : public ::testing::Test {
 protected:
  explicit RestorerTest(std::string zone = "Europe/Berlin")
      : database(std::make_shared<CalendarStoreDatabase>()),
        env([zone](platform::Environment& e) { e.timeZoneIdentifier = zone; }) {
    // Every store made in this environment views the same database.
    CalendarStoreDatabase::prepare(platform::Environment::current(), database);
    work = database->addCalendar({kWork, "Work", EKCalendarType::calDAV, "iCloud", std::nullopt, true}, true);
    home = database->addCalendar({kHome, "Home", EKCalendarType::local, std::nullopt, std::nullopt, true});
    holidays = database->addCalendar({kHolidays, "Holidays", EKCalendarType::subscription, "Subscribed", std::nullopt, false});
  }

  // A zoned backup event of an hour in the given calendar (by its uuid).
  static dayloom::BackupEvent backupEvent(const std::string& title, Date start, std::optional<std::string> calendar = kWork,
                                          std::optional<std::string> zone = "Europe/Berlin") {
    dayloom::BackupEvent event;
    event.rowID = 1;
    event.uniqueIdentifier = Text("BACKUP-" + title);
    dayloom::BackupCalendar work;
    work.title = "Work";
    work.storeName = "iCloud";
    work.storeType = 2;
    if (calendar) work.uuid = Text(*calendar);
    event.calendar = std::move(work);
    event.snapshot.title = Text(title);
    event.snapshot.start = start;
    event.snapshot.end = start.addingTimeInterval(3600);
    if (zone) event.snapshot.timeZone = Text(*zone);
    event.snapshot.calendarName = Text("Work (iCloud)");
    if (calendar) event.snapshot.calendarUUID = Text(*calendar);
    return event;
  }

  // A daily series of `count` occurrences.
  static dayloom::BackupEvent dailySeries(const std::string& title, Date start, std::int64_t count,
                                          std::optional<std::string> zone = "Europe/Berlin") {
    auto event = backupEvent(title, start, kWork, std::move(zone));
    event.hasRecurrences = true;
    auto rule = dayloom::RecurrenceRule::make(dayloom::RecurrenceRule::Frequency::daily, 1);
    rule.end = dayloom::RecurrenceRule::End::count(count);
    event.snapshot.recurrence = rule;
    return event;
  }

  // A detached row of `master` replacing the occurrence at `original`, moved to `start`.
  static dayloom::BackupEvent detachedRow(const dayloom::BackupEvent& master, std::optional<Date> original, Date start,
                                          const std::string& title) {
    auto row = backupEvent(title, start, kWork, master.snapshot.timeZone ? std::optional(master.snapshot.timeZone->str())
                                                                          : std::nullopt);
    row.rowID = master.rowID + 100;
    row.masterRowID = master.rowID;
    row.originalDate = original;
    row.uniqueIdentifier = Text(master.uniqueIdentifier.str() + "/RID=1");
    return row;
  }

  // The committed events of every calendar in the window, as any other reader sees them:
  // "title@seconds" (detached ones marked "*").
  std::vector<std::string> committed(Date start, Date end) const {
    platform::EKEventStore reader(database);
    std::vector<std::string> lines;
    for (const auto& event : reader.eventsMatchingPredicate(reader.predicateForEvents(start, end, std::nullopt))) {
      lines.push_back(event->title().value_or("") + (event->isDetached() ? "*" : "") + "@" +
                      std::to_string(static_cast<long long>(event->startDate().timeIntervalSinceReferenceDate)));
    }
    return lines;
  }
  std::vector<std::string> committedAround(Date start) const {
    return committed(start.addingTimeInterval(-30 * kDay), start.addingTimeInterval(400 * kDay));
  }

  std::vector<StoreCall::Kind> callKinds() const {
    std::vector<StoreCall::Kind> kinds;
    for (const auto& call : database->calls()) kinds.push_back(call.kind);
    return kinds;
  }

  std::shared_ptr<CalendarStoreDatabase> database;
  testsupport::TestEnvironment env;
  platform::EKEventStore store{database};
  dayloom::Restorer restorer{store};
  std::shared_ptr<platform::EKCalendar> work;
  std::shared_ptr<platform::EKCalendar> home;
  std::shared_ptr<platform::EKCalendar> holidays;
};

inline std::string at(double seconds) { return "@" + std::to_string(static_cast<long long>(seconds)); }

}  // namespace restoretest
