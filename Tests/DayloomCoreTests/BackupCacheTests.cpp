// The backup cache: file names, what counts as cacheable and cached, a copy with a pending
// write-ahead log saved and staged back with those rows, damaged files deleted and refilled,
// failed saves (integrity, injected file faults) that report one line and leave nothing behind,
// sizes and clearing, the shared cache per environment (off without a home), and the in-flight
// set with its claim.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveFixture.hpp"
#include "DayloomCore/BackupCache.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/SQLiteDB.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/FileFaults.hpp"
#include "Support/StandardError.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

namespace fs = std::filesystem;
namespace fm = platform::FileManager;
using archive_test::namesIn;
using archive_test::treeOf;
using archive_test::writeText;
using Kind = BackupSource::Kind;

constexpr const char* kBackupPath = "/Volumes/Backup/Backups.backupdb/Mac/2024-06-01-120000/Macintosh HD";
constexpr const char* kSnapshotName = "com.apple.TimeMachine.2024-06-01-120000.local";

// A NULL where the declared schema forbids one: the copy opens, but its quick check fails.
constexpr const char* kBreakIntegrity =
    "CREATE TABLE Junk (x); INSERT INTO Junk VALUES (NULL); PRAGMA writable_schema = ON;"
    " UPDATE sqlite_master SET sql = 'CREATE TABLE Junk (x NOT NULL)' WHERE name = 'Junk';";
// Row 900 is the one pendingTitle looks up, so the number has to change in both places.
constexpr const char* kPendingLocation = "INSERT INTO Location (ROWID, title, address) VALUES (900, 'Pending', NULL)";

// Leaves out the date and sets the flag to false. Neither enters the id, so tests that compare
// names or claims need to give just the kind.
BackupSource source(Kind kind) { return BackupSource(std::move(kind), std::nullopt, false); }
BackupSource timeMachine() { return source(Kind::timeMachine(kBackupPath)); }

