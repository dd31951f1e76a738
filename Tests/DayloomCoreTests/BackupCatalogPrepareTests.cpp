// Where each kind of source is searched for its database, and the snapshot and disk behind a
// Time Machine backup path.
#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "MountFixture.hpp"

namespace dayloom::mount_test {
namespace {

using Calls = FakeTools::Calls;
using Kind = BackupSource::Kind;

// Wraps the given elements in a complete property list. The text ends in "</plist>" and one
// newline, and the rows below that cut or extend the answer count on exactly that ending.
std::string plistWith(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" + entries + "\n</plist>\n";
}

// The disk tool's answer for a disk mounted at `mountPoint`, which goes into the XML unescaped, so
// it must hold no "&" or "<". The identifier is disk5s2 whatever disk was asked about.
std::string diskInfo(const std::string& mountPoint) {
  return plistWith("<dict><key>DeviceIdentifier</key><string>disk5s2</string><key>MountPoint</key><string>" +
                   mountPoint + "</string></dict>");
}

// The marker folder ".timemachine" is followed by the disk and then the stamp. The stamp folder
// appears twice, one inside the other, yet the expected snapshot name holds the stamp once:
// "com.apple.TimeMachine.2024-03-01-093000.backup".
constexpr const char* kBackupPath = "/Volumes/.timemachine/disk5s2/2024-03-01-093000.backup/2024-03-01-093000.backup";
// The exact arguments expected for the disk in kBackupPath; used both to prepare the fake's answer
// and to check what was asked.
const FakeTools::Arguments kInfoCall{"info", "-plist", "disk5s2"};

struct DiskCase {
  // Becomes the end of the test's name, so it must be unique among the rows and made of letters
  // and digits only.
  const char* name;
  std::string path;
  // The disk tool's answer to the disk the path names; not set = the tool is not asked.
  std::optional<testsupport::ToolAnswer> answer;
  // The disk the tool is asked about, when it is.
  std::optional<std::string> disk;
  // Set together with `volume`, which the test dereferences whenever this is set; both absent
  // means that nothing may be found.
  std::optional<std::string> snapshot;
  std::optional<std::string> volume;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DiskCase; failures then show the row's name instead of its raw bytes.
void PrintTo(const DiskCase& row, std::ostream* out) { *out << row.name; }

class DiskLookUp : public MountTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskLookUp, FindsTheSnapshotAndDiskBehindABackupPath) {
  const DiskCase& row = GetParam();
  // A row without an answer still gets a good one, so a path that should be rejected unasked
  // cannot pass merely because the tool gave nothing useful.
  tools_.answerOthers(kDiskutil, row.answer.value_or(testsupport::ToolAnswer{.output = diskInfo(kBackupVolume)}));

  const std::optional<BackupCatalog::TimeMachineSnapshot> found = BackupCatalog::timeMachineSnapshot(row.path);
  // Compared as a whole list: one call with this disk, or no call at all. A repeated question
  // fails the row too.
  const Calls asked = row.disk ? Calls{{"info", "-plist", *row.disk}} : Calls{};
  EXPECT_EQ(tools_.calls(kDiskutil), asked);
  if (row.snapshot) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, *row.snapshot);
    EXPECT_EQ(found->volume, fs::path(*row.volume));
  } else {
    EXPECT_FALSE(found.has_value()) << found.value_or(BackupCatalog::TimeMachineSnapshot{}).name;
  }
}

const testsupport::ToolAnswer kBackupDisk{.output = diskInfo(kBackupVolume)};

