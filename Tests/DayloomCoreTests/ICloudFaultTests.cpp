// Copies into iCloud Drive hold the user's data: each file operation of a sync or a migration is
// made to fail in turn, and then nothing may be lost or left behind, and the next sync must
// finish the work.
#include <gtest/gtest.h>

#include "ICloudFixture.hpp"
#include "Support/FileFaults.hpp"

namespace icloudtest {
namespace {

using platform::FileOperation;
using testsupport::FileFault;
using testsupport::readText;
using testsupport::TestEnvironment;

bool isTemporary(const std::string& name) {
  const std::string file = fs::path(name).filename().string();
  return file.ends_with(".partial") || file.starts_with(".dayloom-write-");
}

// The restore points below `folder`, counted by content (every file of these scenes holds its own
// text), checking that the index beside each one lists it.
std::map<std::string, int> restorePoints(const fs::path& folder) {
  std::map<std::string, int> found;
  for (const auto& [name, bytes] : tree(folder)) {
    const fs::path path(name);
    if (isTemporary(name) || (path.extension() != ".calsnap" && path.extension() != ".calevents")) continue;
    ++found[bytes];
    bool listed = false;
    for (const Entry& e : CalendarArchive::readIndex(folder / path.parent_path() / "index.json").value_or(
             std::vector<Entry>{})) {
      listed = listed || e.fileName() == path.filename().string();
    }
    EXPECT_TRUE(listed) << "not in its folder's index: " << name;
  }
  return found;
}

const FileOperation kOperations[] = {FileOperation::copy, FileOperation::rename, FileOperation::remove,
                                     FileOperation::write, FileOperation::createDirectory};

std::string label(FileOperation operation) {
  switch (operation) {
    case FileOperation::copy: return "copy";
    case FileOperation::rename: return "rename";
    case FileOperation::remove: return "remove";
    case FileOperation::write: return "write";
    case FileOperation::createDirectory: return "createDirectory";
    default: return "other";
  }
}

// A sync with something of every kind to do: copies, a remote-only restore point, a stray file
// and a restore point that retention drops.
struct SyncScene {
  explicit SyncScene(const FileFault& fault)
      : world([&](platform::Environment& environment) { environment.fileFault = fault.hook(); }) {}

  TestEnvironment world;
  fs::path root = world.root() / "container";
  fs::path own = root / "Test Mac";
  CalendarArchive archive{world.root() / "archive"};
  ICloudBackup backup{root};
  std::vector<Entry> local = {entry(1), entry(2, "eventkit"), entry(6), entry(15)};

  void build() {
    writeRestorePoints(archive.directory(), local);
    writeMacFolder(own, TestEnvironment::kMachineIdentity, "Old Name", {entry(6), entry(9), entry(760)});
    platform::FileManager::write(own / entry(800).fileName(), "stray");
  }
};

TEST(ICloudSyncFaults, AFailureAtAnyStepLosesNothingAndLeavesNothingBehind) {
  FileFault none(FileOperation::copy);
  SyncScene reference(none);
  reference.build();
  const ICloudBackup::SyncResult expectedResult = reference.backup.sync(reference.archive, kNow);
  const auto expected = tree(reference.own);
  ASSERT_EQ(expectedResult, (ICloudBackup::SyncResult{3, 2, 5}));

  for (FileOperation operation : kOperations) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(label(operation) + " #" + std::to_string(nth));
      FileFault fault(operation);
      SyncScene scene(fault);
      scene.build();
      const auto archiveBefore = tree(scene.archive.directory());
      const auto ownBefore = tree(scene.own);
      fault.failAt(nth);
      bool threw = false;
      try {
        scene.backup.sync(scene.archive, kNow);
      } catch (const platform::PlatformError&) {
        threw = true;
      }
      if (!fault.fired()) {
        EXPECT_FALSE(threw);
        break;
      }
      EXPECT_TRUE(threw);
      EXPECT_EQ(tree(scene.archive.directory()), archiveBefore);
      const auto ownAfter = tree(scene.own);
      for (const auto& [name, bytes] : ownAfter) {
        EXPECT_FALSE(isTemporary(name)) << name;
        // Whatever is there is whole: as it was, or a full copy.
        const auto source = archiveBefore.find(name);
        if (ownBefore.count(name) == 0 && source != archiveBefore.end()) {
          EXPECT_EQ(bytes, source->second) << name;
        }
      }
      // The index is rewritten last: a failed sync leaves it as it was. Only files that retention
      // drops may have gone.
      EXPECT_EQ(ownAfter.count("index.json") ? ownAfter.at("index.json") : "", ownBefore.at("index.json"));
      for (const auto& [name, bytes] : ownBefore) {
        if (expected.count(name)) {
          EXPECT_EQ(ownAfter.count(name), 1u) << name;
        }
      }

      fault.failAt(0);
      EXPECT_EQ(scene.backup.sync(scene.archive, kNow).total, expectedResult.total);
      EXPECT_EQ(tree(scene.own), expected);
    }
  }
}

