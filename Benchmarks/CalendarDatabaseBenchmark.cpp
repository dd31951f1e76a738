// Reading all events of a large calendar database copy, beside the bare cost of SQLite
// preparing and stepping the same statements and reading each column once. The mapping into
// records should cost little on top of SQLite's own work (goal: at most 1.3 times the bare loop).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <sqlite3.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "Support/CalendarDatabaseFixture.hpp"

namespace {

constexpr int kEvents = 100000;

// A mix like a busy account: 5 stores, 24 calendars, a location on every third event (some
// repeating their title in the address), notes and URLs on some, a rule on one in ten, and
// about 1.5 alarms per event with store defaults among them.
std::string generatedRows() {
  const std::string n = std::to_string(kEvents);
  return R"SQL(
INSERT INTO Store (ROWID, name, type, default_alarm_offset, default_all_day_alarm_offset) VALUES
  (1, 'Default', 0, -1800, -54000), (2, 'iCloud', 2, -900, NULL), (3, 'Exchange', 1, NULL, NULL),
  (4, 'Subscribed Calendars', 4, NULL, NULL), (5, 'Other', 5, NULL, NULL);
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 24)
INSERT INTO Calendar (ROWID, store_id, title, color, external_id, UUID)
  SELECT i, 1 + i % 5, CASE WHEN i = 1 THEN 'DEFAULT_CALENDAR_NAME' ELSE 'Calendar ' || i END,
         printf('#%06X', i * 699050), 'external-' || i, printf('CAL-%08d-UUID', i) FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 5000)
INSERT INTO Location (ROWID, title, address, latitude, longitude)
  SELECT i, 'Place ' || i,
         CASE i % 3 WHEN 0 THEN 'Place ' || i || ', ' || i || ' Main Street' || char(10) || 'Springfield'
                    WHEN 1 THEN i || ' Homestead Road' ELSE NULL END,
         40.7 + i / 10000.0, -74.0 - i / 10000.0 FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < )SQL" + n + R"SQL()
INSERT INTO CalendarItem (ROWID, summary, location_id, description, start_date, start_tz,
    end_date, end_tz, all_day, calendar_id, orig_item_id, orig_date, url, last_modified,
    unique_identifier, hidden, has_recurrences, has_attendees, UUID, entity_type, status)
  SELECT i, 'Meeting number ' || i || ' about the quarterly plan',
         CASE WHEN i % 3 = 0 THEN 1 + i % 5000 END,
         CASE WHEN i % 4 = 0 THEN 'Agenda: review the numbers, then decide on item ' || i END,
         700000000 + i * 3600.0, CASE WHEN i % 10 = 0 THEN '_float' ELSE 'Europe/Berlin' END,
         700003600 + i * 3600.0, CASE WHEN i % 10 = 0 THEN '_float' ELSE 'Europe/Berlin' END,
         CASE WHEN i % 10 = 0 THEN 1 ELSE 0 END, 1 + i % 24,
         CASE WHEN i % 50 = 1 AND i > 1 THEN i - 1 END, CASE WHEN i % 50 = 1 AND i > 1 THEN 700000000 + i * 3600.0 END,
         CASE WHEN i % 10 = 3 THEN 'https://meet.example/' || i END, 710000000 + i,
         printf('%08X-EVENT-%d@example.com', i * 2654435761 % 4294967296, i)
           || CASE WHEN i % 50 = 1 AND i > 1 THEN '/RID=' || (700000000 + i * 3600) ELSE '' END,
         CASE WHEN i % 97 = 0 THEN 1 ELSE 0 END, CASE WHEN i % 10 = 5 THEN 1 ELSE 0 END,
         CASE WHEN i % 7 = 0 THEN 1 ELSE 0 END, printf('E%07d-4000-8000-UUID', i), 2, 1 FROM k;
INSERT INTO Recurrence (frequency, interval, count, end_date, specifier, owner_id)
  SELECT 1 + ROWID % 4, 1 + ROWID % 3, CASE WHEN ROWID % 2 = 0 THEN 10 ELSE 0 END,
         CASE WHEN ROWID % 2 = 1 THEN 760000000 END,
         CASE ROWID % 4 WHEN 1 THEN 'D=0MO,0WE' WHEN 2 THEN 'M=15' WHEN 3 THEN 'D=+1MO;O=3' END,
         ROWID FROM CalendarItem WHERE has_recurrences = 1;
