// Mounting snapshots read-only in private folders, reusing mounts the system already has, and
// undoing every mount made here exactly once, without ever deleting into a mount that stayed.
#include <thread>

#include "DayloomCore/RestoreError.hpp"
#include "MountFixture.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/FileFaults.hpp"
#include "Support/UUIDShape.hpp"

namespace dayloom::mount_test {
namespace {

using Calls = FakeTools::Calls;

// The members used here, such as world_ and tools_, come from MountTest. tools_ keeps the
// arguments of each run of a tool: Calls{} means that it never ran, Calls{{}} that it ran once
// without arguments.
class SnapshotMounts : public MountTest {};

TEST_F(SnapshotMounts, MountsReadOnlyInAFreshPrivateFolderAndUnmountsOnce) {
  std::shared_ptr<SnapshotMount> mount = SnapshotMount::make(kLocalSnapshot, kDataVolume);
  const fs::path folder = mount->mountPoint();

  EXPECT_EQ(folder.parent_path(), world_.temporaryDirectory());
  const std::string name = folder.filename().string();
  ASSERT_TRUE(name.starts_with("dayloom-snap-")) << name;
  // The prefix "dayloom-snap-" has 13 characters, so the rest of the name must be the UUID.
  EXPECT_TRUE(testsupport::isUpperCaseUUID(name.substr(13))) << name;
  // Only the owner may enter the folder, so other users cannot reach the snapshot's files through
  // it.
  EXPECT_EQ(permissionsOf(folder), 0700u);
  EXPECT_TRUE(holdsTree(folder));
  EXPECT_EQ(tools_.calls(kMountApfs), (Calls{mountCall(kLocalSnapshot, kDataVolume, folder)}));
  // The mount table is read once, without arguments, to look for an existing mount before a new
  // one is made.
  EXPECT_EQ(tools_.calls(kMount), (Calls{{}}));

  // Three requests to end the same mount, two by its owner and one for all mounts, must lead to a
  // single run of umount. The first one also has to take the mount off the list that unmountAll
  // works through.
  mount->unmount();
  mount->unmount();
  SnapshotMount::unmountAll();
  EXPECT_EQ(tools_.calls(kUmount), (Calls{{folder.string()}}));
  EXPECT_FALSE(fs::exists(folder));
  // The path stays readable after the unmount, although the folder is gone.
  EXPECT_EQ(mount->mountPoint(), folder);
}

TEST_F(SnapshotMounts, AFailedMountSaysWhyAndLeavesNoFolder) {
  // The blank line and the spaces around the tool's output must be trimmed, because the error text
  // is compared whole and ends in "Resource busy".
  tools_.answerOthers(kMountApfs, {.output = "\n  mount_apfs: volume could not be mounted: Resource busy \n", .status = 75});
  try {
    SnapshotMount::make(kLocalSnapshot, kDataVolume);
    FAIL() << "mounted";
  } catch (const RestoreError& error) {
    EXPECT_STREQ(error.what(), "Couldn't mount snapshot com.apple.TimeMachine.2024-03-01-093000.local: "
                               "mount_apfs: volume could not be mounted: Resource busy");
  }
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u);
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
  // A mount that failed must not be registered, or this call would run umount on a folder that was
  // never mounted.
  SnapshotMount::unmountAll();
  EXPECT_EQ(tools_.calls(kUmount), Calls{});
}

TEST_F(SnapshotMounts, AMountToolThatCannotRunFailsTheSameWay) {
  // Without its file the tool cannot even be started, which is a different failure from a bad exit
  // status. The end of the message is the system's reason, so only its beginning is compared.
  fs::remove(tools_.fileOf(kMountApfs));
  try {
    SnapshotMount::make(kLocalSnapshot, kDataVolume);
    FAIL() << "mounted";
  } catch (const RestoreError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Couldn't mount snapshot " + std::string(kLocalSnapshot) +
                                                      ": Couldn't run /sbin/mount_apfs: "))
        << error.what();
  }
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
}

TEST_F(SnapshotMounts, AFolderThatCannotBeMadeIsThePlatformsErrorAndRunsNoMount) {
  // The first folder asked for is the temporary folder itself, the second the mount folder.
  testsupport::FileFault fault(platform::FileOperation::createDirectory, 2, ENOSPC);
  world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
  // A failure before the mount tool runs keeps the platform's error type; it is not turned into
  // the RestoreError of a failed mount.
  EXPECT_THROW(SnapshotMount::make(kLocalSnapshot, kDataVolume), platform::FileError);
  EXPECT_TRUE(fault.fired());
  EXPECT_EQ(tools_.calls(kMountApfs), Calls{});
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
}

