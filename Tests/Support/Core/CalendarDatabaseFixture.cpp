/*
 * Builds small SQLite calendar databases for tests and puts them into awkward states. A build runs
 * the schema text and then, if asked, the standard rows, through one short-lived connection; later
 * calls take the returned path and open the file again, so no state is shared except the file
 * itself. SQL can be added to the finished file, a copy can be taken while changes still sit in
 * its write-ahead log, or one table's root page can be overwritten. SQLite failures surface as
 * std::runtime_error, and connections close by scope, which the copying and damaging steps rely
 * on.
 */
#include "Support/Core/CalendarDatabaseFixture.hpp"

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <sqlite3.h>

#include "Platform/Foundation/NoDestructor.hpp"

namespace testsupport {
namespace {

// Lets unique_ptr close the connection on every way out, exceptions included. sqlite3_close
// refuses to close while a prepared statement is still alive, so statements must be finalized
// before their connection goes out of scope.
struct Close {
  void operator()(sqlite3* handle) const { sqlite3_close(handle); }
};
using Connection = std::unique_ptr<sqlite3, Close>;

// The flags decide what a missing file means: with SQLITE_OPEN_CREATE it is created, without it
// the open fails and this throws. The returned connection owns the handle; callers hand the raw
// pointer on only for the length of a call.
Connection open(const std::filesystem::path& database, int flags) {
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(database.c_str(), &handle, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and that handle must be closed
  // too. Taking ownership before the result is checked covers both outcomes; the handle is null
  // only when SQLite could not allocate it, and unique_ptr then skips the deleter.
  Connection connection(handle);
  if (result != SQLITE_OK) {
    // The message belongs to the handle, so it is copied into the exception before unwinding
    // closes the connection. With no handle, only the result code can be put into words.
    throw std::runtime_error("cannot open " + database.string() + ": " +
                             (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(result)));
  }
  return connection;
}

// Executes the statements of the text in order and stops at the first that fails. Outside an
// explicit transaction each statement commits by itself, so those before the failing one stay in
// the database; a caller that needs all or nothing must put BEGIN and COMMIT in its SQL. Result
// rows are ignored, since no callback is given.
void run(sqlite3* handle, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied first and then released with sqlite3_free,
    // which accepts null. Throwing before the release would leak it.
    const std::string text = message ? message : sqlite3_errmsg(handle);
    sqlite3_free(message);
    throw std::runtime_error("fixture SQL failed: " + text);
  }
}

// The standard rows. Dates are seconds since 2001-01-01 00:00 UTC; zoned items store instants,
// floating ones their wall-clock reading as if it were UTC.
const char* const kStandardRows = R"SQL(
INSERT INTO Store (ROWID, name, type, disabled, display_order, default_alarm_offset,
                   default_all_day_alarm_offset, external_id, flags) VALUES
  (1, 'Default', 0, 0, 0, -1800, -54000, NULL, 0),
  (2, 'iCloud', 2, 0, 1, NULL, NULL, 'caldav-account-1', 0),
  (3, 'Exchange', 1, 1, 2, -900, NULL, 'ews-account-1', 0),
  (4, 'Subscribed Calendars', 4, 0, 3, NULL, NULL, NULL, 0),
  (5, 'Other', 5, 0, -1, NULL, NULL, NULL, 0);

INSERT INTO Calendar (ROWID, store_id, title, flags, color, type, supported_entity_types,
                      external_id, display_order, UUID, subcal_url) VALUES
  (1, 1, 'DEFAULT_CALENDAR_NAME', 0, '#1BADF8', 'local', 4, 'local-home', 0,
   'C0A8E1F2-0001-4000-8000-000000000001', NULL),
  (2, 2, 'Work', 2, '#FF2968FF', 'caldav', 4, '/calendars/work/', 1,
   'C0A8E1F2-0002-4000-8000-000000000002', NULL),
  (3, 3, 'Team', 0, '#63DA38', 'exchange', 4, 'AAMkAGI2-team', 2,
   'C0A8E1F2-0003-4000-8000-000000000003', NULL),
  (4, 4, 'Holidays', 5, '#CC73E1', 'subscribed', 4, 'webcal-holidays', 3,
   'C0A8E1F2-0004-4000-8000-000000000004', 'webcal://holidays.example/de.ics'),
  (5, 5, 'Birthdays', 519, '#8E8E93', 'birthday', 4, NULL, 4,
   'C0A8E1F2-0005-4000-8000-000000000005', NULL),
  (6, 1, 'DEFAULT_TASK_CALENDAR_NAME', 0, '#F7CA00', 'local', 8, NULL, 5,
   'C0A8E1F2-0006-4000-8000-000000000006', NULL);

INSERT INTO Location (ROWID, title, address, latitude, longitude, radius, item_owner_id) VALUES
  (1, 'Office', 'Office, 1 Infinite Loop' || char(10) || 'Cupertino', 37.3318, -122.0312, 100, 14),
  (2, 'Home', 'Homestead Road 5', 52.52, 13.405, 0, 15),
  (3, '  BER Airport ', NULL, 52.3667, 13.5033, 0, 1);

INSERT INTO CalendarItem (ROWID, summary, location_id, description, start_date, start_tz,
    end_date, end_tz, all_day, calendar_id, orig_item_id, orig_date, status, url,
    last_modified, unique_identifier, hidden, has_recurrences, has_attendees, UUID,
    entity_type, creation_date, calendar_scale, sequence_num, availability) VALUES
  (1, 'Flight to Berlin', 3, 'Seat 12A', 733537800, 'Europe/Berlin', 733541400, 'Europe/Berlin',
   0, 1, NULL, NULL, 1, 'https://air.example/booking/XY12', 733400000.25,
   'FLIGHT-1@example.com', 0, 0, 0, 'E0000000-0001-4000-8000-000000000001', 2, 733000000,
   NULL, 3, 0),
  (2, 'Company holiday', NULL, NULL, 736214400, '_float', 736300800, '_float',
   1, 1, NULL, NULL, 0, NULL, 736000000, 'HOLIDAY-1@example.com', 0, 0, 0,
   'E0000000-0002-4000-8000-000000000002', 2, 735000000, NULL, 0, 1),
  (3, 'Team sync', NULL, 'Agenda in the wiki', 725986800, 'America/New_York', 725990400,
   'America/New_York', 0, 2, NULL, NULL, 1, NULL, 725000000, 'SERIES-1@example.com', 0, 1, 0,
   'E0000000-0003-4000-8000-000000000003', 2, 724000000, NULL, 1, 0),
  (4, 'Team sync (moved)', NULL, NULL, 728496000, 'America/New_York', 728499600,
   'America/New_York', 0, 2, 3, 728406000, 1, NULL, 728300000, 'SERIES-1@example.com/RID=728406000',
   0, 0, 0, 'E0000000-0004-4000-8000-000000000004', 2, 728300000, NULL, 1, 0),
  (5, 'Monthly review', NULL, NULL, 728834400, 'America/New_York', 728838000,
   'America/New_York', 0, 2, 0, NULL, 1, NULL, NULL, 'MONTHLY-1@example.com', NULL, 1, 0,
   'E0000000-0005-4000-8000-000000000005', 2, 728000000, NULL, 0, 0),
  (6, 'Labour Day', NULL, NULL, 736214400, 'Europe/Berlin', 736300800, 'Europe/Berlin',
   1, 4, NULL, NULL, 0, NULL, NULL, 'holiday-de-0501@holidays.example', 0, 0, 0,
   'E0000000-0006-4000-8000-000000000006', 2, NULL, NULL, 0, 1),
  (7, 'Ada Lovelace', NULL, NULL, -12527395200, '_float', -12527308800, '_float',
   1, 5, NULL, NULL, 0, NULL, NULL, 'birthday-ada@contacts', 0, 1, 0,
   'E0000000-0007-4000-8000-000000000007', 2, NULL, 'gregorian', 0, 1),
  (8, 'Cancelled dinner', NULL, NULL, 739735200, 'America/New_York', 739742400,
   'America/New_York', 0, 1, NULL, NULL, 3, NULL, 739000000, 'DINNER-1@example.com', 0, 0, 0,
   'E0000000-0008-4000-8000-000000000008', 2, 738000000, NULL, 2, 0),
  (9, 'Quarterly planning', NULL, NULL, 739735200, 'Europe/Berlin', 739738800, 'Europe/Berlin',
   0, 3, NULL, NULL, 1, NULL, 739100000, 'AAMkAGI2-planning', 0, 0, 1,
   'E0000000-0009-4000-8000-000000000009', 2, 739000000, NULL, 0, 0),
  (10, 'Hidden item', NULL, NULL, 739735200, 'UTC', 739738800, 'UTC', 0, 1, NULL, NULL, 1, NULL,
   NULL, 'HIDDEN-1@example.com', 1, 0, 0, 'E0000000-0010-4000-8000-000000000010', 2, NULL, NULL,
   0, 0),
  (11, 'Buy milk', NULL, NULL, 739735200, 'UTC', NULL, NULL, 0, 6, NULL, NULL, 0, NULL, NULL,
   'REMINDER-1@example.com', 0, 0, 0, 'E0000000-0011-4000-8000-000000000011', 3, NULL, NULL, 0,
   0),
  (12, 'No identifier', NULL, NULL, 739735200, 'UTC', 739738800, 'UTC', 0, 1, NULL, NULL, 1,
   NULL, NULL, NULL, 0, 0, 0, 'E0000000-0012-4000-8000-000000000012', 2, NULL, NULL, 0, 0),
  (13, 'Stray original date', NULL, NULL, 739735200, 'UTC', 739738800, 'UTC', 0, 1, 0,
   739000000, 1, NULL, NULL, 'STRAY-1@example.com', 0, 0, 0,
   'E0000000-0013-4000-8000-000000000013', 2, NULL, NULL, 0, 0),
  (14, 'Design review', 1, NULL, 739735200, 'America/Los_Angeles', 739738800,
   'America/Los_Angeles', 0, 2, NULL, NULL, 1, NULL, NULL, 'REVIEW-1@example.com', 0, 0, 0,
   'E0000000-0014-4000-8000-000000000014', 2, NULL, NULL, 0, 0),
  (15, 'Dinner at home', 2, NULL, 739735200, 'Europe/Berlin', 739742400, 'Europe/Berlin', 0, 1,
   NULL, NULL, 1, NULL, NULL, 'HOME-1@example.com', 0, 0, 0,
   'E0000000-0015-4000-8000-000000000015', 2, NULL, NULL, 0, 0),
  (16, 'Call without zone', NULL, NULL, 739735200, NULL, 739737000, NULL, 0, 1, NULL, NULL, 1,
   NULL, NULL, 'NOZONE-1@example.com', 0, 0, 0, NULL, 2, NULL, NULL, 0, 0);

INSERT INTO Recurrence (ROWID, frequency, interval, week_start, count, end_date, specifier,
                        owner_id, UUID) VALUES
  (1, 2, 2, 1, 6, NULL, 'D=0WE', 3, 'R0000000-0001'),
  (2, 9, 1, 1, 0, NULL, 'D=+1MO', 5, 'R0000000-0002'),
  (3, 3, 1, 1, 0, 757400340, 'D=+1MO', 5, 'R0000000-0003'),
  (4, 1, 1, 1, 0, NULL, NULL, 3, 'R0000000-0004'),
  (5, 4, 1, 1, 0, NULL, NULL, 7, 'R0000000-0005'),
  (6, 1, 1, 1, 0, NULL, NULL, NULL, 'R0000000-0006');

INSERT INTO ExceptionDate (ROWID, owner_id, date, sync_order) VALUES
  (1, 3, 730825200, 0),
  (2, 3, 727196400, 1),
  (3, 3, NULL, 2),
  (4, 5, 757000000, 0);

-- Rows per item in insertion order; the reader sorts each item's alarms itself.
INSERT INTO Alarm (ROWID, trigger_date, trigger_interval, type, calendaritem_owner_id,
                   disabled, default_alarm, UUID) VALUES
  (1, 733500000, NULL, 0, 1, 0, 0, 'A-01'),
  (2, NULL, -900, 0, 1, 0, 0, 'A-02'),
  (3, NULL, -3600, 0, 1, NULL, NULL, 'A-03'),
  (4, NULL, -60, 0, 1, 1, 0, 'A-04'),
  (5, NULL, NULL, 0, 2, 0, 1, 'A-05'),
  (6, NULL, NULL, 0, 16, 0, 1, 'A-06'),
  (7, NULL, NULL, 0, 3, 0, 1, 'A-07'),
  (8, NULL, -600, 0, 3, 0, 2, 'A-08'),
  (9, NULL, NULL, 0, 3, 0, 0, 'A-09'),
  (10, NULL, -300, 0, NULL, 0, 0, 'A-10'),
  (11, NULL, 0, 0, 9, 0, 0, 'A-11');

INSERT INTO Identity (display_name, address, first_name, last_name) VALUES
  ('Grace Hopper', 'mailto:grace@example.com', 'Grace', 'Hopper');
INSERT INTO Participant (ROWID, entity_type, type, status, role, identity_id, owner_id, UUID,
                         email, is_self) VALUES
  (1, 7, 1, 1, 1, 1, 9, 'P-01', 'grace@example.com', 0);

INSERT INTO OccurrenceCache (day, event_id, calendar_id, store_id, occurrence_date,
                             occurrence_start_date, occurrence_end_date) VALUES
  (733464000, 1, 1, 1, 733537800, 733537800, 733541400),
  (733550400, 1, 1, 1, 733537800, NULL, 733541400),
  (736228800, 2, 1, 1, 736228800, 736228800, 736315200),
  (725950800, 3, 2, 2, 725986800, 725986800, 725990400),
  (729579600, 3, 2, 2, 729615600, 729615600, 729619200),
  (731995200, 3, 2, 2, 732031200, 732031200, 732034800),
  (728456400, 4, 2, 2, 728496000, 728496000, 728499600),
  (726555600, 7, 5, 5, 726555600, 726555600, 726642000),
  (736228800, 6, 4, 4, NULL, NULL, NULL),
  (736228800, 999, 1, 1, 736228800, 736228800, 736315200);

INSERT INTO OccurrenceCacheDays (calendar_id, store_id, day, count) VALUES
  (1, 1, 733464000, 1), (1, 1, 733550400, 1), (1, 1, 736228800, 1), (2, 2, 725950800, 1),
  (2, 2, 729579600, 1), (2, 2, 731995200, 1), (2, 2, 728456400, 1), (5, 5, 726555600, 1),
  (-2, -2, 736228800, 2);

INSERT INTO _SqliteDatabaseProperties (key, value) VALUES
  ('_ClientVersion', '16103'),
  ('_UniqueIdentifier', '9F1C2B64-5A0E-4C1D-9D2E-7B3A1C0D4E5F'),
  ('NativeStoreID', '1'),
  ('BirthdayCalendarID', '5'),
  ('OccurrenceCacheStart', '694242000'),
  ('OccurrenceCacheEnd', '757400400'),
  ('OccurrenceCacheTimeZone', 'America/New_York'),
  ('TaskCacheTimeZone', 'America/New_York'),
  ('ForceRebuildSeed', '27'),
  ('DataSeparationMigrationCompleted', '1'),
  ('__CPRecordSequenceNumber', '2');
)SQL";

}  // namespace

