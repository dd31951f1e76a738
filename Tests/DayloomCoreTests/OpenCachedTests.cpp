// Opening through the backup cache: a Time Machine backup or local snapshot opened once is read
// from its cached copy afterwards; damaged or unusable cache files are replaced; the cache's
// failures never fail an open; restore points never touch it; and two opens of one backup at
// once mount it once.
#include <chrono>
#include <mutex>
#include <thread>

#include "DayloomCore/BackupCache.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SQLiteDB.hpp"
#include "OpeningFixture.hpp"
#include "Support/Files.hpp"
#include "Support/StandardError.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom::mount_test {
namespace {

using Calls = FakeTools::Calls;

// Row 900 is what pendingTitle() looks up.
constexpr const char* kPendingLocation = "INSERT INTO Location (ROWID, title, address) VALUES (900, 'Pending', NULL)";
// A NULL where the declared schema forbids one: the copy opens, but its quick check fails.
constexpr const char* kBreakIntegrity =
    "CREATE TABLE Junk (x); INSERT INTO Junk VALUES (NULL); PRAGMA writable_schema = ON;"
    " UPDATE sqlite_master SET sql = 'CREATE TABLE Junk (x NOT NULL)' WHERE name = 'Junk';";
// The disk5s2 in this path is the device that the fake diskutil is asked about. Its answer,
// kDiskInfo, names the mount point that is kBackupVolume, for which the fixture supplies a device.
constexpr const char* kBackupPath = "/Volumes/.timemachine/disk5s2/2024-03-01-093000.backup/2024-03-01-093000.backup";
constexpr const char* kDiskInfo =
    "<plist version=\"1.0\"><dict><key>MountPoint</key><string>/Volumes/Backups</string></dict></plist>";

// Gives nullopt both when the row is missing and when its title is NULL.
std::optional<std::string> pendingTitle(CalendarDatabase& database) {
  std::optional<std::string> title;
  database.db().query("SELECT title FROM Location WHERE ROWID = 900", [&](const SQLiteDB::Row& row) {
    if (auto text = row.text(0)) title = text->str();
  });
  return title;
}

class OpeningCached : public OpeningTest {
 protected:
  OpeningCached() { tools_.answer(kDiskutil, {"info", "-plist", "disk5s2"}, {.output = kDiskInfo}); }

  static BackupSource timeMachine() { return sourceOf(Kind::timeMachine(kBackupPath)); }
  static BackupSource localSnapshot() { return sourceOf(Kind::localSnapshot(kLocalSnapshot)); }

  fs::path cacheFolder() const { return world_.home() / "Library/Caches/Dayloom/Backups"; }
  // Dereferences the result of url() unchecked, so it needs a source for which the cache can name
  // a file.
  static fs::path cacheFile(const BackupSource& source) { return *BackupCache::shared().url(source); }

  // The tree every mount shows holds a database whose last rows are only in its -wal.
  void treeWithPendingLog(const std::string& pendingSQL) {
    // Built outside tree(), because the mount fake copies everything in the tree into the mount
    // folder. The fixture's own database is removed first so that the copy and its log take its
    // place.
    const fs::path original = testsupport::buildCalendarDatabase(world_.root() / "original");
    fs::remove(fixtureDatabase_);
    testsupport::copyWithPendingLog(original, fixtureDatabase_.parent_path(), pendingSQL);
  }

  // Opens, checks the store is a database, and closes; returns the location.
  std::string openAndClose(const BackupSource& source) {
    std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(source);
    EXPECT_NE(dynamic_cast<CalendarDatabase*>(&opened->store()), nullptr);
    // Taken before the close, as a copy that remains valid once the opened backup is gone.
    const std::string location = opened->location();
    opened->close();
    return location;
  }