TEST_F(SnapshotMounts, WithoutATemporaryFolderNothingIsMounted) {
  world_.reinstall([](platform::Environment& e) { e.temporaryDirectory.clear(); });
  EXPECT_THROW(SnapshotMount::make(kLocalSnapshot, kDataVolume), platform::FileError);
  EXPECT_EQ(tools_.calls(kMountApfs), Calls{});
}

TEST_F(SnapshotMounts, AMountLetGoByItsOwnerStaysUntilUnmountAll) {
  fs::path first;
  fs::path second;
  {
    // The returned pointer is a temporary that is gone at the end of the statement, and only the
    // path is kept. Losing the last owner must therefore not unmount; the list behind unmountAll
    // still knows the mount.
    first = SnapshotMount::make(kLocalSnapshot, kDataVolume)->mountPoint();
    second = SnapshotMount::make("com.apple.TimeMachine.2024-03-02-093000.local", kDataVolume)->mountPoint();
  }
  EXPECT_NE(first, second);
  EXPECT_TRUE(holdsTree(first));
  EXPECT_TRUE(holdsTree(second));
  EXPECT_EQ(tools_.calls(kUmount), Calls{});

  SnapshotMount::unmountAll();
  Calls calls = tools_.calls(kUmount);
  // The order in which unmountAll works is left open, so the calls are sorted and compared with
  // the two paths in ascending order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (Calls{{std::min(first, second).string()}, {std::max(first, second).string()}}));
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
  SnapshotMount::unmountAll();
  EXPECT_EQ(tools_.calls(kUmount).size(), 2u);
}

TEST_F(SnapshotMounts, AFailingUnmountLeavesTheTreeUntouchedAndForgetsTheMount) {
  // Every umount fails in this test, so the snapshot stays mounted on the folder.
  tools_.answerOthers(kUmount, {.output = "umount: target is busy\n", .status = 16});
  std::shared_ptr<SnapshotMount> mount = SnapshotMount::make(kLocalSnapshot, kDataVolume);
  const fs::path folder = mount->mountPoint();

  mount->unmount();
  EXPECT_TRUE(holdsTree(folder));
  // Clearing the folder now would reach into the mounted tree, so the database in it must keep its
  // full size.
  EXPECT_EQ(fs::file_size(folder / databaseInTree()), fs::file_size(fixtureDatabase_));
  // A failed unmount is not tried again: neither this call nor the owner's second one may run
  // umount, and the folder stays behind.
  SnapshotMount::unmountAll();
  mount->unmount();
  EXPECT_EQ(tools_.calls(kUmount), (Calls{{folder.string()}}));
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{folder});
}

TEST_F(SnapshotMounts, AnOwnersUnmountRacingUnmountAllEndsTheMountOnce) {
  testsupport::ToolGate gate(world_.root() / "gate");
  // The tool first stops at the gate and unmounts only after the release, which holds the owner in
  // the middle of its unmount for as long as the test needs.
  tools_.answerOthers(kUmount, {.step = gate.step() + "\n" + unmountStep()});
  std::shared_ptr<SnapshotMount> mount = SnapshotMount::make(kLocalSnapshot, kDataVolume);

  // captureEnvironment runs on the test's thread, before the new thread starts, so the job takes
  // the test's environment along with it.
  std::thread owner([&, job = platform::captureEnvironment([&] { mount->unmount(); })]() mutable { job(); });
  ASSERT_TRUE(gate.waitUntilReached());
  // The entry is still registered while the owner's tool runs.
  SnapshotMount::unmountAll();
  // unmountAll has returned while the owner's tool is still held, so it neither waits for that
  // tool nor starts a second one. If it waited, the gate would never be released.
  gate.release();
  owner.join();

  EXPECT_EQ(tools_.calls(kUmount), (Calls{{mount->mountPoint().string()}}));
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
}

struct MountTableCase {
  // Also the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string table;
  // The reused mount point; absent when a new mount is made.
  std::optional<std::string> reused;
};

// GoogleTest finds this by argument type and prints the name instead of the bytes of the struct.
void PrintTo(const MountTableCase& row, std::ostream* out) { *out << row.name; }

// MountTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MountTable : public MountTest, public ::testing::WithParamInterface<MountTableCase> {};

