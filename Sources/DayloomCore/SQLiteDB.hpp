// The thin connection over SQLite through which every private copy of a calendar database is
// read. One statement runs at a time, each result row handed to a callback; nothing is ever
// bound, there is no statement cache, and every failure is an SQLiteError.
//
// REQUIRES: external synchronization. The connection is opened without SQLite's own mutex, so
// its owner uses it from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "DayloomCore/SQLiteError.hpp"
#include "Platform/Foundation/Text.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace dayloom {

class SQLiteDB {
 public:
  // The current row of a statement being stepped. Valid only inside the row callback of
  // query(); columns are numbered from 0.
  class Row {
   public:
    int columnCount() const;
    // True iff the column's value is NULL.
    bool isNull(int i) const;
    // Absent for NULL; otherwise SQLite's own conversion to a 64-bit integer.
    std::optional<std::int64_t> integer(int i) const;
    // Absent for NULL; otherwise SQLite's own conversion to a double.
    std::optional<double> real(int i) const;
    // Absent for NULL; otherwise the value's text up to its first zero byte, ill-formed UTF-8
    // replaced by U+FFFD.
    std::optional<platform::Text> text(int i) const;
    // Absent for NULL; otherwise the value's bytes up to its first zero byte, as stored (not
    // checked as UTF-8). Valid until the statement steps again.
    std::optional<std::string_view> bytes(int i) const;

   private:
    friend class SQLiteDB;
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_;
  };

  using RowCallback = std::function<void(const Row&)>;

  // Opens an existing file read-write (never creates one). Throws SQLiteError
  // "Cannot open <path>: <SQLite's message>" (or "code <n>" when SQLite gave no handle).
  explicit SQLiteDB(const std::string& stagedCopyPath);

  SQLiteDB(SQLiteDB&&) noexcept = default;
  SQLiteDB& operator=(SQLiteDB&&) noexcept = default;

  // Runs one SQL statement, calling onRow for each result row in SQLite's order. Throws
  // SQLiteError "Prepare failed: <message>\n<sql>" or "Step failed: <message>"; an error thrown
  // by onRow ends the statement and passes on unchanged. The connection stays usable.
  void query(const std::string& sql, const RowCallback& onRow);

  // The column names of a table; empty when there is no such table.
  std::set<std::string> columns(const std::string& of);

  // The open connection; never null.
  sqlite3* handle() const { return handle_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* handle) const;
  };
  std::unique_ptr<sqlite3, Close> handle_;
};

}  // namespace dayloom