// Built on the first call and then returned by reference to the same string. Rows added by tests
// must respect its unique indexes: OccurrenceCacheUnique covers occurrence date, event and start
// date, so the flight's second cached day is accepted only because its start date is NULL;
// repeating 733537800 there would be rejected.
const std::string& calendarSchemaSQL() {
  static platform::NoDestructor<std::string> schema(R"SQL(
PRAGMA page_size = 4096;
PRAGMA auto_vacuum = 2;
CREATE TABLE Store (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, notes TEXT,
  default_alarm_offset INTEGER, type INTEGER, constraint_path TEXT, disabled INTEGER,
  external_id TEXT, persistent_id TEXT, flags INTEGER, creator_bundle_id TEXT,
  only_creator_can_modify INTEGER, external_mod_tag TEXT, last_sync_start REAL,
  last_sync_end REAL, shows_notifications INTEGER, flags2 INTEGER, display_order INTEGER,
  owner_name TEXT, default_all_day_alarm_offset INTEGER, error_id INTEGER,
  cached_external_info BLOB);
CREATE INDEX StoreExternalId ON Store (external_id);
CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER, title TEXT,
  flags INTEGER, color TEXT, symbolic_color_name TEXT, color_is_display INTEGER, type TEXT,
  supported_entity_types INTEGER, external_id TEXT, external_mod_tag TEXT,
  external_id_tag TEXT, external_rep BLOB, display_order INTEGER, UUID TEXT,
  shared_owner_name TEXT, sharing_status INTEGER, published_URL TEXT, is_published INTEGER,
  sync_token TEXT, notes TEXT, refresh_date REAL, subscription_id TEXT, subcal_url TEXT,
  refresh_interval INTEGER, error_id INTEGER, max_attendees INTEGER, locale TEXT);
CREATE INDEX CalendarExternalId ON Calendar (external_id);
CREATE INDEX CalendarStoreId ON Calendar (store_id);
CREATE INDEX CalendarUUID ON Calendar (UUID);
CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT,
  location_id INTEGER, client_location_id INTEGER, description TEXT, start_date REAL,
  start_tz TEXT, end_date REAL, end_tz TEXT, all_day INTEGER, calendar_id INTEGER,
  orig_item_id INTEGER, orig_date REAL, organizer_id INTEGER, self_attendee_id INTEGER,
  status INTEGER, invitation_status INTEGER, availability INTEGER, privacy_level INTEGER,
  url TEXT, last_modified REAL, sequence_num INTEGER, birthday_id INTEGER,
  modified_properties INTEGER, external_tracking_status INTEGER, external_id TEXT,
  external_mod_tag TEXT, unique_identifier TEXT, external_schedule_id TEXT, external_rep BLOB,
  response_comment TEXT, hidden INTEGER, has_recurrences INTEGER, has_attendees INTEGER,
  UUID TEXT, entity_type INTEGER, priority INTEGER, due_date REAL, due_tz TEXT,
  due_all_day INTEGER, completion_date REAL, creation_date REAL, action TEXT, app_link BLOB,
  display_order INTEGER, default_alarm_removed INTEGER, phantom_master INTEGER,
  calendar_scale TEXT, travel_time INTEGER, start_location_id INTEGER, end_location_id INTEGER,
  first_alert_date REAL, can_forward INTEGER, structured_data BLOB, junk_status INTEGER,
  conference_url TEXT, contact_identifier TEXT, recurrence_set TEXT, flags INTEGER,
  error_id INTEGER, special_day TEXT);
