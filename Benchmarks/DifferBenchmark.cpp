// Comparing a large backup with an index of the calendars now, beside the bare work the
// comparison cannot avoid:
// - missing events beside a hash join of the same keys over std::string sets (goal: at most 1.5
//   times the bare loop);
// - changed events and occurrences beside a loop that only asks each master and single event
//   for its present snapshot and compares the two (goal: at most 1.3 times).
// Both copies are generated before the timing: a backup of 100 000 items with a thousand weekly
// series over a two-year occurrence window, and the same calendars after deletions, recreations,
// edits and deleted occurrences.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/Differ.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"

namespace {

using dayloom::BackupEvent;

constexpr int kItems = 100000;

// Items i = 1 ... 100 000: every hundredth (i % 100 = 1) the master of a weekly series starting
// in the first week of 2023, its next two rows detached occurrences of it (weeks 3 and 5), the
// rest single events ten minutes apart. One title in ten is not ASCII. Each series has an
// exception at week 7, and the occurrence cache holds two years of every series.
std::string backupRows() {
  // The start of the master with row id m: 09:00 UTC plus up to six days and three and a half
  // hours into 2023.
  auto startOf = [](const std::string& m) {
    return "(694224000 + ((" + m + ") / 100 % 7) * 86400 + 32400 + ((" + m + ") / 100 % 8) * 1800)";
  };
  const std::string masterOf = "(CASE i % 100 WHEN 2 THEN i - 1 ELSE i - 2 END)";
  const std::string originalWeek = "(CASE i % 100 WHEN 2 THEN 3 ELSE 5 END)";
  const std::string original = "(" + startOf(masterOf) + " + " + originalWeek + " * 604800)";
  return R"SQL(
INSERT INTO Store (ROWID, name, type, default_alarm_offset, default_all_day_alarm_offset) VALUES
  (1, 'Default', 0, -1800, -54000), (2, 'iCloud', 2, -900, NULL);
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 8)
INSERT INTO Calendar (ROWID, store_id, title, color, external_id, UUID)
  SELECT i, 1 + i % 2, 'Calendar ' || i, printf('#%06X', i * 699050), 'external-' || i, printf('CAL-%08d-UUID', i) FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < )SQL" +
         std::to_string(kItems) + R"SQL()
INSERT INTO CalendarItem (ROWID, summary, description, start_date, start_tz, end_date, end_tz, all_day,
    calendar_id, orig_item_id, orig_date, last_modified, unique_identifier, hidden, has_recurrences,
    has_attendees, UUID, entity_type, status)
  SELECT i,
         CASE WHEN i % 10 = 0 THEN 'Réunion n° ' || i || ' — café' ELSE 'Meeting number ' || i END
           || CASE WHEN i % 100 IN (2, 3) THEN ' (moved)' ELSE '' END,
         CASE WHEN i % 4 = 0 THEN 'Agenda for item ' || i END,
         CASE i % 100 WHEN 1 THEN )SQL" +
         startOf("i") + R"SQL( WHEN 2 THEN )SQL" + original + R"SQL( + 3600 WHEN 3 THEN )SQL" + original +
         R"SQL( + 3600 ELSE 694224000 + i * 600.0 END,
         CASE WHEN i % 100 > 3 AND i % 10 = 5 THEN '_float' ELSE 'Europe/Berlin' END,
         CASE i % 100 WHEN 1 THEN )SQL" +
         startOf("i") + R"SQL( + 3600 WHEN 2 THEN )SQL" + original + R"SQL( + 7200 WHEN 3 THEN )SQL" + original +
         R"SQL( + 7200 ELSE 694227600 + i * 600.0 END,
         CASE WHEN i % 100 > 3 AND i % 10 = 5 THEN '_float' ELSE 'Europe/Berlin' END,
         0, 1 + i % 8,
         CASE WHEN i % 100 IN (2, 3) THEN )SQL" +
         masterOf + R"SQL( END,
         CASE WHEN i % 100 IN (2, 3) THEN )SQL" +
         original + R"SQL( END,
         710000000 + i,
         CASE WHEN i % 100 IN (1, 2, 3)
              THEN 'SERIES-' || CASE i % 100 WHEN 1 THEN i ELSE )SQL" +
         masterOf + R"SQL( END || '@example.com'
                   || CASE WHEN i % 100 IN (2, 3) THEN '/RID=' || CAST()SQL" +
         original + R"SQL( AS INTEGER) ELSE '' END
              ELSE printf('%08X-EVENT-%d@example.com', i * 2654435761 % 4294967296, i) END,
         0, CASE WHEN i % 100 = 1 THEN 1 ELSE 0 END, 0, printf('E%07d-4000-8000-UUID', i), 2, 1
  FROM k;
