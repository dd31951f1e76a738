/*
 * Runs syncs with an object that has no fixed root and checks how Mac folders in the older visible
 * folder reach the container. A legacy folder whose id the container lacks moves whole; one whose
 * id it has is merged, restore point by restore point. What cannot be moved stays where it was,
 * and the visible folder goes once nothing but hidden files is left. The first word of a file's
 * content, such as "legacy" or "container", tells which side it came from.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "ICloudFixture.hpp"

namespace icloudtest {
namespace {

using testsupport::readText;

// The shared layout: the container and the older visible folder under the test home.
class ICloudMigration : public ICloudTest {
 protected:
  fs::path container = world.home() / "Library/Mobile Documents/iCloud~com~vantrope~dayloom";
  fs::path visible = world.home() / "Library/Mobile Documents/com~apple~CloudDocs/Dayloom";
  ICloudBackup shared;  // no fixed root: the container, and it migrates

  // The container has to exist before a sync, or the lookup finds no root and the sync throws.
  // `shared` is built earlier, which works because the root is looked up when it is asked for.
  void SetUp() override {
    fs::create_directories(container);
    fs::create_directories(visible);
  }
};

// The two "Studio" folders have different ids, so they are different Macs and are not merged: the
// legacy one becomes "Studio 2". "Test Mac" is the folder the sync makes for this Mac.
TEST_F(ICloudMigration, AFolderOfAnotherMacMovesUnderItsNameOrWithTheFirstFreeNumber) {
  writeMacFolder(visible / "Office iMac", "OFFICE", "Office iMac", {entry(3)});
  writeMacFolder(visible / "Studio", "STUDIO", "Studio", {entry(4)});
  writeMacFolder(container / "Studio", "ANOTHER", "Studio", {entry(5)});
  const auto office = names(visible / "Office iMac");

  shared.sync(archive, kNow);
  EXPECT_FALSE(fs::exists(visible));
  EXPECT_EQ(names(container), (std::set<std::string>{"Office iMac", "Studio", "Studio 2", "Test Mac"}));
  EXPECT_EQ(names(container / "Office iMac"), office);
  EXPECT_EQ(readText(container / "Studio 2" / entry(4).fileName()), content(entry(4), "remote"));
  EXPECT_EQ(readText(container / "Studio" / entry(5).fileName()), content(entry(5), "remote"));
}

// The id joins "Studio (old)" to "Studio" despite the names. `known` is in both, so the
// container's file is kept and not overwritten; the other two move, whatever their format.
TEST_F(ICloudMigration, ALegacyFolderOfAKnownMacMergesByStampAndStaysWithWhatItKeeps) {
  const Entry known = entry(2), fresh = entry(3), alsoFresh = entry(4, "eventkit");
  writeMacFolder(container / "Studio", "STUDIO", "Studio", {known}, "container");
  writeMacFolder(visible / "Studio (old)", "STUDIO", "Studio", {known, fresh, alsoFresh}, "legacy");

  shared.sync(archive, kNow);
  // Oldest first, so the moved entries, four and three days old, come before the one already
  // there.
  EXPECT_EQ(indexOf(container / "Studio"), (std::vector<Entry>{alsoFresh, fresh, known}));
  EXPECT_EQ(readText(container / "Studio" / known.fileName()), content(known, "container"));
  EXPECT_EQ(readText(container / "Studio" / fresh.fileName()), content(fresh, "legacy"));
  EXPECT_EQ(readText(container / "Studio" / alsoFresh.fileName()), content(alsoFresh, "legacy"));
  // The restore point it did not move keeps the legacy folder, and so the visible one.
  EXPECT_EQ(names(visible / "Studio (old)"), (std::set<std::string>{"mac.json", "index.json", known.fileName()}));
}

TEST_F(ICloudMigration, AFullyMergedLegacyFolderGoesAndTheEmptiedVisibleFolderWithIt) {
  writeMacFolder(container / "Test Mac", id(), "Test Mac", {entry(2)}, "container");
  writeMacFolder(visible / "Test Mac", id(), "Test Mac", {entry(3), entry(4)}, "legacy");
  // A hidden file does not keep the visible folder.
  platform::FileManager::write(visible / ".DS_Store", "hidden");
  writeRestorePoints(archiveFolder, {entry(1)});

  // One copy from the archive; the two merged entries are not counted as copies. The total of four
  // includes them, so the merge is done before the folder is counted.
  EXPECT_EQ(shared.sync(archive, kNow), (ICloudBackup::SyncResult{1, 0, 4}));
  EXPECT_FALSE(fs::exists(visible));
  EXPECT_EQ(names(container), std::set<std::string>{"Test Mac"});
  EXPECT_EQ(stamps(indexOf(container / "Test Mac")),
            (std::vector<std::string>{entry(4).stamp.str(), entry(3).stamp.str(), entry(2).stamp.str(),
                                      entry(1).stamp.str()}));
}

// Without an id there is no telling whose folder it is, so it stays untouched, while the folder
// beside it still moves.
TEST_F(ICloudMigration, AFolderWithoutMacJSONKeepsTheVisibleFolder) {
  writeMacFolder(visible / "Office iMac", "OFFICE", "Office iMac", {entry(3)});
  writeRestorePoints(visible / "Unknown", {entry(4)});

  shared.sync(archive, kNow);
  EXPECT_EQ(names(visible), std::set<std::string>{"Unknown"});
  EXPECT_EQ(names(visible / "Unknown").size(), 2u);
  EXPECT_TRUE(fs::exists(container / "Office iMac" / entry(3).fileName()));
}

// The root is the very container that `shared` would find, so the difference lies in its being
// fixed.
TEST_F(ICloudMigration, AnObjectWithAFixedRootNeverMigrates) {
  writeMacFolder(visible / "Office iMac", "OFFICE", "Office iMac", {entry(3)});
  ICloudBackup fixed(container);
  fixed.sync(archive, kNow);
  EXPECT_EQ(names(visible), std::set<std::string>{"Office iMac"});
  EXPECT_EQ(names(container), std::set<std::string>{"Test Mac"});
}

// Studio has the unreadable index in the container, Office in the visible folder. Taking such an
// index for an empty one would lose entries: a rewritten Studio index would no longer list
// entry(2).
TEST_F(ICloudMigration, NeverMergesIntoOrFromAnIndexThatCannotBeRead) {
  writeMacFolder(container / "Studio", "STUDIO", "Studio", {entry(2)}, "container");
  platform::FileManager::write(container / "Studio" / "index.json", "not an index");
  writeMacFolder(visible / "Studio", "STUDIO", "Studio", {entry(3)}, "legacy");
  writeMacFolder(visible / "Office", "OFFICE", "Office", {entry(4)});
  // Gives the container a folder with the same id, so that Office is a merge and not a plain move.
  writeMacFolder(container / "Office", "OFFICE", "Office", {}, "container");
  platform::FileManager::write(visible / "Office" / "index.json", "[");
  const auto studio = names(container / "Studio");
  const auto legacyStudio = names(visible / "Studio");
  const auto legacyOffice = names(visible / "Office");

  shared.sync(archive, kNow);
  EXPECT_EQ(names(container / "Studio"), studio);
  EXPECT_EQ(readText(container / "Studio" / "index.json"), "not an index");
  EXPECT_EQ(names(visible / "Studio"), legacyStudio);
  EXPECT_EQ(names(visible / "Office"), legacyOffice);
  EXPECT_TRUE(indexOf(container / "Office").empty());
}

TEST_F(ICloudMigration, StampsThatNameNoPlainFileAreNeverMoved) {
  platform::FileManager::write(container / "victim.calsnap", "stays");
  writeMacFolder(container / "Studio", "STUDIO", "Studio", {}, "container");
  writeMacFolder(visible / "Studio", "STUDIO", "Studio", {});
  Entry outside = entry(3);
  // From visible/Studio, three steps up reach "Mobile Documents", and the rest leads to the victim
  // in the container.
  outside.stamp = "../../../iCloud~com~vantrope~dayloom/victim";
  CalendarArchive::writeIndex({outside}, visible / "Studio" / "index.json");

  shared.sync(archive, kNow);
  EXPECT_EQ(readText(container / "victim.calsnap"), "stays");
  EXPECT_TRUE(indexOf(container / "Studio").empty());
  EXPECT_FALSE(fs::exists(visible / "Studio"));  // nothing in it was a restore point
}

}  // namespace
}  // namespace icloudtest
