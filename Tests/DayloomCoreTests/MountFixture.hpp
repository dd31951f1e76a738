// A private world for snapshot-mount and opening tests: fake "diskutil", "mount_apfs", "mount"
// and "umount" under the test tool root. The mount fake puts a backup tree (a fixture
// Calendar.sqlitedb under "Users/tester/Library/Group Containers/...") into the mount folder and
// the unmount fake takes it away again, so a folder still holding the tree is a mount that never
// ended. Volumes get their devices through the environment's seam.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/SnapshotMount.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom::mount_test {

namespace fs = std::filesystem;
using testsupport::FakeTools;

inline constexpr const char* kMountApfs = "/sbin/mount_apfs";
inline constexpr const char* kMount = "/sbin/mount";
inline constexpr const char* kUmount = "/sbin/umount";
inline constexpr const char* kDiskutil = "/usr/sbin/diskutil";

inline constexpr const char* kDataVolume = "/System/Volumes/Data";
inline constexpr const char* kDataDevice = "/dev/disk3s5";
inline constexpr const char* kBackupVolume = "/Volumes/Backups";
inline constexpr const char* kBackupDevice = "/dev/disk5s2";

inline constexpr const char* kLocalSnapshot = "com.apple.TimeMachine.2024-03-01-093000.local";

// The place of the database inside a backup tree.
inline fs::path databaseInTree() {
  return fs::path("Users") / testsupport::TestEnvironment::kUserName / BackupLocator::relativeDBPath;
}

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The dayloom-snap- folders in a folder, sorted.
inline std::vector<fs::path> mountFolders(const fs::path& in) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(in, error)) {
    if (item.path().filename().string().starts_with("dayloom-snap-")) found.push_back(item.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline mode_t permissionsOf(const fs::path& item) {
  struct stat info {};
  return ::stat(item.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class MountTest : public ::testing::Test {
 protected:
  MountTest()
      : world_([](platform::Environment& e) {
          e.volumeDevice = [](const fs::path& path) -> std::optional<std::string> {
            if (path == kDataVolume) return kDataDevice;
            if (path == kBackupVolume) return kBackupDevice;
            return std::nullopt;
          };
        }),
        tools_(world_.toolRoot()) {
    fixtureDatabase_ = testsupport::buildCalendarDatabase((tree() / databaseInTree()).parent_path());
    // The mount table lists nothing of ours unless a test says so.
    tools_.answer(kMount, {}, {});
    tools_.answerOthers(kMountApfs, {.step = mountStep()});
    tools_.answerOthers(kUmount, {.step = unmountStep()});
  }
  // The registry is process-wide: no test leaves a mount to the next.
  ~MountTest() override { SnapshotMount::unmountAll(); }

  // Fills the mount folder (the last argument) with a copy of tree().
  std::string mountStep() const {
    return "for last; do :; done\ncp -R " + shellQuoted(tree().string()) + "/. \"$last\"/";
  }
  // The backup tree that every mount shows: the fixture database at its place, and whatever a
  // test adds (such as a pending write-ahead log).
  fs::path tree() const { return world_.root() / "tree"; }
  // Empties the mount folder (the only argument).
  static std::string unmountStep() { return "find \"$1\" -mindepth 1 -delete"; }

  // The mount_apfs arguments for a snapshot on a volume into a folder.
  static FakeTools::Arguments mountCall(const std::string& snapshot, const std::string& volume, const fs::path& folder) {
    return {"-o", "rdonly,nobrowse", "-s", snapshot, volume, folder.string()};
  }

  std::vector<fs::path> mountFolders() const { return mount_test::mountFolders(world_.temporaryDirectory()); }
  static bool holdsTree(const fs::path& folder) { return fs::exists(folder / databaseInTree()); }

  testsupport::TestEnvironment world_;
  FakeTools tools_;
  fs::path fixtureDatabase_;
};

}  // namespace dayloom::mount_test
