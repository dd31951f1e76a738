// Reading all events of a large calendar database copy, beside the bare cost of SQLite
// preparing and stepping the same statements and reading each column once. The mapping into
// records should cost little on top of SQLite's own work (goal: at most 1.3 times the bare loop).
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "GeneratedCalendar.hpp"
#include "TracedStatements.hpp"

namespace {

// The statements that one events() call runs, as SQLite saw them.
std::vector<std::string> statementsOfEvents(dayloom::CalendarDatabase& database) {
  return benchsupport::tracedStatements(database.db().handle(), [&] { database.events(std::nullopt); });
}

void BM_EventsOfAllStores(benchmark::State& state) {
  dayloom::CalendarDatabase database(benchsupport::generatedCopy(100000).path());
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
  dayloom::CalendarDatabase database(benchsupport::generatedCopy(100000).path());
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
