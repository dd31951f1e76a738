// EventKit restore points: the capture of a seeded store (ten years of 20 000 single events and
// 300 weekly series with detached occurrences), and reading its .calevents file back as a store,
// beside the bare LZFSE decompression and JSON parse of the same file. The reading should cost
// at most twice the bare figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DayloomCore/EventKitSnapshot.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/JSON.hpp"

namespace {

using namespace platform;

struct SeededCalendars {
  // The order matters: prepare() takes the environment that the scope has installed, so the scope
  // must exist before it, and the database must exist before both calendars are added.
  SeededCalendars() {
    Environment environment;
    environment.timeZoneIdentifier = "Europe/Berlin";
    database = std::make_shared<eventkit::CalendarStoreDatabase>();
    scope = std::make_unique<ScopedEnvironment>(environment);
    eventkit::CalendarStoreDatabase::prepare(scope->installed(), database);
    database->addCalendar({"CAL-WORK", "Work", EKCalendarType::calDAV, "iCloud", std::vector<double>{1, 0.5, 0, 1}, true});
    database->addCalendar({"CAL-HOME", "Home", EKCalendarType::local, std::nullopt, std::nullopt, true});
    const TimeZone zone = *TimeZone::named("Europe/Berlin");
    for (int item = 0; item < 20000; ++item) {
      eventkit::EventSeed seed;
      seed.calendarIdentifier = item % 3 == 0 ? "CAL-HOME" : "CAL-WORK";
      seed.content.title = "Meeting " + std::to_string(item);
      seed.content.location = "Room " + std::to_string(item % 40);
      // The quotient gives 2000 items to each year from 2015 to 2024, and the remainders keep
      // month, day and hour valid. Item 4321 falls in 2017, month 2, day 10, at 9:00.
      seed.content.start = zone.instant({2015 + item / 2000, 1 + item % 12, 1 + item % 28, 8 + item % 9, 0, 0});
      seed.content.end = seed.content.start.addingTimeInterval(3600);
      seed.content.timeZone = zone;
      seed.content.alarms = {EKAlarm::withRelativeOffset(-900)};
      database->addEvent(seed);
    }
    const EKRecurrenceRule weekly(EKRecurrenceFrequency::weekly, 1);
    for (int series = 0; series < 300; ++series) {
      eventkit::EventSeed seed;
      seed.calendarIdentifier = series % 2 == 0 ? "CAL-HOME" : "CAL-WORK";
      seed.content.title = "Weekly " + std::to_string(series);
      const Date start = zone.instant({2015 + series % 10, 1 + series % 12, 1 + series % 28, 10, 0, 0});
      seed.content.start = start;
      seed.content.end = start.addingTimeInterval(1800);
      seed.content.timeZone = zone;
      seed.recurrenceRules.push_back(weekly);
      // The returned identifier ties the detached occurrences below to this series, so the master
      // has to be added first.
      const std::string master = database->addEvent(seed);
      // Weeks 1 to 3 give 900 detached occurrences over the 300 series. Each starts an hour after
      // its original date and keeps the length of 30 minutes.
      for (int week = 1; week <= 3; ++week) {
        eventkit::ItemContent moved = seed.content;
        const Date original = start.addingTimeInterval(week * 7 * 86400.0);
        moved.start = original.addingTimeInterval(3600);
        moved.end = moved.start.addingTimeInterval(1800);
        database->addDetachedOccurrence({master, original, std::nullopt, std::nullopt, moved});
      }
    }
    // A fixed moment after the last single event makes the captures independent of the clock.
    now = zone.instant({2025, 1, 1, 12, 0, 0});
  }

  // Members are destroyed in reverse order, so the scope ends while this pointer still holds the
  // database.
  std::shared_ptr<eventkit::CalendarStoreDatabase> database;
  std::unique_ptr<ScopedEnvironment> scope;
  Date now;
};

// Built by the first caller and kept until exit, so the benchmarks share one store and the
// environment stays installed between them.
SeededCalendars& seeded() {
  static SeededCalendars calendars;
  return calendars;
}

// Captured and encoded on the first call, then the same bytes serve each reading benchmark.
// Callers fetch them before their loops, which keeps this cost out of the timing.
const std::vector<std::uint8_t>& calevents() {
  static const std::vector<std::uint8_t> file = [] {
    EKEventStore store(seeded().database);
    return dayloom::EventKitSnapshot::capture(store, seeded().now).encoded();
  }();
  return file;
}

// Times the capture without encoding it; the store is opened once, before the loop.
void BM_Capture(benchmark::State& state) {
  EKEventStore store(seeded().database);
  std::size_t events = 0;
  for (auto _ : state) events = dayloom::EventKitSnapshot::capture(store, seeded().now).events.size();
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

// Gives the floor for the reading benchmarks. Both the decompressed bytes and the parsed tree are
// freed within the iteration, so their release is timed too.
void BM_BareDecompressAndParse(benchmark::State& state) {
  const auto& file = calevents();
  for (auto _ : state) {
    const auto json = lzfse::decompress(file);
    benchmark::DoNotOptimize(json::parse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size())));
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_BareDecompressAndParse)->Unit(benchmark::kMillisecond);

// Decodes from memory, so it leaves out the file access that BM_EventKitStoreOfTheFile includes.
void BM_DecodeOnly(benchmark::State& state) {
  const auto& file = calevents();
  for (auto _ : state) benchmark::DoNotOptimize(dayloom::EventKitSnapshot::decode(file).events.size());
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// The file written once into a private folder that is removed again at exit.
struct CaleventsFile {
  CaleventsFile() {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char folderName[] = "/tmp/dayloom-bench-XXXXXX";
    if (mkdtemp(folderName) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = folderName;
    path = folder / "2025-01-01-120000.calevents";
    // The stream closes when the constructor returns, so the file is flushed before a benchmark
    // opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(calevents().data()), static_cast<std::streamsize>(calevents().size()));
  }
  ~CaleventsFile() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::filesystem::path path;
};

void BM_EventKitStoreOfTheFile(benchmark::State& state) {
  const CaleventsFile file;
  std::size_t events = 0;
  // A new store is opened from the path each time, and allEvents() is inside the timing, so work
  // put off until that call is counted as well.
  for (auto _ : state) events = dayloom::EventKitStore(file.path).allEvents().size();
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_EventKitStoreOfTheFile)->Unit(benchmark::kMillisecond);

}  // namespace
