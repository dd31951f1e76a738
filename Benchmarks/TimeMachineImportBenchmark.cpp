// Importing a Time Machine backup whose 50 MiB calendar database is reachable without a mount,
// into an empty archive, beside CalendarArchive::importDatabase of the same file already staged
// and opened outside the timing. The import adds finding the database, staging it (with its
// companions), opening it with its schema check, recording checked.json and closing (goal: at
// most 1.2 times the bare import).
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "GeneratedCalendar.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
using dayloom::BackupSource;
using dayloom::CalendarArchive;

constexpr const char* kStamp = "2024-03-10-180000";

// A private world holding one Time Machine backup folder with the generated copy in its place.
struct BackupWorld {
  testsupport::TestEnvironment world;
  fs::path backup = world.root() / "Backups.backupdb" / "Mac" / (std::string(kStamp) + ".backup");
  fs::path database = backup / "Users" / testsupport::TestEnvironment::kUserName / dayloom::BackupLocator::relativeDBPath;
  fs::path archiveFolder = world.root() / "Time Machine";

  BackupWorld() {
    fs::create_directories(database.parent_path());
    fs::copy_file(benchsupport::generatedCopy(benchsupport::kEventsIn50MiB).path(), database);
  }
  BackupSource source() const {
    return BackupSource(BackupSource::Kind::timeMachine(backup.string()), date(), false);
  }
  static platform::Date date() { return platform::Date(731790000); }
  void emptyArchive() const {
    std::error_code ignored;
    fs::remove_all(archiveFolder, ignored);
  }
};

BackupWorld& backupWorld() {
  static BackupWorld* world = new BackupWorld();  // shared by both benchmarks, never destroyed
  return *world;
}

void reportSize(benchmark::State& state) {
  state.counters["MiB"] = static_cast<double>(fs::file_size(backupWorld().database)) / (1024.0 * 1024.0);
}

void BM_ImportBackup(benchmark::State& state) {
  BackupWorld& world = backupWorld();
  const BackupSource source = world.source();
  for (auto _ : state) {
    state.PauseTiming();
    world.emptyArchive();
    CalendarArchive archive(world.archiveFolder);
    state.ResumeTiming();
    auto result = dayloom::TimeMachineImports::importBackup(source, archive);
    benchmark::DoNotOptimize(result);
  }
  reportSize(state);
}
BENCHMARK(BM_ImportBackup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportDatabaseOfStagedCopy(benchmark::State& state) {
  BackupWorld& world = backupWorld();
  for (auto _ : state) {
    state.PauseTiming();
    world.emptyArchive();
    CalendarArchive archive(world.archiveFolder);
    const fs::path staged = dayloom::BackupLocator::stageCopy(world.database);
    auto database = std::make_unique<dayloom::CalendarDatabase>(staged);
    state.ResumeTiming();
    auto result = archive.importDatabase(*database, staged, BackupWorld::date());
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    database.reset();
    dayloom::BackupLocator::removeStagedCopy(staged);
    state.ResumeTiming();
  }
  reportSize(state);
}
BENCHMARK(BM_ImportDatabaseOfStagedCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
