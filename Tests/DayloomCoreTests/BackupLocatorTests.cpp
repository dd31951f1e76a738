// Finding a database below a backup's root, the live database's place, and staging copies in
// private folders that are removed again, whatever fails on the way.
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveFixture.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "Support/FileFaults.hpp"
#include "Support/UUIDShape.hpp"

namespace dayloom::archive_test {
namespace {

namespace fm = platform::FileManager;
const fs::path kRelative(BackupLocator::relativeDBPath);

// The staging tests judge a clean-up by the temporary folder's listing: after a failed or removed
// staging it has to be empty again.
class Locator : public ArchiveTest {
 protected:
  fs::path tmp() const { return world_.temporaryDirectory(); }
  std::vector<std::string> stagingFolders() const { return namesIn(tmp()); }

  void noFaults() {
    world_.reinstall([](platform::Environment& e) { e.fileFault = nullptr; });
  }
};

TEST_F(Locator, TheLiveDatabaseLiesInTheHomeFolder) {
  EXPECT_EQ(BackupLocator::relativeDBPath.size(), 67u);
  EXPECT_EQ(BackupLocator::liveDBPath(), world_.home() / kRelative);
  // From here to the end of the test the environment has no home, so there is no path to build and
  // the answer is nullopt.
  testsupport::TestEnvironment homeless([](platform::Environment& e) { e.home = std::nullopt; });
  EXPECT_EQ(BackupLocator::liveDBPath(), std::nullopt);
  EXPECT_FALSE(BackupLocator::canReadLiveDatabase());
}

TEST_F(Locator, TheLiveFolderCanBeReadWhenItCanBeListed) {
  const fs::path live = world_.home() / kRelative;
  EXPECT_FALSE(BackupLocator::canReadLiveDatabase());  // no folder
  // A plain file takes the group folder's name. The path then exists but cannot be listed, so mere
  // existence must not count as readable.
  writeText(live.parent_path().parent_path() / "group.com.apple.calendar", "a file where the folder belongs");
  EXPECT_FALSE(BackupLocator::canReadLiveDatabase());
  // The file has to go first, because create_directories fails where a plain file already has the
  // name.
  fs::remove(live.parent_path());
  fs::create_directories(live.parent_path());
  EXPECT_TRUE(BackupLocator::canReadLiveDatabase());  // empty
  writeText(live.parent_path() / "Other.sqlitedb", "x");
  EXPECT_TRUE(BackupLocator::canReadLiveDatabase());  // no database in it, still readable
}

// Depth counts the folders between the root and the relative path: a/b/c is level 3 and is found,
// a/b/c/d is level 4 and is not. The named user's home comes first, then the shallower place:
// Users/alice at level 2 beats a at level 1, and z at level 1 beats a/b/c. Users/bob is within
// reach by depth, so its refusal comes from the rule about other homes.
TEST_F(Locator, FindsTheDatabaseWithinThreeLevelsInTheDocumentedOrder) {
  const struct {
    const char* name;
    std::vector<fs::path> databases;  // relative to the root
    std::optional<fs::path> found;
  } cases[] = {
      {"home folder", {kRelative}, kRelative},
      {"the user's home on a volume first", {"a" / kRelative, "Users/alice" / kRelative, "b/c" / kRelative},
       "Users/alice" / kRelative},
      {"another user's home is never entered", {"Users/bob" / kRelative}, std::nullopt},
      {"level 3", {"a/b/c" / kRelative}, "a/b/c" / kRelative},
      {"level 4 is too deep", {"a/b/c/d" / kRelative}, std::nullopt},
      {"shallower wins over earlier", {"a/b/c" / kRelative, "z" / kRelative}, "z" / kRelative},
      {"hidden folders are entered", {".hidden/x" / kRelative}, ".hidden/x" / kRelative},
      {"system roots are skipped",
       {"System/x" / kRelative, "Applications/x" / kRelative, "Library/x" / kRelative, "private/x" / kRelative,
        "usr/x" / kRelative},
       std::nullopt},
      {"only the exact names are skipped", {"users/x" / kRelative}, "users/x" / kRelative},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = world_.root() / "volume";
    // Every case starts from a bare root, since a database left by the case before could be found
    // in place of the expected one.
    fs::remove_all(root);
    fs::create_directories(root / "empty");
    for (const fs::path& database : c.databases) writeText(root / database, "db");
    if (c.found) {
      EXPECT_EQ(BackupLocator::findDatabase(root.string(), "alice"), root / *c.found);
    } else {
      EXPECT_THROW(BackupLocator::findDatabase(root.string(), "alice"), BackupLocatorError);
    }
  }
}

TEST_F(Locator, SymbolicLinksAreNotFollowedButAFileIsTakenAsItIs) {
  const fs::path root = world_.root() / "volume";
  writeText(world_.root() / "elsewhere" / kRelative, "db");
  fs::create_directories(root);
  // Followed, the link would give a database at level 1, well within the depth limit, so the throw
  // shows that the link was passed over.
  fs::create_directory_symlink(world_.root() / "elsewhere", root / "link");
  EXPECT_THROW(BackupLocator::findDatabase(root.string(), "alice"), BackupLocatorError);

  // A root that is a file is returned unchanged, even with a name and content that are not a
  // database's.
  writeText(root / "notes.txt", "no database");
  EXPECT_EQ(BackupLocator::findDatabase((root / "notes.txt").string(), "alice"), root / "notes.txt");
}

// The message carries the path after the tilde is expanded. A root that does not exist and one
// that exists without a database give the same kind and wording.
TEST_F(Locator, NotFoundNamesTheExpandedRoot) {
  const struct {
    std::string in;
    std::string message;
  } cases[] = {
      {"~/Missing", "No Calendar.sqlitedb found under " + (world_.home() / "Missing").string()},
      {(world_.root() / "missing").string(), "No Calendar.sqlitedb found under " + (world_.root() / "missing").string()},
      {"~", "No Calendar.sqlitedb found under " + world_.home().string()},  // exists, holds none
  };
  for (const auto& c : cases) {
    try {
      BackupLocator::findDatabase(c.in, "alice");
      ADD_FAILURE() << c.in;
    } catch (const BackupLocatorError& error) {
      EXPECT_EQ(error.kind(), BackupLocatorError::Case::notFound);
      EXPECT_EQ(error.description(), c.message);
    }
  }
  testsupport::TestEnvironment homeless([](platform::Environment& e) { e.home = std::nullopt; });
  EXPECT_THROW(BackupLocator::findDatabase("~", "alice"), BackupLocatorError);
}

TEST_F(Locator, StagesTheDatabaseWithWhicheverCompanionsExist) {
  const fs::path source = world_.root() / "source" / "Calendar.sqlitedb";
  writeText(source, "main");
  // The plain pass has to come first, because the companions written in the second pass stay
  // beside the source.
  for (bool companions : {false, true}) {
    SCOPED_TRACE(companions ? "with companions" : "alone");
    if (companions) {
      writeText(source.string() + "-wal", "log");
      writeText(source.string() + "-shm", "index");
    }
    const fs::path staged = BackupLocator::stageCopy(source);
    const fs::path folder = staged.parent_path();
    EXPECT_EQ(folder.parent_path(), tmp());
    const std::string name = folder.filename().string();
    // The prefix is 8 characters long, so substr(8) leaves the UUID. The prefix test stands first
    // because substr throws on a name shorter than 8.
    EXPECT_TRUE(name.starts_with("dayloom-") && testsupport::isUpperCaseUUID(name.substr(8))) << name;
    EXPECT_EQ(staged.filename(), "Calendar.sqlitedb");
    EXPECT_EQ(fm::posixPermissions(folder), 0700u);
    const std::vector<std::string> expected =
        companions ? std::vector<std::string>{"Calendar.sqlitedb", "Calendar.sqlitedb-shm", "Calendar.sqlitedb-wal"}
                   : std::vector<std::string>{"Calendar.sqlitedb"};
    EXPECT_EQ(namesIn(folder), expected);
    for (const std::string& file : expected) {
      EXPECT_EQ(fm::posixPermissions(folder / file), 0600u) << file;
      EXPECT_EQ(testsupport::readText(folder / file), testsupport::readText(source.parent_path() / file));
    }
    BackupLocator::removeStagedCopy(staged);
    EXPECT_TRUE(stagingFolders().empty());
  }
}

TEST_F(Locator, PermissionsDoNotDependOnTheUmask) {
  const fs::path source = world_.root() / "source.sqlitedb";
  writeText(source, "main");
  // A umask of 0 masks nothing, so modes left to the usual defaults would come out wider than 0700
  // and 0600. The mask belongs to the whole process and is put back before the checks.
  const mode_t previous = ::umask(0);
  const fs::path copy = BackupLocator::stageCopy(source);
  const fs::path data = BackupLocator::stageData(fm::Bytes{1, 2}, "Calendar.sqlitedb");
  ::umask(previous);
  for (const fs::path& staged : {copy, data}) {
    EXPECT_EQ(fm::posixPermissions(staged.parent_path()), 0700u);
    EXPECT_EQ(fm::posixPermissions(staged), 0600u);
  }
  BackupLocator::removeAllStagedCopies();
  EXPECT_TRUE(stagingFolders().empty());
}

TEST_F(Locator, AMissingSourceGivesAnEmptyRegisteredFolderAndEachStagingItsOwn) {
  const fs::path source = world_.root() / "nothing" / "Calendar.sqlitedb";
  // A missing source is no error here: the caller gets a path whose folder exists but holds
  // nothing, so a returned path does not prove that a database was staged.
  const fs::path first = BackupLocator::stageCopy(source);
  const fs::path second = BackupLocator::stageCopy(source);
  EXPECT_NE(first.parent_path(), second.parent_path());
  EXPECT_TRUE(namesIn(first.parent_path()).empty());
  EXPECT_EQ(stagingFolders().size(), 2u);
  BackupLocator::removeAllStagedCopies();  // registered: both go
  EXPECT_TRUE(stagingFolders().empty());
  // Removing again, one by one or all, changes nothing and never throws.
  BackupLocator::removeStagedCopy(first);
  BackupLocator::removeStagedCopy(first);
  BackupLocator::removeAllStagedCopies();
}

TEST_F(Locator, AFailedCopyThrowsThePlatformMessageAndLeavesNothing) {
  const fs::path source = world_.root() / "source" / "Calendar.sqlitedb";
  writeText(source, "main");
  writeText(source.string() + "-wal", "log");
  fs::create_directories(source.string() + "-shm");  // unreadable as a file
  try {
    BackupLocator::stageCopy(source);
    ADD_FAILURE() << "staged a folder as a file";
  } catch (const BackupLocatorError& error) {
    EXPECT_EQ(error.kind(), BackupLocatorError::Case::copyFailed);
    try {
      // Reading the same folder directly raises the platform's own error, which supplies the
      // expected text without spelling out system wording here.
      fm::contents(source.string() + "-shm");
    } catch (const platform::FileError& read) {
      EXPECT_EQ(error.description(), "Copy failed: " + std::string(read.what()));
    }
  }
  EXPECT_TRUE(stagingFolders().empty());
}

// Each step of a staging fails in turn: the staging throws "Copy failed: " and leaves no folder,
// registered or on disk; the source is untouched.
TEST_F(Locator, EveryFailingStepOfACopyLeavesNothingBehind) {
  const fs::path source = world_.root() / "source" / "Calendar.sqlitedb";
  for (const char* suffix : {"", "-wal", "-shm"}) writeText(source.string() + suffix, std::string("content") + suffix);
  const auto sources = treeOf(source.parent_path());
  for (platform::FileOperation operation :
       {platform::FileOperation::createDirectory, platform::FileOperation::write}) {
    // Fails the first call of the operation, then the second, and so on until a pass in which the
    // fault does not fire. With three calls, say, passes 1 to 3 would fail and pass 4 would
    // succeed and end the loop, so the test need not know the number of steps.
    for (int nth = 1;; ++nth) {
      testsupport::FileFault fault(operation, nth, ENOSPC);
      world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
      std::optional<fs::path> staged;
      try {
        staged = BackupLocator::stageCopy(source);
      } catch (const BackupLocatorError& error) {
        EXPECT_TRUE(error.description().starts_with("Copy failed: ")) << error.description();
      }
      noFaults();
      SCOPED_TRACE(std::to_string(static_cast<int>(operation)) + " #" + std::to_string(nth));
      // Holds both ways: a swallowed fault would give a path although it fired, and a failure of
      // another origin would give none although it did not.
      EXPECT_EQ(staged.has_value(), !fault.fired());
      if (staged) {
        EXPECT_EQ(namesIn(staged->parent_path()).size(), 3u);
      } else {
        EXPECT_TRUE(stagingFolders().empty());
      }
      BackupLocator::removeAllStagedCopies();  // a registered folder would go here
      EXPECT_TRUE(stagingFolders().empty());
      EXPECT_EQ(treeOf(source.parent_path()), sources);
      if (!fault.fired()) break;
    }
  }
}

// stageData lets the platform's FileError through, where stageCopy wraps it in a
// BackupLocatorError. The first createDirectory and then the first write are made to fail, and
// both times the folder has to be gone.
TEST_F(Locator, AFailedDataWriteRemovesAndForgetsItsFolder) {
  for (platform::FileOperation operation : {platform::FileOperation::createDirectory, platform::FileOperation::write}) {
    testsupport::FileFault fault(operation, 1, ENOSPC);
    world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    EXPECT_THROW(BackupLocator::stageData(fm::Bytes(100, 1), "Calendar.sqlitedb"), platform::FileError);
    EXPECT_TRUE(fault.fired());
    EXPECT_TRUE(stagingFolders().empty());
  }
  noFaults();
  const fs::path staged = BackupLocator::stageData(fm::Bytes{1}, "Calendar.sqlitedb");
  EXPECT_EQ(fm::contents(staged), fm::Bytes{1});
  BackupLocator::removeStagedCopy(staged);
  EXPECT_TRUE(stagingFolders().empty());
}

TEST_F(Locator, RemovingAStagedCopyDeletesOnlyStagingFolders) {
  const fs::path live = world_.home() / kRelative;
  writeText(live, "the user's calendar");
  const fs::path point = folder() / "2025-03-01-093000.calsnap";
  writeText(point, "restore point");
  const fs::path lookalike = tmp() / "dayloom-not-a-uuid" / "Calendar.sqlitedb";
  writeText(lookalike, "x");
  // The folder has the right name, but the database lies one level deeper, so its parent is sub
  // and does not qualify.
  const fs::path nested = tmp() / "dayloom-E621E1F8-C36C-495A-93FC-0C247A3E6E5F" / "sub" / "Calendar.sqlitedb";
  writeText(nested, "x");

  // A location qualifies by its parent: a folder named dayloom- plus a UUID, directly in the
  // temporary folder. For a file directly in tmp() the parent is the temporary folder itself, and
  // for / it is / again, so a looser rule could delete far too much.
  for (const fs::path& location : {live, point, lookalike, nested, tmp() / "Calendar.sqlitedb", fs::path("/")}) {
    BackupLocator::removeStagedCopy(location);
  }
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(point));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_TRUE(fs::exists(nested));

