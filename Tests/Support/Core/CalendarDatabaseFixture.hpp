// Writes Calendar.sqlitedb copies for tests from SQL of our own, shaped like the real schema:
// the columns the reader needs and a share of the many others, REAL dates counted from 2001,
// "_float" zones, and a real-looking _SqliteDatabaseProperties table.
//
// The standard rows each catch one fault of a reader; their row ids are named below. Tests add
// rows of their own with executeSQL(), or start from the schema alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

inline constexpr const char* kCalendarDatabaseName = "Calendar.sqlitedb";

// What a built database holds besides its schema.
enum class FixtureRows { schemaOnly, standard };

// Writes folder/Calendar.sqlitedb (the folder is created when missing) and returns its path.
std::filesystem::path buildCalendarDatabase(const std::filesystem::path& folder,
                                            FixtureRows rows = FixtureRows::standard);

// Runs one or more SQL statements on a database file and commits them to its main file.
// Throws std::runtime_error with SQLite's message.
void executeSQL(const std::filesystem::path& database, const std::string& sql);

// Copies `database` with its companions into `folder` while `pendingSQL` is committed only to
// the copy's write-ahead log: the copy's main file alone lacks it, as in a copy of a live
// database. Returns the copy's path.
std::filesystem::path copyWithPendingLog(const std::filesystem::path& database,
                                         const std::filesystem::path& folder,
                                         const std::string& pendingSQL);

// Makes the table unreadable while the copy still opens: its root page no longer reads as a
// b-tree page, but the schema on page 1 is whole. Throws std::runtime_error when the table is
// not there.
void damageTable(const std::filesystem::path& database, const std::string& table);

// The schema's DDL: every table the reader needs, with the real declared types.
const std::string& calendarSchemaSQL();

// Row ids and values of the standard rows.
namespace standard {

// Stores (Store.ROWID).
inline constexpr std::int64_t kLocalStore = 1;       // "Default", type 0, with default alarms
inline constexpr std::int64_t kCalDAVStore = 2;      // "iCloud", type 2, no default alarms
inline constexpr std::int64_t kExchangeStore = 3;    // "Exchange", type 1, disabled
inline constexpr std::int64_t kSubscribedStore = 4;  // type 4
inline constexpr std::int64_t kBirthdayStore = 5;    // "Other", type 5
inline constexpr std::int64_t kLocalDefaultAlarm = -1800;
inline constexpr std::int64_t kLocalDefaultAllDayAlarm = -54000;

// Calendars (Calendar.ROWID).
inline constexpr std::int64_t kHomeCalendar = 1;        // "DEFAULT_CALENDAR_NAME" in "Default"
inline constexpr std::int64_t kWorkCalendar = 2;        // CalDAV, 8-digit colour
inline constexpr std::int64_t kTeamCalendar = 3;        // Exchange
inline constexpr std::int64_t kHolidayCalendar = 4;     // subscribed, with subcal_url
inline constexpr std::int64_t kBirthdayCalendar = 5;    // birthdays
inline constexpr std::int64_t kRemindersCalendar = 6;   // "DEFAULT_TASK_CALENDAR_NAME", no external id

// Items (CalendarItem.ROWID).
inline constexpr std::int64_t kZonedAcrossDST = 1;      // Europe/Berlin, spans the March change
inline constexpr std::int64_t kFloatingAllDay = 2;      // "_float", all day, store default alarm
inline constexpr std::int64_t kSeriesMaster = 3;        // every 2nd Wednesday, 6 times
inline constexpr std::int64_t kDetachedOccurrence = 4;  // of kSeriesMaster, "/RID=" identifier
inline constexpr std::int64_t kMonthlySeries = 5;       // first rule row rejected, second used
inline constexpr std::int64_t kSubscribedEvent = 6;
inline constexpr std::int64_t kBirthday = 7;            // year 1604, yearly, floating
inline constexpr std::int64_t kCancelledEvent = 8;      // status 3, still an event
inline constexpr std::int64_t kExchangeEvent = 9;       // disabled store, attendee, attachment
inline constexpr std::int64_t kHiddenEvent = 10;        // hidden = 1: never read
inline constexpr std::int64_t kReminder = 11;           // entity_type 3: never read
inline constexpr std::int64_t kWithoutIdentifier = 12;  // no unique_identifier: never read
inline constexpr std::int64_t kZeroMaster = 13;         // orig_item_id 0 with an orig_date
inline constexpr std::int64_t kOfficeLocation = 14;     // address repeats the title and a comma
inline constexpr std::int64_t kHomesteadLocation = 15;  // title "Home", address "Homestead Road 5"
inline constexpr std::int64_t kNullZone = 16;           // start_tz NULL

// Seconds since 2001-01-01 00:00 UTC.
inline constexpr double kFlightStart = 733537800;   // 2024-03-31 01:30 CET
inline constexpr double kFlightEnd = 733541400;     // 2024-03-31 03:30 CEST, one hour later
inline constexpr double kHolidayStart = 736214400;  // 2024-05-01 wall clock, floating
inline constexpr double kHolidayEnd = 736300800;
inline constexpr double kSeriesStart = 725986800;   // 2024-01-03 10:00 America/New_York
inline constexpr double kSeriesJan17 = 727196400;
inline constexpr double kSeriesJan31 = 728406000;   // replaced by the detached occurrence
inline constexpr double kSeriesFeb14 = 729615600;
inline constexpr double kSeriesFeb28 = 730825200;
inline constexpr double kSeriesMar13 = 732031200;   // after the change to daylight time
inline constexpr double kDetachedStart = 728496000; // 2024-02-01 11:00 America/New_York
inline constexpr double kBirthday2024 = 726537600;  // 2024-01-10 wall clock, floating
inline constexpr double kCacheStart = 694242000;    // 2023-01-01 00:00 America/New_York
inline constexpr double kCacheEnd = 757400400;      // 2025-01-01 00:00 America/New_York

}  // namespace standard

}  // namespace testsupport
