/*
 * Checks how the uninstaller measures stored data and how it removes the helper's settings file,
 * over real files in a temporary home. The size tests work out the expected figures themselves
 * from lstat, file by file, and compare them with size() and sizes(). The settings tests write
 * preference files for several domains, call removeSettings() under a chosen bundle identifier,
 * and look at which files are left. Decoys, such as links to a large file or files with similar
 * names, make a wrong match show up as a difference.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/Uninstaller.hpp"
#include "ICloudFixture.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Support/FileTree.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using testsupport::TestEnvironment;
namespace Uninstaller = dayloom::Uninstaller;
namespace fm = platform::FileManager;
namespace fs = std::filesystem;

constexpr const char* kHelperID = "com.vantrope.dayloom.TimeMachineHelper";

// Uses lstat so that a link would be measured itself and not its target. st_blocks counts units of
// 512 bytes whatever the block size of the file system: a one-byte file in a 4096-byte block has 8
// of them, which gives 4096. If lstat fails, the test is marked as failed and the zeroed struct
// yields 0.
std::uint64_t allocated(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

TEST(UninstallerSize, CountsTheAllocatedBlocksOfEveryRegularFileBelowTheFolder) {
  TestEnvironment world;
  const fs::path folder = world.home() / "data";
  fs::create_directories(folder / ".hidden" / "a" / "b" / "c");
  fm::write(folder / "one byte", "x");
  fm::write(folder / ".hidden" / "a" / "b" / "c" / "deep", std::string(10000, 'd'));
  fs::create_directories(world.root() / "big");
  // One mebibyte outside the folder, reachable through two of the links below. Following either of
  // them would push the result far above the expected sum.
  fm::write(world.root() / "big" / "file", std::string(1 << 20, 'b'));
  fs::create_directory_symlink(world.root() / "big", folder / "folder link");
  fs::create_symlink(world.root() / "big" / "file", folder / "file link");
  fs::create_symlink(world.root() / "nowhere", folder / "dangling");

  const std::uint64_t expected = allocated(folder / "one byte") + allocated(folder / ".hidden" / "a" / "b" / "c" / "deep");
  // Makes sure the two ways of measuring differ here; otherwise the comparison below couldn't tell
  // allocated blocks from the file's length.
  EXPECT_GT(allocated(folder / "one byte"), 1u) << "a byte takes a whole block";
  EXPECT_EQ(Uninstaller::size(folder), expected);
}

TEST(UninstallerSize, IsZeroForWhatIsNoFolderOfItsOwn) {
  TestEnvironment world;
  fs::create_directories(world.root() / "big");
  fm::write(world.root() / "big" / "file", std::string(1 << 20, 'b'));
  fs::create_directory_symlink(world.root() / "big", world.home() / "linked root");
  fm::write(world.home() / "a file", "x");

  // The same folder measured directly is not empty, so the zero for the linked root comes from the
  // link and not from missing data.
  EXPECT_GT(Uninstaller::size(world.root() / "big"), 0u);
  EXPECT_EQ(Uninstaller::size(world.home() / "linked root"), 0u);
  EXPECT_EQ(Uninstaller::size(world.home() / "missing"), 0u);
  EXPECT_EQ(Uninstaller::size(world.home() / "a file"), 0u);
  EXPECT_EQ(Uninstaller::size("big"), 0u) << "a relative path is never resolved";
}

TEST(UninstallerSizes, LocalBytesAreTheTwoArchivesSaturating) {
  Uninstaller::Sizes sizes{.snapshots = 1, .snapshotBytes = 100, .timeMachineImports = 2,
                           .timeMachineImportBytes = 20, .cacheBytes = 5000, .iCloudBytes = 7000};
  // 100 + 20: the cache and iCloud bytes are left out of the local sum.
  EXPECT_EQ(sizes.localBytes(), 120u);
  // Adding 20 would wrap around to 14, so the sum has to stop at the largest value instead.
  sizes.snapshotBytes = UINT64_MAX - 5;
  EXPECT_EQ(sizes.localBytes(), UINT64_MAX);
}

// Every kind of stored data in its place: two archives with restore points (one index
// unreadable), the cache, this Mac's iCloud folder and another Mac's.
TEST(UninstallerSizes, CountsAndMeasuresEachKindOfStoredData) {
  TestEnvironment world;
  const fs::path product = world.home() / "Library/Application Support/Dayloom";
  const fs::path container = world.home() / "Library/Mobile Documents/iCloud~com~vantrope~dayloom";
  const fs::path cache = world.home() / "Library/Caches/Dayloom/Backups";
  icloudtest::writeRestorePoints(product / "Snapshots", {icloudtest::entry(1), icloudtest::entry(2)});
  icloudtest::writeRestorePoints(product / "Time Machine", {icloudtest::entry(3)});
  fm::write(product / "Time Machine" / "checked.json", "[]");
  fs::create_directories(cache);
  fm::write(cache / "0123456789abcdef0123456789abcdef.calsnap", std::string(70000, 'c'));
  icloudtest::writeMacFolder(container / "Office", "OFFICE", "Office", {icloudtest::entry(4)});

  // The sum of the allocated sizes of the files of a folder, each looked at on its own.
  auto allocatedIn = [](const fs::path& folder) {
    std::uint64_t sum = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      if (item.is_regular_file()) sum += allocated(item.path());
    }
    return sum;
  };
  // The iCloud size is absent rather than 0, because this Mac has no folder in the container yet.
  Uninstaller::Sizes expected{.snapshots = 2, .snapshotBytes = allocatedIn(product / "Snapshots"),
                              .timeMachineImports = 1, .timeMachineImportBytes = allocatedIn(product / "Time Machine"),
                              .cacheBytes = allocatedIn(cache), .iCloudBytes = std::nullopt};
  EXPECT_EQ(Uninstaller::sizes(), expected) << "another Mac's folder is not ours";

  icloudtest::writeMacFolder(container / TestEnvironment::kHostName, TestEnvironment::kMachineIdentity,
                             TestEnvironment::kHostName, {icloudtest::entry(1)});
  // An index that can't be parsed brings the count down to 0, but the bytes are still measured
  // from the files. The index has changed its length, so the expected size is worked out again.
  fm::write(product / "Snapshots" / "index.json", "not JSON");
  expected.snapshots = 0;
  expected.snapshotBytes = allocatedIn(product / "Snapshots");
  expected.iCloudBytes = allocatedIn(container / TestEnvironment::kHostName);
  EXPECT_EQ(Uninstaller::sizes(), expected);
}

TEST(UninstallerSizes, AreZeroWithoutAHome) {
  TestEnvironment world([](platform::Environment& e) { e.home.reset(); });
  EXPECT_EQ(Uninstaller::sizes(), Uninstaller::Sizes{});
}

// Writes a defaults file for each domain and returns the Preferences folder.
fs::path writeDomains(const TestEnvironment& world, const std::vector<std::string>& domains) {
  for (const std::string& domain : domains) platform::UserDefaults(domain).set(true, "present");
  return world.home() / "Library" / "Preferences";
}

TEST(RemoveSettings, RemovesOnlyTheHelpersOwnFile) {
  // Both values are needed: removeSettings() goes by the bundle identifier, while the domain makes
  // standard() read the same file that writeDomains fills.
  TestEnvironment world([](platform::Environment& e) {
    e.bundleIdentifier = kHelperID;
    e.defaultsDomain = kHelperID;
  });
  const fs::path preferences = writeDomains(world, {kHelperID, "com.vantrope.dayloom"});
  // Starts with the full name of the settings file, so removal by prefix would take it too.
  fm::write(preferences / (std::string(kHelperID) + ".plist.bak"), "x");
  // Shows that the value is visible beforehand; without it the check after the removal could pass
  // for a file that was never read.
  ASSERT_TRUE(platform::UserDefaults::standard().boolForKey("present"));

  Uninstaller::removeSettings();

  EXPECT_FALSE(fm::itemExists(preferences / (std::string(kHelperID) + ".plist")));
  EXPECT_FALSE(platform::UserDefaults::standard().boolForKey("present"));
  EXPECT_TRUE(fm::itemExists(preferences / "com.vantrope.dayloom.plist"));
  EXPECT_TRUE(fm::itemExists(preferences / (std::string(kHelperID) + ".plist.bak")));
  Uninstaller::removeSettings();  // nothing left to remove is no error
}

TEST(RemoveSettings, NeverTouchesAnythingForAnIdentifierThatIsNotTheHelpersOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
  };
  // The case variant matters on file systems that ignore case, where it names the main
  // application's file. The last identifier needs its explicit length of 14, since a plain C
  // string would end at the zero byte after 12 characters.
  for (const Case& c : {Case{"absent", std::nullopt}, Case{"the main application's", "com.vantrope.dayloom"},
                        Case{"a case variant of it", "COM.Vantrope.DAYLOOM"}, Case{"empty", ""},
                        Case{"a dot", "."}, Case{"two dots", ".."}, Case{"a slash", "/"},
                        Case{"a path", "a/b"}, Case{"out of the folder", "../Dayloom"},
                        Case{"a zero byte", std::string("com.vantrope\0x", 14)}}) {
    SCOPED_TRACE(c.name);
    TestEnvironment world([&](platform::Environment& e) { e.bundleIdentifier = c.identifier; });
    const fs::path preferences = writeDomains(world, {"com.vantrope.dayloom", "COM.Vantrope.DAYLOOM", kHelperID});
    // These files lie where an identifier pasted into "Preferences/<identifier>.plist" would lead:
    // "a/b" to a/b.plist, ".." to "...plist", and "../Dayloom" to Dayloom.plist one folder up.
    fs::create_directories(preferences / "a");
    fm::write(preferences / "a" / "b.plist", "x");
    fm::write(preferences / "...plist", "x");
    fm::write(world.home() / "Library" / "Dayloom.plist", "x");
    const testsupport::FileTree before = testsupport::fileTree(world.home());

    Uninstaller::removeSettings();

    // Compares the whole home, so the helper's own file, which exists here too, must also stay
    // when the identifier is another one.
    EXPECT_EQ(testsupport::fileTree(world.home()), before);
  }
}

}  // namespace