TEST_P(MountTable, ReusesOnlyAMountOfTheSnapshotFromTheVolumesDevice) {
  const MountTableCase& row = GetParam();
  // The tool reports status 1 in every row, yet some rows expect a reuse, so the table is used
  // whatever the exit status.
  tools_.answer(kMount, {}, {.output = row.table, .status = 1});

  std::shared_ptr<SnapshotMount> mount = SnapshotMount::make(kLocalSnapshot, kDataVolume);
  EXPECT_EQ(tools_.calls(kMount), (Calls{{}}));
  if (row.reused) {
    EXPECT_EQ(mount->mountPoint(), fs::path(*row.reused));
    EXPECT_EQ(tools_.calls(kMountApfs), Calls{});
    EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
    // A reused mount was not made here, so neither its owner nor unmountAll may end it.
    mount->unmount();
    SnapshotMount::unmountAll();
    EXPECT_EQ(tools_.calls(kUmount), Calls{});
  } else {
    EXPECT_EQ(mount->mountPoint().parent_path(), world_.temporaryDirectory());
    EXPECT_EQ(tools_.calls(kMountApfs), (Calls{mountCall(kLocalSnapshot, kDataVolume, mount->mountPoint())}));
  }
}

const std::string kSnap = kLocalSnapshot;

// A usable line reads snapshot@device on point (options), here with the device /dev/disk3s5. The
// point runs up to the bracket that opens the options, so "/Volumes/Old (2023) copy (apfs,
// read-only)" gives "/Volumes/Old (2023) copy". The rows without a reuse, apart from the empty
// table, each break one part: disk3s55 only begins like the device, ".local.2" only begins like
// the snapshot, and the point must be an absolute path.
INSTANTIATE_TEST_SUITE_P(
    Lines, MountTable,
    ::testing::Values(
        MountTableCase{"AMountOfTheSnapshot",
                       "/dev/disk3s1s1 on / (apfs, sealed, local, read-only, journaled)\n" + kSnap +
                           "@/dev/disk3s5 on /Volumes/Snap (apfs, local, read-only, journaled, nobrowse)\n",
                       "/Volumes/Snap"},
        MountTableCase{"APointHoldingAnOpeningBracket",
                       kSnap + "@/dev/disk3s5 on /Volumes/Old (2023) copy (apfs, read-only)\n",
                       "/Volumes/Old (2023) copy"},
        MountTableCase{"TheFirstMatchingLineWins",
                       kSnap + "@/dev/disk3s5 on /Volumes/First (apfs)\n" + kSnap + "@/dev/disk3s5 on /Volumes/Second (apfs)\n",
                       "/Volumes/First"},
        MountTableCase{"ALineWithoutOptionsIsPassedOver",
                       kSnap + "@/dev/disk3s5 on /Volumes/NoOptions\n" + kSnap + "@/dev/disk3s5 on /Volumes/Later (apfs)\n",
                       "/Volumes/Later"},
        MountTableCase{"AnotherDevice", kSnap + "@/dev/disk4s5 on /Volumes/Elsewhere (apfs)\n", std::nullopt},
        MountTableCase{"ADevicePrefix", kSnap + "@/dev/disk3s55 on /Volumes/Other (apfs)\n", std::nullopt},
        MountTableCase{"AnotherSnapshot",
                       "com.apple.TimeMachine.2024-03-01-093000.local.2@/dev/disk3s5 on /Volumes/Other (apfs)\n",
                       std::nullopt},
        MountTableCase{"ARelativePointCountsAsNone", kSnap + "@/dev/disk3s5 on Volumes/Snap (apfs)\n", std::nullopt},
        MountTableCase{"AnEmptyPointCountsAsNone", kSnap + "@/dev/disk3s5 on  (apfs)\n", std::nullopt},
        MountTableCase{"ALineBeginningWithSpace", " " + kSnap + "@/dev/disk3s5 on /Volumes/Snap (apfs)\n", std::nullopt},
        MountTableCase{"NoTable", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotMounts, AVolumeWithoutAKnownDeviceLooksForNoExistingMount) {
  const std::string snapshot = "com.apple.TimeMachine.2024-03-01-093000.backup";
  // The table offers a mount of this very snapshot, but without the volume's device nothing could
  // show that it belongs to that volume. The table is therefore not even read, and a new mount is
  // made.
  tools_.answer(kMount, {}, {.output = snapshot + "@/dev/disk3s5 on /Volumes/Snap (apfs)\n"});
  std::shared_ptr<SnapshotMount> mount = SnapshotMount::make(snapshot, "/Volumes/Unknown");
  EXPECT_EQ(tools_.calls(kMount), Calls{});
  EXPECT_EQ(tools_.calls(kMountApfs), (Calls{mountCall(snapshot, "/Volumes/Unknown", mount->mountPoint())}));
}

}  // namespace
}  // namespace dayloom::mount_test
