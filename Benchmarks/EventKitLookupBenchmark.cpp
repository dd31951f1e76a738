// Identity questions of the live source against seeded stores of growing size: the comparison
// asks contains and snapshot(for:) once per backup event, so each must cost about the same
// whatever the number of items. Reported per question (items_per_second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "DayloomCore/CurrentEvents.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"

namespace {

using namespace platform;

constexpr int kQuestions = 1000;

struct SeededStore {
  explicit SeededStore(int items) {
    Environment environment;
    environment.timeZoneIdentifier = "Europe/Berlin";
    database = std::make_shared<eventkit::CalendarStoreDatabase>();
    scope = std::make_unique<ScopedEnvironment>(environment);
    eventkit::CalendarStoreDatabase::prepare(scope->installed(), database);
    database->addCalendar({"CAL-WORK", "Work", EKCalendarType::calDAV, "iCloud", std::nullopt, true});
    database->addCalendar({"CAL-HOME", "Home", EKCalendarType::local, std::nullopt, std::nullopt, true});
    const TimeZone zone = *TimeZone::named("Europe/Berlin");
    for (int item = 0; item < items; ++item) {
      eventkit::EventSeed seed;
      seed.calendarIdentifier = item % 2 == 0 ? "CAL-WORK" : "CAL-HOME";
      seed.calendarItemIdentifier = "ITEM-" + std::to_string(item);
      seed.externalIdentifier = "uid-" + std::to_string(item);
      seed.content.title = "Event " + std::to_string(item);
      seed.content.start = zone.instant({2000 + item % 30, 1 + item % 12, 1 + item % 28, 9, 0, 0});
      seed.content.end = seed.content.start.addingTimeInterval(3600);
      seed.content.timeZone = zone;
      // A tenth of the items repeat weekly, spread so that every sample of the backup below holds
      // the same share.
      if ((item / 7) % 10 == 0) seed.recurrenceRules.push_back(EKRecurrenceRule(EKRecurrenceFrequency::weekly, 1));
      database->addEvent(seed);
    }
    // A backup's events spread over the whole store, a few of them gone from it.
    dayloom::BackupCalendar work;
    work.uuid = Text("CAL-WORK");
    const dayloom::SharedValue<dayloom::BackupCalendar> workCalendar(std::move(work));
    for (int question = 0; question < kQuestions; ++question) {
      const int item = static_cast<int>(static_cast<long long>(question) * items / kQuestions);
      dayloom::BackupEvent event;
      event.uniqueIdentifier = Text(question % 50 == 0 ? "gone-" + std::to_string(item) : "uid-" + std::to_string(item));
      event.uuid = Text("ITEM-" + std::to_string(item));
      event.calendar = workCalendar;
      backup.push_back(std::move(event));
    }
  }

  std::shared_ptr<eventkit::CalendarStoreDatabase> database;
  std::unique_ptr<ScopedEnvironment> scope;
  std::vector<dayloom::BackupEvent> backup;
};

void BM_Contains(benchmark::State& state) {
  SeededStore seeded(static_cast<int>(state.range(0)));
  const dayloom::EventKitSource source(std::make_shared<EKEventStore>());
  std::size_t present = 0;
  for (auto _ : state) {
    for (const auto& event : seeded.backup) present += source.contains(event) ? 1 : 0;
  }
  benchmark::DoNotOptimize(present);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kQuestions);
}
BENCHMARK(BM_Contains)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SnapshotFor(benchmark::State& state) {
  SeededStore seeded(static_cast<int>(state.range(0)));
  const dayloom::EventKitSource source(std::make_shared<EKEventStore>());
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& event : seeded.backup) found += source.snapshot(event) ? 1 : 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kQuestions);
}
BENCHMARK(BM_SnapshotFor)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
