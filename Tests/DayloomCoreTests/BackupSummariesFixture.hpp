// A private world for the backup summaries, end to end through real code: backups built from the
// fixture database (changed by SQL) and taken as restore points, picked files or folders, Time
// Machine backups and local snapshots through the fake mount tools; the live calendars as a
// changed copy at the live database path (the database road of the live index) or as the
// EventKit layer's seeded store (the capture road).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <variant>

#include "DayloomCore/BackupCache.hpp"
#include "DayloomCore/BackupSummaries.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCoreTests/OpeningFixture.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom {

inline void PrintTo(const BackupSummaries::Summary& summary, std::ostream* out) {
  *out << "{deleted " << summary.deleted << ", changed " << summary.changed << "}";
}

}  // namespace dayloom

namespace dayloom::summaries_test {

namespace fs = std::filesystem;
using mount_test::Kind;
using mount_test::kDiskutil;
using mount_test::kMountApfs;
using mount_test::kUmount;
using platform::Date;
using platform::EKAuthorizationStatus;
using platform::EKCalendarType;
using platform::eventkit::CalendarStoreDatabase;
using Summary = BackupSummaries::Summary;

inline constexpr const char* kBackupPath =
    "/Volumes/.timemachine/disk5s2/2024-03-01-093000.backup/2024-03-01-093000.backup";
inline constexpr const char* kDiskInfo =
    "<plist version=\"1.0\"><dict><key>MountPoint</key><string>/Volumes/Backups</string></dict></plist>";
// The live calendar the seeded store holds, by the identifier the fixture's home calendar has.
inline constexpr const char* kHomeCalendar = "C0A8E1F2-0001-4000-8000-000000000001";

// Two more detached occurrences of the fixture's "Team sync" series (row 3, every second
// Wednesday in New York): those of 14 February and 13 March, each an hour later and renamed, in
// place of the plain occurrences the fixture's occurrence cache held for those dates; and the
// occurrence of 28 February, deleted in the fixture, back as a plain one. With the fixture's own
// detached row 4 (31 January moved to 1 February) and its plain occurrence of 3 January, the
// series then has two plain and three detached occurrences.
inline constexpr const char* kThreeDetached = R"SQL(
INSERT INTO CalendarItem (ROWID, summary, start_date, start_tz, end_date, end_tz, all_day, calendar_id,
    orig_item_id, orig_date, unique_identifier, hidden, has_recurrences, entity_type, UUID) VALUES
  (20, 'Team sync (Feb)', 729619200, 'America/New_York', 729622800, 'America/New_York', 0, 2, 3, 729615600,
   'SERIES-1@example.com/RID=729615600', 0, 0, 2, 'E0000000-0020-4000-8000-000000000020'),
  (21, 'Team sync (Mar)', 732034800, 'America/New_York', 732038400, 'America/New_York', 0, 2, 3, 732031200,
   'SERIES-1@example.com/RID=732031200', 0, 0, 2, 'E0000000-0021-4000-8000-000000000021');
DELETE FROM OccurrenceCache WHERE event_id = 3 AND occurrence_date IN (729615600, 732031200);
INSERT INTO OccurrenceCache (day, event_id, calendar_id, store_id, occurrence_date, occurrence_start_date,
                             occurrence_end_date) VALUES
  (729579600, 20, 2, 2, 729619200, 729619200, 729622800),
  (731995200, 21, 2, 2, 732034800, 732034800, 732038400),
  (730789200, 3, 2, 2, 730825200, 730825200, 730828800);
DELETE FROM ExceptionDate WHERE owner_id = 3 AND date = 730825200;
)SQL";

// A single event of the live copy, as a user would recreate a lost one by hand.
inline std::string recreated(int row, const std::string& title, double start, int calendar = 1) {
  return "INSERT INTO CalendarItem (ROWID, summary, start_date, start_tz, end_date, end_tz, all_day, calendar_id,"
         " unique_identifier, hidden, has_recurrences, entity_type) VALUES (" +
         std::to_string(row) + ", '" + title + "', " + std::to_string(start) + ", 'America/New_York', " +
         std::to_string(start + 3600) + ", 'America/New_York', 0, " + std::to_string(calendar) + ", 'HANDMADE-" +
         std::to_string(row) + "', 0, 0, 2);\n";
}

class SummariesTest : public mount_test::OpeningTest {
 protected:
  SummariesTest() {
    // Before the summaries make their store, so that it views this database.
    CalendarStoreDatabase::prepare(platform::Environment::current(), store);
    store->addCalendar({kHomeCalendar, "Calendar", EKCalendarType::local, "On My Mac", std::nullopt, true}, true);
    store->setAuthorizationStatus(EKAuthorizationStatus::denied);
    tools_.answer(kDiskutil, {"info", "-plist", "disk5s2"}, {.output = kDiskInfo});
    // Every mounted backup shows the same built database as the other kinds.
    fs::copy_file(built("mounted"), fixtureDatabase_, fs::copy_options::overwrite_existing);
    summaries = std::make_unique<BackupSummaries>();
  }

  ~SummariesTest() override {
    summaries.reset();
    // Nothing of an opened backup outlives its summary.
    EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
    EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
    EXPECT_EQ(tools_.calls(kUmount).size(), tools_.calls(kMountApfs).size()) << "one umount per mount";
  }

  // The fixture database with the three detached occurrences, then `sql`, in world/<name>.
  fs::path built(const std::string& name, const std::string& sql = "") const {
    const fs::path database = testsupport::buildCalendarDatabase(world_.root() / name);
    testsupport::executeSQL(database, kThreeDetached);
    if (!sql.empty()) testsupport::executeSQL(database, sql);
    return database;
  }

  // The live calendars now: the built database with `sql` at the live database path.
  fs::path liveCopy(const std::string& sql = "") const {
    const fs::path folder = world_.home() / "Library/Group Containers/group.com.apple.calendar";
    fs::remove_all(folder);
    const fs::path database = testsupport::buildCalendarDatabase(folder);
    testsupport::executeSQL(database, kThreeDetached);
    if (!sql.empty()) testsupport::executeSQL(database, sql);
    return database;
  }

  // The database imported into an archive of its own as a restore point, listed as the app's
  // own snapshot.
  BackupSource restorePoint(const fs::path& database, const std::string& archiveName = "archive") const {
    CalendarArchive archive(world_.root() / archiveName);
    CalendarDatabase copy(database);
    const auto result = archive.importDatabase(copy, database, Date(738900000));
    const auto* saved = std::get_if<CalendarArchive::Saved>(&result);
    if (saved == nullptr) throw std::runtime_error("the restore point was not written");
    return BackupSource(Kind::appSnapshot(platform::Text(archive.fileURL(saved->entry).string())), saved->entry.date,
                        false);
  }

  static BackupSource picked(const fs::path& path) {
    return BackupSource(Kind::file(platform::Text(path.string())), std::nullopt, true);
  }
  static BackupSource timeMachine() { return mount_test::sourceOf(Kind::timeMachine(kBackupPath)); }
  static BackupSource localSnapshot() { return mount_test::sourceOf(Kind::localSnapshot(mount_test::kLocalSnapshot)); }

  static fs::path cacheFile(const BackupSource& source) { return *BackupCache::shared().url(source); }

  std::optional<Summary> summaryOf(const BackupSource& source) { return summaries->summary(source).get(); }

  testsupport::Watchdog watchdog{"backup summaries"};
  std::shared_ptr<CalendarStoreDatabase> store = std::make_shared<CalendarStoreDatabase>();
  std::unique_ptr<BackupSummaries> summaries;
};

}  // namespace dayloom::summaries_test
