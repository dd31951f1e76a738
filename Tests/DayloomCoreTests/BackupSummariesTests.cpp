// The backup summaries end to end: the two counts from real backups against changed copies of the
// calendars now, which kinds of backup are opened and how (cache files for Time Machine backups
// and local snapshots only), the live index kept, retried and dropped, and the capture road.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "BackupSummariesFixture.hpp"
#include "Platform/EventKit/EKEvent.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/FileFaults.hpp"
#include "Support/StandardError.hpp"

namespace dayloom::summaries_test {
namespace {

// The fixture's "Team sync" occurrences (occurrence keys).
constexpr double kFeb14 = 729615600;
// Fourteen days (1209600 seconds) after kFeb14, and the same number that kDeletePlainFeb28 carries
// in its SQL; the two have to stay equal.
constexpr double kFeb28 = 730825200;
// An hour (3600 seconds) after kFeb14. The gap lets the cases tell an event recreated at the moved
// start from one recreated at the date that was replaced.
constexpr double kFeb14Moved = 729619200;
constexpr double kMar13Moved = 732034800;

// A plain occurrence of event 3 has no CalendarItem row of its own, so its cache row is all there
// is to delete. The master row stays, and with it the rest of the series.
const std::string kDeletePlainJan3 = "DELETE FROM OccurrenceCache WHERE event_id = 3 AND occurrence_date = 725986800;\n";
const std::string kDeletePlainFeb28 = "DELETE FROM OccurrenceCache WHERE event_id = 3 AND occurrence_date = 730825200;\n";
// A detached occurrence has its own CalendarItem row besides its cache rows. Both go, otherwise
// the cache would still list an occurrence of an item that no longer exists.
const std::string kDeleteFeb14 = "DELETE FROM CalendarItem WHERE ROWID = 20; DELETE FROM OccurrenceCache WHERE event_id = 20;\n";
const std::string kDeleteMar13 = "DELETE FROM CalendarItem WHERE ROWID = 21; DELETE FROM OccurrenceCache WHERE event_id = 21;\n";
// The occurrence moved to 1 February is back at its place on 31 January.
const std::string kRevertJan31 =
    "DELETE FROM CalendarItem WHERE ROWID = 4; DELETE FROM OccurrenceCache WHERE event_id = 4;\n"
    "INSERT INTO OccurrenceCache (day, event_id, calendar_id, store_id, occurrence_date, occurrence_start_date,"
    " occurrence_end_date) VALUES (728370000, 3, 2, 2, 728406000, 728406000, 728409600);\n";
const std::string kDeleteDinner = "DELETE FROM CalendarItem WHERE ROWID = 15;\n";
const std::string kRenameFlight = "UPDATE CalendarItem SET summary = 'Flight to Berlin (rebooked)' WHERE ROWID = 1;\n";

TEST(BackupSummary, IsEmptyOnlyWithoutDeletedAndChangedItems) {
  const struct {
    Summary summary;
    bool empty;
  } cases[] = {{{0, 0}, true}, {{1, 0}, false}, {{0, 1}, false}, {{2, 3}, false}};
  for (const auto& c : cases) EXPECT_EQ(c.summary.isEmpty(), c.empty) << testing::PrintToString(c.summary);
  EXPECT_NE((Summary{1, 2}), (Summary{2, 1}));
  // Hash and equality have to agree: the repeated {1, 2} collapses into one element while {2, 1}
  // stays apart, so three values leave two.
  const std::unordered_set<Summary> set = {{1, 2}, {1, 2}, {2, 1}};
  EXPECT_EQ(set.size(), 2u);
}

// Each case changes the live side with SQL and leaves the backup side alone, unless it brings its
// own backup SQL. A deleted item stops counting once the live calendars hold one with the same
// trimmed title and the same start in a restorable calendar; a second's difference is enough to
// keep it counted.
TEST_F(SummariesTest, CountsWhatWasDeletedAndChangedSinceTheBackup) {
  const struct {
    const char* name;
    std::string live;
    // Deleted first, changed second: deleting the dinner and renaming the flight gives {1, 1}.
    Summary expected;
    // Applied to the backup copy as well; empty: the shared backup.
    std::string backup = "";
  } cases[] = {
      {"nothing happened", "", {0, 0}},
      {"an event deleted, one edited", kDeleteDinner + kRenameFlight, {1, 1}},
      {"an event recreated under another identifier",
       "UPDATE CalendarItem SET unique_identifier = 'REVIEW-2@example.com', UUID = 'E0000000-0099-4000-8000-000000000099'"
       " WHERE ROWID = 14;",
       {0, 0}},
      {"a whole series deleted with its detached rows",
       "DELETE FROM CalendarItem WHERE unique_identifier LIKE 'SERIES-1@example.com%';"
       " DELETE FROM OccurrenceCache WHERE event_id IN (3, 4, 20, 21);",
       {1, 0}},
      {"a plain occurrence deleted", kDeletePlainFeb28, {1, 0}},
      {"... and recreated under a padded title", kDeletePlainFeb28 + recreated(30, " Team sync \t", kFeb28), {0, 0}},
      {"... recreated in a calendar that is not restorable", kDeletePlainFeb28 + recreated(30, "Team sync", kFeb28, 4), {1, 0}},
      {"... recreated a second later", kDeletePlainFeb28 + recreated(30, "Team sync", kFeb28 + 1), {1, 0}},
      // The series' own master has the first occurrence's title and start.
      {"the first occurrence deleted reads as recreated by its master", kDeletePlainJan3, {0, 0}},
      {"a moved occurrence deleted", kDeleteFeb14, {1, 0}},
      {"... and recreated at its moved start", kDeleteFeb14 + recreated(30, "Team sync (Feb)", kFeb14Moved), {0, 0}},
      {"... recreated at the date it replaced", kDeleteFeb14 + recreated(30, "Team sync (Feb)", kFeb14), {1, 0}},
      {"... recreated under its series' title", kDeleteFeb14 + recreated(30, "Team sync", kFeb14Moved), {1, 0}},
      {"an occurrence edited", "UPDATE CalendarItem SET summary = 'Team sync (Feb, room 2)' WHERE ROWID = 20;", {0, 1}},
      {"an occurrence put back in its series", kRevertJan31, {0, 1}},
      {"two events and three occurrences deleted, one recreated",
       kDeleteDinner + "DELETE FROM CalendarItem WHERE ROWID = 16;\n" + kDeletePlainFeb28 + kDeleteFeb14 + kDeleteMar13 +
           recreated(30, "Team sync (Mar)", kMar13Moved),
       {4, 0}},
      {"an event changed, two occurrences edited, one reverted, one deleted",
       kRenameFlight + "UPDATE CalendarItem SET summary = summary || ' (edited)' WHERE ROWID IN (20, 21);\n" +
           kRevertJan31 + kDeletePlainFeb28,
       {1, 4}},
      {"a series moved: its occurrences are not compared, the series is changed",
       "UPDATE CalendarItem SET start_date = start_date + 1800, end_date = end_date + 1800 WHERE ROWID = 3;\n" + kDeleteFeb14,
       {0, 1}},
      {"a backup without occurrence cache still finds its detached rows deleted", kDeletePlainFeb28 + kDeleteFeb14, {1, 0},
       "DELETE FROM _SqliteDatabaseProperties WHERE key = 'OccurrenceCacheStart';"},
      {"... which the same backup with its cache counts with the plain one", kDeletePlainFeb28 + kDeleteFeb14, {2, 0}},
  };
  const BackupSource shared = restorePoint(built("backup"));
  // The mixed cases add up item by item. Dinner, row 16, 28 February, 14 February and 13 March
  // make five deletions, and the recreated March one brings them to {4, 0}. In the other, the
  // renamed flight, the edited rows 20 and 21 and the reverted 31 January are four changes beside
  // one deleted occurrence, hence {1, 4}.
  int position = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++position;
    liveCopy(c.live);
    // The index of the previous case's calendars is still kept, so it has to be dropped after the
    // new copy is in place. Waiting on the result keeps the summary below from running ahead of
    // that.
    summaries->calendarsChanged().get();
    const std::string name = "case-" + std::to_string(position);
    // A case with its own backup gets a name of its own, so neither its database nor its restore
    // point collides with the shared one or with another case's.
    const BackupSource source = c.backup.empty() ? shared : restorePoint(built(name, c.backup), name);
    EXPECT_EQ(summaryOf(source), c.expected);
  }
}

// One deletion in the live calendars makes the expected answer {1, 0} for each readable copy of
// the database, whatever kind it is listed as. Sources that cannot be read give no summary instead
// of an error, and so do the two kinds that depend on a cache file when that file is missing.
TEST_F(SummariesTest, EveryKindButSnapshotsAndTimeMachineIsOpenedWithoutACacheCheck) {
  liveCopy(kDeleteDinner);
  const fs::path database = built("backup");
  const fs::path folder = world_.root() / "picked-folder";
  fs::create_directories((folder / mount_test::databaseInTree()).parent_path());
  fs::copy_file(database, folder / mount_test::databaseInTree());
  const BackupSource point = restorePoint(database);
  // The same restore-point file is listed again below as an iCloud copy and as a Time Machine
  // import, so those cases differ from the plain restore point in kind alone.
  const platform::Text pointPath = point.kind().payload();
  const fs::path damaged = pointFile("damaged.calsnap", {1, 2, 3, 4, 5});
  // The archive holds a single event that the live calendars lack, so it counts as one deletion.
  const fs::path ics = world_.root() / "ics";
  fs::create_directories(ics / "work");
  platform::FileManager::write(ics / "work" / "lunch.ics",
                               std::string_view("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:ics-lunch\nSUMMARY:Lunch\n"
                                                "DTSTART:20240105T120000Z\nDTEND:20240105T130000Z\nEND:VEVENT\nEND:VCALENDAR\n"));

  // Unlike the path with nothing there, this file exists; it is the CalendarItem table inside it
  // that is damaged. Reading therefore fails at a later stage, and the outcome still has to be an
  // absent summary.
  const fs::path unreadable = built("unreadable");
  testsupport::damageTable(unreadable, "CalendarItem");

  const struct {
    const char* name;
    BackupSource source;
    std::optional<Summary> expected;
  } cases[] = {
      {"a picked database file", picked(database), Summary{1, 0}},
      {"a picked folder", picked(folder), Summary{1, 0}},
      {"a restore point", point, Summary{1, 0}},
      {"an iCloud copy", mount_test::sourceOf(Kind::iCloudSnapshot(pointPath, platform::Text("Other Mac"))), Summary{1, 0}},
      {"a Time Machine import", mount_test::sourceOf(Kind::timeMachineImport(pointPath)), Summary{1, 0}},
      {"an EventKit restore point of an event gone now", mount_test::sourceOf(Kind::appSnapshot(
                                                             platform::Text(capturePoint("capture.calevents").string()))),
       Summary{1, 0}},
      {"an .ics archive, which has no occurrence set", mount_test::sourceOf(Kind::icsArchive(platform::Text(ics.string()))),
       Summary{1, 0}},
      {"a damaged restore point",
       mount_test::sourceOf(Kind::appSnapshot(platform::Text(damaged.string()))), std::nullopt},
      {"a path with nothing there", picked(world_.root() / "nothing"), std::nullopt},
      {"a copy whose events cannot be read", picked(unreadable), std::nullopt},
      {"a Time Machine backup without cache file", timeMachine(), std::nullopt},
      {"a local snapshot without cache file", localSnapshot(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summaryOf(c.source), c.expected);
    // Checked after each case, so a source that fails halfway is held to the same cleanup as one
    // that succeeds.
    EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
  }
  // These totals cover all the cases together, including the Time Machine backup and the local
  // snapshot: a missing cache file must not lead to a mount.
  EXPECT_TRUE(tools_.calls(kDiskutil).empty());
  EXPECT_TRUE(tools_.calls(kMountApfs).empty());
  EXPECT_TRUE(tools_.calls(mount_test::kMount).empty());
  EXPECT_FALSE(fs::exists(cacheFile(timeMachine()).parent_path())) << "a summary fills no cache";
}

TEST_F(SummariesTest, ATimeMachineBackupOrLocalSnapshotIsSummarisedFromItsCacheFileAlone) {
  liveCopy(kDeleteDinner);
  for (const BackupSource& source : {timeMachine(), localSnapshot()}) {
    SCOPED_TRACE(source.id().str());
    BackupCatalog::prepareCache(source);
    ASSERT_TRUE(fs::exists(cacheFile(source)));
    // Counted after prepareCache, which mounts the backup to fill the cache file. A rise beyond
    // this number could come only from the summary.
    const std::size_t mounts = tools_.calls(kMountApfs).size();
    EXPECT_EQ(summaryOf(source), (Summary{1, 0}));
    EXPECT_EQ(tools_.calls(kMountApfs).size(), mounts) << "read from the cache file, not mounted";
  }
  // Both mounts belong to the prepareCache calls of the two sources.
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 2u);
}

// A damaged cache file is treated differently from a missing one: with no file the summary is
// absent and nothing is mounted, while an unreadable file makes the summary fall back to the
// backup itself.
TEST_F(SummariesTest, ADamagedCacheFileMakesTheSummaryMountTheBackupAndRefillIt) {
  liveCopy(kDeleteDinner);
  const BackupSource source = timeMachine();
  // No prepareCache has run here, so the folder has to be made by hand before the bad file can be
  // written.
  fs::create_directories(cacheFile(source).parent_path());
  platform::FileManager::write(cacheFile(source), std::string_view("not a compressed database"));

  EXPECT_EQ(summaryOf(source), (Summary{1, 0}));
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  EXPECT_EQ(summaryOf(source), (Summary{1, 0}));
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u) << "the refilled cache file serves the second summary";
}