INSERT INTO Recurrence (frequency, interval, count, end_date, specifier, owner_id)
  SELECT 2, 1, 0, NULL, NULL, ROWID FROM CalendarItem WHERE has_recurrences = 1;
INSERT INTO ExceptionDate (owner_id, date, sync_order)
  SELECT ROWID, start_date + 7 * 604800, 0 FROM CalendarItem WHERE has_recurrences = 1;
WITH RECURSIVE w(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM w WHERE n < 103)
INSERT INTO OccurrenceCache (day, event_id, calendar_id, store_id, occurrence_date, occurrence_start_date,
                             occurrence_end_date)
  SELECT start_date + n * 604800, ROWID, calendar_id, 1 + calendar_id % 2, start_date + n * 604800,
         start_date + n * 604800, end_date + n * 604800
  FROM CalendarItem, w WHERE has_recurrences = 1 AND n NOT IN (3, 5, 7);
INSERT INTO OccurrenceCache (day, event_id, calendar_id, store_id, occurrence_date, occurrence_start_date,
                             occurrence_end_date)
  SELECT start_date, ROWID, calendar_id, 1 + calendar_id % 2, start_date, start_date, end_date
  FROM CalendarItem WHERE orig_item_id IS NOT NULL;
INSERT INTO _SqliteDatabaseProperties (key, value) VALUES
  ('OccurrenceCacheStart', '694224000'), ('OccurrenceCacheEnd', '757382400'),
  ('OccurrenceCacheTimeZone', 'Europe/Berlin');
)SQL";
}

// Since the backup: 2 % of the single events deleted, 1 % recreated under new identifiers, 5 %
// retitled together with a fifth of the series and a third of their detached occurrences, and
// about 4000 occurrences of half the series deleted.
constexpr const char* kSinceTheBackup = R"SQL(
DELETE FROM CalendarItem WHERE ROWID % 50 = 7;
UPDATE CalendarItem SET unique_identifier = 'NEW-' || ROWID || '@example.com', UUID = 'NEW-UUID-' || ROWID
  WHERE ROWID % 100 = 11;
UPDATE CalendarItem SET summary = summary || ' (edited)'
  WHERE ROWID % 20 = 13 OR ROWID % 500 = 1 OR ROWID % 300 = 2;
DELETE FROM OccurrenceCache
  WHERE event_id % 200 = 1 AND CAST((occurrence_date - 694224000) / 604800 AS INTEGER) % 13 = 6;
)SQL";

// The two copies and what is read from them, made once per process in a folder removed at exit.
class Comparison {
 public:
  Comparison() {
    folder_ = std::filesystem::temp_directory_path() / ("dayloom-differ-bench-" + std::to_string(::getpid()));
    const auto backupPath = testsupport::buildCalendarDatabase(folder_ / "backup", testsupport::FixtureRows::schemaOnly);
    testsupport::executeSQL(backupPath, backupRows());
    const auto nowPath = testsupport::buildCalendarDatabase(folder_ / "now", testsupport::FixtureRows::schemaOnly);
    testsupport::executeSQL(nowPath, backupRows() + kSinceTheBackup);

    dayloom::CalendarDatabase backupCopy(backupPath);
    backup = backupCopy.loadEvents();
    backupOccurrences = backupCopy.occurrences();
    dayloom::CalendarDatabase nowCopy(nowPath);
    nowEvents = nowCopy.events(std::nullopt);
    now = std::make_unique<dayloom::DatabaseSource>(nowCopy);
  }
  ~Comparison() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::vector<BackupEvent> backup;
  std::optional<dayloom::OccurrenceSet> backupOccurrences;
  std::vector<BackupEvent> nowEvents;
  std::unique_ptr<dayloom::DatabaseSource> now;