// Uses lstat, so a symbolic link would report its own mode and not its target's. A path that
// cannot be examined gives 0, which differs from the modes expected in these tests.
mode_t modeOf(const fs::path& item) {
  struct stat info {};
  if (::lstat(item.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string bytesOf(const fs::path& file) { return testsupport::readText(file); }

// Absent when row 900 is missing or gives no text, so rows lost with the log show up as a missing
// title and not as an exception from the helper.
std::optional<std::string> pendingTitle(const fs::path& database) {
  CalendarDatabase opened(database);
  std::optional<std::string> title;
  opened.db().query("SELECT title FROM Location WHERE ROWID = 900", [&](const SQLiteDB::Row& row) {
    if (auto text = row.text(0)) title = text->str();
  });
  return title;
}

// GoogleTest builds this fixture anew for each test. The cache's folder does not exist at the
// start, so a test that needs one creates it, plants a file or saves.
class BackupCacheTest : public ::testing::Test {
 protected:
  // Three folders below the world's root, so that the mode check after a save covers nested
  // folders and not just the last one.
  fs::path cacheFolder() const { return world_.root() / "caches" / "Dayloom" / "Backups"; }

  // A staged copy of a fixture database whose last rows (`pendingSQL`) are only in its -wal,
  // as a copy of a live database is.
  fs::path stagedWithPendingLog(const std::string& name, const std::string& pendingSQL = kPendingLocation) {
    const fs::path original = testsupport::buildCalendarDatabase(world_.root() / "fixtures" / name);
    const fs::path copy = testsupport::copyWithPendingLog(original, world_.root() / "copies" / name, pendingSQL);
    // The staged copy belongs to the caller, who passes it to BackupLocator::removeStagedCopy at
    // the end.
    return BackupLocator::stageCopy(copy);
  }

  // Saves a staged copy through a database opened over it, capturing standard error; returns
  // what was written there.
  std::string save(const fs::path& staged, const BackupSource& of) {
    // Begun before the database opens and read after the inner block has closed it, so that
    // anything written during either step is returned too.
    testsupport::CapturedStandardError captured(world_.root() / "stderr");
    {
      CalendarDatabase database(staged);
      // The tests tell the outcome by the text on standard error: empty after a successful save,
      // one line after a failed one.
      cache_.save(database, staged, of);
    }
    return captured.text();
  }

  // Must stay declared before cache_: members are initialised in declaration order, and
  // cacheFolder() reads world_ while cache_ is being built.
  testsupport::TestEnvironment world_;
  BackupCache cache_{cacheFolder()};
};

// --- Names, cacheable and cached ---

TEST_F(BackupCacheTest, FileNamesAreTheFirstSixteenDigestBytesOfTheId) {
  struct Case {
    const char* what;
    BackupSource source;
    const char* name;
  };
  // Each name has 32 hexadecimal digits, two for each of sixteen bytes. They are written out and
  // not computed here, so that a change to the id or the digest fails this test; such a change
  // would leave files already cached under names no longer looked up.
  const Case cases[] = {
      {"a Time Machine backup", timeMachine(), "05a62d66ca986951a6e7ed21ceb5fef0.calsnap"},
      {"a local snapshot", source(Kind::localSnapshot(kSnapshotName)), "0271b3548bba84ac31142cc9c1c47340.calsnap"},
      {"an iCloud copy", source(Kind::iCloudSnapshot("/x/2024-06-01-120000.calsnap", "Office Mac")),
       "54c0fae37f9b7261dba66ca598bd0736.calsnap"},
      // The Mac's name is no part of the id.
      {"the same copy from another Mac", source(Kind::iCloudSnapshot("/x/2024-06-01-120000.calsnap", "Home Mac")),
       "54c0fae37f9b7261dba66ca598bd0736.calsnap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cache_.url(c.source), cacheFolder() / c.name);
  }
  // Dates and picked flags are no part of the id either; the kind prefix is.
  EXPECT_EQ(cache_.url(BackupSource(Kind::timeMachine(kBackupPath), platform::Date(1000), true)),
            cache_.url(timeMachine()));
  // Both sides carry the same path text, so the kind alone has to make the names differ.
  EXPECT_NE(cache_.url(source(Kind::file(kBackupPath))), cache_.url(timeMachine()));
  EXPECT_FALSE(fs::exists(cacheFolder())) << "naming touches no file";
}

TEST_F(BackupCacheTest, OnlyLocalSnapshotsAndTimeMachineBackupsAreCacheableOrCached) {
  struct Case {
    BackupSource source;
    bool cacheable;
  };
  const Case cases[] = {
      {source(Kind::localSnapshot(kSnapshotName)), true},
      {timeMachine(), true},
      {source(Kind::file("/Users/tester/Calendar.sqlitedb")), false},
      {source(Kind::icsArchive("/Users/tester/Calendars")), false},
      {source(Kind::appSnapshot("/a/2024-06-01-120000.calsnap")), false},
      {source(Kind::iCloudSnapshot("/i/2024-06-01-120000.calsnap", "Mac")), false},
      {source(Kind::timeMachineImport("/t/2024-06-01-120000.calsnap")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.id().str());
    EXPECT_EQ(BackupCache::isCacheable(c.source), c.cacheable);
    EXPECT_FALSE(cache_.isCached(c.source));
    // A path can be named for every kind in the table, so a file can be planted for the
    // uncacheable ones as well. The text is no LZFSE stream, yet the cacheable kinds then count as
    // cached: isCached does not judge the contents, and damage comes to light in stage().
    writeText(*cache_.url(c.source), "anything");
    EXPECT_EQ(cache_.isCached(c.source), c.cacheable) << "a file at the path counts only for the cacheable";
  }
}

// --- Saving and staging back ---

TEST_F(BackupCacheTest, ACopyWithAPendingLogIsCachedAndStagedBackWithThoseRows) {
  const fs::path staged = stagedWithPendingLog("pending");
  // Guards the premise: without a -wal the pending row would already be in the main file, and
  // finding it later would prove nothing about the log.
  ASSERT_TRUE(fs::exists(staged.string() + "-wal"));
  EXPECT_EQ(save(staged, timeMachine()), "");

  const fs::path file = *cache_.url(timeMachine());
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(cache_.isCached(timeMachine()));
  EXPECT_EQ(namesIn(cacheFolder()), std::vector<std::string>{file.filename().string()}) << "no temporary file left";
  // The cache file holds whole calendars: the user's alone, in folders the cache made private.
  EXPECT_EQ(modeOf(file), 0600);
  // Climbs from Backups through Dayloom to caches and stops at the world's root, which was there
  // before the save.
  for (fs::path folder = cacheFolder(); folder != world_.root(); folder = folder.parent_path()) {
    EXPECT_EQ(modeOf(folder), 0700) << folder;
  }
  // The whole main file after the checkpoint, as one LZFSE stream.
  const fm::Bytes compressed = fm::contents(file);
  // The staged file is read after the save on purpose. By then the checkpoint has moved the log's
  // rows into it; bytes taken before the save would lack them and not match.
  EXPECT_EQ(platform::lzfse::decompress(compressed), fm::contents(staged));

  const std::optional<fs::path> back = cache_.stage(timeMachine());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->filename(), "Calendar.sqlitedb");
  EXPECT_EQ(namesIn(back->parent_path()), std::vector<std::string>{"Calendar.sqlitedb"}) << "no -wal companion";
  EXPECT_EQ(pendingTitle(*back), "Pending");
  EXPECT_TRUE(fs::exists(file)) << "staging keeps the cache file";
  // Two staged copies exist by now, this one from the cache and the first from the fixture, and
  // each has to be removed by itself.
  BackupLocator::removeStagedCopy(*back);
  BackupLocator::removeStagedCopy(staged);
}

TEST_F(BackupCacheTest, ASaveReplacesTheEarlierFileAndLeavesExistingFoldersAsTheyAre) {
  fs::create_directories(cacheFolder());
  // Set explicitly because the mode create_directories gives depends on the umask. 0755 differs
  // from the 0700 of folders the cache makes, so a save that changed an existing folder's mode
  // would be noticed.
  fs::permissions(cacheFolder(), fs::perms(0755));
  const fs::path file = *cache_.url(timeMachine());
  writeText(file, "an earlier, damaged copy");
  const fs::path staged = stagedWithPendingLog("replace");
  EXPECT_EQ(save(staged, timeMachine()), "");
  EXPECT_EQ(platform::lzfse::decompress(fm::contents(file)), fm::contents(staged));
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(cacheFolder()), 0755);
  BackupLocator::removeStagedCopy(staged);
}

TEST_F(BackupCacheTest, StagingWithoutAFileGivesNothingAndDeletesNothing) {
  // An unrelated file in the folder must neither satisfy the request nor be cleared away by the
  // miss.
  writeText(cacheFolder() / "other.calsnap", "someone else's");
  EXPECT_EQ(cache_.stage(timeMachine()), std::nullopt);
  EXPECT_EQ(namesIn(cacheFolder()), std::vector<std::string>{"other.calsnap"});
}

TEST_F(BackupCacheTest, ADamagedFileIsDeletedAndTheNextSaveRefillsIt) {
  const fs::path file = *cache_.url(timeMachine());
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"not LZFSE", [&] { writeText(file, "bvx2 but not really"); }},
      {"an empty file", [&] { writeText(file, ""); }},
      {"cut short", [&] {
         const fm::Bytes whole = platform::lzfse::compress(fm::contents(testsupport::buildCalendarDatabase(
             world_.root() / "whole")));
         // The first half of a real stream begins correctly and then breaks off, unlike the first
         // case, whose text is no stream at all.
         fm::write(file, std::span(whole).first(whole.size() / 2));
       }},
      // Unreadable: a folder where the file is expected.
      {"a folder", [&] { fs::create_directories(file / "inside"); }},
  };
  // The cases share one path and rely on stage() having deleted the damaged item of the case
  // before. A regular file left there would make create_directories fail in the last case, since a
  // folder cannot be made below a file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    // Fatal, because the check for deletion further down would also pass if the damaged file had
    // never been made.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(cache_.stage(timeMachine()), std::nullopt);
    // For the last case this takes a recursive removal, as the folder at the path is not empty.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(namesIn(world_.temporaryDirectory()), std::vector<std::string>{}) << "nothing staged";
  }

  const fs::path staged = stagedWithPendingLog("refill");
  EXPECT_EQ(save(staged, timeMachine()), "");
  BackupLocator::removeStagedCopy(staged);
  const std::optional<fs::path> back = cache_.stage(timeMachine());
  ASSERT_TRUE(back);
  EXPECT_EQ(pendingTitle(*back), "Pending");
  BackupLocator::removeStagedCopy(*back);
}