INSERT INTO Alarm (calendaritem_owner_id, trigger_interval, trigger_date, default_alarm, disabled)
  SELECT ROWID, -900, NULL, 0, 0 FROM CalendarItem WHERE ROWID % 2 = 0;
INSERT INTO Alarm (calendaritem_owner_id, trigger_interval, trigger_date, default_alarm, disabled)
  SELECT ROWID, -3600, NULL, 0, CASE WHEN ROWID % 9 = 0 THEN 1 ELSE 0 END FROM CalendarItem WHERE ROWID % 3 = 0;
INSERT INTO Alarm (calendaritem_owner_id, trigger_interval, trigger_date, default_alarm, disabled)
  SELECT ROWID, NULL, NULL, 1, 0 FROM CalendarItem WHERE ROWID % 5 = 0;
INSERT INTO Alarm (calendaritem_owner_id, trigger_interval, trigger_date, default_alarm, disabled)
  SELECT ROWID, NULL, start_date - 86400, 0, 0 FROM CalendarItem WHERE ROWID % 11 = 0;
)SQL";
}

// The generated copy, made once per process in a folder removed when the program ends.
class GeneratedCopy {
 public:
  GeneratedCopy() {
    folder_ = std::filesystem::temp_directory_path() / ("dayloom-bench-" + std::to_string(::getpid()));
    path_ = testsupport::buildCalendarDatabase(folder_, testsupport::FixtureRows::schemaOnly);
    testsupport::executeSQL(path_, generatedRows());
  }
  ~GeneratedCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

const GeneratedCopy& generatedCopy() {
  static const GeneratedCopy copy;
  return copy;
}

// The statements that one events() call runs, as SQLite saw them.
std::vector<std::string> statementsOfEvents(dayloom::CalendarDatabase& database) {
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      database.db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        static_cast<std::vector<std::string>*>(context)->push_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &statements);
  database.events(std::nullopt);
  sqlite3_trace_v2(database.db().handle(), 0, nullptr, nullptr);
  return statements;
}

void BM_EventsOfAllStores(benchmark::State& state) {
  dayloom::CalendarDatabase database(generatedCopy().path());
  std::size_t count = 0;
  for (auto _ : state) {
    auto events = database.events(std::nullopt);
    count = events.size();
    benchmark::DoNotOptimize(events.data());
    // Dropping the list is its caller's work, not the query's.
    state.PauseTiming();
    events = {};
    state.ResumeTiming();
  }
  state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(BM_EventsOfAllStores)->Unit(benchmark::kMillisecond);

// Prepares and steps the same statements, reading each column once by its stored type.
void BM_BareLoopOfTheSameStatements(benchmark::State& state) {
  dayloom::CalendarDatabase database(generatedCopy().path());
  const auto statements = statementsOfEvents(database);
  sqlite3* handle = database.db().handle();
  std::size_t rows = 0;
  for (auto _ : state) {
    std::uint64_t checksum = 0;
    rows = 0;
    for (const auto& sql : statements) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr);
      const int columns = sqlite3_column_count(statement);
      while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
        for (int i = 0; i < columns; ++i) {
          switch (sqlite3_column_type(statement, i)) {
            case SQLITE_INTEGER: checksum += static_cast<std::uint64_t>(sqlite3_column_int64(statement, i)); break;
            case SQLITE_FLOAT: checksum += static_cast<std::uint64_t>(sqlite3_column_double(statement, i) > 0); break;
            case SQLITE_NULL: break;
            default:
              checksum += reinterpret_cast<std::uintptr_t>(sqlite3_column_text(statement, i));
              checksum += static_cast<std::uint64_t>(sqlite3_column_bytes(statement, i));
          }
        }
      }
      sqlite3_finalize(statement);
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BareLoopOfTheSameStatements)->Unit(benchmark::kMillisecond);

}  // namespace
