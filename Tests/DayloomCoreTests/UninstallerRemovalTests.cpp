/*
 * Runs the uninstaller's data removal over real folders in a temporary home and checks what is
 * gone, what is unchanged and which failures are reported. A StoredData sets up the environment
 * and the answers of the mount tools, and its fill() lays out archives, cache, iCloud folders, a
 * staged copy and a mount. Tests that guard surviving data take its file tree once the setup is
 * complete, call removeData, and compare with a fresh tree. An empty result list means that no
 * step failed. Failures are injected through environment hooks, installed at construction and made
 * to act later.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/ICloudBackup.hpp"
#include "DayloomCore/SnapshotMount.hpp"
#include "DayloomCore/Uninstaller.hpp"
#include "ICloudFixture.hpp"
#include "MountFixture.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/FakeTools.hpp"
#include "Support/FileFaults.hpp"
#include "Support/FileTree.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using dayloom::ICloudBackup;
using icloudtest::entry;
using icloudtest::names;
using testsupport::FakeTools;
using testsupport::TestEnvironment;
namespace Uninstaller = dayloom::Uninstaller;
namespace fm = platform::FileManager;
namespace fs = std::filesystem;

using dayloom::mount_test::kLocalSnapshot;
using dayloom::mount_test::kUmount;

// Every kind of stored data, laid out where the product keeps it, with a mount and a staged copy
// of this process, the iCloud switch on, and a tree outside that links point at.
class StoredData {
 public:
  // The device answer is set before `adjust` runs, so a test's own changes come last and can
  // replace it.
  explicit StoredData(const TestEnvironment::Adjust& adjust = {})
      : world([&](platform::Environment& e) {
          e.volumeDevice = [](const fs::path&) -> std::optional<std::string> { return dayloom::mount_test::kDataDevice; };
          if (adjust) adjust(e);
        }),
        tools(world.toolRoot()) {
    tools.answer(dayloom::mount_test::kMount, {}, {});
    tools.answerOthers(dayloom::mount_test::kMountApfs, {});
    tools.answerOthers(kUmount, {});
  }
  // The body of a destructor runs before the members are destroyed, so the fake umount and the
  // environment still exist while leftover mounts are taken down.
  ~StoredData() { dayloom::SnapshotMount::unmountAll(); }

  // Has to stay the first member: `tools` and the paths below are initialised from it, and members
  // are built in declaration order.
  TestEnvironment world;
  FakeTools tools;
  const fs::path home = world.home();
  const fs::path product = home / "Library/Application Support/Dayloom";
  const fs::path snapshots = product / "Snapshots";
  const fs::path imports = product / "Time Machine";
  const fs::path cache = home / "Library/Caches/Dayloom/Backups";
  const fs::path container = home / "Library/Mobile Documents/iCloud~com~vantrope~dayloom";
  const fs::path thisMac = container / TestEnvironment::kHostName;
  const fs::path otherMac = container / "Office";
  const fs::path outside = world.root() / "outside";
  fs::path staged;
  // Holding a reference keeps the mount object alive until the test ends, so its destruction can't
  // come before removeData is called.
  std::shared_ptr<dayloom::SnapshotMount> mount;

  // Kept out of the constructor so that a test can first point its fault hooks at the paths, or
  // leave the world empty. The restore points are spread as two snapshots, one import, one for
  // this Mac and one for the other Mac.
  void fill() {
    icloudtest::writeRestorePoints(snapshots, {entry(1), entry(2)});
    icloudtest::writeRestorePoints(imports, {entry(3)});
    fm::write(imports / "checked.json", R"(["2025-06-27-120000"])");
    fm::createDirectory(cache, true);
    fm::write(cache / "0123456789abcdef0123456789abcdef.calsnap", std::string(5000, 'c'));
    icloudtest::writeMacFolder(thisMac, TestEnvironment::kMachineIdentity, TestEnvironment::kHostName, {entry(1)});
    icloudtest::writeMacFolder(otherMac, "OFFICE", "Office", {entry(4)});
    fs::create_directories(outside / "deep");
    fm::write(outside / "deep" / "precious", "keep me");
    ICloudBackup::setEnabled(true);
    const std::string bytes = "staged";
    staged = dayloom::BackupLocator::stageData(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "Calendar.sqlitedb");
    mount = dayloom::SnapshotMount::make(kLocalSnapshot, dayloom::mount_test::kDataVolume);
  }

  // The temporary artefacts of this process that are left: staged copies and mount folders.
  std::set<std::string> temporaries() const { return names(world.temporaryDirectory()); }
  // Counts runs of the fake umount tool, so one mount that is taken down once gives 1, and a world
  // that was not filled gives 0.
  std::size_t umounts() const { return tools.calls(kUmount).size(); }
};

struct FlagCase {
  bool snapshots;
  bool iCloudCopies;
};

TEST(RemoveData, TakesWhatTheFlagsAskForAndAlwaysTheCacheMountsStagedCopiesAndTheSwitch) {
  for (const FlagCase flags : {FlagCase{false, false}, FlagCase{true, false}, FlagCase{false, true},
                               FlagCase{true, true}}) {
    SCOPED_TRACE(std::string("snapshots ") + (flags.snapshots ? "on" : "off") + ", iCloud copies " +
                 (flags.iCloudCopies ? "on" : "off"));
    StoredData data;
    data.fill();
    // One staged copy and one mount folder. Without this check the later comparison with an empty
    // set would also pass if fill() had created neither.
    ASSERT_EQ(data.temporaries().size(), 2u);
    const testsupport::FileTree otherMac = testsupport::fileTree(data.otherMac);
    const testsupport::FileTree snapshots = testsupport::fileTree(data.snapshots);
    const testsupport::FileTree thisMac = testsupport::fileTree(data.thisMac);

    EXPECT_EQ(Uninstaller::removeData(flags.snapshots, flags.iCloudCopies), std::vector<std::string>{});

    EXPECT_EQ(data.umounts(), 1u);
    EXPECT_EQ(data.temporaries(), std::set<std::string>{});
    EXPECT_FALSE(fm::itemExists(data.cache));
    EXPECT_TRUE(fm::itemExists(data.cache.parent_path())) << "only the cache's own folder goes";
    EXPECT_FALSE(ICloudBackup::isEnabled());
    // With the snapshots flag on, both archives go and leave the product folder empty, so it goes
    // as well. With the flag off it has to stay, because the archives are still inside.
    EXPECT_EQ(fm::itemExists(data.product), !flags.snapshots);
    if (!flags.snapshots) {
      EXPECT_EQ(testsupport::fileTree(data.snapshots), snapshots);
    }
    EXPECT_EQ(fm::itemExists(data.thisMac), !flags.iCloudCopies);
    if (!flags.iCloudCopies) {
      EXPECT_EQ(testsupport::fileTree(data.thisMac), thisMac);
    }
    // Holds for all four flag pairs: even when iCloud copies are asked for, the folder of another
    // Mac in the same container is left as it was.
    EXPECT_EQ(testsupport::fileTree(data.otherMac), otherMac);
  }
}

TEST(RemoveData, TakesTheProductFolderOnlyWhenNothingButHiddenItemsIsLeft) {
  struct Case {
    const char* name;
    // Paths relative to the product folder. One with a slash, such as ".cache/x", also creates the
    // folder in front of it.
    std::vector<std::string> left;
    bool gone;
  };
  for (const Case& c : {Case{"nothing", {}, true}, Case{"a folder-view file", {".DS_Store"}, true},
                        Case{"hidden files and folders", {".DS_Store", ".cache/x"}, true},
                        Case{"a visible file too", {".DS_Store", "Notes.txt"}, false},
                        Case{"a visible folder", {"Exports/x"}, false}}) {
    SCOPED_TRACE(c.name);
    StoredData data;
    data.fill();
    for (const std::string& item : c.left) {
      fs::create_directories((data.product / item).parent_path());
      fm::write(data.product / item, "x");
    }

    // A product folder that has to stay is not a failure, so the list is empty in the cases with
    // visible items too.
    EXPECT_EQ(Uninstaller::removeData(true, false), std::vector<std::string>{});

    EXPECT_FALSE(fm::itemExists(data.snapshots));
    EXPECT_FALSE(fm::itemExists(data.imports));
    EXPECT_EQ(fm::itemExists(data.product), !c.gone);
    // Hidden items share the fate of the folder: beside "Notes.txt" the ".DS_Store" stays, while
    // alone it goes together with the folder.
    for (const std::string& item : c.left) EXPECT_EQ(fm::itemExists(data.product / item), !c.gone) << item;
    EXPECT_TRUE(fm::itemExists(data.product.parent_path())) << "Application Support itself stays";
  }
}

TEST(RemoveData, NeverFollowsALinkOutOfOurFolders) {
  StoredData data;
  data.fill();
  // Gives the linked root below a target that looks like an archive, with an index of its own that
  // must survive.
  fs::create_directories(data.outside / "archive");
  fm::write(data.outside / "archive" / "index.json", "[]");
  fs::create_directory_symlink(data.outside, data.cache / "folder link");
  fs::create_symlink(data.outside / "deep" / "precious", data.cache / "file link");
  fs::create_symlink(data.outside / "nowhere", data.imports / "dangling");
  // The real folder has to make way first, because a link can't be created under a name that is
  // taken.
  fs::remove_all(data.snapshots);
  fs::create_directory_symlink(data.outside / "archive", data.snapshots);  // a linked root
  fs::create_directory_symlink(data.outside, data.thisMac / "folder link");
  // Taken after the last change to the outside tree, so any difference found later comes from the
  // removal.
  const testsupport::FileTree outside = testsupport::fileTree(data.outside);

  EXPECT_EQ(Uninstaller::removeData(true, true), std::vector<std::string>{});

  EXPECT_EQ(testsupport::fileTree(data.outside), outside);
  // The target of the linked snapshots root still exists, so its absence here means that the link
  // itself was removed.
  for (const fs::path& gone : {data.cache, data.snapshots, data.imports, data.product, data.thisMac}) {
    EXPECT_FALSE(fm::itemExists(gone)) << gone;
  }
}

TEST(RemoveData, WithoutAHomeRemovesNothingButStillUnmountsAndRemovesStagedCopies) {
  StoredData data([](platform::Environment& e) { e.home.reset(); });
  data.fill();  // the archives' files land in the test's home folder, which is no home now
  // A second set of data folders below the working folder. If a missing home were treated as an
  // empty path, "Library/..." would be relative and resolve to exactly these.
  const fs::path work = data.world.root() / "work";
  for (const char* relative : {"Library/Application Support/Dayloom/Snapshots", "Library/Caches/Dayloom/Backups",
                               "Library/Application Support/Dayloom/Time Machine"}) {
    fs::create_directories(work / relative);
    fm::write(work / relative / "index.json", "[]");
  }
  const testsupport::FileTree workTree = testsupport::fileTree(work);
  const testsupport::FileTree homeTree = testsupport::fileTree(data.home);
  testsupport::WorkingFolder inside(work);

  EXPECT_EQ(Uninstaller::removeData(true, true), std::vector<std::string>{});
  const Uninstaller::Sizes sizes = Uninstaller::sizes();

  // Measuring follows the same rule as removing: without a home there is nothing to count,
  // although both trees hold files.
  EXPECT_EQ(sizes, Uninstaller::Sizes{});
  EXPECT_EQ(testsupport::fileTree(work), workTree);
  EXPECT_EQ(testsupport::fileTree(data.home), homeTree);
  EXPECT_EQ(data.umounts(), 1u);
  EXPECT_EQ(data.temporaries(), std::set<std::string>{});
}

// Each failure is reported under its step's label, in order; every later step still runs.
TEST(RemoveData, ReportsEachFailureAndGoesOn) {
  // Declared before `data` because the hook holds references to them and can be called for as long
  // as the environment lives. They are empty during construction and get their values before
  // fill().
  fs::path cache;
  fs::path snapshots;
  fs::path importIndex;
  StoredData data([&](platform::Environment& e) {
    // The returned errno makes the operation fail, and 0 lets it go ahead. Two faults hit the
    // folders themselves, the third a single file inside the imports folder.
    e.fileFault = [&](platform::FileOperation operation, const fs::path& path) {
      if (operation == platform::FileOperation::remove && (path == cache || path == snapshots)) return EIO;
      if (operation == platform::FileOperation::removeContent && path == importIndex) return EACCES;
      return 0;
    };
    // Throws instead of returning false, so the message of the exception has to turn up as the
    // iCloud line.
    e.fileCoordinator = [](const fs::path& item) -> bool {
      throw platform::FileError("The coordinator gave up.", EBUSY, item);
    };
  });
  cache = data.cache;
  snapshots = data.snapshots;
  importIndex = data.imports / "index.json";
  data.fill();

  const std::vector<std::string> lines = Uninstaller::removeData(true, true);

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Backup cache: Couldn't remove “" + cache.string() + "”: Input/output error",
                       "Snapshots: Couldn't remove “" + snapshots.string() + "”: Input/output error",
                       "Time Machine restore points: Couldn't remove “" + importIndex.string() + "”: Permission denied",
                       "iCloud: The coordinator gave up.",
                   }));
  EXPECT_TRUE(fm::itemExists(data.cache));
  // A folder whose removal fails at its root keeps its contents, whereas the imports folder below
  // loses everything but the one file that failed.
  EXPECT_TRUE(fm::itemExists(data.snapshots / "index.json"));
  EXPECT_EQ(names(data.imports), std::set<std::string>{"index.json"}) << "the rest of the folder went";
  EXPECT_TRUE(fm::itemExists(data.thisMac));
  EXPECT_FALSE(ICloudBackup::isEnabled()) << "the switch goes off all the same";
  EXPECT_EQ(data.umounts(), 1u);
  EXPECT_EQ(data.temporaries(), std::set<std::string>{});
}

TEST(RemoveData, ReportsAFailedSwitchOff) {
  testsupport::FileFault fault(platform::FileOperation::rename);
  StoredData data([&](platform::Environment& e) { e.fileFault = fault.hook(); });
  data.fill();
  // Armed after fill(), which itself switches iCloud on and so writes the defaults file. Counting
  // from here, the first rename is the one that saves the switch as off.
  fault.failAt(1);

  const std::vector<std::string> lines = Uninstaller::removeData(false, true);

  const fs::path defaults = data.home / "Library/Preferences/com.vantrope.dayloom.plist";
  EXPECT_EQ(lines, std::vector<std::string>{"iCloud: Couldn't write “" + defaults.string() + "”: Input/output error"});
  // The failed write leaves the old value in force, yet the iCloud folder and the cache are gone:
  // the failure doesn't hold up the other steps.
  EXPECT_TRUE(ICloudBackup::isEnabled());
  EXPECT_FALSE(fm::itemExists(data.thisMac));
  EXPECT_FALSE(fm::itemExists(data.cache));
}

// Skips fill(), so the folders to remove are missing. That counts as done, not as an error, and
// without a mount the umount tool isn't run.
TEST(RemoveData, WithNothingStoredReportsNothing) {
  StoredData data;
  EXPECT_EQ(Uninstaller::removeData(true, true), std::vector<std::string>{});
  EXPECT_FALSE(ICloudBackup::isEnabled());
  EXPECT_EQ(data.umounts(), 0u);
}

}  // namespace