// --- Failed saves ---

TEST_F(BackupCacheTest, ACopyFailingItsIntegrityCheckIsNotCachedAndReportsOneLine) {
  // The breaking statements take the place of the pending insert, so the damage sits in the -wal
  // and the integrity check has to see the log's changes, not just the main file's.
  const fs::path staged = stagedWithPendingLog("broken", kBreakIntegrity);
  const std::string line = save(staged, timeMachine());
  // rfind with position 0 tries a match at the very start and nowhere else, so a result of 0 means
  // the line begins with this text. What follows the last colon is left open.
  EXPECT_EQ(line.rfind("backup cache: couldn't save tm:" + std::string(kBackupPath) +
                           ": Database copy failed its integrity check: ",
                       0),
            0u)
      << line;
  // The first line feed must also be the last character, which rules out a second line. Empty text
  // would give npos on both sides and pass here, but it fails the prefix check above.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended by a line feed";
  EXPECT_FALSE(fs::exists(cacheFolder())) << "the folder comes only after the checks";
  EXPECT_FALSE(cache_.isCached(timeMachine()));
  BackupLocator::removeStagedCopy(staged);
}

TEST_F(BackupCacheTest, AMissingMainFileReportsTheReadError) {
  const fs::path staged = stagedWithPendingLog("gone");
  {
    CalendarDatabase database(staged);
    testsupport::CapturedStandardError captured(world_.root() / "stderr");
    // The database and the path disagree on purpose: the open database is intact while the file to
    // be read does not exist, which tells a read error from a failed integrity check.
    cache_.save(database, staged.parent_path() / "elsewhere.sqlitedb", timeMachine());
    EXPECT_EQ(captured.text().rfind("backup cache: couldn't save tm:" + std::string(kBackupPath) + ": Couldn't ", 0),
              0u)
        << captured.text();
  }
  EXPECT_FALSE(fs::exists(cacheFolder()));
  BackupLocator::removeStagedCopy(staged);
}

