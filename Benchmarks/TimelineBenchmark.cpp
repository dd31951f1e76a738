// A one-year timeline of a large backup against the calendar store, beside the two expansions
// it cannot avoid: the live read of its window with a snapshot per event, and the backup's
// occurrences of every master and single event in that window. Goal: the timeline takes at
// most twice their sum.
//
// Built before the timing: a backup of 100 000 items (97 000 single events over ten years, a
// thousand weekly series with two detached rows and one exception date each, a two-year
// occurrence set, one title in ten not ASCII, one item in five floating), as its store's reader
// gives them, and the calendar store seeded with the same calendars after about 2 % of them were
// deleted, 1 % recreated under new identifiers, 5 % edited and 1 % moved within 60 days.
//
// Medians of five (CPU ms; wall within 1 %), load average about 18 on the shared machine:
//   timeline 1590-1673 before, 1022-1137 after (61 842 items, 4 queries either way);
//   live read 257-295, backup occurrences 92-124: about 4.4x their sum before, 2.9x after.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/Timeline.hpp"
#include "DayloomCore/YearChunks.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace {

using dayloom::BackupCalendar;
using dayloom::BackupEvent;
using dayloom::EventKitSource;
using dayloom::OccurrenceSet;
using dayloom::Timeline;
using platform::Date;
using platform::DateInterval;
using platform::Text;

constexpr int kItems = 100000;
constexpr int kSeries = 1000;
constexpr int kCalendars = 8;
constexpr double kHour = 3600;
constexpr double kDay = 86400;
constexpr double kWeek = 7 * kDay;
constexpr int kCachedWeeks = 104;

// What both sides are made of, item by item.
struct Item {
  std::string uid;
  std::string title;
  Date start;  // an instant; floating items keep its Berlin wall clock
  bool floating;
  int calendar;
};

class World {
 public:
  World() : environment_(makeEnvironment()), scope_(environment_) {
    database_ = platform::eventkit::CalendarStoreDatabase::current();
    zone_ = platform::TimeZone::current();
    for (int c = 0; c < kCalendars; ++c) {
      database_->addCalendar({calendarID(c), "Calendar " + std::to_string(c), platform::EKCalendarType::calDAV, "iCloud",
                              std::vector<double>{0.1 * c, 0.5, 1, 1}, true},
                             c == 0);
      BackupCalendar calendar;
      calendar.rowID = c + 1;
      calendar.uuid = Text(calendarID(c));
      calendar.title = Text("Calendar " + std::to_string(c));
      calendar.storeName = "iCloud";
      calendar.storeType = 2;
      calendar.colorHex = Text("#1BADF8");
      calendars_.push_back(calendar);
    }
    build();
    store_ = std::make_shared<platform::EKEventStore>(database_);
    ek_ = std::make_unique<EventKitSource>(store_);
  }

  // 2025, inside the occurrence set's two years.
  DateInterval year() const { return DateInterval(zone_.instant({2025, 1, 1, 0, 0, 0}), zone_.instant({2026, 1, 1, 0, 0, 0})); }
  DateInterval search() const {
    return DateInterval(year().start().addingTimeInterval(-kDay), year().end().addingTimeInterval(kDay));
  }

  Timeline::Inputs inputs() const { return Timeline::Inputs{events_, occurrences_, detached_, *ek_}; }
  const std::vector<BackupEvent>& events() const { return events_; }
  const std::optional<OccurrenceSet>& occurrences() const { return occurrences_; }
  const Timeline::DetachedByMaster& detached() const { return detached_; }
  const EventKitSource& ek() const { return *ek_; }
  std::size_t windowQueries() const {
    return database_->callCount(platform::eventkit::StoreCall::Kind::windowQuery);
  }
  const std::vector<std::shared_ptr<platform::EKCalendar>> calendars() const {
    return store_->calendars(platform::EKEntityType::event);
  }

 private:
  static platform::Environment makeEnvironment() {
    platform::Environment environment;
    environment.timeZoneIdentifier = "Europe/Berlin";
    return environment;
  }
  static std::string calendarID(int c) { return "CAL-" + std::to_string(c); }

  // The same wall-clock time `weeks` weeks later, as the store repeats a series (a floating one
  // in the zone it was seeded in).
  Date weeksAfter(Date start, int weeks) const {
    auto wall = zone_.wallClock(start);
    wall.day += 7 * weeks;
    return zone_.instant(wall);
  }
  // Stored form: a floating item's wall clock written as UTC.
  Date stored(Date instant, bool floating) const {
    return floating ? instant.addingTimeInterval(zone_.secondsFromGMT(instant)) : instant;
  }