// A summary that has to mount its backup writes staged copies (of the live database and of the
// backup) and refills the cache file. Each write, rename and folder creation fails in turn: the
// summary is then whole or absent, and nothing is left but at most a whole cache file.
TEST_F(SummariesTest, AFailedFileOperationLeavesNothingBehind) {
  liveCopy(kDeleteDinner);
  const BackupSource source = timeMachine();
  const fs::path cache = cacheFile(source);
  testsupport::CapturedStandardError captured(world_.root() / "stderr");
  for (const auto operation :
       {platform::FileOperation::write, platform::FileOperation::rename, platform::FileOperation::createDirectory}) {
    // One fault object serves all the rounds of an operation. It outlives the inner loop because
    // the installed hook refers to it.
    testsupport::FileFault fault(operation);
    world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    // Fails the first such operation, then the second, and so on. The round in which the fault no
    // longer fires is the one that asked for more operations than the summary performs; it runs
    // undisturbed and is checked like the others before the loop ends.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(operation)) + ", failing number " + std::to_string(nth));
      // The starting state is rebuilt while the fault is disarmed, so the test's own writes and
      // folder creations do not fail.
      fs::remove_all(cache.parent_path());
      fs::create_directories(cache.parent_path());
      platform::FileManager::write(cache, std::string_view("damaged"));
      // Without this a kept live index would serve the later rounds, and the operations that stage
      // the live database would no longer be put to the test.
      summaries->calendarsChanged().get();
      const std::size_t mounts = tools_.calls(kMountApfs).size();

      fault.failAt(nth);
      const std::optional<Summary> summary = summaryOf(source);
      const bool fired = fault.fired();
      fault.failAt(0);

      // An absent summary is acceptable after a failure; one with other counts is not.
      if (summary) {
        EXPECT_EQ(*summary, (Summary{1, 0}));
      }
      EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
      EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
      // Both totals run over the whole test, so a single mount left standing in an earlier round
      // would still show here.
      EXPECT_EQ(tools_.calls(kUmount).size(), tools_.calls(kMountApfs).size());
      std::vector<fs::path> cached;
      for (const auto& entry : fs::directory_iterator(cache.parent_path())) cached.push_back(entry.path());
      EXPECT_TRUE(cached.empty() || cached == std::vector<fs::path>{cache}) << "no partial file beside the cache file";
      // When nothing was mounted in this round, the file may still be the damaged one written
      // above, so only a round with a mount is asked for a readable cache file.
      if (fs::exists(cache) && tools_.calls(kMountApfs).size() > mounts) {
        // A refilled cache file is whole: the next summary reads it without a mount.
        const std::size_t refilled = tools_.calls(kMountApfs).size();
        EXPECT_EQ(summaryOf(source), (Summary{1, 0}));
        EXPECT_EQ(tools_.calls(kMountApfs).size(), refilled);
      }
      if (!fired) break;
      ASSERT_LT(nth, 60) << "the fault never stops firing";
    }
  }
}

