/*
 * Runs Time Machine imports in a temporary world where the mount, unmount and listing tools are
 * fakes, and checks what ends up in the archive, in checked.json and in the temporary folder.
 * ImportWorld builds the backup and the fakes. The Imports tests cover a normal import and the
 * sources it turns away, while ImportFaults breaks one thing at a time. The last test needs a new
 * world for each injected file fault, so it builds its own instead of using a fixture. Between
 * them the tests hold that a failed import leaves the backup pending, so that it can be retried.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SnapshotMount.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "MountFixture.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/FakeTools.hpp"
#include "Support/FileFaults.hpp"
#include "Support/FileTree.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using dayloom::BackupSource;
using dayloom::CalendarArchive;
using testsupport::FakeTools;
using testsupport::TestEnvironment;
namespace TimeMachineImports = dayloom::TimeMachineImports;
namespace fm = platform::FileManager;
namespace fs = std::filesystem;
using Entry = CalendarArchive::Entry;

using dayloom::mount_test::databaseInTree;
using dayloom::mount_test::kMountApfs;
using dayloom::mount_test::kUmount;
using dayloom::mount_test::shellQuoted;

constexpr const char* kTmutil = "/usr/bin/tmutil";
constexpr const char* kStamp = "2024-03-10-180000";
const std::string kSnapshotName = std::string("com.apple.TimeMachine.") + kStamp + ".local";
// A row committed only to the backup's write-ahead log.
constexpr const char* kPendingRow = "INSERT INTO Location (ROWID, title, address) VALUES (900, 'From the log', NULL)";

// A world with one backup tree (a calendar database whose latest row is only in its pending
// log), reachable two ways: directly in a Time Machine backup folder, and through a local
// snapshot whose mount fake copies the tree into the mount folder and whose unmount fake takes
// it away. The listing tool names both.
class ImportWorld {
 public:
  // Members initialise in order of declaration, so the environment exists before the tool folder
  // and the paths taken from it, and all are ready when the body runs. The caller's adjust comes
  // after the volumeDevice default and can replace it.
  explicit ImportWorld(const TestEnvironment::Adjust& adjust = {})
      : world([&](platform::Environment& e) {
          e.volumeDevice = [](const fs::path&) -> std::optional<std::string> { return dayloom::mount_test::kDataDevice; };
          if (adjust) adjust(e);
        }),
        tools(world.toolRoot()) {
    const fs::path tree = backupFolder / databaseInTree();
    const fs::path built = testsupport::buildCalendarDatabase(world.root() / "built");
    // Row 900 is not in the database file itself, so an import that copied only that file would
    // lose it.
    testsupport::copyWithPendingLog(built, tree.parent_path(), kPendingRow);
    tools.answer(dayloom::mount_test::kMount, {}, {});
    // The empty for loop leaves the last argument in last, which is the mount folder, so the
    // options before it don't matter. The /. after the source copies the tree's contents and not
    // the folder itself.
    tools.answerOthers(kMountApfs, {.step = "for last; do :; done; cp -R " + shellQuoted(backupFolder.string()) +
                                              "/. \"$last\"/"});
    // With -mindepth 1 the folder is emptied but stays, as after a real unmount. Removing it is
    // left to the code under test, and temporaries() shows whether that happened.
    tools.answerOthers(kUmount, {.step = "find \"$1\" -mindepth 1 -delete"});
    tools.answer(kTmutil, {"listlocalsnapshotdates", "/"}, {.output = std::string(kStamp) + "\n"});
    tools.answer(kTmutil, {"listbackups"}, {.output = backupFolder.string() + "\n"});
  }
  // The body runs before the members are destroyed, so the unmount fake and the environment are
  // still there for a mount that a failed test left behind.
  ~ImportWorld() { dayloom::SnapshotMount::unmountAll(); }

  BackupSource timeMachine() const {
    return BackupSource(BackupSource::Kind::timeMachine(backupFolder.string()), date(), false);
  }
  BackupSource localSnapshot() const {
    return BackupSource(BackupSource::Kind::localSnapshot(kSnapshotName), date(), false);
  }
  static std::optional<platform::Date> date() { return dayloom::BackupCatalog::parseStamp(kStamp); }

  // What is left in the temporary folder: staged copies and mount folders.
  std::set<std::string> temporaries() const {
    std::set<std::string> found;
    for (const auto& item : fm::contentsOfDirectory(world.temporaryDirectory(), true)) found.insert(item.name);
    return found;
  }
  std::string checkedFile() const { return testsupport::readText(archive.directory() / "checked.json"); }

  TestEnvironment world;
  FakeTools tools;
  const fs::path backupFolder = world.root() / "Volumes/Backup/Backups.backupdb/Mac" / (std::string(kStamp) + ".backup");
  CalendarArchive archive{world.root() / "Containers/Dayloom/Time Machine"};
};

// The reference points into result, or to a static empty entry when nothing was saved, so result
// must outlive it. EXPECT is used because a fatal ASSERT can't return from a function that gives a
// value.
const Entry& savedEntry(const CalendarArchive::SnapshotResult& result) {
  EXPECT_TRUE(std::holds_alternative<CalendarArchive::Saved>(result));
  static const Entry none{};
  return std::holds_alternative<CalendarArchive::Saved>(result) ? std::get<CalendarArchive::Saved>(result).entry : none;
}

// The title of the pending row as the restore point holds it; absent when it is not there.
std::optional<std::string> pendingRowIn(const CalendarArchive& archive, const Entry& entry) {
  const fs::path staged = archive.stage(entry);
  std::optional<std::string> title;
  {
    dayloom::CalendarDatabase database(staged);
    database.db().query("SELECT title FROM Location WHERE ROWID = 900", [&](const dayloom::SQLiteDB::Row& row) {
      if (auto text = row.text(0)) title = text->str();
    });
  }
  // Comes after the inner scope has closed the database, so no open connection still holds the
  // files being removed.
  dayloom::BackupLocator::removeStagedCopy(staged);
  return title;
}

class Imports : public testing::Test, protected ImportWorld {};

TEST_F(Imports, SavesTheBackupOnceThenFindsItUnchanged) {
  // Taken before the first import, so the comparison at the end covers both routes, including side
  // files that opening the database in place could leave behind.
  const testsupport::FileTree backup = testsupport::fileTree(backupFolder);
  const CalendarArchive::SnapshotResult first = TimeMachineImports::importBackup(timeMachine(), archive);
  const Entry saved = savedEntry(first);
  EXPECT_EQ(saved.stamp.str(), kStamp);
  EXPECT_EQ(saved.date, *date());
  EXPECT_EQ(pendingRowIn(archive, saved), "From the log") << "the log's rows are in the restore point";
  EXPECT_EQ(checkedFile(), std::string("[\"") + kStamp + "\"]");

  // The same backup through its snapshot: the stamp is taken, so nothing new is written.
  const CalendarArchive::SnapshotResult second = TimeMachineImports::importBackup(localSnapshot(), archive);
  // Unchanged carries the entry of the first import, so the caller gets the existing restore
  // point.
  EXPECT_EQ(second, CalendarArchive::SnapshotResult(CalendarArchive::Unchanged{saved}));
  EXPECT_EQ(archive.entries(), std::vector<Entry>{saved});
  EXPECT_EQ(checkedFile(), std::string("[\"") + kStamp + "\"]");

  EXPECT_EQ(testsupport::fileTree(backupFolder), backup) << "the backup is only read";
  // One call for two imports: the backup folder is read in place, and only the snapshot is
  // mounted.
  EXPECT_EQ(tools.calls(kUmount).size(), 1u);
  EXPECT_EQ(temporaries(), std::set<std::string>{});
  // Both listed sources share the stamp that is now in checked.json, so neither is offered again.
  EXPECT_EQ(TimeMachineImports::pending(archive).sources, std::vector<BackupSource>{});
}

TEST_F(Imports, AnUndatedSourceOpensNothing) {
  // The snapshot's name holds a stamp, yet the date is not taken from it. The source is refused
  // before anything is mounted or any folder is made.
  const BackupSource undated(BackupSource::Kind::localSnapshot(kSnapshotName), std::nullopt, false);
  try {
    TimeMachineImports::importBackup(undated, archive);
    ADD_FAILURE() << "no error";
  } catch (const dayloom::RestoreError& error) {
    EXPECT_EQ(std::string(error.what()), "This backup has no date.");
  }
  EXPECT_TRUE(tools.calls(kMountApfs).empty());
  EXPECT_FALSE(fm::itemExists(archive.directory()));
}

TEST_F(Imports, ARelativeArchiveFolderOpensNothing) {
  // A relative path would resolve against the working directory, which is why the last check looks
  // for a folder of this name there.
  CalendarArchive relative("Time Machine");
  try {
    TimeMachineImports::importBackup(localSnapshot(), relative);
    ADD_FAILURE() << "no error";
  } catch (const dayloom::RestoreError& error) {
    EXPECT_EQ(std::string(error.what()), "The archive folder Time Machine is not an absolute path.");
  }
  EXPECT_TRUE(tools.calls(kMountApfs).empty());
  EXPECT_FALSE(fm::itemExists("Time Machine"));
}

TEST_F(Imports, AnEventKitRestorePointHasNoCalendarDatabase) {
  const fs::path file = world.root() / "restore points" / (std::string(kStamp) + ".calevents");
  fm::createDirectory(file.parent_path(), true);
  // Written by the real encoder, so the refusal is about the kind of restore point and not about
  // damaged bytes.
  const std::vector<std::uint8_t> bytes = dayloom::EventKitSnapshot{}.encoded();
  fm::write(file, bytes);
  const BackupSource source(BackupSource::Kind::timeMachineImport(file.string()), date(), false);
  try {
    TimeMachineImports::importBackup(source, archive);
    ADD_FAILURE() << "no error";
  } catch (const dayloom::RestoreError& error) {
    EXPECT_EQ(std::string(error.what()), "This backup has no calendar database.");
  }
  EXPECT_EQ(temporaries(), std::set<std::string>{});
  EXPECT_FALSE(fm::itemExists(archive.directory()));
}

// After any failure: its error, no record in checked.json, nothing left in the temporary folder,
// the mount ended once, no index entry without its file, and the backup pending again.
void expectCleanFailure(ImportWorld& w, const std::string& expectedError, std::size_t umounts = 1) {
  try {
    TimeMachineImports::importBackup(w.localSnapshot(), w.archive);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    // An empty expectedError accepts any exception; the state checks below still apply.
    if (!expectedError.empty()) {
      EXPECT_EQ(std::string(error.what()), expectedError);
    }
  }
  EXPECT_EQ(TimeMachineImports::checkedStamps(w.archive), std::set<std::string>{});
  EXPECT_EQ(w.temporaries(), std::set<std::string>{});
  EXPECT_EQ(w.tools.calls(kUmount).size(), umounts);
  // Without an index there is nothing to compare. An entry without its file would be a restore
  // point that can't be opened, so the file has to be in place before the index names it.
  if (const std::optional<std::vector<Entry>> index = CalendarArchive::readIndex(w.archive.indexURL())) {
    for (const Entry& entry : *index) EXPECT_TRUE(fm::itemExists(w.archive.fileURL(entry))) << entry.stamp.str();
  }
  const std::vector<BackupSource> pending = TimeMachineImports::pending(w.archive).sources;
  // The listing names this backup twice, as a snapshot and as a folder, but both belong to one day
  // and count as one. ASSERT keeps front() off an empty list.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.front().date(), ImportWorld::date());
}

class ImportFaults : public testing::Test, protected ImportWorld {
 protected:
  // Hides the free function of the same name and supplies the world. The call needs the leading ::
  // because plain lookup would stop at this method.
  void expectCleanFailure(const std::string& expectedError, std::size_t umounts = 1) {
    ::expectCleanFailure(*this, expectedError, umounts);
  }
};

TEST_F(ImportFaults, AFailingMount) {
  // Takes over from the copying fake. The blanks and the line break around the tool's message must
  // be gone from the error, and since nothing was mounted no umount is expected.
  tools.answerOthers(kMountApfs, {.output = "  mount_apfs: volume could not be mounted\n", .status = 71});
  expectCleanFailure("Couldn't mount snapshot " + kSnapshotName + ": mount_apfs: volume could not be mounted", 0);
  EXPECT_FALSE(fm::itemExists(archive.directory()));
}

TEST_F(ImportFaults, AFailedIntegrityCheck) {
  // The NULL is stored while the column still allows it, then the schema text is rewritten to NOT
  // NULL. The file can still be copied, and the integrity check is what notices the contradiction.
  testsupport::executeSQL(backupFolder / databaseInTree(),
                          "CREATE TABLE Junk (x); INSERT INTO Junk VALUES (NULL); PRAGMA writable_schema = ON;"
                          " UPDATE sqlite_master SET sql = 'CREATE TABLE Junk (x NOT NULL)' WHERE name = 'Junk';");
  expectCleanFailure("Database copy failed its integrity check: NULL value in Junk.x");
  EXPECT_FALSE(fm::itemExists(archive.indexURL()));
}

TEST_F(ImportFaults, AnUnreadableIndex) {
  fm::createDirectory(archive.directory(), true);
  // Valid JSON, but a number stands where the stamp's text belongs. The import must stop and leave
  // these bytes alone, since a new index written over them would drop whatever the old one listed.
  fm::write(archive.indexURL(), "[{\"stamp\": 5}]");
  expectCleanFailure("Couldn't read " + archive.indexURL().string() + ".");
  EXPECT_EQ(testsupport::readText(archive.indexURL()), "[{\"stamp\": 5}]");
}

TEST_F(ImportFaults, AFileInThePlaceOfTheArchiveFolder) {
  fm::createDirectory(archive.directory().parent_path(), true);
  fm::write(archive.directory(), "not a folder");
  try {
    TimeMachineImports::importBackup(localSnapshot(), archive);
    ADD_FAILURE() << "no error";
  } catch (const platform::FileError&) {
  }
  EXPECT_EQ(testsupport::readText(archive.directory()), "not a folder");
  EXPECT_EQ(temporaries(), std::set<std::string>{});
  EXPECT_EQ(tools.calls(kUmount).size(), 1u);
}

// The restore point is written before checked.json fails: it stays, the backup stays pending,
// and the retry finds it unchanged and records it.
TEST_F(ImportFaults, AFolderInThePlaceOfCheckedJSON) {
  fm::createDirectory(archive.directory() / "checked.json", true);
  expectCleanFailure("");
  const std::vector<Entry> written = archive.entries();
  ASSERT_EQ(written.size(), 1u);

  // fs::remove deletes a folder only when it is empty, so this also fails if the import left
  // something inside.
  fs::remove(archive.directory() / "checked.json");
  EXPECT_EQ(TimeMachineImports::importBackup(localSnapshot(), archive),
            CalendarArchive::SnapshotResult(CalendarArchive::Unchanged{written.front()}));
  EXPECT_EQ(checkedFile(), std::string("[\"") + kStamp + "\"]");
}

// Every write and every rename of an import made to fail in turn.
TEST(ImportFileFaults, TheNthWriteOrRenameFailsCleanly) {
  for (const platform::FileOperation operation : {platform::FileOperation::write, platform::FileOperation::rename}) {
    // There is no upper bound: the loop ends at the first nth that the import doesn't reach. With
    // three writes, for example, 1 to 3 fail and 4 passes untouched.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(operation == platform::FileOperation::write ? "write" : "rename") + " #" +
                   std::to_string(nth));
      // Declared before the world and so destroyed after it, which keeps the hook valid for as
      // long as the environment can call it.
      testsupport::FileFault fault(operation);
      ImportWorld w([&](platform::Environment& e) { e.fileFault = fault.hook(); });
      // Armed only once the world is built, so that building it can't use up the fault.
      fault.failAt(nth);
      std::string error;
      try {
        TimeMachineImports::importBackup(w.localSnapshot(), w.archive);
      } catch (const std::exception& thrown) {
        error = thrown.what();
      }
      const bool fired = fault.fired();
      // Works both ways: a fault that was swallowed fails here, and so does an error that came
      // without a fault.
      EXPECT_EQ(!error.empty(), fired) << error;
      if (fired) {
        EXPECT_NE(error.find("Input/output error"), std::string::npos) << "the injected failure itself: " << error;
      }
      // Disarms the fault, so the checks and the retry below run on a working file system.
      fault.failAt(0);
      if (!fired) {
        // Every step passed: the import is complete.
        EXPECT_EQ(TimeMachineImports::checkedStamps(w.archive), std::set<std::string>{kStamp});
        // The first untouched nth is one more than the number of operations, so this asks for at
        // least two. If the hook saw none, the loop would end at 1 with nothing tested.
        EXPECT_GT(nth, 2);
        break;
      }
      EXPECT_EQ(TimeMachineImports::checkedStamps(w.archive), std::set<std::string>{});
      EXPECT_EQ(w.temporaries(), std::set<std::string>{});
      EXPECT_EQ(w.tools.calls(kUmount).size(), 1u);
      if (const std::optional<std::vector<Entry>> index = CalendarArchive::readIndex(w.archive.indexURL())) {
        for (const Entry& entry : *index) EXPECT_TRUE(fm::itemExists(w.archive.fileURL(entry))) << entry.stamp.str();
      }
      // Pending again, and the retry completes.
      ASSERT_EQ(TimeMachineImports::pending(w.archive).sources.size(), 1u);
      TimeMachineImports::importBackup(w.localSnapshot(), w.archive);
      EXPECT_EQ(TimeMachineImports::checkedStamps(w.archive), std::set<std::string>{kStamp});
      // The first attempt may have failed before or after the restore point was written; the retry
      // must end with one entry either way.
      EXPECT_EQ(w.archive.entries().size(), 1u);
    }
  }
}

}  // namespace