  BackupEvent backupEvent(std::int64_t row, const Item& item, const std::string& uid, Date start) const {
    BackupEvent event;
    event.rowID = row;
    event.uniqueIdentifier = Text(uid);
    event.calendar = calendars_[static_cast<std::size_t>(item.calendar)];
    event.snapshot.title = Text(item.title);
    event.snapshot.start = stored(start, item.floating);
    event.snapshot.end = stored(start.addingTimeInterval(kHour), item.floating);
    if (!item.floating) event.snapshot.timeZone = Text("Europe/Berlin");
    event.snapshot.calendarUUID = event.calendar->uuid;
    event.snapshot.calendarName = Text("Calendar " + std::to_string(item.calendar) + " (iCloud)");
    return event;
  }

  platform::eventkit::EventSeed seed(const Item& item, const std::string& uid, const std::string& title, Date start) const {
    platform::eventkit::EventSeed seed;
    seed.calendarItemIdentifier = "ITEM-" + uid;
    seed.externalIdentifier = uid;
    seed.calendarIdentifier = calendarID(item.calendar);
    seed.content.title = title;
    seed.content.start = start;
    seed.content.end = start.addingTimeInterval(kHour);
    if (!item.floating) seed.content.timeZone = zone_;
    return seed;
  }

  void build() {
    const Date cacheStart = zone_.instant({2024, 1, 1, 0, 0, 0});
    occurrences_ = OccurrenceSet{DateInterval(cacheStart, zone_.instant({2026, 1, 1, 0, 0, 0})), {}};
    const Date tenYears = zone_.instant({2020, 1, 1, 0, 0, 0});
    const int singles = kItems - 3 * kSeries;
    const double spacing = (zone_.instant({2030, 1, 1, 0, 0, 0}).timeIntervalSince(tenYears)) / singles;
    std::int64_t row = 0;
    for (int i = 0; i < kItems; ++i) {
      const bool series = i < 3 * kSeries && i % 3 == 0;
      if (i < 3 * kSeries && !series) continue;  // the series' detached rows, made with their master
      Item item;
      item.uid = "EVT-" + std::to_string(i) + "@example.com";
      item.title = i % 10 == 0 ? "R\u00e9union n\u00b0 " + std::to_string(i) + " \u2014 caf\u00e9" : "Meeting " + std::to_string(i);
      item.floating = i % 5 == 1;
      item.calendar = i % kCalendars;
      if (series) {
        item.start = zone_.instant({2024, 1, 1 + (i / 3) % 7, 8 + (i / 3) % 9, 30 * ((i / 3) % 2), 0});
        const std::int64_t masterRow = ++row;
        addSeries(row, item, masterRow);
      } else {
        item.start = tenYears.addingTimeInterval(std::floor(i * spacing / 60) * 60);
        addSingle(++row, item, i);
      }
    }
  }

  void addSingle(std::int64_t row, const Item& item, int i) {
    events_.push_back(backupEvent(row, item, item.uid, item.start));
    if (i % 50 == 0) return;  // deleted
    std::string uid = item.uid;
    std::string title = item.title;
    Date start = item.start;
    if (i % 100 == 1) uid = "NEW-" + uid;  // recreated
    if (i % 20 == 3) title += " (edited)";
    if (i % 100 == 7) start = start.addingTimeInterval(20 * kDay);  // moved
    database_->addEvent(seed(item, uid, title, start));
  }