  // Looks for both kinds of leftover: staged copies and mount folders that were not removed.
  void expectNothingLeft() {
    EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
    EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
  }
};

TEST_F(OpeningCached, ABackupOpenedOnceIsReadFromItsCachedCopyWithThePendingRows) {
  treeWithPendingLog(kPendingLocation);
  const BackupSource source = timeMachine();

  std::unique_ptr<OpenedBackup> first = BackupCatalog::open(source);
  ASSERT_NE(first->mount(), nullptr);
  // The first open reads from the mounted tree itself, so its location is the path below the mount
  // point.
  EXPECT_EQ(first->location(), (first->mount()->mountPoint() / databaseInTree()).string());
  first->close();

  const fs::path file = cacheFile(source);
  EXPECT_EQ(file.parent_path(), cacheFolder());
  const std::string name = file.filename().string();
  EXPECT_EQ(name.size(), 32u + std::string(".calsnap").size()) << name;
  // The first character that is not a lowercase hex digit is at index 32, which makes the name 32
  // digits followed by the extension.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << name;
  EXPECT_EQ(permissionsOf(file), 0600u);
  EXPECT_EQ(fs::directory_iterator(cacheFolder()) == fs::directory_iterator(), false);

  std::unique_ptr<OpenedBackup> second = BackupCatalog::open(source);
  EXPECT_EQ(second->location(), source.subtitle() + " (cached)");
  EXPECT_EQ(second->mount(), nullptr);
  // A cached backup has no mount; it is read from a staged copy, which the close below has to
  // remove.
  ASSERT_TRUE(second->stagedCopy().has_value());
  EXPECT_TRUE(isStagedCopy(*second->stagedCopy()));
  auto* database = dynamic_cast<CalendarDatabase*>(&second->store());
  ASSERT_NE(database, nullptr);
  // This row was only in the write-ahead log, so finding it shows that the cached file took in the
  // log and not just the main database file.
  EXPECT_EQ(pendingTitle(*database), "Pending");
  EXPECT_EQ(database->loadEvents().size(), fixtureEventCount());
  second->close();

  // The counts span both opens: one call of each tool means that the second open ran neither.
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  EXPECT_EQ(tools_.calls(kDiskutil).size(), 1u);
  expectNothingLeft();
}

TEST_F(OpeningCached, ALocalSnapshotIsCachedUnderItsOwnName) {
  const std::string uncached = openAndClose(localSnapshot());
  EXPECT_NE(uncached, localSnapshot().subtitle() + " (cached)");
  EXPECT_EQ(openAndClose(localSnapshot()), "Local snapshot (cached)");
  EXPECT_NE(cacheFile(localSnapshot()), cacheFile(timeMachine()));
  // Caching the local snapshot must not create a file under another source's name.
  EXPECT_FALSE(fs::exists(cacheFile(timeMachine())));
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  expectNothingLeft();
}

TEST_F(OpeningCached, ADamagedCacheFileIsDeletedAndRefilledFromTheBackup) {
  const BackupSource source = timeMachine();
  fs::create_directories(cacheFolder());
  // Plain text is not valid compressed data, so this file already fails at decompression.
  platform::FileManager::write(cacheFile(source), std::string_view("not a compressed database"));

  // The first open falls back to the mount and refills the cache. The second is served from the
  // new file, which is why the mount count stays at 1.
  EXPECT_NE(openAndClose(source), source.subtitle() + " (cached)");
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  EXPECT_EQ(openAndClose(source), source.subtitle() + " (cached)");
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  expectNothingLeft();
}

TEST_F(OpeningCached, ACachedCopyThatDoesNotOpenIsDroppedSilentlyAndReplaced) {
  const BackupSource source = timeMachine();
  fs::create_directories(cacheFolder());
  // Compressed properly below, so decompression succeeds and the failure comes later, when the
  // 5000 letters are opened as a database.
  const std::string notADatabase(5000, 'z');
  platform::FileManager::write(
      cacheFile(source),
      platform::lzfse::compress(std::span(reinterpret_cast<const std::uint8_t*>(notADatabase.data()), notADatabase.size())));

  testsupport::CapturedStandardError captured(world_.root() / "stderr");
  EXPECT_NE(openAndClose(source), source.subtitle() + " (cached)");
  // Read before the second open, so the silence checked is that of the open that met the bad copy.
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(openAndClose(source), source.subtitle() + " (cached)");
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  expectNothingLeft();
}

TEST_F(OpeningCached, ASaveFailingTheIntegrityCheckIsReportedAndTheOpenStillSucceeds) {
  // The broken row sits in the pending log, so the mounted backup opens normally and the fault
  // shows up in the check made while saving.
  treeWithPendingLog(kBreakIntegrity);
  const BackupSource source = timeMachine();
  std::string line;
  {
    testsupport::CapturedStandardError captured(world_.root() / "stderr");
    std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(source);
    EXPECT_NE(opened->mount(), nullptr);
    opened->close();
    line = captured.text();
  }
  EXPECT_TRUE(line.starts_with("backup cache: couldn't save " + source.title() +
                               ": Database copy failed its integrity check: "))
      << line;
  // The first line break is also the last character, so exactly one line was written.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_FALSE(fs::exists(cacheFile(source)));
  // Nothing cached: the next open reads the backup again.
  EXPECT_NE(openAndClose(source), source.subtitle() + " (cached)");
  // Two mounts for two opens: the failed save left nothing that the second could read.
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 2u);
  expectNothingLeft();
}

