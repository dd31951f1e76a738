// Generated calendar database copies for the benchmarks: a schema-true copy filled with a mix of
// rows like a busy account, made once per process and size, in a folder removed at exit.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

#include "Support/Core/CalendarDatabaseFixture.hpp"

namespace benchsupport {

// This many events make a copy of about 50 MiB.
inline constexpr int kEventsIn50MiB = 128000;

// A mix like a busy account: 5 stores, 24 calendars, a location on every third event (some
// repeating their title in the address), notes and URLs on some, a rule on one in ten, and
// about 1.5 alarms per event with store defaults among them.
inline std::string generatedCalendarRows(int events) {
  const std::string n = std::to_string(events);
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

class GeneratedCopy {
 public:
  explicit GeneratedCopy(int events) {
    folder_ = std::filesystem::temp_directory_path() /
              ("dayloom-bench-" + std::to_string(::getpid()) + "-" + std::to_string(events));
    path_ = testsupport::buildCalendarDatabase(folder_, testsupport::FixtureRows::schemaOnly);
    testsupport::executeSQL(path_, generatedCalendarRows(events));
  }
  GeneratedCopy(const GeneratedCopy&) = delete;
  GeneratedCopy& operator=(const GeneratedCopy&) = delete;
  ~GeneratedCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// The copy of `events` events, generated on first use. Benchmarks set up on one thread.
inline const GeneratedCopy& generatedCopy(int events) {
  static std::map<int, std::unique_ptr<GeneratedCopy>> copies;
  auto& copy = copies[events];
  if (!copy) copy = std::make_unique<GeneratedCopy>(events);
  return *copy;
}

}  // namespace benchsupport