// The first three rows find a snapshot: all ".backup" endings are dropped and one is put back, and
// disk5s2 wins over the later disk9. The next four are rejected from the path alone, without a
// call. In the rest the tool is asked, but its answer is unusable. AFailingDiskTool carries a good
// output, so only the status rejects it. Cutting at 200 bytes ends the text before the MountPoint
// key, while dropping the last 5 leaves "</pl" after a complete dictionary, so a complete
// dictionary alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Paths, DiskLookUp,
    ::testing::Values(
        DiskCase{"TheDiskAndStampAfterTheMarker", kBackupPath, kBackupDisk, "disk5s2",
                 "com.apple.TimeMachine.2024-03-01-093000.backup", kBackupVolume},
        DiskCase{"EveryBackupSuffixIsDropped",
                 "/Volumes/.timemachine/disk5s2/2024-03-01-093000.backup.backup", kBackupDisk, "disk5s2",
                 "com.apple.TimeMachine.2024-03-01-093000.backup", kBackupVolume},
        DiskCase{"TheFirstMarkerCounts",
                 "/Volumes/.timemachine/disk5s2/2024-03-01-093000.backup/.timemachine/disk9/2023-01-01-000000",
                 kBackupDisk, "disk5s2", "com.apple.TimeMachine.2024-03-01-093000.backup", kBackupVolume},
        DiskCase{"NoMarker", "/Volumes/TM/Backups.backupdb/Mac/2024-03-01-093000.backup", std::nullopt, std::nullopt,
                 std::nullopt, std::nullopt},
        DiskCase{"OnlyADiskAfterTheMarker", "/Volumes/.timemachine/disk5s2", std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt},
        DiskCase{"ABackupFolderThatIsNoStamp", "/Volumes/.timemachine/disk5s2/latest.backup", std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt},
        DiskCase{"ADiskThatReadsAsAnOption", "/Volumes/.timemachine/-disk5s2/2024-03-01-093000.backup", std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt},
        DiskCase{"AFailingDiskTool", kBackupPath, testsupport::ToolAnswer{.output = diskInfo(kBackupVolume), .status = 1},
                 "disk5s2", std::nullopt, std::nullopt},
        DiskCase{"NoPropertyList", kBackupPath, testsupport::ToolAnswer{.output = "Could not find disk: disk5s2\n"},
                 "disk5s2", std::nullopt, std::nullopt},
        DiskCase{"ATruncatedPropertyList", kBackupPath,
                 testsupport::ToolAnswer{.output = diskInfo(kBackupVolume).substr(0, 200)}, "disk5s2", std::nullopt,
                 std::nullopt},
        DiskCase{"APropertyListCutInItsEndTag", kBackupPath,
                 testsupport::ToolAnswer{.output = diskInfo(kBackupVolume).substr(0, diskInfo(kBackupVolume).size() - 5)},
                 "disk5s2", std::nullopt, std::nullopt},
        DiskCase{"TextAfterThePropertyList", kBackupPath,
                 testsupport::ToolAnswer{.output = diskInfo(kBackupVolume) + "Disk info done\n"}, "disk5s2", std::nullopt,
                 std::nullopt},
        DiskCase{"NotADictionary", kBackupPath,
                 testsupport::ToolAnswer{.output = plistWith("<array><string>/Volumes/Backups</string></array>")},
                 "disk5s2", std::nullopt, std::nullopt},
        DiskCase{"NoMountPoint", kBackupPath,
                 testsupport::ToolAnswer{.output = plistWith("<dict><key>DeviceIdentifier</key><string>disk5s2</string></dict>")},
                 "disk5s2", std::nullopt, std::nullopt},
        DiskCase{"AMountPointThatIsNoText", kBackupPath,
                 testsupport::ToolAnswer{.output = plistWith("<dict><key>MountPoint</key><integer>7</integer></dict>")},
                 "disk5s2", std::nullopt, std::nullopt},
        DiskCase{"AnEmptyMountPoint", kBackupPath, testsupport::ToolAnswer{.output = diskInfo("")}, "disk5s2",
                 std::nullopt, std::nullopt},
        DiskCase{"ARelativeMountPoint", kBackupPath, testsupport::ToolAnswer{.output = diskInfo("Volumes/Backups")},
                 "disk5s2", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks both halves of what prepare returns: the root to search, and the mount behind it, null
// when nothing had to be mounted.
class Preparing : public MountTest {};

TEST_F(Preparing, SourcesThatAreFilesAreTheirPathsWithoutATool) {
  // The test creates none of these paths, so prepare has to hand them back without needing them to
  // exist.
  const Kind kinds[] = {Kind::file("/picked/Calendar.sqlitedb"), Kind::icsArchive("/exports/ics"),
                        Kind::appSnapshot("/archive/2024-03-01-093000.calsnap"),
                        Kind::iCloudSnapshot("/icloud/2024-03-01-093000.calevents", "Other Mac"),
                        Kind::timeMachineImport("/imports/2024-03-01-093000.calsnap")};
  for (const Kind& kind : kinds) {
    const BackupCatalog::Prepared prepared = BackupCatalog::prepare(BackupSource(kind, std::nullopt, false));
    EXPECT_EQ(prepared.root, fs::path(kind.payload().str()));
    EXPECT_EQ(prepared.mount, nullptr);
  }
  EXPECT_EQ(tools_.calls(kMount), Calls{});
  EXPECT_EQ(tools_.calls(kMountApfs), Calls{});
}

TEST_F(Preparing, ALocalSnapshotIsMountedFromTheDataVolume) {
  const BackupCatalog::Prepared prepared =
      BackupCatalog::prepare(BackupSource(Kind::localSnapshot(kLocalSnapshot), std::nullopt, false));
  ASSERT_NE(prepared.mount, nullptr);
  EXPECT_EQ(prepared.root, prepared.mount->mountPoint());
  // The mount folder is known only after the call, so the expected arguments are built from the
  // returned root.
  EXPECT_EQ(tools_.calls(kMountApfs), (Calls{mountCall(kLocalSnapshot, kDataVolume, prepared.root)}));
  EXPECT_EQ(BackupLocator::findDatabase(prepared.root.string(), "tester"), prepared.root / databaseInTree());
}

TEST_F(Preparing, ATimeMachineBackupWhoseDatabaseIsReachableNeedsNoMount) {
  // The path has the marker, a disk and a stamp, so it could be looked up and mounted; only the
  // database copied in below makes that unnecessary.
  const fs::path backup = world_.root() / "Volumes/.timemachine/disk5s2/2024-03-01-093000.backup";
  fs::create_directories(backup / databaseInTree().parent_path());
  fs::copy_file(fixtureDatabase_, backup / databaseInTree());

  const BackupCatalog::Prepared prepared =
      BackupCatalog::prepare(BackupSource(Kind::timeMachine(backup.string()), std::nullopt, false));
  EXPECT_EQ(prepared.root, backup);
  EXPECT_EQ(prepared.mount, nullptr);
  // The search for a reachable database has to come before any question to the disk tool.
  EXPECT_EQ(tools_.calls(kDiskutil), Calls{});
  EXPECT_EQ(tools_.calls(kMountApfs), Calls{});
}

TEST_F(Preparing, AnUnreachableTimeMachineBackupIsMountedFromItsDisk) {
  // Nothing creates kBackupPath, so its database is out of reach and the disk has to be looked up.
  // The answer's mount point then becomes the volume in the expected mount call.
  tools_.answer(kDiskutil, kInfoCall, {.output = diskInfo(kBackupVolume)});
  const BackupCatalog::Prepared prepared =
      BackupCatalog::prepare(BackupSource(Kind::timeMachine(kBackupPath), std::nullopt, false));
  ASSERT_NE(prepared.mount, nullptr);
  EXPECT_EQ(prepared.root, prepared.mount->mountPoint());
  EXPECT_EQ(tools_.calls(kMountApfs),
            (Calls{mountCall("com.apple.TimeMachine.2024-03-01-093000.backup", kBackupVolume, prepared.root)}));
  EXPECT_TRUE(holdsTree(prepared.root));
}

TEST_F(Preparing, ATimeMachineBackupOnAnUnknownDiskSaysSoAndMountsNothing) {
  // One path without a stamp, one whose disk reads as an option, and one well-formed path whose
  // disk the tool does not know.
  const std::string paths[] = {"/Volumes/.timemachine/disk5s2", "/Volumes/.timemachine/-o/2024-03-01-093000.backup",
                               kBackupPath};
  tools_.answer(kDiskutil, kInfoCall, {.output = "Could not find disk: disk5s2\n", .status = 1});
  for (const std::string& path : paths) {
    try {
      BackupCatalog::prepare(BackupSource(Kind::timeMachine(path), std::nullopt, false));
      // Reached only when prepare returns; without it a missing exception would go unnoticed.
      ADD_FAILURE() << "prepared " << path;
    } catch (const RestoreError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Can't tell which Time Machine disk " + path + " is on. Is the backup disk connected?");
    }
  }
  // Three paths but one call: the first two fail before the tool is asked.
  EXPECT_EQ(tools_.calls(kDiskutil), Calls{kInfoCall});
  EXPECT_EQ(tools_.calls(kMountApfs), Calls{});
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
}

TEST_F(Preparing, AFailedMountIsPassedOn) {
  tools_.answer(kDiskutil, kInfoCall, {.output = diskInfo(kBackupVolume)});
  // Answers without naming the arguments, since they include a mount folder that the test cannot
  // know beforehand.
  tools_.answerOthers(kMountApfs, {.output = "mount_apfs: snapshot not found\n", .status = 2});
  // EXPECT_THROW checks only the type, so the inner try compares the message first. That message
  // carries the tool's output without its final newline.
  EXPECT_THROW(
      {
        try {
          BackupCatalog::prepare(BackupSource(Kind::timeMachine(kBackupPath), std::nullopt, false));
        } catch (const RestoreError& error) {
          EXPECT_STREQ(error.what(),
                       "Couldn't mount snapshot com.apple.TimeMachine.2024-03-01-093000.backup: "
                       "mount_apfs: snapshot not found");
          // Passes the exception on to EXPECT_THROW, which would otherwise report that nothing was
          // thrown.
          throw;
        }
      },
      RestoreError);
  // A failed mount must leave no mount folder behind.
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
}

}  // namespace
}  // namespace dayloom::mount_test