TEST_F(OpeningCached, AFailedOpenLeavesTheSourceOutOfTheInFlightSet) {
  const BackupSource source = timeMachine();
  // The mount tool now fails with status 16, which stops the open before there is a database to
  // cache.
  tools_.answerOthers(kMountApfs, {.output = "busy\n", .status = 16});
  EXPECT_THROW(BackupCatalog::open(source), RestoreError);
  EXPECT_FALSE(BackupCache::shared().isInFlight(source));

  tools_.answerOthers(kMountApfs, {.step = mountStep()});
  EXPECT_NE(openAndClose(source), source.subtitle() + " (cached)");
  // An open of a source still marked as in flight would pause and wait. No recorded sleep shows
  // that the failed open had cleared its mark.
  EXPECT_EQ(world_.sleeps(), std::vector<double>{});
  expectNothingLeft();
}

// The first three sources share one path and differ in kind, so this also shows that the cache
// file's name depends on more than the path.
TEST_F(OpeningCached, RestorePointsPickedFilesAndArchivesNeverTouchTheCache) {
  const fs::path point = databasePoint("2024-03-01-093000.calsnap");
  const fs::path capture = capturePoint("2024-03-02-093000.calevents");
  const fs::path picked = backupFolder("picked");
  const BackupSource sources[] = {sourceOf(Kind::appSnapshot(point.string())),
                                  sourceOf(Kind::iCloudSnapshot(point.string(), "Other Mac")),
                                  sourceOf(Kind::timeMachineImport(point.string())),
                                  sourceOf(Kind::appSnapshot(capture.string())),
                                  sourceOf(Kind::file(picked.string()))};
  // A file where each one's cache file would be: it is neither read nor replaced.
  fs::create_directories(cacheFolder());
  for (const BackupSource& source : sources) platform::FileManager::write(cacheFile(source), std::string_view("decoy"));

  for (const BackupSource& source : sources) {
    SCOPED_TRACE(source.id().str());
    std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(source);
    EXPECT_FALSE(opened->location().ends_with(" (cached)")) << opened->location();
    opened->close();
    EXPECT_EQ(testsupport::readText(cacheFile(source)), "decoy");
    // The decoy exists at the cache path, yet the source does not count as cached: for these kinds
    // the presence of a file is not enough.
    EXPECT_FALSE(BackupCache::shared().isCached(source));
  }
  // Five sources gave five separate files, and the opens neither added nor removed one.
  EXPECT_EQ(std::distance(fs::directory_iterator(cacheFolder()), fs::directory_iterator()), 5);

  fs::create_directories(world_.root() / "exports/Home");
  platform::FileManager::write(world_.root() / "exports/Home/a.ics", std::string_view("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
  const BackupSource archive = sourceOf(Kind::icsArchive((world_.root() / "exports").string()));
  std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(archive);
  EXPECT_EQ(opened->location(), (world_.root() / "exports").string());
  opened->close();
  EXPECT_FALSE(BackupCache::shared().isCached(archive));
  // Still the five decoys: opening the archive added no file.
  EXPECT_EQ(std::distance(fs::directory_iterator(cacheFolder()), fs::directory_iterator()), 5);
  expectNothingLeft();
}

TEST_F(OpeningCached, WithoutACachesFolderOpensReadTheBackupAndSayWhyNothingWasSaved) {
  // Without a home there is no place for the cache, so this test must not call cacheFile().
  world_.reinstall([](platform::Environment& e) { e.home = std::nullopt; });
  const BackupSource source = timeMachine();
  // The second round shows that a failed save does not hinder the next open, which mounts again
  // and reports again.
  for (int round = 0; round < 2; ++round) {
    testsupport::CapturedStandardError captured(world_.root() / "stderr");
    EXPECT_NE(openAndClose(source), source.subtitle() + " (cached)");
    EXPECT_TRUE(captured.text().starts_with("backup cache: couldn't save " + source.title() + ": ")) << captured.text();
  }
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 2u);
  expectNothingLeft();
}

TEST_F(OpeningCached, PreparingTheCacheFillsOnlyAMissingFileOfACacheableSource) {
  const BackupSource source = timeMachine();
  BackupCatalog::prepareCache(source);
  EXPECT_TRUE(BackupCache::shared().isCached(source));
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  expectNothingLeft();

  // A file there, even a damaged one, is left as it is.
  platform::FileManager::write(cacheFile(source), std::string_view("damaged"));
  BackupCatalog::prepareCache(source);
  EXPECT_EQ(testsupport::readText(cacheFile(source)), "damaged");

  BackupCatalog::prepareCache(sourceOf(Kind::appSnapshot(databasePoint("2024-03-01-093000.calsnap").string())));
  BackupCatalog::prepareCache(sourceOf(Kind::file(backupFolder("picked").string())));
  // Still the one mount from the first call: neither the existing file nor the two sources that
  // can't be cached led to another.
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(cacheFolder()), fs::directory_iterator()), 1);
  expectNothingLeft();

  tools_.answerOthers(kMountApfs, {.output = "busy\n", .status = 16});
  // A failed mount reaches the caller here as it does from open(), and the source must leave the
  // in-flight set on this path too.
  EXPECT_THROW(BackupCatalog::prepareCache(localSnapshot()), RestoreError);
  EXPECT_FALSE(BackupCache::shared().isInFlight(localSnapshot()));
  expectNothingLeft();
}

