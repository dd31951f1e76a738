// A backup copy and a copy of the calendars now, both real Calendar.sqlitedb files: the backup
// read as a store, the present changed by SQL and read as the live index.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/Differ.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

namespace standard = testsupport::standard;
using platform::Date;
using platform::DateInterval;

// What happened since the backup: the dinner was deleted, the design review recreated under a
// new identifier, the flight renamed, the 13 March team sync deleted, and the team sync moved to
// 1 February put back to its place on 31 January.
constexpr const char* kSinceTheBackup = R"SQL(
DELETE FROM CalendarItem WHERE ROWID = 15;
UPDATE CalendarItem SET unique_identifier = 'REVIEW-2@example.com', UUID = 'E0000000-0099-4000-8000-000000000099'
  WHERE ROWID = 14;
UPDATE CalendarItem SET summary = 'Flight to Berlin (rebooked)' WHERE ROWID = 1;
DELETE FROM OccurrenceCache WHERE event_id = 3 AND occurrence_date = 732031200;
INSERT INTO ExceptionDate (owner_id, date, sync_order) VALUES (3, 732031200, 3);
DELETE FROM CalendarItem WHERE ROWID = 4;
DELETE FROM OccurrenceCache WHERE event_id = 4;
INSERT INTO OccurrenceCache (day, event_id, calendar_id, store_id, occurrence_date, occurrence_start_date,
                             occurrence_end_date)
  VALUES (728370000, 3, 2, 2, 728406000, 728406000, 728409600);
)SQL";

TEST(DifferDatabaseTest, ABackupCopyAgainstAChangedCopyOfTheCalendarsNow) {
  testsupport::TestEnvironment world([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  const auto backupPath = testsupport::buildCalendarDatabase(world.root() / "backup");
  const auto nowPath = testsupport::buildCalendarDatabase(world.root() / "now");
  testsupport::executeSQL(nowPath, kSinceTheBackup);

  CalendarDatabase backupCopy(backupPath);
  const std::vector<BackupEvent> backup = backupCopy.loadEvents();
  const OccurrenceSet backupOccurrences = backupCopy.occurrences();
  CalendarDatabase nowCopy(nowPath);
  const DatabaseSource now(nowCopy);

  const MissingReport missing = Differ::missing(backup, now);
  ASSERT_EQ(missing.missing().size(), 1u);
  EXPECT_EQ(missing.missing()[0].rowID, standard::kHomesteadLocation);
  ASSERT_EQ(missing.restoredCopies().size(), 1u);
  EXPECT_EQ(missing.restoredCopies()[0].rowID, standard::kOfficeLocation);
  EXPECT_TRUE(missing.detachedOccurrences().empty());
  EXPECT_EQ(missing.backupEventCount(), backup.size());

  const ChangeReport changes = Differ::changes(backup, backupOccurrences, now);
  ASSERT_EQ(changes.changed().size(), 1u);
  EXPECT_EQ(changes.changed()[0].id(), standard::kZonedAcrossDST);
  EXPECT_EQ(changes.changed()[0].changes(),
            (std::vector<FieldChange>{{"title", "Flight to Berlin", "Flight to Berlin (rebooked)"}}));
  EXPECT_EQ(changes.seriesSkipped(), 0u);

  ASSERT_EQ(changes.occurrenceChanges().size(), 2u);
  const OccurrenceChange& reverted = changes.occurrenceChanges()[0];
  EXPECT_EQ(reverted.id(), "3@728406000");
  EXPECT_TRUE(reverted.kind().isEditReverted());
  ASSERT_TRUE(reverted.backupDetached());
  EXPECT_EQ(reverted.backupDetached()->rowID, standard::kDetachedOccurrence);
  EXPECT_EQ(reverted.master().rowID, standard::kSeriesMaster);
  // The series is zoned in New York; the text is in the Mac's zone.
  EXPECT_EQ(reverted.dateText(), "2024-01-31 16:00");
  const OccurrenceChange& deleted = changes.occurrenceChanges()[1];
  EXPECT_EQ(deleted.id(), "3@732031200");
  EXPECT_TRUE(deleted.kind().isDeleted());
  EXPECT_FALSE(deleted.backupDetached());
  EXPECT_EQ(deleted.originalDate(), Date(standard::kSeriesMar13));

  EXPECT_EQ(changes.occurrenceWindow(),
            DateInterval(Date(standard::kCacheStart + Differ::kWindowMargin), Date(standard::kCacheEnd - Differ::kWindowMargin)));
}

}  // namespace
}  // namespace dayloom
