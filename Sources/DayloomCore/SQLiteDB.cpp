#include "DayloomCore/SQLiteDB.hpp"

#include <cstring>
#include <string_view>

#include <sqlite3.h>

namespace dayloom {
namespace {

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// A text usable inside a single-quoted SQL literal: quotes doubled, nothing else changes.
std::string quotedLiteral(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace

void SQLiteDB::Close::operator()(sqlite3* handle) const { sqlite3_close(handle); }

int SQLiteDB::Row::columnCount() const { return sqlite3_column_count(statement_); }

// Each accessor asks SQLite for the column's value once and reads it through the value
// functions, which do the same conversions as the column functions without looking the column
// up again. Unprotected values are fine here: the connection is used from one thread.
bool SQLiteDB::Row::isNull(int i) const {
  return sqlite3_value_type(sqlite3_column_value(statement_, i)) == SQLITE_NULL;
}

std::optional<std::int64_t> SQLiteDB::Row::integer(int i) const {
  sqlite3_value* value = sqlite3_column_value(statement_, i);
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(value);
}

std::optional<double> SQLiteDB::Row::real(int i) const {
  sqlite3_value* value = sqlite3_column_value(statement_, i);
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_double(value);
}

std::optional<std::string_view> SQLiteDB::Row::bytes(int i) const {
  sqlite3_value* value = sqlite3_column_value(statement_, i);
  const auto* bytes = sqlite3_value_text(value);
  if (bytes == nullptr) return std::nullopt;
  // The length comes from SQLite (valid after value_text); the text still ends at the first
  // zero byte, as C text: a value with embedded zeros is cut there.
  const std::string_view text(reinterpret_cast<const char*>(bytes),
                              static_cast<std::size_t>(sqlite3_value_bytes(value)));
  return text.substr(0, text.find('\0'));
}

std::optional<platform::Text> SQLiteDB::Row::text(int i) const {
  if (auto text = bytes(i)) return platform::Text(*text);
  return std::nullopt;
}

SQLiteDB::SQLiteDB(const std::string& stagedCopyPath) {
  // SQLite takes the path as C text: a zero byte inside it would open another file.
  if (stagedCopyPath.find('\0') != std::string::npos) {
    throw SQLiteError("Cannot open " + stagedCopyPath + ": the path contains a zero byte");
  }
  // SQLite reads a name that begins with "file:" as a URI whose options could pick another
  // file, mode or VFS; a relative name is anchored at the current folder so it stays a path.
  const std::string fileName =
      stagedCopyPath.starts_with("file:") ? "./" + stagedCopyPath : stagedCopyPath;
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(fileName.c_str(), &opened,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Close> guard(opened);
  if (result != SQLITE_OK) {
    const std::string message =
        opened != nullptr ? std::string(sqlite3_errmsg(opened)) : "code " + std::to_string(result);
    throw SQLiteError("Cannot open " + stagedCopyPath + ": " + message);
  }
  // The copy comes from outside: its views and triggers may not call functions with side
  // effects, and SQL may not alter the schema behind SQLite's back.
  sqlite3_db_config(opened, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(opened, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  handle_ = std::move(guard);
}

void SQLiteDB::query(const std::string& sql, const RowCallback& onRow) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(handle(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    throw SQLiteError("Prepare failed: " + std::string(sqlite3_errmsg(handle())) + "\n" + sql);
  }
  const Statement statement(prepared);
  const Row row(prepared);
  for (;;) {
    const int result = sqlite3_step(prepared);
    if (result == SQLITE_ROW) {
      onRow(row);
    } else if (result == SQLITE_DONE) {
      return;
    } else {
      // The message is taken before the statement is finalized.
      throw SQLiteError("Step failed: " + std::string(sqlite3_errmsg(handle())));
    }
  }
}

std::set<std::string> SQLiteDB::columns(const std::string& of) {
  std::set<std::string> names;
  query("SELECT name FROM pragma_table_info(" + quotedLiteral(of) + ")", [&](const Row& row) {
    if (auto name = row.text(0)) names.insert(name->str());
  });
  return names;
}

}  // namespace dayloom
