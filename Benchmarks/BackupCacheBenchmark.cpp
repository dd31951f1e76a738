// The backup cache's two roads, each beside the bare work it stands for (goal: at most 1.1 times
// the bare figure each):
// - saving an opened backup's database copy: SQLite's quick check and checkpoint on the same
//   connection, reading the main file whole, compressing it with LZFSE and writing it atomically;
// - opening a Time Machine backup from its cache file: reading the file whole, decompressing it,
//   writing the database plainly into a new folder and opening it with its schema check.
//
// The copy is generated once (about 50 MiB, with a write-ahead log of pending changes, as a copy
// of a live database has); before each iteration, untimed, a fresh copy of it is put in place and
// opened.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "DayloomCore/BackupCache.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/OpenedBackup.hpp"
#include "GeneratedCalendar.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
namespace fm = platform::FileManager;

// Changes only the write-ahead log holds: one event in fifty retitled.
constexpr const char* kPendingSQL = "UPDATE CalendarItem SET summary = summary || ' (moved)' WHERE ROWID % 50 = 0";

// The generated database with its pending log, copied aside once into a folder removed at exit.
class PendingCopy {
 public:
  PendingCopy() : folder_(fs::temp_directory_path() / ("dayloom-cache-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_ / "original");
    const fs::path original = folder_ / "original" / "Calendar.sqlitedb";
    fs::copy_file(benchsupport::generatedCopy(benchsupport::kEventsIn50MiB).path(), original);
    main_ = testsupport::copyWithPendingLog(original, folder_ / "pending", kPendingSQL);
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;
  ~PendingCopy() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Puts a fresh copy of the three files at `into` / "Calendar.sqlitedb" and returns its path.
  fs::path freshCopy(const fs::path& into) const {
    fs::create_directories(into);
    const fs::path copy = into / main_.filename();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path source = main_.string() + suffix;
      if (fs::exists(source)) {
        fs::copy_file(source, copy.string() + suffix, fs::copy_options::overwrite_existing);
      }
    }
    return copy;
  }

 private:
  fs::path folder_;
  fs::path main_;
};

const PendingCopy& pendingCopy() {
  static const PendingCopy copy;
  return copy;
}

void exec(sqlite3* handle, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "error";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

// Runs `work` on a freshly opened copy once per iteration, timing `work` alone.
template <typename Work>
void onFreshCopies(benchmark::State& state, const fs::path& folder, Work&& work) {
  const PendingCopy& pending = pendingCopy();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = pending.freshCopy(folder / "staged");
    auto database = std::make_unique<dayloom::CalendarDatabase>(copy);
    state.ResumeTiming();
    work(*database, copy);
    state.PauseTiming();
    database.reset();
    bytes = static_cast<std::int64_t>(fs::file_size(copy));
    state.ResumeTiming();
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
}

const dayloom::BackupSource& timeMachineBackup() {
  static const dayloom::BackupSource source(
      dayloom::BackupSource::Kind::timeMachine("/Volumes/Backup/Backups.backupdb/Mac/2024-06-01-120000/Macintosh HD"),
      std::nullopt, false);
  return source;
}

void BM_Save(benchmark::State& state) {
  testsupport::TestEnvironment world;
  dayloom::BackupCache cache(world.root() / "cache");
  const dayloom::BackupSource& source = timeMachineBackup();
  onFreshCopies(state, world.root(), [&](dayloom::CalendarDatabase& database, const fs::path& copy) {
    cache.save(database, copy, source);
  });
  if (!cache.isCached(source)) state.SkipWithError("the save failed");
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_BareQuickCheckCheckpointReadCompressWrite(benchmark::State& state) {
  testsupport::TestEnvironment world;
  const fs::path target = world.root() / "bare.calsnap";
  onFreshCopies(state, world.root(), [&](dayloom::CalendarDatabase& database, const fs::path& copy) {
    sqlite3* handle = database.db().handle();
    exec(handle, "PRAGMA quick_check");
    exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)");
    const fm::Bytes compressed = platform::lzfse::compress(fm::contents(copy));
    fm::writeAtomically(target, compressed, 0600);
  });
}
BENCHMARK(BM_BareQuickCheckCheckpointReadCompressWrite)->Unit(benchmark::kMillisecond)->Iterations(8);

// Fills the shared cache of the installed environment with the pending copy; returns its file.
fs::path filledSharedCache(const fs::path& scratch) {
  const fs::path copy = pendingCopy().freshCopy(scratch / "fill");
  {
    dayloom::CalendarDatabase database(copy);
    dayloom::BackupCache::shared().save(database, copy, timeMachineBackup());
  }
  fs::remove_all(scratch / "fill");
  return *dayloom::BackupCache::shared().url(timeMachineBackup());
}

void BM_OpenFromTheCache(benchmark::State& state) {
  testsupport::TestEnvironment world;
  const fs::path file = filledSharedCache(world.root());
  bool cached = true;
  for (auto _ : state) {
    std::unique_ptr<dayloom::OpenedBackup> opened = dayloom::BackupCatalog::open(timeMachineBackup());
    state.PauseTiming();
    cached = cached && opened->location().ends_with(" (cached)");
    opened->close();
    opened.reset();
    state.ResumeTiming();
  }
  if (!cached) state.SkipWithError("an open missed the cache");
  state.counters["compressed MiB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
}
BENCHMARK(BM_OpenFromTheCache)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_BareReadDecompressWriteOpen(benchmark::State& state) {
  testsupport::TestEnvironment world;
  const fs::path file = filledSharedCache(world.root());
  const fs::path folder = world.root() / "bare";
  for (auto _ : state) {
    const fm::Bytes database = platform::lzfse::decompress(fm::contents(file));
    ::mkdir(folder.c_str(), 0700);
    fm::write(folder / "Calendar.sqlitedb", database);
    auto opened = std::make_unique<dayloom::CalendarDatabase>(folder / "Calendar.sqlitedb");
    state.PauseTiming();
    opened.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareReadDecompressWriteOpen)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
