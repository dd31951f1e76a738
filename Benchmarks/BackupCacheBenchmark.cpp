// Saving an opened backup's database copy into the backup cache, beside the bare work a save
// stands for: SQLite's quick check and checkpoint on the same connection, reading the main file
// whole, compressing it with LZFSE and writing it atomically. The cache should add little on
// top (goal: at most 1.1 times the bare figure).
//
// The copy is generated once (about 50 MiB, with a write-ahead log of pending changes, as a copy
// of a live database has); before each iteration, untimed, a fresh copy of it is put in place and
// opened.
#include <sqlite3.h>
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

void BM_Save(benchmark::State& state) {
  testsupport::TestEnvironment world;
  dayloom::BackupCache cache(world.root() / "cache");
  const dayloom::BackupSource source(dayloom::BackupSource::Kind::timeMachine("/Volumes/Backup/Mac/Macintosh HD"),
                                     std::nullopt, false);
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

}  // namespace