  // One named like ours, directly in the temporary folder, goes even when this process forgot it.
  const fs::path left = tmp() / "dayloom-E621E1F8-C36C-495A-93FC-0C247A3E6E5F" / "Calendar.sqlitedb";
  // No such file was written; the folder exists because of the nested one above. The path alone
  // decides, and the folder goes with everything in it.
  BackupLocator::removeStagedCopy(left);
  EXPECT_FALSE(fs::exists(left.parent_path()));
}

TEST_F(Locator, WithoutAnAbsoluteTemporaryFolderNothingIsStagedOrRemoved) {
  const fs::path source = world_.root() / "source.sqlitedb";
  writeText(source, "main");
  // Two parents up from this path is the empty path, which equals an empty temporary folder.
  // Comparing the two alone would accept the folder as a staging one and delete it.
  const fs::path relative = fs::path("dayloom-E621E1F8-C36C-495A-93FC-0C247A3E6E5F") / "Calendar.sqlitedb";
  writeText(world_.root() / relative, "x");
  const fs::path previous = fs::current_path();
  // Makes the relative path name the file just written, so a wrong removal would really hit it.
  // The working directory is shared by the whole process and is restored after the loop.
  fs::current_path(world_.root());
  for (const char* temporary : {"", "tmp"}) {
    SCOPED_TRACE(temporary);
    testsupport::TestEnvironment elsewhere([&](platform::Environment& e) { e.temporaryDirectory = temporary; });
    EXPECT_THROW(BackupLocator::stageCopy(source), BackupLocatorError);
    EXPECT_THROW(BackupLocator::stageData(fm::Bytes{1}, "Calendar.sqlitedb"), platform::FileError);
    BackupLocator::removeStagedCopy(relative);
    EXPECT_TRUE(fs::exists(world_.root() / relative));
  }
  fs::current_path(previous);
  EXPECT_TRUE(stagingFolders().empty());
}

TEST_F(Locator, AFolderThatCannotBeRemovedIsStillForgotten) {
  const fs::path staged = BackupLocator::stageData(fm::Bytes{1}, "Calendar.sqlitedb");
  testsupport::FileFault fault(platform::FileOperation::remove, 1);
  world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
  // The first remove call fails inside this sweep, which does not throw and drops the registration
  // all the same.
  BackupLocator::removeAllStagedCopies();
  EXPECT_TRUE(fault.fired());
  EXPECT_TRUE(fs::exists(staged));
  // Forgotten: the next sweep no longer tries it.
  fault.failAt(0);
  BackupLocator::removeAllStagedCopies();
  // Zero calls means that the sweep did not even try the folder, not merely that no removal
  // failed.
  EXPECT_EQ(fault.calls(), 0);
  noFaults();
  // Works without the registration, because the folder's place and name are enough.
  BackupLocator::removeStagedCopy(staged);  // its owner still can
  EXPECT_TRUE(stagingFolders().empty());
}

// Three threads stage copies and three stage data, 25 rounds each, while another thread sweeps
// without pause. Of the 150 stagings the 75 copies must all succeed; a data staging may lose its
// folder midway, and its FileError is accepted.
TEST_F(Locator, StagingsOnManyThreadsWithASweepLeaveNothingBehind) {
  const fs::path source = world_.root() / "source" / "Calendar.sqlitedb";
  writeText(source, "main");
  writeText(source.string() + "-wal", "log");
  constexpr int kThreads = 6;
  constexpr int kRounds = 25;
  std::atomic<int> copyFailures{0};
  std::atomic<int> staged{0};
  std::atomic<bool> done{false};
  // Shared by the workers, hence the mutex; it gathers the folders to show that none is handed out
  // twice.
  std::set<fs::path> folders;
  std::mutex foldersMutex;
  // The sweep may take a folder at any time, even one that stageData is still writing into (it
  // is registered first); that staging then fails, and still leaves nothing.
  std::thread sweeper([&] {
    while (!done.load()) BackupLocator::removeAllStagedCopies();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::optional<fs::path> location;
        try {
          location = t % 2 == 0 ? BackupLocator::stageCopy(source)
                                : BackupLocator::stageData(fm::Bytes{1, 2, 3}, "Calendar.sqlitedb");
        } catch (const BackupLocatorError&) {
          copyFailures++;  // registered only once written: the sweep cannot break a copy
        } catch (const platform::FileError&) {
        }
        if (!location) continue;
        staged++;
        {
          std::lock_guard lock(foldersMutex);
          EXPECT_TRUE(folders.insert(location->parent_path()).second);
        }
        // The sweep may have taken the folder already; the removal then changes nothing.
        BackupLocator::removeStagedCopy(*location);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Set after the workers have ended, so the sweep overlaps all their work. It is joined before
  // the listing so that no removal is still under way.
  done = true;
  sweeper.join();
  EXPECT_EQ(copyFailures.load(), 0);
  EXPECT_GT(staged.load(), 0);
  EXPECT_TRUE(stagingFolders().empty());
}

}  // namespace
}  // namespace dayloom::archive_test
