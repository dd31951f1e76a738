// Arbitrary values in every column that the calendar database reader takes: NULLs, integers,
// reals (infinite and huge ones included), ill-formed text and the names the reader looks for.
// Whatever a copy holds, its queries end normally or with SQLiteError, and never crash.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "DayloomCore/CalendarDatabase.hpp"

namespace {

// Texts the reader gives a meaning to, so that inputs reach its branches.
constexpr std::array<const char*, 16> kWords = {
    "_float", "Europe/Berlin", "America/New_York", "Mars/Olympus", "OccurrenceCacheStart",
    "OccurrenceCacheEnd", "OccurrenceCacheTimeZone", "694242000", "757400400", "1e300", "nan",
    "D=0WE", "D=+1MO;S=1", "SERIES/RID=5", "Default", "DEFAULT_CALENDAR_NAME"};

void run(sqlite3* handle, const std::string& sql) { sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr); }

// A copy with exactly the columns the reader needs, plus the attachment column.
std::filesystem::path scratchDatabase() {
  static const std::filesystem::path path = [] {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("dayloom-fuzz-database-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "Calendar.sqlitedb";
    std::filesystem::remove(file);
    sqlite3* handle = nullptr;
    sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    for (const auto& [table, columns] : dayloom::CalendarDatabase::requiredColumns()) {
      std::string sql = "CREATE TABLE " + table + " (";
      for (const auto& column : columns) sql += column + ", ";
      if (table == "CalendarItem") sql += "has_attachment, ";
      sql.resize(sql.size() - 2);
      run(handle, sql + ")");
    }
    sqlite3_close(handle);
    return file;
  }();
  return path;
}

void bindValue(sqlite3_stmt* statement, int index, FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: sqlite3_bind_null(statement, index); break;
    case 1: sqlite3_bind_int64(statement, index, in.ConsumeIntegralInRange<std::int64_t>(-1, 6)); break;
    case 2: sqlite3_bind_int64(statement, index, in.ConsumeIntegral<std::int64_t>()); break;
    case 3: sqlite3_bind_double(statement, index, in.ConsumeFloatingPoint<double>()); break;
    case 4: {
      const std::string text = in.ConsumeRandomLengthString(24);
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    default: sqlite3_bind_text(statement, index, in.PickValueInArray(kWords), -1, SQLITE_STATIC);
  }
}

void fill(const std::filesystem::path& database, FuzzedDataProvider& in) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  run(handle, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; BEGIN");
  for (const auto& [table, columns] : dayloom::CalendarDatabase::requiredColumns()) {
    run(handle, "DELETE FROM " + table);
    std::string sql = "INSERT OR REPLACE INTO " + table + " (rowid";
    std::string values = "?";
    for (const auto& column : columns) {
      sql += ", " + column;
      values += ", ?";
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, (sql + ") VALUES (" + values + ")").c_str(), -1, &statement, nullptr);
    for (int row = in.ConsumeIntegralInRange(0, 4); row > 0; --row) {
      sqlite3_bind_int64(statement, 1, in.ConsumeIntegralInRange<std::int64_t>(1, 6));
      for (int i = 0; i < static_cast<int>(columns.size()); ++i) bindValue(statement, i + 2, in);
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }
  run(handle, "COMMIT");
  sqlite3_close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto database = scratchDatabase();
  fill(database, in);
  const auto master = in.ConsumeIntegral<std::int64_t>();
  try {
    dayloom::CalendarDatabase copy(database);
    copy.events(std::nullopt);
    copy.loadEvents();
    copy.exceptionDates(master);
    copy.queryCalendars([](const platform::Text&, const dayloom::ArchiveCalendarInfo&) {});
    try {
      copy.occurrences();
    } catch (const dayloom::SQLiteError&) {
      // A window that is missing or empty is a stated failure.
    }
    copy.verifyIntegrity();
    copy.checkpoint();
  } catch (const dayloom::SQLiteError&) {
    // Stated failures of the reader.
  }
  return 0;
}