  void addSeries(std::int64_t& row, const Item& item, std::int64_t masterRow) {
    BackupEvent master = backupEvent(row, item, item.uid, item.start);
    master.hasRecurrences = true;
    master.snapshot.recurrence = dayloom::RecurrenceRule::make(dayloom::RecurrenceRule::Frequency::weekly, 1);
    events_.push_back(master);
    auto& keys = occurrences_->dates[master.uniqueIdentifier];
    for (int week = 0; week < kCachedWeeks; ++week) {
      if (week == 7) continue;  // the exception
      keys.insert(*dayloom::occurrenceKey(stored(weeksAfter(item.start, week), item.floating)));
    }

    auto seeded = seed(item, item.uid, item.title, item.start);
    seeded.recurrenceRules = {platform::EKRecurrenceRule(platform::EKRecurrenceFrequency::weekly, 1)};
    seeded.exceptionDates = {weeksAfter(item.start, 7)};
    // One series in fifty lost a further occurrence since.
    if (masterRow % 50 == 1) seeded.exceptionDates.push_back(weeksAfter(item.start, 60));
    database_->addEvent(seeded);

    for (const int week : {3, 5}) {
      const Date original = weeksAfter(item.start, week);
      const std::int64_t key = *dayloom::occurrenceKey(stored(original, item.floating));
      BackupEvent detached = backupEvent(++row, item, item.uid + "/RID=" + std::to_string(key), original.addingTimeInterval(kHour));
      detached.snapshot.title = Text(item.title + " (moved)");
      detached.masterRowID = masterRow;
      detached.originalDate = Date(static_cast<double>(key));
      events_.push_back(detached);
      detached_[masterRow].push_back(std::move(detached));

      platform::eventkit::DetachedSeed live;
      live.masterIdentifier = *seeded.calendarItemIdentifier;
      live.originalDate = original;
      live.content.title = item.title + " (moved)";
      live.content.start = original.addingTimeInterval(kHour);
      live.content.end = original.addingTimeInterval(2 * kHour);
      if (!item.floating) live.content.timeZone = zone_;
      database_->addDetachedOccurrence(live);
    }
    // One series in a hundred had an occurrence of 2025 moved by three weeks since.
    if (masterRow % 100 == 1) {
      platform::eventkit::DetachedSeed live;
      live.masterIdentifier = *seeded.calendarItemIdentifier;
      live.originalDate = weeksAfter(item.start, 70);
      live.content.title = item.title;
      live.content.start = live.originalDate.addingTimeInterval(21 * kDay);
      live.content.end = live.content.start.addingTimeInterval(kHour);
      if (!item.floating) live.content.timeZone = zone_;
      database_->addDetachedOccurrence(live);
    }
  }

  platform::Environment environment_;
  platform::ScopedEnvironment scope_;
  std::shared_ptr<platform::eventkit::CalendarStoreDatabase> database_;
  platform::TimeZone zone_ = platform::TimeZone::gmt();
  std::vector<BackupCalendar> calendars_;
  std::vector<BackupEvent> events_;
  std::optional<OccurrenceSet> occurrences_;
  Timeline::DetachedByMaster detached_;
  std::shared_ptr<platform::EKEventStore> store_;
  std::unique_ptr<EventKitSource> ek_;
};

World& world() {
  static World* made = new World();
  return *made;
}

void BM_Timeline(benchmark::State& state) {
  World& w = world();
  std::size_t items = 0;
  const std::size_t before = w.windowQueries();
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto timeline = Timeline::timeline(w.year(), w.inputs());
    items = timeline.size();
    ++runs;
    benchmark::DoNotOptimize(timeline.data());
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["queries"] = static_cast<double>(w.windowQueries() - before) / static_cast<double>(runs);
}

void BM_LiveReadWithSnapshots(benchmark::State& state) {
  World& w = world();
  const auto calendars = w.calendars();
  const platform::EKEventStore& store = *w.ek().store();
  std::size_t events = 0;
  for (auto _ : state) {
    events = 0;
    dayloom::forEachYearChunk(w.search().start(), w.search().end(), [&](Date start, Date end) {
      for (const auto& event : store.eventsMatchingPredicate(store.predicateForEvents(start, end, calendars))) {
        auto snapshot = EventKitSource::snapshot(*event);
        benchmark::DoNotOptimize(snapshot.start);
        ++events;
      }
    });
  }
  state.counters["events"] = static_cast<double>(events);
}

void BM_BackupOccurrences(benchmark::State& state) {
  World& w = world();
  static const std::vector<BackupEvent> kNone;
  std::size_t pairs = 0;
  for (auto _ : state) {
    pairs = 0;
    for (const BackupEvent& event : w.events()) {
      if (event.masterRowID) continue;
      const auto group = w.detached().find(event.rowID);
      const auto found = Timeline::backupOccurrences(event, w.search(), w.occurrences(),
                                                     group != w.detached().end() ? group->second : kNone);
      pairs += found.size();
      benchmark::DoNotOptimize(found.data());
    }
  }
  state.counters["occurrences"] = static_cast<double>(pairs);
}

BENCHMARK(BM_Timeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveReadWithSnapshots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupOccurrences)->Unit(benchmark::kMillisecond);

}  // namespace