// Every injected write, rename and folder failure: one line naming the error, the earlier file
// (or none) exactly as it was, no temporary file.
TEST(BackupCacheFaults, AFailedWriteLeavesTheEarlierFileOrNoneAndNothingElse) {
  struct Case {
    platform::FileOperation operation;
    int nth;
    bool earlierFile;
  };
  // createDirectory has no case with an earlier file, since the folder holding that file is there
  // already.
  const Case cases[] = {
      {platform::FileOperation::createDirectory, 1, false},
      {platform::FileOperation::write, 1, false},
      {platform::FileOperation::rename, 1, false},
      {platform::FileOperation::write, 1, true},
      {platform::FileOperation::rename, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(c.operation) << ", earlier file "
                                      << c.earlierFile);
    // Declared before the world so that it is destroyed after it, because the world's environment
    // holds its hook.
    testsupport::FileFault fault(c.operation, 0, ENOSPC);
    testsupport::TestEnvironment world([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    const fs::path folder = world.root() / "cache";
    BackupCache cache(folder);
    const fs::path original = testsupport::buildCalendarDatabase(world.root() / "fixture");
    const fs::path copy = testsupport::copyWithPendingLog(original, world.root() / "copy", kPendingLocation);
    const fs::path staged = BackupLocator::stageCopy(copy);
    const fs::path file = *cache.url(timeMachine());
    if (c.earlierFile) writeText(file, "the earlier copy");

    // Set once the fixture, the staged copy and the earlier file have been written. Set any
    // sooner, the fault could strike one of those steps instead of the save.
    fault.failAt(c.nth);
    std::string line;
    {
      CalendarDatabase database(staged);
      testsupport::CapturedStandardError captured(world.root() / "stderr");
      cache.save(database, staged, timeMachine());
      line = captured.text();
    }
    // Shows that the injected fault was really met, so that a case cannot pass on account of some
    // other error.
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(line.rfind("backup cache: couldn't save tm:" + std::string(kBackupPath) + ": Couldn't ", 0), 0u) << line;
    EXPECT_NE(line.find(std::strerror(ENOSPC)), std::string::npos) << line;
    if (c.earlierFile) {
      // treeOf lists hidden and nested items too, so a leftover temporary file would show whatever
      // its name.
      EXPECT_EQ(treeOf(folder), std::vector<std::string>{file.filename().string()});
      EXPECT_EQ(bytesOf(file), "the earlier copy");
    } else {
      // Holds both for a folder that was never made and for one left empty, because treeOf gives
      // no paths when the folder cannot be opened. One check therefore serves the createDirectory,
      // write and rename cases.
      EXPECT_EQ(treeOf(folder), std::vector<std::string>{});
    }
    BackupLocator::removeStagedCopy(staged);
  }
}

TEST(BackupCacheFaults, ConcurrentFailedSavesWriteWholeLines) {
  testsupport::TestEnvironment world;
  BackupCache cache(world.root() / "cache");
  // Must stay at ten or below: the check further down reads a thread's number from a single digit.
  constexpr int kSaves = 8;
  std::vector<fs::path> copies;
  for (int i = 0; i < kSaves; ++i) {
    // Each save gets a database of its own, so that the threads share just the cache and standard
    // error.
    const fs::path folder = world.root() / ("broken" + std::to_string(i));
    const fs::path file = testsupport::buildCalendarDatabase(folder);
    testsupport::executeSQL(file, kBreakIntegrity);
    copies.push_back(file);
  }
  // Titles long enough that interleaved writes would show.
  const std::string longPath = "/Volumes/" + std::string(400, 'x');
  std::string text;
  {
    testsupport::CapturedStandardError captured(world.root() / "stderr");
    std::vector<std::thread> threads;
    for (int i = 0; i < kSaves; ++i) {
      // `i` is captured by value because the loop goes on changing it while the thread runs.
      // Everything captured by reference outlives the joins below.
      threads.emplace_back(platform::captureEnvironment([&, i] {
        CalendarDatabase database(copies[static_cast<std::size_t>(i)]);
        cache.save(database, copies[static_cast<std::size_t>(i)],
                   source(Kind::timeMachine(platform::Text(longPath + std::to_string(i)))));
      }));
    }
    // Joined before the text is read; a thread still running could add its line too late to be
    // counted.
    for (std::thread& thread : threads) thread.join();
    text = captured.text();
  }
  std::istringstream lines(text);
  std::string line;
  std::vector<bool> seen(kSaves, false);
  while (std::getline(lines, line)) {
    const std::string prefix = "backup cache: couldn't save tm:" + longPath;
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::size_t digit = prefix.size();
    ASSERT_LT(digit, line.size());
    // The number directly follows the long path. In the line of the thread with i = 3, the
    // character at prefix.size() is '3', so '3' - '0' gives 3, and the reason starts one character
    // later.
    const int i = line[digit] - '0';
    // Fatal, because `i` indexes `seen` below and a torn line could have any character in this
    // place.
    ASSERT_TRUE(i >= 0 && i < kSaves);
    const std::string reason = ": Database copy failed its integrity check: ";
    EXPECT_EQ(line.substr(digit + 1, reason.size()), reason) << line;
    seen[static_cast<std::size_t>(i)] = true;
  }
  // Counts different threads and not lines, so a lost line is noticed even if another one appears
  // twice.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kSaves);
}

// --- Sizes and clearing ---

TEST_F(BackupCacheTest, TotalBytesCountsRegularFilesOnly) {
  EXPECT_EQ(cache_.totalBytes(), 0) << "no folder";
  writeText(cacheFolder() / "a.calsnap", "12345");
  writeText(cacheFolder() / ".hidden", "123");
  writeText(cacheFolder() / "sub" / "deep.calsnap", std::string(1000, 'd'));
  writeText(world_.root() / "outside", std::string(5000, 'o'));
  fs::create_symlink(world_.root() / "outside", cacheFolder() / "link.calsnap");
  // 5 bytes of a.calsnap and 3 of .hidden make 8. The 1000 bytes in the subfolder and the 5000
  // behind the link stay out: the sum neither descends into folders nor follows links.
  EXPECT_EQ(cache_.totalBytes(), 8);
  // A file where the folder is expected cannot be listed.
  BackupCache onAFile(cacheFolder() / "a.calsnap");
  EXPECT_EQ(onAFile.totalBytes(), 0);
}

TEST_F(BackupCacheTest, ClearRemovesTheFolderAndIgnoresAMissingOne) {
  // The folder does not exist yet, so this call has to return without throwing.
  cache_.clear();
  writeText(cacheFolder() / "a.calsnap", "12345");
  writeText(cacheFolder() / "sub" / "deep.calsnap", "x");
  cache_.clear();
  EXPECT_FALSE(fs::exists(cacheFolder()));
  // Clearing stops at the folder the cache was given; the parent, which the cache may have shared
  // with others, stays.
  EXPECT_TRUE(fs::exists(cacheFolder().parent_path()));
  EXPECT_EQ(cache_.totalBytes(), 0);
}

// --- The shared cache ---

TEST(BackupCacheShared, LivesInTheCachesFolderOnePerEnvironmentCreatedOnFirstSave) {
  testsupport::TestEnvironment world;
  BackupCache& shared = BackupCache::shared();
  EXPECT_EQ(shared.directory(), world.home() / "Library" / "Caches" / "Dayloom" / "Backups");
  EXPECT_FALSE(fs::exists(world.home() / "Library")) << "making the cache creates nothing";

  // Made once per environment, also when many threads ask at once.
  std::vector<BackupCache*> seen(8, nullptr);
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // captureEnvironment carries this test's environment into the thread. The shared cache
      // belongs to an environment, so without it the threads could not be expected to get the same
      // one.
      threads.emplace_back(platform::captureEnvironment([&seen, i] { seen[i] = &BackupCache::shared(); }));
    }
    // Each thread writes just its own element, so no lock is needed, and the joins make those
    // writes visible to the comparison below.
    for (std::thread& thread : threads) thread.join();
  }
  for (BackupCache* cache : seen) EXPECT_EQ(cache, &shared);

  // From here on `shared` refers to the cache of the replaced environment, so the next check uses
  // its address and not the object.
  world.reinstall([](platform::Environment&) {});
  EXPECT_NE(&BackupCache::shared(), &shared) << "a new environment has a cache of its own";
}