CREATE INDEX CalendarItemStatus ON CalendarItem (status);
CREATE INDEX CalendarItemHiddenEndStart ON CalendarItem (hidden, end_date, start_date);
CREATE INDEX CalendarItemUniqueIdentifier ON CalendarItem (unique_identifier, calendar_id);
CREATE INDEX CalendarItemUUID ON CalendarItem (UUID);
CREATE INDEX CalendarItemOrigItemId ON CalendarItem (orig_item_id);
CREATE INDEX CalendarItemCalendarId ON CalendarItem (calendar_id);
CREATE TABLE Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, address TEXT,
  latitude INTEGER, longitude INTEGER, reference_frame INTEGER, address_book_id TEXT,
  mapkit_handle BLOB, radius INTEGER, routing TEXT, derived_from TEXT, item_owner_id INTEGER,
  alarm_owner_id INTEGER, start_loc_owner_id INTEGER, end_loc_owner_id INTEGER,
  client_loc_owner_id INTEGER);
CREATE TABLE Recurrence (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, frequency INTEGER,
  interval INTEGER, week_start INTEGER, count INTEGER, cached_end_date REAL,
  cached_end_date_tz TEXT, end_date REAL, specifier TEXT, by_month_months INTEGER,
  owner_id INTEGER, external_id TEXT, external_mod_tag TEXT, external_id_tag TEXT,
  external_rep BLOB, UUID TEXT);
