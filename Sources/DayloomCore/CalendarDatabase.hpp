// A private, staged copy of a Calendar.sqlitedb opened for reading: the check that it has the
// tables and columns the queries need, its integrity check and write-ahead-log checkpoint, and
// the queries that turn it into backup records. Every statement is fixed text; the only values
// spliced into one are decimal integers.
//
// REQUIRES: external synchronization; one caller at a time. The connection closes with the
// object; the copy's files belong to whoever staged them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DayloomCore/ArchiveCalendarInfo.hpp"
#include "DayloomCore/BackupStore.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/RecurrenceRule.hpp"
#include "DayloomCore/SQLiteDB.hpp"
#include "DayloomCore/StoreType.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

class CalendarDatabase final : public BackupStore {
 public:
  // Table name to the columns the queries need, tables in ascending code-point order, columns
  // in the order the schema message names them.
  static const std::map<std::string, std::vector<std::string>>& requiredColumns();

  // Opens the copy and checks its schema. Throws SQLiteError: the open's error, or
  // "Unsupported Calendar.sqlitedb schema: " with every table's missing columns.
  explicit CalendarDatabase(const std::filesystem::path& path);

  // The connection to the copy.
  SQLiteDB& db() { return db_; }
  // The has-attachment column of the events query: "ci.has_attachment" when the copy has that
  // column, else "0".
  const std::string& hasAttachmentSQL() const { return hasAttachmentSQL_; }

  // Throws SQLiteError "Database copy failed its integrity check: " + the check's output
  // unless "PRAGMA quick_check" answers exactly "ok".
  void verifyIntegrity();
  // Folds the write-ahead log into the main file. A checkpoint that reports itself busy
  // returns normally; only a failing statement throws.
  void checkpoint();

  // The visible events that have a unique identifier, of the listed store types (every store
  // when absent; none for an empty list), detached occurrences included, in SQLite's order.
  std::vector<BackupEvent> events(std::optional<std::span<const StoreType>> storeTypes);
  // How many of those events are not detached occurrences, from the same query without building
  // the records.
  std::int64_t eventCountWithoutDetached(std::optional<std::span<const StoreType>> storeTypes);
  // The events of the restorable stores.
  std::vector<BackupEvent> loadEvents() override;

  // Calls onCalendar, inside the query, with the external identifier and the facts of every
  // calendar that has one.
  void queryCalendars(
      const std::function<void(const platform::Text& externalID, const ArchiveCalendarInfo& info)>&
          onCalendar);

  // The master's exception dates, ascending.
  std::vector<platform::Date> exceptionDates(std::int64_t master) override;

  // The store's occurrence cache. Throws SQLiteError "OccurrenceCache window not recorded in
  // this database." when the cache's window is missing or empty.
  OccurrenceSet occurrences() override;

  // An event's location as one text: the title, then on a second line the address, without a
  // repeat of the title at the address's start. Absent when both are empty.
  static std::optional<platform::Text> locationText(const std::optional<platform::Text>& title,
                                                    const std::optional<platform::Text>& address);

 private:
  // Item row id to alarm, ordered by item; each item's alarms keep the query's order.
  using AlarmMap = std::vector<std::pair<std::int64_t, AlarmSpec>>;

  std::unordered_map<std::int64_t, RecurrenceRule> recurrenceRules();
  AlarmMap alarms();

  SQLiteDB db_;
  std::string hasAttachmentSQL_;
};

}  // namespace dayloom