TEST_F(SummariesTest, WithoutACachesFolderThereIsNoCacheFileToSummariseFrom) {
  // No home, so no caches folder and no live database: the live index is an EventKit capture.
  world_.reinstall([](platform::Environment& e) { e.home.reset(); });
  // Runs after the reinstall, so that it is handed the environment without a home; the new
  // BackupSummaries below likewise starts from this state.
  CalendarStoreDatabase::prepare(platform::Environment::current(), store);
  store->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
  summaries = std::make_unique<BackupSummaries>();

  // These two are absent for want of a cache file and not for want of a live index: the picked
  // backup further down gets its summary from the same object.
  EXPECT_EQ(summaryOf(timeMachine()), std::nullopt);
  EXPECT_EQ(summaryOf(localSnapshot()), std::nullopt);
  EXPECT_TRUE(tools_.calls(kDiskutil).empty());
  EXPECT_TRUE(tools_.calls(kMountApfs).empty());
  // The calendars now are empty: every event of a picked backup is missing.
  const auto found = summaryOf(picked(built("backup")));
  ASSERT_TRUE(found.has_value());
  EXPECT_GT(found->deleted, 0);
}

// Each status is tried twice in a row, because a failed attempt to build the live index must not
// be remembered as an answer.
TEST_F(SummariesTest, WithoutALiveIndexEverySummaryIsAbsentAndEachTriesAgain) {
  const BackupSource point = restorePoint(built("backup"));
  for (const EKAuthorizationStatus status : {EKAuthorizationStatus::denied, EKAuthorizationStatus::notDetermined}) {
    store->setAuthorizationStatus(status);
    EXPECT_EQ(summaryOf(point), std::nullopt);
    EXPECT_EQ(summaryOf(point), std::nullopt);
  }
  EXPECT_EQ(store->accessRequestCount(), 0) << "a summary never asks for access";
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{}) << "nothing was opened";

  // Nothing was kept, so the next summary builds the index: no calendarsChanged() needed.
  liveCopy(kDeleteDinner);
  // Access is still notDetermined at this point, so the index comes from the live database that
  // liveCopy has just put in place.
  EXPECT_EQ(summaryOf(point), (Summary{1, 0}));
}