TEST(BackupCacheShared, IsOffWithoutAHomeAndNeverUsesTheTemporaryFolder) {
  // The home is taken away while the environment is being set up, before the first call of
  // shared() under it.
  testsupport::TestEnvironment world([](platform::Environment& e) { e.home.reset(); });
  BackupCache& shared = BackupCache::shared();
  EXPECT_EQ(shared.directory(), std::nullopt);
  const BackupSource backup = timeMachine();
  EXPECT_EQ(shared.url(backup), std::nullopt);
  EXPECT_FALSE(shared.isCached(backup));
  EXPECT_EQ(shared.stage(backup), std::nullopt);
  EXPECT_EQ(shared.totalBytes(), 0);
  // There is no folder to remove, and the call must simply return.
  shared.clear();

  const fs::path database = testsupport::buildCalendarDatabase(world.root() / "fixture");
  std::string line;
  {
    CalendarDatabase opened(database);
    testsupport::CapturedStandardError captured(world.root() / "stderr");
    // With no folder to write to, the save still reports its failure on standard error and does
    // not throw.
    shared.save(opened, database, backup);
    line = captured.text();
  }
  // Compared whole, line feed included, because this message has no part that depends on the
  // system or on SQLite.
  EXPECT_EQ(line, "backup cache: couldn't save tm:" + std::string(kBackupPath) +
                      ": Couldn't find the caches folder: there is no home folder.\n");
  // The fixture database was opened in place and not staged, so the test itself puts no copy in
  // this folder.
  EXPECT_EQ(treeOf(world.temporaryDirectory()), std::vector<std::string>{});
}