TEST(ICloudSyncFaults, ANewFolderWhoseMacJSONCannotBeWrittenGoesAgain) {
  FileFault fault(FileOperation::rename, 1);
  TestEnvironment world([&](platform::Environment& environment) { environment.fileFault = fault.hook(); });
  const fs::path root = world.root() / "container";
  ICloudBackup backup(root);
  const CalendarArchive archive(world.root() / "archive");

  EXPECT_THROW(backup.sync(archive, kNow), platform::FileError);
  EXPECT_EQ(fault.paths(), std::vector<fs::path>{root / "Test Mac" / "mac.json"});
  EXPECT_TRUE(names(root).empty());
  // Not left to block the name: the next sync takes it.
  backup.sync(archive, kNow);
  EXPECT_EQ(names(root), std::set<std::string>{"Test Mac"});
}

// A migration with a folder to move and one to merge; an untidy one also holds a restore point
// the container has already and a folder without mac.json, which both stay.
struct MigrationScene {
  explicit MigrationScene(const FileFault& fault)
      : world([&](platform::Environment& environment) { environment.fileFault = fault.hook(); }) {}

  TestEnvironment world;
  fs::path documents = world.home() / "Library/Mobile Documents";
  fs::path container = documents / "iCloud~com~vantrope~dayloom";
  fs::path visible = documents / "com~apple~CloudDocs/Dayloom";
  CalendarArchive archive{world.root() / "archive"};
  ICloudBackup backup;

  void build(bool untidy) {
    writeMacFolder(container / "Studio", "STUDIO", "Studio", {entry(2)}, "container");
    std::vector<Entry> legacy = {entry(3), entry(4, "eventkit")};
    if (untidy) legacy.push_back(entry(2));
    writeMacFolder(visible / "Studio", "STUDIO", "Studio", legacy, "legacy");
    writeMacFolder(visible / "Office", "OFFICE", "Office", {entry(5), entry(6)}, "legacy");
    if (untidy) writeRestorePoints(visible / "Stranger", {entry(7)});
  }
};

TEST(ICloudMigrationFaults, AFailureAtAnyStepKeepsEveryRestorePointListedInItsFolder) {
  for (bool untidy : {false, true}) {
    for (FileOperation operation : kOperations) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(label(operation) + " #" + std::to_string(nth) + (untidy ? ", untidy" : ""));
        FileFault fault(operation);
        MigrationScene scene(fault);
        scene.build(untidy);
        const auto before = restorePoints(scene.documents);
        fault.failAt(nth);
        try {
          scene.backup.sync(scene.archive, kNow);
        } catch (const platform::PlatformError&) {
          // Only this Mac's own folder can end the sync; the migration ignores its failures.
        }
        const bool fired = fault.fired();
        fault.failAt(0);
        EXPECT_EQ(restorePoints(scene.documents), before);
        for (const auto& [name, bytes] : tree(scene.documents)) EXPECT_FALSE(isTemporary(name)) << name;

        // The next sync finishes what the failure left.
        scene.backup.sync(scene.archive, kNow);
        EXPECT_EQ(restorePoints(scene.documents), before);
        EXPECT_EQ(stamps(indexOf(scene.container / "Studio")),
                  (std::vector<std::string>{entry(4).stamp.str(), entry(3).stamp.str(), entry(2).stamp.str()}));
        EXPECT_EQ(names(scene.container / "Office"),
                  (std::set<std::string>{"mac.json", "index.json", entry(5).fileName(), entry(6).fileName()}));
        const std::set<std::string> leftOver =
            untidy ? std::set<std::string>{"Studio", "Stranger"} : std::set<std::string>{};
        EXPECT_EQ(names(scene.visible), leftOver);
        if (untidy) {
          EXPECT_EQ(names(scene.visible / "Studio"),
                    (std::set<std::string>{"mac.json", "index.json", entry(2).fileName()}));
        }
        if (!fired) break;
      }
    }
  }
}

}  // namespace
}  // namespace icloudtest
