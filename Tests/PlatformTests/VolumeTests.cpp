/*
 * Checks how a device number or a path is turned into the name of the device behind it. The table
 * of cases feeds literal mountinfo text to mountSource, so it needs nothing mounted on the
 * machine. The VolumeDevice tests go through volumeDevice instead: one compares it with findmnt's
 * answer for the same folder, one asks about paths that lead nowhere, and one replaces the lookup
 * with a function placed in the test environment.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/System/Process.hpp"
#include "Platform/System/Volume.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TestEnvironment;

struct MountInfoCase {
  // Serves both as the printed value and as the test's name suffix, so it must be unique in the
  // table and hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::string lines;
  std::optional<std::string> source;  // of device 8:2
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MountInfoCase; without it a failure would print the struct's raw bytes.
void PrintTo(const MountInfoCase& c, std::ostream* os) { *os << c.name; }

class MountInfoLines : public testing::TestWithParam<MountInfoCase> {};

TEST_P(MountInfoLines, GiveTheSourceOfTheDevice) {
  EXPECT_EQ(platform::mountSource(GetParam().lines, 8, 2), GetParam().source);
}

// The number of optional fields varies, so the source can only be found by counting from the lone
// "-": it is the second field after it. Near misses such as 8:20, 80:2 and 8:2x guard against
// prefix matching. In emptySource two spaces enclose an empty field, and the answer must be
// absent, not the "rw" that follows.
INSTANTIATE_TEST_SUITE_P(
    Table, MountInfoLines,
    testing::Values(
        MountInfoCase{"plain", "29 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n", "/dev/sda2"},
        MountInfoCase{"noOptionalFields", "29 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw", "/dev/sda2"},
        MountInfoCase{"severalOptionalFields",
                      "40 29 8:2 /home /mnt/home rw shared:5 master:1 propagate_from:1 unbindable - xfs /dev/sda2 rw",
                      "/dev/sda2"},
        // The kernel escapes a space, a tab, a line feed and a backslash in octal.
        MountInfoCase{"escapedSource", "50 29 8:2 / /media/My\\040Disk rw - exfat /dev/disk\\040one\\011\\134x rw",
                      "/dev/disk one\t\\x"},
        MountInfoCase{"backslashWithoutDigits", "50 29 8:2 / /m rw - fuse.sshfs user@host:\\share rw",
                      "user@host:\\share"},
        MountInfoCase{"firstMatchingLineWins",
                      "22 1 0:21 / /proc rw - proc proc rw\n"
                      "29 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                      "41 29 8:2 /srv /srv rw - ext4 /dev/other rw\n",
                      "/dev/sda2"},
        MountInfoCase{"otherDevicesOnly",
                      "29 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 1 8:20 / /b rw - ext4 /dev/sdb rw\n"
                      "31 1 80:2 / /c rw - ext4 /dev/sdc rw\n",
                      std::nullopt},
        MountInfoCase{"noSeparator", "29 1 8:2 / / rw shared:1 ext4 /dev/sda2 rw", std::nullopt},
        MountInfoCase{"tooFewFields", "29 1 8:2 / / rw -", std::nullopt},
        MountInfoCase{"badDeviceNumber", "29 1 8:2x / / rw - ext4 /dev/sda2 rw\n29 1 :2 / / rw - ext4 /dev/b rw",
                      std::nullopt},
        MountInfoCase{"emptySource", "29 1 8:2 / / rw - ext4  rw", std::nullopt},
        MountInfoCase{"emptyText", "", std::nullopt}),
    [](const testing::TestParamInfo<MountInfoCase>& info) { return std::string(info.param.name); });

TEST(VolumeDevice, IsTheSourceTheMountTableGivesForTheTestsFolder) {
  TestEnvironment world;
  // findmnt is no tool of ours: it runs from the real root, answering what the machine says.
  std::optional<platform::Process::Termination> found;
  {
    // Only the tool root differs from the test's own environment, and the block ends the scope
    // before volumeDevice is asked below.
    platform::Environment real = world.environment();
    real.toolRoot = "/";
    platform::ScopedEnvironment scope(real);
    found = platform::Process::run("/usr/bin/findmnt",
                                   {"--noheadings", "--nofsroot", "--output", "SOURCE", "--target", world.root().string()});
  }
  // Status -1 skips the test with the output as the reason; any other nonzero status fails it.
  if (found->status == -1) GTEST_SKIP() << found->output;
  ASSERT_EQ(found->status, 0) << found->output;
  const std::string expected = platform::trimmed(platform::Text(found->output)).str();
  EXPECT_EQ(platform::volumeDevice(world.root()), expected);
  EXPECT_EQ(platform::volumeDevice(world.home()), expected);
}

TEST(VolumeDevice, IsAbsentForAPathThatDoesNotExist) {
  TestEnvironment world;
  EXPECT_EQ(platform::volumeDevice(world.root() / "missing"), std::nullopt);
  EXPECT_EQ(platform::volumeDevice(""), std::nullopt);
}

TEST(VolumeDevice, ComesFromTheEnvironmentWhenATestSetsIt) {
  // Declared before world because the lambdas stored there hold a reference to it and must not
  // outlive it.
  std::vector<fs::path> asked;
  TestEnvironment world([&asked](platform::Environment& environment) {
    // The return type is spelled out because the two returns, a string literal and nullopt, would
    // not deduce to one type.
    environment.volumeDevice = [&asked](const fs::path& path) -> std::optional<std::string> {
      asked.push_back(path);
      if (path == "/System/Volumes/Data") return "/dev/disk3s5";
      return std::nullopt;
    };
  });
  EXPECT_EQ(platform::volumeDevice("/System/Volumes/Data"), "/dev/disk3s5");
  EXPECT_EQ(platform::volumeDevice("/Volumes/Backups"), std::nullopt);
  // Each path must reach the hook once, unchanged and in call order.
  EXPECT_EQ(asked, (std::vector<fs::path>{"/System/Volumes/Data", "/Volumes/Backups"}));
}

}  // namespace