TEST_F(SummariesTest, TheLiveIndexIsKeptUntilTheCalendarsChange) {
  const BackupSource point = restorePoint(built("backup"));
  liveCopy();
  EXPECT_EQ(summaryOf(point), (Summary{0, 0}));

  // The live calendars change, and then cannot be read at all: the kept index answers.
  liveCopy(kDeleteDinner + kRenameFlight);
  // Reading the calendars again would give {1, 1}, as the last line of this test shows; {0, 0}
  // proves that the index from before the change is in use.
  EXPECT_EQ(summaryOf(point), (Summary{0, 0}));
  const fs::path liveFolder = world_.home() / "Library/Group Containers/group.com.apple.calendar";
  fs::rename(liveFolder, world_.root() / "moved-away");
  EXPECT_EQ(summaryOf(point), (Summary{0, 0}));

  // Dropping the index while the database is out of reach leaves nothing to compare with. The old
  // index must not step in, as its answer would be out of date.
  summaries->calendarsChanged().get();
  EXPECT_EQ(summaryOf(point), std::nullopt) << "no live index any more";
  fs::rename(world_.root() / "moved-away", liveFolder);
  // No second calendarsChanged() is needed: the failed attempt kept nothing, so this summary
  // builds the index anew.
  EXPECT_EQ(summaryOf(point), (Summary{1, 1}));
}

