// Arbitrary values in every column that the calendar database reader takes: NULLs, integers,
// reals (infinite and huge ones included), ill-formed text and the names the reader looks for.
// Whatever a copy holds, its queries end normally or with SQLiteError, and never crash. (The
// integrity check and the checkpoint are left out: on a copy SQLite wrote itself, without a
// write-ahead log, they answer the same whatever the rows.)
//
// The copy is an in-memory database: SQLite's memdb VFS is made the process's default, so the
// reader opens it by its name exactly as it opens a file, and no input waits on the disk.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DayloomCore/CalendarDatabase.hpp"

namespace {

// A name that begins with "/" is one database shared by every connection of the process.
constexpr const char* kCopyName = "/dayloom-fuzz/Calendar.sqlitedb";

// Texts the reader gives a meaning to, so that inputs reach its branches.
constexpr std::array<const char*, 16> kWords = {
    "_float", "Europe/Berlin", "America/New_York", "Mars/Olympus", "OccurrenceCacheStart",
    "OccurrenceCacheEnd", "OccurrenceCacheTimeZone", "694242000", "757400400", "1e300", "nan",
    "D=0WE", "D=+1MO;S=1", "SERIES/RID=5", "Default", "DEFAULT_CALENDAR_NAME"};

void run(sqlite3* handle, const std::string& sql) {
  if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The connection that creates the copy and refills it for every input. It stays open for the
// whole run, which keeps the in-memory database alive.
class Filler {
 public:
  Filler() {
    sqlite3_vfs* memory = sqlite3_vfs_find("memdb");
    if (memory == nullptr || sqlite3_vfs_register(memory, 1) != SQLITE_OK) std::abort();
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(kCopyName, &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    handle_.reset(handle);
    // Exactly the columns the reader needs, plus the attachment column.
    for (const auto& [table, columns] : dayloom::CalendarDatabase::requiredColumns()) {
      std::string create = "CREATE TABLE " + table + " (";
      std::string insert = "INSERT OR REPLACE INTO " + table + " (rowid";
      std::string values = "?";
      for (const auto& column : columns) {
        create += column + ", ";
        insert += ", " + column;
        values += ", ?";
      }
      if (table == "CalendarItem") create += "has_attachment, ";
      create.resize(create.size() - 2);
      run(handle, create + ")");
      tables_.push_back({static_cast<int>(columns.size()), prepare("DELETE FROM " + table),
                         prepare(insert + ") VALUES (" + values + ")")});
    }
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
  }

  // Replaces every table's rows with up to four rows made from the input.
  void fill(FuzzedDataProvider& in) {
    step(begin_.get());
    for (auto& table : tables_) {
      if (table.filled) step(table.clear.get());
      sqlite3_stmt* insert = table.insert.get();
      const int rows = in.ConsumeIntegralInRange(0, 4);
      table.filled = rows > 0;
      for (int row = rows; row > 0; --row) {
        sqlite3_bind_int64(insert, 1, in.ConsumeIntegralInRange<std::int64_t>(1, 6));
        for (int i = 0; i < table.columns; ++i) bindValue(insert, i + 2, in);
        sqlite3_step(insert);  // a row the table refuses is simply left out
        sqlite3_reset(insert);
      }
      sqlite3_clear_bindings(insert);
    }
    step(commit_.get());
  }

 private:
  using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;
  struct Table {
    int columns;
    Statement clear;
    Statement insert;
    bool filled = true;
  };

  Statement prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return Statement(statement);
  }

  static void step(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
    sqlite3_reset(statement);
  }

  static void bindValue(sqlite3_stmt* statement, int index, FuzzedDataProvider& in) {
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

  struct Close {
    void operator()(sqlite3* handle) const { sqlite3_close(handle); }
  };
  // Declared first so that the statements are finalized before it closes.
  std::unique_ptr<sqlite3, Close> handle_;
  std::vector<Table> tables_;
  Statement begin_;
  Statement commit_;
};

}  // namespace

// SQLite allocates and frees a great deal for every statement it prepares. With the sanitizer's
// default quarantine of 256 MiB nearly every allocation lands on a page never touched before, and
// page faults take much of each input's time; a smaller one still holds back the memory of many
// inputs before it is used again.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Filler filler;
  // Opened once: the schema never changes, and the queries keep nothing between calls, so one
  // connection reads each input's rows as a fresh one would.
  static dayloom::CalendarDatabase copy{std::filesystem::path(kCopyName)};
  FuzzedDataProvider in(data, size);
  // One operation per input: each is a few statements that SQLite prepares anew, and running
  // them all would make every input pay for the ones it does not reach. It is chosen before the
  // rows take the rest, so that short inputs do not all fall to the first.
  const int operation = in.ConsumeIntegralInRange(0, 3);
  filler.fill(in);
  try {
    switch (operation) {
      case 0: copy.events(std::nullopt); break;
      case 1: copy.loadEvents(); break;
      case 2: {
        copy.exceptionDates(in.ConsumeIntegral<std::int64_t>());
        copy.queryCalendars([](const platform::Text&, const dayloom::ArchiveCalendarInfo&) {});
        break;
      }
      default: copy.occurrences();
    }
  } catch (const dayloom::SQLiteError&) {
    // Stated failures of the reader, a missing or empty occurrence window among them.
  }
  return 0;
}
