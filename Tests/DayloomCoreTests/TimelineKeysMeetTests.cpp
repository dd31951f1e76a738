// The keys of a backup's occurrence set and the live occurrence keys meet: each row seeds one
// series in the calendar store, builds the backup twice (a database copy whose occurrence cache
// holds the store's own occurrences, as the platform caches them, and a restore point captured
// from the store), and asks the timeline of the unchanged store, also after the current zone
// changed. Every occurrence shows once, unchanged, and nothing is added.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/RestoreEngine.hpp"
#include "DayloomCore/Timeline.hpp"
#include "DayloomCoreTests/LiveCalendarsFixture.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::DateInterval;
using platform::Text;
using platform::eventkit::CalendarStoreDatabase;

constexpr double kHour = 3600;
constexpr double kDay = 86400;

// A wall-clock time of 2024 in the named zone, as an instant.
Date at(const char* zone, int month, int day, int hour, int minute = 0) {
  return testsupport::zone(zone).instant({2024, month, day, hour, minute, 0});
}

struct Detach {
  int occurrence;  // the index of the occurrence it replaces
  Date start;      // its new start (an hour long)
  const char* calendar;
  const char* title;
};

struct Series {
  const char* uid;
  const char* title;
  Date start;  // an instant; for a floating series read in Berlin, where it is seeded
  double length;
  std::optional<const char*> zone;  // absent = floating
  bool allDay = false;
  std::optional<platform::EKRecurrenceFrequency> frequency;  // absent = a single event
  std::int64_t count = 1;
  std::vector<Detach> detached;
};

struct Row {
  const char* name;
  std::vector<Series> series;
  // Lines "<state> <id>" that the timeline gives besides unchanged items, in Berlin (where the
  // backup was made) and after the move to New York.
  std::vector<std::string> pinnedInBerlin;
  std::vector<std::string> pinnedInNewYork;
  // Lines that the restore point gives in both zones.
  std::vector<std::string> pinnedInRestorePoint = {};
};