TEST_F(SummariesTest, TheCaptureRoadComparesARestorePointTakenThroughEventKit) {
  store->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
  // Adds a one-hour event at the given number of seconds after the clock's start and returns its
  // identifier, which the edits further down use to find it again.
  const auto seed = [&](const std::string& title, double offset) {
    platform::eventkit::EventSeed event;
    event.calendarIdentifier = kHomeCalendar;
    event.content.title = title;
    event.content.start = testsupport::TestEnvironment::kClockStart.addingTimeInterval(offset);
    event.content.end = event.content.start.addingTimeInterval(3600);
    event.content.timeZone = platform::TimeZone::named("Europe/Berlin");
    return store->addEvent(event);
  };
  const std::string dentist = seed("Dentist", 86400);
  const std::string standup = seed("Standup", 2 * 86400);
  // Stays untouched, so it must show up in neither count.
  seed("Lunch", 3 * 86400);

  CalendarArchive archive(world_.root() / "snapshots");
  const auto taken = archive.takeSnapshot(testsupport::TestEnvironment::kClockStart,
                                          [&] { return std::make_shared<platform::EKEventStore>(store); });
  const auto* saved = std::get_if<CalendarArchive::Saved>(&taken);
  ASSERT_NE(saved, nullptr);
  ASSERT_TRUE(saved->entry.isEventKit());
  const BackupSource point(Kind::appSnapshot(platform::Text(archive.fileURL(saved->entry).string())), saved->entry.date,
                           false);

  // A second event store over the same data makes the edits, after the restore point was taken.
  platform::EKEventStore editor(store);
  auto gone = std::dynamic_pointer_cast<platform::EKEvent>(editor.calendarItemWithIdentifier(dentist));
  auto renamed = std::dynamic_pointer_cast<platform::EKEvent>(editor.calendarItemWithIdentifier(standup));
  ASSERT_TRUE(gone && renamed);
  editor.remove(*gone, platform::EKSpan::thisEvent);
  renamed->setTitle("Standup (short)");
  editor.save(*renamed, platform::EKSpan::thisEvent);

  // The removed Dentist is the deletion and the renamed Standup the change. This is the first
  // summary of the test, so no earlier index has to be dropped.
  EXPECT_EQ(summaryOf(point), (Summary{1, 1}));
  EXPECT_EQ(store->accessRequestCount(), 0);
}

}  // namespace
}  // namespace dayloom::summaries_test