// --- The in-flight set ---

TEST_F(BackupCacheTest, InFlightStepsInsertOnceAndRemoveByTheId) {
  const BackupSource backup = timeMachine();
  // Another object with the same kind and path but a different date and flag, so the two can stand
  // in for each other in the calls below.
  const BackupSource sameID(Kind::timeMachine(kBackupPath), platform::Date(5), true);
  EXPECT_FALSE(cache_.isInFlight(backup));
  EXPECT_TRUE(cache_.insertInFlight(backup));
  EXPECT_FALSE(cache_.insertInFlight(sameID));
  EXPECT_TRUE(cache_.isInFlight(sameID));
  EXPECT_FALSE(cache_.isInFlight(source(Kind::localSnapshot(kSnapshotName))));
  // The set keeps no count: this one removal, made through the equal source, ends the entry
  // although an insert was tried twice.
  cache_.removeInFlight(sameID);
  EXPECT_FALSE(cache_.isInFlight(backup));
  cache_.removeInFlight(backup);  // absent: no error
}

TEST_F(BackupCacheTest, AClaimLeavesTheSetOnEveryPath) {
  const BackupSource backup = timeMachine();
  {
    std::optional<BackupCache::InFlightClaim> claim = cache_.claimInFlight(backup);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(cache_.isInFlight(backup));
    // The refused result is destroyed at the end of this statement, and the next check shows that
    // this does not release the holder's entry.
    EXPECT_FALSE(cache_.claimInFlight(backup)) << "claimed already";
    EXPECT_TRUE(cache_.isInFlight(backup)) << "a refused claim takes nothing out";
    // Moved on: held once, released once.
    BackupCache::InFlightClaim moved = std::move(*claim);
    // Destroys the claim that was moved from, which must no longer release anything; `moved` does
    // so at the closing brace.
    claim.reset();
    EXPECT_TRUE(cache_.isInFlight(backup));
  }
  EXPECT_FALSE(cache_.isInFlight(backup));

  bool claimed = false;
  try {
    auto claim = cache_.claimInFlight(backup);
    // Recorded outside the try block because the claim is gone before it can be checked. Without
    // this, a refused claim would let the last check pass with nothing ever held.
    claimed = claim.has_value();
    // Thrown while the claim is held, so that stack unwinding has to release it.
    throw std::runtime_error("the open failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(claimed);
  EXPECT_FALSE(cache_.isInFlight(backup));
}

TEST_F(BackupCacheTest, OneClaimOfASourceAtATimeAcrossThreads) {
  const BackupSource backup = timeMachine();
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> claims{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back(platform::captureEnvironment([&] {
      for (int i = 0; i < 200; ++i) {
        if (auto claim = cache_.claimInFlight(backup)) {
          // fetch_add returns the count from before the addition: 0 for a sole holder, so any
          // other value means that a second thread is inside at the same time.
          if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
          claims.fetch_add(1);
          // Lets other threads run while the claim is held, which makes competing attempts more
          // likely.
          std::this_thread::yield();
          // Runs before the claim is destroyed at the end of the if statement, so the count is
          // back down while the source is still taken. In the opposite order the next holder could
          // be counted as an overlap that never happened.
          holders.fetch_sub(1);
        }
      }
    }));
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // A refused attempt is not repeated, so the total can be anything up to 8 * 200 = 1600. At least
  // one claim must succeed, or the absence of overlaps would mean nothing.
  EXPECT_GT(claims.load(), 0);
  EXPECT_FALSE(cache_.isInFlight(backup));
}

}  // namespace
}  // namespace dayloom
