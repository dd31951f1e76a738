// Opening each kind of source without the cache: the store, location, staged copy and mount it
// yields, close() undoing them in order, and every failure leaving nothing behind.
#include "DayloomCore/BackupLocatorError.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "OpeningFixture.hpp"
#include "Support/FileFaults.hpp"
#include "Support/Files.hpp"

namespace dayloom::mount_test {
namespace {

using Calls = FakeTools::Calls;

// Covers the openings that succeed. Each test compares the temporary folder after close() with an
// empty list, so a single forgotten folder fails it.
class OpeningUncached : public OpeningTest {
 protected:
  // Expects a database copy staged from the source and no files left once it is closed.
  void expectStagedDatabase(OpenedBackup& opened) {
    // The pointer form of dynamic_cast gives null for another store type instead of throwing. A
    // failed ASSERT leaves only this helper, so the calling test still runs its own checks.
    auto* database = dynamic_cast<CalendarDatabase*>(&opened.store());
    ASSERT_NE(database, nullptr);
    // The expected count comes from opening the fixture database directly, so the staged copy is
    // measured against its original and not against a fixed number.
    EXPECT_EQ(database->loadEvents().size(), fixtureEventCount());
    ASSERT_TRUE(opened.stagedCopy().has_value());
    // isStagedCopy() also requires this copy's folder to be the only staging folder, so a leftover
    // from an earlier opening fails here too.
    EXPECT_TRUE(isStagedCopy(*opened.stagedCopy())) << opened.stagedCopy()->string();
  }
};

TEST_F(OpeningUncached, APickedFolderIsFoundStagedAndOpened) {
  const fs::path folder = backupFolder("picked");
  std::unique_ptr<OpenedBackup> opened = BackupCatalog::openUncached(sourceOf(Kind::file(folder.string())));
  expectStagedDatabase(*opened);
  // The location names the database in the source, never the staged copy, although events are read
  // from the copy.
  EXPECT_EQ(opened->location(), (folder / databaseInTree()).string());
  EXPECT_EQ(opened->mount(), nullptr);

  opened->close();
  // A second close() must do nothing: it neither throws nor touches the source.
  opened->close();
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
  // Closing deletes the staged copy only; the picked folder belongs to the user and keeps its
  // database.
  EXPECT_TRUE(fs::exists(folder / databaseInTree()));
}

TEST_F(OpeningUncached, ATimeMachineBackupReachableDirectlyIsReadWithoutAMount) {
  // The backup folder really exists below the world's root, so its tree can be searched in place
  // even though the path has the shape of a Time Machine mount.
  const fs::path backup = backupFolder("Volumes/.timemachine/disk5s2/2024-03-01-093000.backup");
  std::unique_ptr<OpenedBackup> opened = BackupCatalog::openUncached(sourceOf(Kind::timeMachine(backup.string())));
  expectStagedDatabase(*opened);
  EXPECT_EQ(opened->location(), (backup / databaseInTree()).string());
  EXPECT_EQ(opened->mount(), nullptr);
  // No disk lookup ran at all: the question of which volume holds the backup comes up only when
  // the path can't be reached.
  EXPECT_EQ(tools_.calls(kDiskutil), Calls{});
  opened->close();
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
}

TEST_F(OpeningUncached, ALocalSnapshotIsReadFromItsMountWhichCloseEndsAfterTheCopyIsGone) {
  // The unmount records what the temporary folder still holds when it runs.
  const fs::path seen = world_.root() / "seen-at-unmount";
  // The listing has to run before the usual unmount step, while the mount folder still exists. The
  // output file lies outside the temporary folder, because the shell creates it before ls starts
  // and it would otherwise list itself.
  tools_.answerOthers(kUmount, {.step = "ls " + shellQuoted(world_.temporaryDirectory().string()) + " > " +
                                        shellQuoted(seen.string()) + "\n" + unmountStep()});

  std::unique_ptr<OpenedBackup> opened = BackupCatalog::openUncached(sourceOf(Kind::localSnapshot(kLocalSnapshot)));
  expectStagedDatabase(*opened);
  ASSERT_NE(opened->mount(), nullptr);
  // Copied out now because the checks after close() still need the path.
  const fs::path point = opened->mount()->mountPoint();
  EXPECT_EQ(opened->location(), (point / databaseInTree()).string());
  // Comparing the whole call list proves both the arguments and that the snapshot was mounted just
  // once.
  EXPECT_EQ(tools_.calls(kMountApfs), (Calls{mountCall(kLocalSnapshot, kDataVolume, point)}));
  // Read from the staged copy, yet mounted for the whole life of the opened backup.
  EXPECT_TRUE(holdsTree(point));

  opened->close();
  // The mount point's name is the only line, so the staging folder was already gone when the
  // unmount ran. In the opposite order, a second line starting with "dayloom-" would appear.
  EXPECT_EQ(testsupport::readText(seen), point.filename().string() + "\n");
  EXPECT_EQ(tools_.calls(kUmount), (Calls{{point.string()}}));
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
  opened->close();
  // The count stays at 1, so the repeated close() did not try to unmount a folder that is no
  // longer mounted.
  EXPECT_EQ(tools_.calls(kUmount).size(), 1u);
}

TEST_F(OpeningUncached, AnUnreachableTimeMachineBackupIsReadFromItsSnapshot) {
  // An absolute path outside the world's root, so nothing is found there and opening has to fall
  // back to the snapshot.
  const std::string backup = "/Volumes/.timemachine/disk5s2/2024-03-01-093000.backup/2024-03-01-093000.backup";
  // The disk name is the path component after ".timemachine", here disk5s2. The MountPoint in the
  // answer tells which volume the snapshot must be mounted from.
  tools_.answer(kDiskutil, {"info", "-plist", "disk5s2"},
                {.output = "<plist version=\"1.0\"><dict><key>MountPoint</key><string>/Volumes/Backups</string></dict></plist>"});
  std::unique_ptr<OpenedBackup> opened = BackupCatalog::openUncached(sourceOf(Kind::timeMachine(backup)));
  expectStagedDatabase(*opened);
  ASSERT_NE(opened->mount(), nullptr);
  const fs::path point = opened->mount()->mountPoint();
  // The location moves to the mounted tree and no longer mentions the path the source was given.
  EXPECT_EQ(opened->location(), (point / databaseInTree()).string());
  // The snapshot name is "com.apple.TimeMachine." followed by the last component of the backup
  // path: "2024-03-01-093000.backup" gives "com.apple.TimeMachine.2024-03-01-093000.backup".
  EXPECT_EQ(tools_.calls(kMountApfs),
            (Calls{mountCall("com.apple.TimeMachine.2024-03-01-093000.backup", kBackupVolume, point)}));
  opened->close();
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
}

// Pins down that the destructor does not clean up: whoever owns an OpenedBackup must call close(),
// or leave the work to the two static clean-up calls used below.
TEST_F(OpeningUncached, DroppingAnOpenedBackupWithoutCloseLeavesItsCopyAndMount) {
  fs::path point;
  fs::path staged;
  {
    std::unique_ptr<OpenedBackup> opened = BackupCatalog::openUncached(sourceOf(Kind::localSnapshot(kLocalSnapshot)));
    // Both paths are copied out because the object they come from is destroyed at the end of this
    // block.
    point = opened->mount()->mountPoint();
    staged = *opened->stagedCopy();
  }
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_TRUE(holdsTree(point));
  // Neither call needs the lost object. The mount goes first and the copies second, and afterwards
  // both kinds of folder must be gone.
  SnapshotMount::unmountAll();
  BackupLocator::removeAllStagedCopies();
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
}

TEST_F(OpeningUncached, ARestorePointIsADatabaseOrACaptureByItsFileName) {
  // The points hold real compressed data, so a wrong choice between database and capture would
  // fail in decoding rather than pass unnoticed.
  const fs::path database = databasePoint("2024-03-01-093000.calsnap");
  const fs::path capture = capturePoint("2024-03-02-093000.calevents");
  // Only the exact ".calevents" ending marks a capture: anything else is a compressed database.
  const fs::path otherName = databasePoint("2024-03-03-093000.CALEVENTS");
  // Every kind of restore point is paired with both contents, to show that the file name decides
  // and the kind does not. The upper-case name is tried once, as an app snapshot.
  const Kind kinds[] = {Kind::appSnapshot(database.string()), Kind::iCloudSnapshot(database.string(), "Other Mac"),
                        Kind::timeMachineImport(database.string()), Kind::appSnapshot(otherName.string()),
                        Kind::appSnapshot(capture.string()), Kind::iCloudSnapshot(capture.string(), "Other Mac"),
                        Kind::timeMachineImport(capture.string())};
  for (const Kind& kind : kinds) {
    // Several kinds share one path, so the trace tells which file failed but not which kind.
    SCOPED_TRACE(kind.payload().str());
    std::unique_ptr<OpenedBackup> opened = BackupCatalog::openUncached(sourceOf(kind));
    EXPECT_EQ(opened->location(), kind.payload().str());
    EXPECT_EQ(opened->mount(), nullptr);
    // The same case-sensitive ending rule as the code under test: "2024-03-03-093000.CALEVENTS"
    // does not match and goes to the database branch.
    if (kind.payload().view().ends_with(".calevents")) {
      auto* store = dynamic_cast<EventKitStore*>(&opened->store());
      ASSERT_NE(store, nullptr);
      ASSERT_EQ(store->loadEvents().size(), 1u);
      EXPECT_EQ(store->loadEvents().front().snapshot.title, platform::Text("Captured"));
      // A capture is served without a file on disk, so there is no staged copy and no staging
      // folder even while it is open.
      EXPECT_EQ(opened->stagedCopy(), std::nullopt);
      EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
    } else {
      expectStagedDatabase(*opened);
    }
    // Needed before the next round, since expectStagedDatabase() accepts exactly one staging
    // folder.
    opened->close();
    EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
  }
  // Checked once after the loop, so it covers all the kinds together.
  EXPECT_EQ(tools_.calls(kMount), Calls{});
  EXPECT_EQ(tools_.calls(kMountApfs), Calls{});
}

// FailureCase takes this class in its arrange function, while the class itself derives from a
// template over FailureCase. The forward declaration breaks that circle.
class OpeningFailure;

// One failing step of opening: the error passed on and nothing left behind.
struct FailureCase {
  // Serves as the test's name suffix as well as its printed form, so it must be unique and made of
  // letters, digits or underscores.
  const char* name;
  // Sets the world up to fail and gives the source to open.
  std::function<BackupSource(OpeningFailure&)> arrange;
  // The message the error carries; empty when it is the platform's own.
  std::function<std::string(const BackupSource&)> message;
  // Runs the check of the error's type.
  std::function<void(const std::exception_ptr&)> expectType;
  // True when a mount was made before the failing step, and so must have been undone.
  bool mounted = false;
};

// Builds the type check for one row. A class derived from Error passes as well, because the
// handler catches by reference to the base.
template <typename Error>
std::function<void(const std::exception_ptr&)> isA() {
  // The pointer must not be null, since rethrowing a null exception_ptr is undefined; the caller
  // asserts this first.
  return [](const std::exception_ptr& thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const Error&) {
    } catch (const std::exception& other) {
      // A non-fatal failure, so the message and the clean-up are still checked after a wrong type.
      ADD_FAILURE() << "another error: " << other.what();
    }
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

// The using-declarations make protected fixture members public, because the rows' lambdas and
// mountHolding() are not members and reach them through a reference.
class OpeningFailure : public OpeningTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  using OpeningTest::fixtureDatabase_;
  using OpeningTest::tools_;
  using OpeningTest::world_;
  using OpeningTest::backupFolder;
  using OpeningTest::databasePoint;
  using OpeningTest::pointFile;
};

TEST_P(OpeningFailure, PassesTheErrorOnAndLeavesNothingBehind) {
  const FailureCase& row = GetParam();
  // Runs before the try block, so an error while setting up is not mistaken for the expected one.
  const BackupSource source = row.arrange(*this);
  std::exception_ptr thrown;
  try {
    BackupCatalog::openUncached(source);
  } catch (const std::exception&) {
    // Keeps the exception alive beyond its handler, so that it can be examined twice: once for the
    // type and once for the message.
    thrown = std::current_exception();
  }
  // Stops the test here if opening succeeded, because the checks below rethrow the pointer.
  ASSERT_TRUE(thrown) << "opened";
  row.expectType(thrown);
  // Rows that pass nullptr leave this function empty and skip the comparison of the message.
  if (row.message) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), row.message(source));
    }
  }
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
  // What was mounted was unmounted once, and nothing stays registered.
  const std::size_t unmounts = row.mounted ? 1 : 0;
  EXPECT_EQ(tools_.calls(kUmount).size(), unmounts);
  SnapshotMount::unmountAll();
  EXPECT_EQ(tools_.calls(kUmount).size(), unmounts);
}

