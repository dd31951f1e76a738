// Searching 20 restore points of 10,000 events each. A first search opens and indexes every
// backup: beside opening each bare (stage, open, load, close), goal at most 1.2 times. A second
// search scans the kept indexes: beside a bare find of the folded query in the same folded
// texts, each its own string (std::string::find text by text), goal at most 1.5 times; a bare
// memmem over the same texts end to end in one buffer shows what the scan alone costs. And the
// heap a search's results hold, beside the indexes alone.
//
// The search runs on its own thread, so CPU time is the whole process's.
#include <malloc.h>
#include <string.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/BackupSearch.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "GeneratedCalendar.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TextSearch.hpp"

namespace {

namespace fs = std::filesystem;
using dayloom::BackupSearch;
using dayloom::BackupSource;

constexpr int kBackups = 20;
constexpr int kEvents = 10000;
// Every generated title holds it, so the last update lists every event.
constexpr const char* kEverything = "QUARTERLY";
constexpr const char* kSome = "number 99";

// 20 restore points of the generated copy, each with one title changed so that none is a repeat.
class RestorePoints {
 public:
  RestorePoints() : folder_(fs::temp_directory_path() / ("dayloom-search-bench-" + std::to_string(::getpid()))) {
    dayloom::CalendarArchive archive(folder_ / "archive");
    for (int i = 0; i < kBackups; ++i) {
      const fs::path copyFolder = folder_ / ("copy-" + std::to_string(i));
      fs::create_directories(copyFolder);
      const fs::path copy = copyFolder / "Calendar.sqlitedb";
      fs::copy_file(benchsupport::generatedCopy(kEvents).path(), copy);
      testsupport::executeSQL(copy, "UPDATE CalendarItem SET summary = summary || ' v" + std::to_string(i) +
                                        "' WHERE ROWID = 1");
      const platform::Date date(760000000.0 + 86400.0 * i);
      dayloom::CalendarDatabase database(copy);
      const auto result = archive.importDatabase(database, copy, date);
      const auto& entry = std::get<dayloom::CalendarArchive::Saved>(result).entry;
      files_.push_back(archive.fileURL(entry));
      sources_.emplace_back(BackupSource::Kind::appSnapshot(platform::Text(files_.back().string())), date, false);
    }
  }
  RestorePoints(const RestorePoints&) = delete;
  RestorePoints& operator=(const RestorePoints&) = delete;
  ~RestorePoints() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::vector<BackupSource>& sources() const { return sources_; }
  const std::vector<fs::path>& files() const { return files_; }

 private:
  fs::path folder_;
  std::vector<fs::path> files_;
  std::vector<BackupSource> sources_;
};

const RestorePoints& restorePoints() {
  static const RestorePoints points;
  return points;
}

// The last update of a search, every update before it taken and dropped.
BackupSearch::Update lastUpdate(BackupSearch& search, const char* query) {
  auto stream = search.search(platform::Text(query), restorePoints().sources());
  BackupSearch::Update last;
  while (auto update = stream.next()) last = std::move(*update);
  return last;
}

void BM_FirstSearch(benchmark::State& state) {
  restorePoints();
  std::size_t results = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto search = std::make_unique<BackupSearch>();
    state.ResumeTiming();
    results = lastUpdate(*search, kSome).results.size();
    state.PauseTiming();
    search.reset();
    state.ResumeTiming();
  }
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_FirstSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_BareOpenOfEachBackup(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    events = 0;
    for (const fs::path& file : restorePoints().files()) {
      const fs::path staged = dayloom::CalendarArchive::stage(file);
      {
        dayloom::CalendarDatabase database(staged);
        events += database.loadEvents().size();
      }
      dayloom::BackupLocator::removeStagedCopy(staged);
    }
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_BareOpenOfEachBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_SecondSearch(benchmark::State& state) {
  BackupSearch search;
  lastUpdate(search, "");
  std::size_t results = 0;
  for (auto _ : state) results = lastUpdate(search, kSome).results.size();
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_SecondSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The folded titles and locations that the kept indexes hold, one string each.
std::vector<std::string> foldedTexts() {
  std::vector<std::string> folded;
  for (const fs::path& file : restorePoints().files()) {
    const fs::path staged = dayloom::CalendarArchive::stage(file);
    {
      dayloom::CalendarDatabase database(staged);
      for (const auto& event : database.loadEvents()) {
        if (event.isDetachedOccurrence()) continue;
        folded.push_back(platform::searchFolded(platform::trimmed(event.snapshot.title, platform::kWhitespaces)));
        if (event.snapshot.location) folded.push_back(platform::searchFolded(*event.snapshot.location));
      }
    }
    dayloom::BackupLocator::removeStagedCopy(staged);
  }
  return folded;
}

void BM_BareFindInFoldedTexts(benchmark::State& state) {
  const std::vector<std::string> folded = foldedTexts();
  const std::string query = platform::searchFolded(platform::Text(kSome));
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& text : folded) hits += text.find(query) != std::string::npos;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_BareFindInFoldedTexts)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same texts end to end in one buffer, every occurrence found by memmem (hits across the end
// of a text are counted too: this is the floor of a scan, not a search).
void BM_BareMemmemInOneBuffer(benchmark::State& state) {
  std::string buffer;
  for (const std::string& text : foldedTexts()) buffer += text;
  const std::string query = platform::searchFolded(platform::Text(kSome));
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    const char* at = buffer.data();
    const char* const end = buffer.data() + buffer.size();
    while (const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), query.data(), query.size())) {
      ++hits;
      at = static_cast<const char*>(hit) + 1;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_BareMemmemInOneBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

std::size_t heapInUse() { return mallinfo2().uordblks; }

// Heap held by the indexes, then by the last update of a search that matches every event.
void BM_HeapOfAFullResultList(benchmark::State& state) {
  restorePoints();
  double indexesMiB = 0;
  double resultsMiB = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    BackupSearch search;
    lastUpdate(search, "");
    const std::size_t indexed = heapInUse();
    const BackupSearch::Update last = lastUpdate(search, kEverything);
    const std::size_t searched = heapInUse();
    benchmark::DoNotOptimize(last.results.size());
    indexesMiB = static_cast<double>(indexed - before) / (1024.0 * 1024.0);
    resultsMiB = static_cast<double>(searched - indexed) / (1024.0 * 1024.0);
    state.counters["results"] = static_cast<double>(last.results.size());
  }
  state.counters["indexes_MiB"] = indexesMiB;
  state.counters["results_MiB"] = resultsMiB;
}
BENCHMARK(BM_HeapOfAFullResultList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