TEST_F(OpeningCached, TwoOpensOfOneBackupAtOnceMountItOnceAndTheSecondReadsTheCache) {
  // The pauses of the waiting open are recorded, and short, so the test can tell it waits.
  struct Pauses {
    // The opening thread records its pauses while the test's thread polls them, so both take this
    // lock.
    std::mutex mutex;
    std::vector<double> seconds;
  };
  auto pauses = std::make_shared<Pauses>();
  world_.reinstall([pauses](platform::Environment& e) {
    e.sleeper = [pauses](double seconds) {
      {
        // Held only while recording. Sleeping under the lock would block paused() for the length
        // of the pause.
        std::lock_guard lock(pauses->mutex);
        pauses->seconds.push_back(seconds);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
  });
  const auto paused = [pauses] {
    std::lock_guard lock(pauses->mutex);
    return !pauses->seconds.empty();
  };
  testsupport::ToolGate gate(world_.root() / "gate");
  // The mount tool halts at the gate before it copies the tree, which keeps the first open in
  // flight for as long as the test needs.
  tools_.answerOthers(kMountApfs, {.step = gate.step() + "\n" + mountStep()});
  const BackupSource source = timeMachine();
  testsupport::Watchdog watchdog("two opens of one backup");

  std::unique_ptr<OpenedBackup> first;
  std::unique_ptr<OpenedBackup> second;
  // The wrapper carries this test's environment, with its sleeper and fake tools, over to the new
  // thread.
  std::thread firstOpen(platform::captureEnvironment([&] { first = BackupCatalog::open(source); }));
  // The second open may start only once the first is inside the mount tool. Otherwise either
  // thread could be the one that mounts, and the checks below would depend on chance.
  ASSERT_TRUE(gate.waitUntilReached());
  std::thread secondOpen(platform::captureEnvironment([&] { second = BackupCatalog::open(source); }));
  while (!paused()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Released only after the second open has paused at least once, so the two opens are known to
  // overlap.
  gate.release();
  firstOpen.join();
  secondOpen.join();

  // The threads write these pointers, so they are read only after both joins.
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first->mount(), nullptr);
  EXPECT_EQ(first->location(), (first->mount()->mountPoint() / databaseInTree()).string());
  EXPECT_EQ(second->location(), source.subtitle() + " (cached)");
  EXPECT_EQ(second->mount(), nullptr);
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  EXPECT_EQ(tools_.calls(kDiskutil).size(), 1u);
  {
    std::lock_guard lock(pauses->mutex);
    // Each recorded pause must be 0.3 seconds: the number of matches has to equal the number of
    // entries.
    EXPECT_EQ(std::count(pauses->seconds.begin(), pauses->seconds.end(), 0.3), std::ssize(pauses->seconds));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(cacheFolder()), fs::directory_iterator()), 1);
  // The first backup is still open up to here although the second was already read from the cache,
  // so saving the copy does not wait for close().
  first->close();
  second->close();
  expectNothingLeft();
}

}  // namespace
}  // namespace dayloom::mount_test