 private:
  std::filesystem::path folder_;
};

const Comparison& comparison() {
  static const Comparison instance;
  return instance;
}

std::string_view seriesKeyOf(std::string_view identifier) {
  return identifier.substr(0, identifier.find(dayloom::kRecurrenceIDMarker));
}

std::string titleStartOf(const BackupEvent& event) {
  const auto key = dayloom::occurrenceKey(event.start());
  return platform::trimmed(event.title()).str() + "|" + (key ? std::to_string(*key) : std::string());
}

// Runs on a shared machine vary, so each figure is taken five times; read the median, or the
// least, which load can only raise.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(5)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); });
}

void BM_Missing(benchmark::State& state) {
  const Comparison& c = comparison();
  std::size_t missing = 0;
  for (auto _ : state) {
    const dayloom::MissingReport report = dayloom::Differ::missing(c.backup, *c.now);
    missing = report.missing().size();
    benchmark::DoNotOptimize(report.missing().data());
  }
  state.counters["missing"] = static_cast<double>(missing);
}
BENCHMARK(BM_Missing)->Apply(configure);

// The same three probes over plain string sets of the live keys.
void BM_BareHashJoinOfTheSameKeys(benchmark::State& state) {
  const Comparison& c = comparison();
  std::unordered_set<std::string> seriesKeys;
  std::unordered_set<std::string> uuids;
  std::unordered_set<std::string> titleStarts;
  for (const BackupEvent& event : c.nowEvents) {
    seriesKeys.emplace(seriesKeyOf(event.uniqueIdentifier.view()));
    if (event.uuid) uuids.insert(event.uuid->str());
    if (!event.masterRowID && event.calendar->storeType >= 0 && event.calendar->storeType <= 2) {
      titleStarts.insert(titleStartOf(event));
    }
  }
  std::size_t missing = 0;
  for (auto _ : state) {
    std::vector<const BackupEvent*> misses;
    for (const BackupEvent& event : c.backup) {
      if (event.masterRowID) continue;
      if (seriesKeys.count(std::string(seriesKeyOf(event.uniqueIdentifier.view()))) != 0) continue;
      if (event.uuid && uuids.count(event.uuid->str()) != 0) continue;
      if (titleStarts.count(titleStartOf(event)) != 0) continue;
      misses.push_back(&event);
    }
    missing = misses.size();
    benchmark::DoNotOptimize(misses.data());
  }
  state.counters["missing"] = static_cast<double>(missing);
}
BENCHMARK(BM_BareHashJoinOfTheSameKeys)->Apply(configure);

void BM_Changes(benchmark::State& state) {
  const Comparison& c = comparison();
  std::size_t changed = 0;
  std::size_t occurrences = 0;
  for (auto _ : state) {
    const dayloom::ChangeReport report = dayloom::Differ::changes(c.backup, c.backupOccurrences, *c.now);
    changed = report.changed().size();
    occurrences = report.occurrenceChanges().size();
    benchmark::DoNotOptimize(report.changed().data());
  }
  state.counters["changed"] = static_cast<double>(changed);
  state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(BM_Changes)->Apply(configure);

// Only the present snapshot of each master and single event and its comparison.
void BM_SnapshotAndCompareLoop(benchmark::State& state) {
  const Comparison& c = comparison();
  // Through the interface, as the comparison asks.
  const dayloom::CurrentEventSource& now = *c.now;
  std::size_t changed = 0;
  for (auto _ : state) {
    changed = 0;
    for (const BackupEvent& event : c.backup) {
      if (event.masterRowID) continue;
      const auto present = now.snapshot(event);
      if (!present) continue;
      const auto differences = event.snapshot.changes(*present, {});
      changed += differences.empty() ? 0 : 1;
      benchmark::DoNotOptimize(differences.data());
    }
  }
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_SnapshotAndCompareLoop)->Apply(configure);

}  // namespace