std::string sql(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// One world per row: a calendar store in Berlin with a work and a home calendar.
class World {
 public:
  World()
      : env_([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; }),
        database_(std::make_shared<CalendarStoreDatabase>()),
        store_(std::make_shared<platform::EKEventStore>(database_)) {
    CalendarStoreDatabase::prepare(platform::Environment::current(), database_);
    database_->addCalendar({"CAL-WORK", "Work", platform::EKCalendarType::calDAV, "iCloud", std::nullopt, true}, true);
    database_->addCalendar({"CAL-HOME", "Home", platform::EKCalendarType::local, std::nullopt, std::nullopt, true});
  }

  void seed(const Series& series) {
    platform::eventkit::EventSeed seed;
    seed.calendarItemIdentifier = std::string("ITEM-") + series.uid;
    seed.externalIdentifier = series.uid;
    seed.calendarIdentifier = "CAL-WORK";
    seed.content.title = series.title;
    seed.content.start = series.start;
    seed.content.end = series.start.addingTimeInterval(series.length);
    seed.content.isAllDay = series.allDay;
    if (series.zone) seed.content.timeZone = testsupport::zone(*series.zone);
    if (series.frequency) {
      seed.recurrenceRules = {platform::EKRecurrenceRule(*series.frequency, 1, std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, std::nullopt,
                                                         platform::EKRecurrenceEnd::withOccurrenceCount(series.count))};
    }
    database_->addEvent(seed);
    // Read before anything is detached, which takes occurrences out of the series' plain ones.
    for (const Detach& detach : series.detached) {
      originals_[{series.uid, detach.occurrence}] = occurrenceStart(series, detach.occurrence);
    }
    for (const Detach& detach : series.detached) {
      platform::eventkit::DetachedSeed detached;
      detached.masterIdentifier = *seed.calendarItemIdentifier;
      detached.originalDate = originals_.at({series.uid, detach.occurrence});
      detached.calendarIdentifier = detach.calendar;
      detached.content.title = detach.title;
      detached.content.start = detach.start;
      detached.content.end = detach.start.addingTimeInterval(kHour);
      detached.content.timeZone = seed.content.timeZone;
      database_->addDetachedOccurrence(detached);
    }
  }

  // The n-th occurrence's start as the store expands the series (plain occurrences only).
  Date occurrenceStart(const Series& series, int n) const {
    const auto occurrences = store_->eventsMatchingPredicate(
        store_->predicateForEvents(series.start.addingTimeInterval(-kDay), series.start.addingTimeInterval(400 * kDay),
                                   std::nullopt));
    int index = 0;
    for (const auto& event : occurrences) {
      if (event->calendarItemExternalIdentifier() != std::string(series.uid)) continue;
      if (index++ == n) return event->startDate();
    }
    throw std::runtime_error("no occurrence " + std::to_string(n));
  }

  // A database copy holding the rows as the platform stores them: floating dates as wall clock
  // written as UTC, detached rows with their original date, and an occurrence cache made of the
  // store's own occurrences (instants in the cache's zone).
  std::vector<BackupEvent> databaseBackup(const std::vector<Series>& rows, std::optional<OccurrenceSet>& set) {
    const auto file = testsupport::buildCalendarDatabase(std::filesystem::path(env_.root()) / "backup",
                                                         testsupport::FixtureRows::schemaOnly);
    const platform::TimeZone berlin = platform::TimeZone::current();
    const Date cacheStart = at("Europe/Berlin", 1, 1, 0).addingTimeInterval(-30 * kDay);
    const Date cacheEnd = at("Europe/Berlin", 12, 31, 0).addingTimeInterval(30 * kDay);
    std::string text =
        "INSERT INTO Store (ROWID, name, type, disabled) VALUES (1, 'Default', 0, 0);\n"
        "INSERT INTO Calendar (ROWID, store_id, title, color, UUID) VALUES (1, 1, 'Work', '#FF0000', 'CAL-WORK'),"
        " (2, 1, 'Home', '#00FF00', 'CAL-HOME');\n"
        "INSERT INTO _SqliteDatabaseProperties (key, value) VALUES ('OccurrenceCacheStart', " +
        quoted(sql(cacheStart.timeIntervalSinceReferenceDate)) + "), ('OccurrenceCacheEnd', " +
        quoted(sql(cacheEnd.timeIntervalSinceReferenceDate)) + "), ('OccurrenceCacheTimeZone', 'Europe/Berlin');\n";
    const auto stored = [&](const Series& series, Date instant) {
      return sql((series.zone ? instant : floatingTime(berlin, instant)).timeIntervalSinceReferenceDate);
    };
    const auto item = [&](std::int64_t row, const Series& series, const std::string& uid, const std::string& title,
                          Date start, std::int64_t calendar, std::optional<std::int64_t> master,
                          std::optional<Date> original, double length) {
      const std::string zone = series.zone ? quoted(*series.zone) : quoted("_float");
      text += "INSERT INTO CalendarItem (ROWID, summary, start_date, start_tz, end_date, end_tz, all_day, calendar_id,"
              " orig_item_id, orig_date, unique_identifier, hidden, has_recurrences, entity_type) VALUES (" +
              std::to_string(row) + ", " + quoted(title) + ", " + stored(series, start) + ", " + zone + ", " +
              stored(series, start.addingTimeInterval(length)) + ", " + zone + ", " + (series.allDay ? "1" : "0") + ", " +
              std::to_string(calendar) + ", " + (master ? std::to_string(*master) : "NULL") + ", " +
              (original ? stored(series, *original) : "NULL") + ", " + quoted(uid) + ", 0, " +
              (series.frequency && !master ? "1" : "0") + ", 2);\n";
    };

    std::int64_t row = 0;
    std::map<std::string, std::int64_t> masterRows;
    std::map<std::pair<std::string, std::int64_t>, std::int64_t> detachedRows;  // (uid, original key)
    for (const Series& series : rows) {
      const std::int64_t master = ++row;
      masterRows[series.uid] = master;
      item(master, series, series.uid, series.title, series.start, 1, std::nullopt, std::nullopt, series.length);
      if (series.frequency) {
        const int code = series.frequency == platform::EKRecurrenceFrequency::daily ? 1 : 2;
        text += "INSERT INTO Recurrence (frequency, interval, count, owner_id) VALUES (" + std::to_string(code) + ", 1, " +
                std::to_string(series.count) + ", " + std::to_string(master) + ");\n";
      }
      for (const Detach& detach : series.detached) {
        const Date original = originals_.at({series.uid, detach.occurrence});
        const std::int64_t key = *occurrenceKey(series.zone ? original : floatingTime(berlin, original));
        const std::int64_t detachedRow = ++row;
        detachedRows[{series.uid, key}] = detachedRow;
        item(detachedRow, series, std::string(series.uid) + "/RID=" + std::to_string(key), detach.title, detach.start,
             std::string(detach.calendar) == "CAL-HOME" ? 2 : 1, master, original, kHour);
      }
    }
    for (const auto& event :
         store_->eventsMatchingPredicate(store_->predicateForEvents(cacheStart, cacheEnd, std::nullopt))) {
      const std::string uid = dayloom::seriesKey(Text(event->calendarItemExternalIdentifier().value_or(""))).str();
      const auto master = masterRows.find(uid);
      if (master == masterRows.end()) continue;
      std::int64_t owner = master->second;
      if (event->isDetached()) owner = detachedRows.at({uid, *EventKitSource::occurrenceKey(*event)});
      const std::string when = sql(event->startDate().timeIntervalSinceReferenceDate);
      text += "INSERT INTO OccurrenceCache (day, event_id, calendar_id, store_id, occurrence_date, occurrence_start_date,"
              " occurrence_end_date) VALUES (" + when + ", " + std::to_string(owner) + ", 1, 1, " + when + ", " + when +
              ", " + sql(event->endDate().timeIntervalSinceReferenceDate) + ");\n";
    }
    testsupport::executeSQL(file, text);

    CalendarDatabase backup(file);
    set = backup.occurrences();
    return backup.loadEvents();
  }

  std::vector<BackupEvent> restorePoint(std::optional<OccurrenceSet>& set) {
    EventKitStore backup(EventKitSnapshot::capture(*store_, platform::Date::now()));
    set = backup.occurrences();
    return backup.loadEvents();
  }

  void moveTo(const char* zone) {
    env_.reinstall([zone](platform::Environment& e) { e.timeZoneIdentifier = zone; });
    CalendarStoreDatabase::prepare(platform::Environment::current(), database_);
  }

  // The distinct occurrences of the store overlapping the range, as "uid|key" or "uid".
  std::set<std::string> liveOccurrences(const DateInterval& range) const {
    std::set<std::string> keys;
    for (const auto& event : store_->eventsMatchingPredicate(store_->predicateForEvents(range.start(), range.end(), std::nullopt))) {
      const Text uid = dayloom::seriesKey(Text(*event->calendarItemExternalIdentifier()));
      const bool occurrence = event->hasRecurrenceRules() || event->isDetached();
      keys.insert(RestoreEngine::matchKey(uid, occurrence ? EventKitSource::occurrenceKey(*event) : std::nullopt).str());
    }
    return keys;
  }

  const std::shared_ptr<platform::EKEventStore>& store() const { return store_; }

 private:
  testsupport::TestEnvironment env_;
  std::shared_ptr<CalendarStoreDatabase> database_;
  std::shared_ptr<platform::EKEventStore> store_;
  // The original start of each detached occurrence, by series and occurrence index.
  std::map<std::pair<std::string, int>, Date> originals_;
};

Timeline::DetachedByMaster grouped(const std::vector<BackupEvent>& events) {
  Timeline::DetachedByMaster groups;
  for (const auto& event : events) {
    if (event.masterRowID) groups[*event.masterRowID].push_back(event);
  }
  return groups;
}

std::vector<Row> rows() {
  using platform::EKRecurrenceFrequency;
  const auto weekly = EKRecurrenceFrequency::weekly;
  const auto daily = EKRecurrenceFrequency::daily;
  // Floating times are seeded in Berlin; the wall clock is what they keep.
  const char* berlin = "Europe/Berlin";
  return {
      {"Berlin across both changes",
       {{"BERLIN", "Berlin weekly", at(berlin, 3, 18, 10), kHour, berlin, false, weekly, 34, {}}},
       {}, {}},
      {"New York seen from Berlin",
       {{"NEWYORK", "New York weekly", at("America/New_York", 3, 4, 9), kHour, "America/New_York", false, weekly, 40, {}}},
       {}, {}},
      {"floating timed", {{"FLOAT", "Floating weekly", at(berlin, 3, 18, 8), kHour, std::nullopt, false, weekly, 34, {}}}, {}, {}},
      {"floating all-day",
       {{"ALLDAY", "All-day weekly", at(berlin, 3, 18, 0), kDay, std::nullopt, true, weekly, 34, {}}},
       {}, {}},
      // Berlin skips 02:30 on 2024-03-31: the store shows that night's occurrence from 03:30 to
      // 04:30, the series' hour, and both backups key it there. In New York the day's 02:30
      // exists: the occurrence the backup knew at 03:30 is gone there and 02:30 is new.
      {"floating in the spring gap",
       {{"GAP", "Night shift", at(berlin, 3, 29, 2, 30), kHour, std::nullopt, false, daily, 5, {}}},
       {},
       {"added GAP|" + std::to_string(733536000 + 2 * 3600 + 1800), "deleted GAP|" + std::to_string(733536000 + 3 * 3600 + 1800)}},
      {"floating in the repeated hour",
       {{"REPEAT", "Night shift", at(berlin, 10, 25, 2, 30), kHour, std::nullopt, false, daily, 5, {}}},
       {}, {}},
      {"detached moved across midnight",
       {{"MIDNIGHT", "Late call", at(berlin, 6, 3, 23, 30), kHour / 2, berlin, false, daily, 5,
         {{2, at(berlin, 6, 6, 0, 30), "CAL-WORK", "Later call"}}}},
       {}, {}},
      // A restore point keeps no detached occurrence outside its master's calendar, only its key:
      // it shows the series' own form there, and the live one differs.
      {"detached into another calendar",
       {{"ELSEWHERE", "Review", at(berlin, 6, 3, 14), kHour, berlin, false, weekly, 4,
         {{1, at(berlin, 6, 10, 15), "CAL-HOME", "Review at home"}}}},
       {},
       {},
       {"changed ELSEWHERE|" + std::to_string(static_cast<std::int64_t>(at(berlin, 6, 10, 14).timeIntervalSinceReferenceDate))}},
      {"floating detached moved",
       {{"FLOATMOVE", "Walk", at(berlin, 7, 1, 10), kHour, std::nullopt, false, daily, 3,
         {{1, at(berlin, 7, 2, 23, 30), "CAL-WORK", "Late walk"}}}},
       {}, {}},
      {"single events",
       {{"SINGLE-ZONED", "Dentist", at(berlin, 5, 6, 9), kHour, berlin, false, std::nullopt, 1, {}},
        {"SINGLE-FLOATING", "Holiday", at(berlin, 5, 1, 0), kDay, std::nullopt, true, std::nullopt, 1, {}}},
       {}, {}},
  };
}

TEST(TimelineKeysMeet, EveryOccurrenceOfAnUnchangedStoreShowsOnceUnchanged) {
  const DateInterval year(at("UTC", 1, 1, 0), at("UTC", 12, 31, 0));
  static const char* kStates[] = {"unchanged", "deleted", "changed", "added"};
  for (const Row& row : rows()) {
    for (const bool restorePoint : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (restorePoint ? " (restore point)" : " (database copy)"));
      World world;
      for (const Series& series : row.series) world.seed(series);
      std::optional<OccurrenceSet> set;
      const std::vector<BackupEvent> events = restorePoint ? world.restorePoint(set) : world.databaseBackup(row.series, set);
      const Timeline::DetachedByMaster detached = grouped(events);
      const EventKitSource ek(world.store());

      for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        if (std::string(zone) != "Europe/Berlin") world.moveTo(zone);
        const auto items = Timeline::timeline(year, Timeline::Inputs{events, set, detached, ek});
        std::set<std::string> unchanged;
        std::vector<std::string> others;
        for (const TimelineItem& item : items) {
          if (item.state() == TimelineItem::State::unchanged) {
            EXPECT_TRUE(unchanged.insert(item.id().str()).second) << item.id().str();
          } else {
            others.push_back(std::string(kStates[static_cast<int>(item.state())]) + " " + item.id().str());
          }
        }
        std::vector<std::string> pinned = std::string(zone) == "Europe/Berlin" ? row.pinnedInBerlin : row.pinnedInNewYork;
        if (restorePoint) pinned.insert(pinned.end(), row.pinnedInRestorePoint.begin(), row.pinnedInRestorePoint.end());
        EXPECT_EQ(others, pinned);
        std::set<std::string> expected = world.liveOccurrences(year);
        for (const std::string& line : pinned) expected.erase(line.substr(line.find(' ') + 1));
        EXPECT_EQ(unchanged, expected);
        EXPECT_FALSE(expected.empty());
      }
    }
  }
}

}  // namespace
}  // namespace dayloom