// The local snapshot's mount fake puts this file where the database belongs.
void mountHolding(OpeningFailure& test, const std::string& content) {
  const fs::path file = test.world_.root() / "mounted-database";
  platform::FileManager::write(file, std::string_view(content));
  // The empty loop leaves the tool's final argument, the mount point, in "last". The script then
  // creates the database's parent folders below it and copies the prepared file in.
  test.tools_.answerOthers(kMountApfs, {.step = "for last; do :; done\nd=\"$last\"/" +
                                                    shellQuoted(databaseInTree().parent_path().string()) +
                                                    "\nmkdir -p \"$d\" && cp " + shellQuoted(file.string()) +
                                                    " \"$d\"/Calendar.sqlitedb"});
}

BackupSource localSnapshot() { return sourceOf(Kind::localSnapshot(kLocalSnapshot)); }

INSTANTIATE_TEST_SUITE_P(
    Steps, OpeningFailure,
    ::testing::Values(
        FailureCase{"TheMount",
                    [](OpeningFailure& t) {
                      // The tool's output ends in a newline but the expected message does not, so
                      // the output is trimmed before it is quoted. A mount that failed needs no
                      // unmount, hence the default for mounted.
                      t.tools_.answerOthers(kMountApfs, {.output = "no such snapshot\n", .status = 1});
                      return localSnapshot();
                    },
                    [](const BackupSource&) { return "Couldn't mount snapshot " + std::string(kLocalSnapshot) + ": no such snapshot"; },
                    isA<RestoreError>()},
        FailureCase{"AnUnknownTimeMachineDisk",
                    [](OpeningFailure& t) {
                      // The row neither creates this folder nor sets an answer for diskutil, so
                      // the volume can't be determined.
                      return sourceOf(Kind::timeMachine((t.world_.root() / "Volumes/.timemachine/disk5s2").string()));
                    },
                    [](const BackupSource& s) {
                      return "Can't tell which Time Machine disk " + s.kind().payload().str() +
                             " is on. Is the backup disk connected?";
                    },
                    isA<RestoreError>()},
        FailureCase{"NoDatabaseInTheMount",
                    [](OpeningFailure& t) {
                      // The mount succeeds but puts no tree in place, so the search fails while
                      // the mount is active and must end it.
                      t.tools_.answerOthers(kMountApfs, {});
                      return localSnapshot();
                    },
                    nullptr, isA<BackupLocatorError>(), true},
        FailureCase{"NoDatabaseInAPickedFolder",
                    [](OpeningFailure& t) {
                      // The folder exists, so the error comes from the search and not from a
                      // missing path.
                      fs::create_directories(t.world_.root() / "empty");
                      return sourceOf(Kind::file((t.world_.root() / "empty").string()));
                    },
                    [](const BackupSource& s) { return "No Calendar.sqlitedb found under " + s.kind().payload().str(); },
                    isA<BackupLocatorError>()},
        FailureCase{"TheStagingCopy",
                    [](OpeningFailure& t) {
                      const testsupport::FileFault fault(platform::FileOperation::write, 1, ENOSPC);
                      // The hook is used after this lambda has returned and its local fault is
                      // gone, so it must carry its own state.
                      t.world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
                      return localSnapshot();
                    },
                    nullptr, isA<BackupLocatorError>(), true},
        FailureCase{"StagingARestorePoint",
                    [](OpeningFailure& t) {
                      // Written before the fault is installed; in the other order the fixture's
                      // own write would fail. Here the FileError comes through as it is, while a
                      // database found in a tree reports the same fault as a BackupLocatorError.
                      const fs::path file = t.databasePoint("2024-03-01-093000.calsnap");
                      const testsupport::FileFault fault(platform::FileOperation::write, 1, ENOSPC);
                      t.world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
                      return sourceOf(Kind::appSnapshot(file.string()));
                    },
                    nullptr, isA<platform::FileError>()},
        FailureCase{"ACopyThatIsNoDatabase",
                    [](OpeningFailure& t) {
                      // The file can be found and copied but lacks the SQLite header, so the
                      // failure comes last, with both a staged copy and a mount to undo.
                      mountHolding(t, std::string(4096, 'x'));
                      return localSnapshot();
                    },
                    nullptr, isA<SQLiteError>(), true},
        FailureCase{"ADatabaseOfAnotherSchema",
                    [](OpeningFailure& t) {
                      const fs::path database =
                          testsupport::buildCalendarDatabase(t.world_.root() / "other", testsupport::FixtureRows::schemaOnly);
                      // The file remains valid SQLite and only lacks a table, so the error
                      // concerns the schema and not the file format.
                      testsupport::executeSQL(database, "DROP TABLE CalendarItem;");
                      return sourceOf(Kind::file(database.string()));
                    },
                    nullptr, isA<SQLiteError>()},
        FailureCase{"ARestorePointThatDoesNotDecompress",
                    [](OpeningFailure& t) {
                      return sourceOf(Kind::appSnapshot(t.pointFile("2024-03-01-093000.calsnap", {1, 2, 3, 4}).string()));
                    },
                    nullptr, isA<platform::CompressionError>()},
        FailureCase{"AnEmptyRestorePoint",
                    [](OpeningFailure& t) {
                      // Zero bytes count as a decompression error, not as an empty database.
                      return sourceOf(Kind::timeMachineImport(t.pointFile("2024-03-01-093000.calsnap", {}).string()));
                    },
                    nullptr, isA<platform::CompressionError>()},
        FailureCase{"ARestorePointThatIsNoDatabase",
                    [](OpeningFailure& t) {
                      // The text is compressed properly, so decompression succeeds and only SQLite
                      // can reject the result.
                      const std::string text(5000, 'y');
                      return sourceOf(Kind::iCloudSnapshot(
                          t.pointFile("2024-03-01-093000.calsnap",
                                      platform::lzfse::compress(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
                              .string(),
                          "Other Mac"));
                    },
                    nullptr, isA<SQLiteError>()},
        FailureCase{"AMissingRestorePoint",
                    [](OpeningFailure& t) {
                      return sourceOf(Kind::appSnapshot((t.world_.root() / "gone.calsnap").string()));
                    },
                    nullptr, isA<platform::FileError>()},
        FailureCase{"ARestorePointTheCoordinatorNeverReads",
                    [](OpeningFailure& t) {
                      // The content is a compressed database under a capture's name, which doesn't
                      // matter here: the coordinator returns false, so the bytes are never
                      // decoded.
                      const fs::path file = t.databasePoint("2024-03-01-093000.calevents");
                      t.world_.reinstall([](platform::Environment& e) { e.fileCoordinator = [](const fs::path&) { return false; }; });
                      return sourceOf(Kind::appSnapshot(file.string()));
                    },
                    [](const BackupSource& s) { return "Couldn't read " + s.kind().payload().str() + "."; },
                    isA<RestoreError>()},
        FailureCase{"AnEmptyCapture",
                    [](OpeningFailure& t) {
                      // The ending sends this file to the capture reader, which reports empty
                      // input with the same error type as the database path.
                      return sourceOf(Kind::appSnapshot(t.pointFile("2024-03-01-093000.calevents", {}).string()));
                    },
                    nullptr, isA<platform::CompressionError>()},
        FailureCase{"ACaptureFromANewerVersion",
                    [](OpeningFailure& t) {
                      EventKitSnapshot newer = smallCapture();
                      // One above the current format is enough to be refused. The rest of the
                      // capture is valid, so only the version can cause the error.
                      newer.version = EventKitSnapshot::formatVersion + 1;
                      return sourceOf(Kind::appSnapshot(t.pointFile("2024-03-01-093000.calevents", newer.encoded()).string()));
                    },
                    [](const BackupSource&) { return std::string("This snapshot was made by a newer version of Dayloom."); },
                    isA<RestoreError>()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dayloom::mount_test