CREATE INDEX RecurrenceEndDateCount ON Recurrence (end_date, count);
CREATE INDEX RecurrenceOwnerId ON Recurrence (owner_id);
CREATE TABLE ExceptionDate (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, owner_id INTEGER,
  date REAL, sync_order INTEGER);
CREATE INDEX ExceptionDateOwnerId ON ExceptionDate (owner_id);
CREATE TABLE Alarm (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, trigger_date REAL,
  trigger_interval INTEGER, type INTEGER, calendaritem_owner_id INTEGER,
  calendar_owner_id INTEGER, external_mod_tag TEXT, external_id_tag TEXT, external_rep BLOB,
  UUID TEXT, proximity INTEGER, disabled INTEGER, location_id INTEGER, acknowledgedDate REAL,
  default_alarm INTEGER, orig_alarm_id INTEGER, email_address TEXT, bookmark BLOB);
CREATE TABLE Identity (display_name TEXT, address TEXT, first_name TEXT, last_name TEXT,
  UNIQUE (display_name, address, first_name, last_name));
CREATE TABLE Participant (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, entity_type INTEGER,
  type INTEGER, status INTEGER, pending_status INTEGER, role INTEGER, identity_id INTEGER,
  owner_id INTEGER, external_rep BLOB, UUID TEXT, email TEXT, phone_number TEXT,
  is_self INTEGER, comment TEXT, flags INTEGER, last_modified REAL);
