// Window queries of the in-process calendar store: a capture-like run of one-year windows over
// three decades, with daily series that started long before the first window.
#include <benchmark/benchmark.h>

#include <memory>

#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"

namespace {

using namespace platform;

// The argument is the number of daily series. They are seeded once, outside the timing; an
// iteration then opens its own EKEventStore and sums the results of 33 windows, the years 1993 to
// 2025.
void BM_YearWindowsOverOldDailySeries(benchmark::State& state) {
  Environment environment;
  environment.timeZoneIdentifier = "Europe/Berlin";
  ScopedEnvironment scope(environment);
  const auto database = eventkit::CalendarStoreDatabase::current();
  database->addCalendar({"CAL", "Calendar", EKCalendarType::local, std::nullopt, std::nullopt, true});
  const TimeZone zone = *TimeZone::named("Europe/Berlin");
  for (int series = 0; series < state.range(0); ++series) {
    eventkit::EventSeed seed;
    seed.calendarIdentifier = "CAL";
    // The remainder keeps the day between 1 and 28, so any argument gives a valid January date:
    // series 0 starts on 1 January 1985, series 9 on 10 January.
    seed.content.start = zone.instant({1985, 1, 1 + series % 28, 9, 0, 0});
    seed.content.end = seed.content.start.addingTimeInterval(3600);
    seed.content.timeZone = zone;
    // No end is given to the rule, so a series begun in 1985 still has occurrences in the last
    // window.
    seed.recurrenceRules.push_back(EKRecurrenceRule(EKRecurrenceFrequency::daily, 1));
    database->addEvent(seed);
  }
  std::size_t occurrences = 0;
  for (auto _ : state) {
    EKEventStore store;
    for (int year = 1993; year < 2026; ++year) {
      occurrences += store
                         .eventsMatchingPredicate(store.predicateForEvents(zone.instant({year, 1, 1, 0, 0, 0}),
                                                                           zone.instant({year + 1, 1, 1, 0, 0, 0}),
                                                                           std::nullopt))
                         .size();
    }
  }
  // The sum runs over all iterations, and kIsRate divides it by the elapsed time, so the figure is
  // occurrences per second.
  state.counters["occurrences"] = benchmark::Counter(static_cast<double>(occurrences), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_YearWindowsOverOldDailySeries)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