CREATE TABLE OccurrenceCache (day REAL, event_id INTEGER, calendar_id INTEGER,
  store_id INTEGER, occurrence_date REAL, occurrence_start_date REAL,
  occurrence_end_date REAL);
CREATE INDEX OccurrenceCacheDayEvent ON OccurrenceCache (day, event_id, occurrence_date);
CREATE UNIQUE INDEX OccurrenceCacheUnique
  ON OccurrenceCache (occurrence_date, event_id, occurrence_start_date);
CREATE INDEX OccurrenceCacheCalendarId ON OccurrenceCache (calendar_id);
CREATE TABLE OccurrenceCacheDays (calendar_id INTEGER, store_id INTEGER, day REAL,
  count INTEGER, PRIMARY KEY (calendar_id, day));
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE (key));
)SQL");
  return *schema;
}

// Gives a fresh database on each call: an earlier file of the same name in the folder is replaced,
// not extended. The connection is closed by the time the caller gets the path, so the file can be
// opened, copied or altered at once. If any statement fails the exception leaves a partly built
// file behind, which the next build removes.
std::filesystem::path buildCalendarDatabase(const std::filesystem::path& folder,
                                            FixtureRows rows) {
  std::filesystem::create_directories(folder);
  const auto database = folder / kCalendarDatabaseName;
  // The schema uses plain CREATE TABLE, which would fail on tables left by an earlier build.
  // Removing a file that does not exist is not an error, so the first build passes here too.
  std::filesystem::remove(database);
  const auto connection = open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A fixture need not survive a power cut: without a sync per statement it builds in
  // milliseconds instead of a second.
  run(connection.get(), "PRAGMA synchronous = OFF");
  run(connection.get(), calendarSchemaSQL());
  // The rows carry explicit ids that the constants in the standard namespace repeat, and they
  // refer to each other by id, so a change here needs the same change there. Dates are linked too:
  // the series starts at 725986800 and recurs every 1209600 seconds (two weeks), which gives
  // 727196400, an exception date, and 728406000, the date the detached item replaces. The step to
  // 732031200 is 3600 seconds shorter, because daylight time begins in between.
  if (rows == FixtureRows::standard) run(connection.get(), kStandardRows);
  return database;
}

// Opens without the create flag, so a mistyped path throws instead of leaving a new empty database
// behind. The connection closes on return, and if the file is in WAL mode, closing the last
// connection folds the log into the main file. An insert into CalendarItem that names no ROWID
// gets 17 after the standard rows, since their highest id is 16 and the table is AUTOINCREMENT.
void executeSQL(const std::filesystem::path& database, const std::string& sql) {
  const auto connection = open(database, SQLITE_OPEN_READWRITE);
  run(connection.get(), sql);
}

// The source database is changed as well: it is switched to WAL mode and receives pendingSQL. When
// the writer closes on return, and no other connection is open, SQLite checkpoints the source's
// log, so afterwards only the copy has the change pending. The folder must not be the one that
// holds the database, because copy_file reports an error when source and target are the same file.
std::filesystem::path copyWithPendingLog(const std::filesystem::path& database,
                                         const std::filesystem::path& folder,
                                         const std::string& pendingSQL) {
  std::filesystem::create_directories(folder);
  const auto writer = open(database, SQLITE_OPEN_READWRITE);
  // WAL mode is recorded in the database file itself, so the copy opens in that mode and looks for
  // its own log. Setting the automatic checkpoint to 0 turns it off; otherwise a large enough
  // commit could move pages into the main file before the copy is made, and the change would no
  // longer be pending.
  run(writer.get(), "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
  // Runs after the switch to WAL so that its commits land in the log. The SQL must not leave a
  // transaction open, because a reader of the copy sees only committed changes.
  run(writer.get(), pendingSQL);
  // The writer stays open while its files are copied, so closing it cannot fold the log in
  // before the copy is taken.
  const auto copy = folder / database.filename();
  // SQLite finds the log and its shared-memory index by adding these suffixes to the main file's
  // full name. Calendar.sqlitedb therefore needs Calendar.sqlitedb-wal beside it, and the copies
  // keep the same pattern; under another name the log would be ignored.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path source = database.string() + suffix;
    // A companion file that is not there is skipped rather than treated as an error.
    if (std::filesystem::exists(source)) {
      std::filesystem::copy_file(source, copy.string() + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  return copy;
}

namespace {

// The first column of the statement's only row.
std::int64_t integerOf(sqlite3* handle, const std::string& sql) {
  // Compiles only the first statement of the text and reads one value from it. SQLite converts on
  // reading, so NULL or text that is not a number comes back as 0; the caller has to decide
  // whether 0 makes sense.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error("fixture SQL failed: " + std::string(sqlite3_errmsg(handle)));
  }
  // Finalizes the statement when this function ends, also when the step below throws. That is
  // before the caller's connection closes, as sqlite3_close requires.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
  // A query that matches nothing ends here, which is how damageTable reports a name missing from
  // the schema. A step that fails with an error takes the same way out.
  if (sqlite3_step(statement) != SQLITE_ROW) throw std::runtime_error("fixture SQL gave no row: " + sql);
  return sqlite3_column_int64(statement, 0);
}

}  // namespace

// Works in two phases: SQLite is asked where the table begins, then the file is changed as plain
// bytes behind its back. The name is compared case-sensitively, so "store" does not find Store.
// Only the root page is hit, so the other tables and the schema keep their content.
void damageTable(const std::filesystem::path& database, const std::string& table) {
  std::int64_t rootPage = 0;
  std::int64_t pageSize = 0;
  {
    // The inner block closes this connection before the file is written, so SQLite holds neither a
    // lock nor cached pages during the change. Read-only is enough, and it also makes a missing
    // file an error.
    const auto connection = open(database, SQLITE_OPEN_READONLY);
    rootPage = integerOf(connection.get(), "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'");
    pageSize = integerOf(connection.get(), "PRAGMA page_size");
  }
  // Views and triggers are listed in sqlite_master without a root page of their own and read as 0
  // here. Page 1 holds the file header and the schema, so overwriting it would damage the whole
  // database instead of one table.
  if (rootPage <= 1) throw std::runtime_error("no table " + table + " to damage");
  // Opening for both reading and writing keeps the existing content; output mode alone would
  // truncate the database to nothing.
  std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
  // SQLite numbers pages from 1, hence the subtraction: with 4096-byte pages, root page 3 starts
  // at byte (3 - 1) * 4096 = 8192.
  file.seekp((rootPage - 1) * pageSize);
  // A b-tree page begins with its type byte, for which SQLite accepts only 2, 5, 10 and 13. 0x7f
  // is none of these, so reading the table reports corruption. Eight bytes cover the header of a
  // leaf page and leave the rest of the page alone.
  const char garbage[8] = {'\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f'};
  file.write(garbage, sizeof garbage);
  // A stream that failed to open or seek stays failed and ignores the later calls, so one check at
  // the end reports those errors too.
  if (!file) throw std::runtime_error("cannot damage " + database.string());
}

}  // namespace testsupport
