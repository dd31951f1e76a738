/*
 * Lays out Mac folders below a root, calls ICloudBackup and compares what it finds, lists,
 * measures or deletes with the state on disk. A Mac folder is a visible one whose mac.json gives
 * an id and a name; the id, not the folder's name, says whose it is. The first groups sync and
 * look at the folder made for this Mac, the next read lists and sizes drawn from the folders'
 * indexes, and the last cover the lookup of the root, deletion through the file coordinator and
 * the values in the defaults.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "DayloomCore/RestoreError.hpp"
#include "ICloudFixture.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace icloudtest {
namespace {

using testsupport::readText;
using testsupport::TestEnvironment;

struct NameCase {
  const char* label;
  std::optional<std::string> hostName;
  std::optional<std::string> identity;
  std::string folder;  // the folder made, and the name recorded in mac.json
  std::string id;      // the identity recorded in mac.json
  // Takes `folder` as its default, so it must stay declared after it. A case gives its own value
  // only where the JSON text differs: a tab in the folder name is written as a backslash and a
  // "t".
  std::string nameInJSON = folder;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in a failure instead of
// the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class FolderNames : public testing::TestWithParam<NameCase> {};

// The archive is empty, so the result is all zeros, yet the sync still makes the folder and its
// mac.json. " .Office iMac." loses the space and periods at its ends and becomes "Office iMac".
TEST_P(FolderNames, AFirstSyncNamesThisMacsFolderAfterTheCleanedHostName) {
  const NameCase& c = GetParam();
  TestEnvironment world([&](platform::Environment& environment) {
    environment.localizedHostName = c.hostName;
    environment.machineIdentity = c.identity;
  });
  const fs::path root = world.root() / "container";
  ICloudBackup backup(root);
  CalendarArchive archive(world.root() / "archive");

  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{0, 0, 0}));
  EXPECT_EQ(names(root), std::set<std::string>{c.folder});
  // Compared byte for byte: "id" comes before "name" and there is no space between the tokens.
  EXPECT_EQ(readText(root / c.folder / "mac.json"), R"({"id":")" + c.id + R"(","name":")" + c.nameInJSON + R"("})");
  EXPECT_EQ(backup.thisMacsFolder(), root / c.folder);
  EXPECT_EQ(ICloudBackup::machineID(), platform::Text(c.id));
}

const char* const kIdentity = TestEnvironment::kMachineIdentity;

// A slash or colon becomes a hyphen one for one, periods and spaces go from the ends alone, and a
// name with nothing left becomes "Mac". The label becomes part of the test's name, so it must be
// unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderNames,
    testing::Values(NameCase{"SlashesAndColons", "Studio/Mac: 2", kIdentity, "Studio-Mac- 2", kIdentity},
                    NameCase{"PeriodsAndSpacesAtTheEnds", " .Office iMac.", kIdentity, "Office iMac", kIdentity},
                    NameCase{"InnerPeriodsAndSpacesStay", "..My . Mac  ", kIdentity, "My . Mac", kIdentity},
                    NameCase{"TrailingTabStays", "Office iMac\t", kIdentity, "Office iMac\t", kIdentity, "Office iMac\\t"},
                    NameCase{"OnlyPeriodsAndSpaces", ". . .", kIdentity, "Mac", kIdentity},
                    NameCase{"NoHostName", std::nullopt, kIdentity, "Mac", kIdentity},
                    // Without a hardware identity the host name stands for it as it is, uncleaned.
                    NameCase{"NoIdentity", "Studio:Mac", std::nullopt, "Studio-Mac", "Studio:Mac"},
                    NameCase{"NeitherNameNorIdentity", std::nullopt, std::nullopt, "Mac", "Mac"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// What takes the name "Test Mac" (and "Test Mac 2") in the root before the first sync.
enum class Taken { otherMac, folderWithoutMacJSON, plainFile, danglingLink, hiddenFolderOfThisMac };

struct TakenCase {
  const char* label;
  std::vector<Taken> takers;  // the first takes "Test Mac", the second "Test Mac 2"
  std::string made;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.label; }

// ICloudTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class NumberedNames : public ICloudTest, public testing::WithParamInterface<TakenCase> {};

// Whatever sits at a name takes it, folder or not. A dangling link counts too, although fs::exists
// follows links and would report nothing there.
TEST_P(NumberedNames, ANewFolderTakesTheFirstFreeNumberAndRecordsTheNameWithoutIt) {
  // One name for each possible taker, by index: a case with three takers would need a third name
  // here.
  std::vector<std::string> takenNames = {"Test Mac", "Test Mac 2"};
  for (std::size_t i = 0; i < GetParam().takers.size(); ++i) {
    const fs::path at = root / takenNames[i];
    switch (GetParam().takers[i]) {
      case Taken::otherMac: writeMacFolder(at, "OTHER-MAC", "Test Mac", {entry(1)}); break;
      case Taken::folderWithoutMacJSON: fs::create_directories(at); break;
      case Taken::plainFile:
        fs::create_directories(root);
        platform::FileManager::write(at, "a file");
        break;
      case Taken::danglingLink:
        fs::create_directories(root);
        fs::create_symlink(world.root() / "nowhere", at);
        break;
      case Taken::hiddenFolderOfThisMac: break;
    }
  }
  // A hidden folder carrying this Mac's identity is no Mac folder.
  writeMacFolder(root / ".Test Mac", id(), "Test Mac", {entry(2)});

  // The hidden folder's one restore point is not counted, and its identity does not make it this
  // Mac's folder, so a new one is made.
  EXPECT_EQ(backup.sync(archive, kNow).total, 0);
  const fs::path made = root / GetParam().made;
  EXPECT_EQ(backup.thisMacsFolder(), made);
  // The number belongs to the folder alone: "Test Mac 2" still records "Test Mac".
  EXPECT_EQ(readText(made / "mac.json"), R"({"id":")" + id() + R"(","name":"Test Mac"})");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberedNames,
    testing::Values(TakenCase{"Free", {}, "Test Mac"}, TakenCase{"OtherMac", {Taken::otherMac}, "Test Mac 2"},
                    TakenCase{"FolderWithoutMacJSON", {Taken::folderWithoutMacJSON}, "Test Mac 2"},
                    TakenCase{"PlainFile", {Taken::plainFile}, "Test Mac 2"},
                    TakenCase{"DanglingLink", {Taken::danglingLink}, "Test Mac 2"},
                    TakenCase{"TwoTaken", {Taken::otherMac, Taken::plainFile}, "Test Mac 3"}),
    [](const testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.label); });

// The folder is found by the identity in its mac.json, so the host name "Test Mac" does not lead
// to a second folder. The sync rewrites mac.json, and the listing then shows the new name with the
// old path.
TEST_F(ICloudTest, ARenamedMacKeepsItsFolderAndRecordsTheNewName) {
  writeMacFolder(root / "Old Name", id(), "Old Name", {entry(3)});
  writeRestorePoints(archiveFolder, {entry(3)});

  backup.sync(archive, kNow);
  EXPECT_EQ(names(root), std::set<std::string>{"Old Name"});
  EXPECT_EQ(readText(root / "Old Name" / "mac.json"), R"({"id":")" + id() + R"(","name":"Test Mac"})");
  const std::vector<ICloudBackup::Snapshot> listed = backup.snapshots();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].macName, platform::Text("Test Mac"));
  EXPECT_EQ(listed[0].file, root / "Old Name" / entry(3).fileName());
}

// Counted back from 30 June, 119, 120 and 121 days give 3, 2 and 1 March, so a larger argument is
// an older entry. The two entries of five days ago tie, and "A Mac" comes before "B Mac".
TEST_F(ICloudTest, SnapshotsOfEveryMacNewestFirstWithEqualDatesInListingOrder) {
  const Entry march1 = entry(121), march2 = entry(120), march3 = entry(119), shared = entry(5);
  // Another Mac with the same stamp as this Mac's: both are listed.
  writeMacFolder(root / "A Mac", "OTHER-MAC", "Studio", {shared, march1});
  writeMacFolder(root / "B Mac", id(), "Test Mac", {march2, march3, shared});
  // The listing comes from the index, so a file that is gone does not take its entry away.
  platform::FileManager::removeItem(root / "B Mac" / march3.fileName());  // listed all the same
  fs::create_directories(root / "No Mac");
  platform::FileManager::write(root / "No Mac" / "mac.json", R"({"id":"X"})");  // lacks "name"
  // A readable index with a recent entry, which would head the list if a mac.json without a name
  // were accepted.
  writeRestorePoints(root / "No Mac", {entry(1)});

  const std::vector<ICloudBackup::Snapshot> listed = backup.snapshots();
  struct Expected {
    Entry entry;
    const char* folder;
    const char* macName;
    bool isThisMac;
  };
  const std::vector<Expected> expected = {{shared, "A Mac", "Studio", false},
                                          {shared, "B Mac", "Test Mac", true},
                                          {march3, "B Mac", "Test Mac", true},
                                          {march2, "B Mac", "Test Mac", true},
                                          {march1, "A Mac", "Studio", false}};
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed[i].entry, expected[i].entry) << i;
    EXPECT_EQ(listed[i].file, root / expected[i].folder / expected[i].entry.fileName()) << i;
    EXPECT_EQ(listed[i].macName, platform::Text(expected[i].macName)) << i;
    EXPECT_EQ(listed[i].isThisMac, expected[i].isThisMac) << i;
  }
  // Three entries of "B Mac" at the 1000 bytes their index records. The sizes on disk play no
  // part: one file is gone and the others hold a few words.
  EXPECT_EQ(backup.ownUsage(), (ICloudBackup::Usage{3, 3000}));
}

// The usage adds up both folders, 1 + 2 entries and 10 + 20 + 30 bytes, while a sync works in the
// first one and leaves the second with its entries.
TEST_F(ICloudTest, TwoFoldersWithThisMacsIdentityTheFirstIsItsFolderAndBothCount) {
  writeMacFolder(root / "Alpha", id(), "Test Mac", {entry(1, std::nullopt, 10)});
  writeMacFolder(root / "Beta", id(), "Test Mac", {entry(2, "eventkit", 20), entry(3, std::nullopt, 30)});

  EXPECT_EQ(backup.thisMacsFolder(), root / "Alpha");
  EXPECT_EQ(backup.ownUsage(), (ICloudBackup::Usage{3, 60}));
  backup.sync(archive, kNow);
  EXPECT_EQ(names(root), (std::set<std::string>{"Alpha", "Beta"}));
  // An index reads back oldest first: entry(3) is a day older than entry(2) and precedes it,
  // though it was passed second.
  EXPECT_EQ(stamps(indexOf(root / "Beta")), (std::vector<std::string>{entry(3).stamp.str(), entry(2).stamp.str()}));
}

// Adding 5 to the largest 64-bit value would overflow, which is undefined for signed integers. The
// sum stops at the maximum, and the count still takes in both entries.
TEST_F(ICloudTest, UsageSumsRecordedSizesWithoutOverflowing) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  writeMacFolder(root / "Test Mac", id(), "Test Mac", {entry(1, std::nullopt, max), entry(2, std::nullopt, 5)});
  EXPECT_EQ(backup.ownUsage(), (ICloudBackup::Usage{2, max}));
}

// A folder stays a Mac folder when its index is cut short or is itself a folder; it just has no
// snapshots. That makes two here, as a mac.json that is a folder and a plain file in the root do
// not count. Neither has this Mac's id.
TEST_F(ICloudTest, UnreadableMacFilesAndIndexesGiveNothingAndNeverFail) {
  fs::create_directories(root / "Folder As MacJSON" / "mac.json");
  writeMacJSON(root / "Broken Index", "OTHER", "Other");
  platform::FileManager::write(root / "Broken Index" / "index.json", "[{\"stamp\": ");
  writeMacJSON(root / "Index Is A Folder", "OTHER", "Other");
  fs::create_directories(root / "Index Is A Folder" / "index.json");
  platform::FileManager::write(root / "plain file", "x");

  EXPECT_TRUE(backup.snapshots().empty());
  EXPECT_EQ(ICloudBackup::macFolders(root).size(), 2u);
  EXPECT_EQ(backup.thisMacsFolder(), std::nullopt);
  EXPECT_TRUE(ICloudBackup::macFolders(world.root() / "missing").empty());
}

// A stamp is text from an index that becomes part of a path, so one with "../" would point into
// another folder. Such entries are left out of the usage as well as the list.
TEST_F(ICloudTest, StampsThatNameNoPlainFileAreNeverListed) {
  Entry outside = entry(1), empty = entry(2), dots = entry(3);
  outside.stamp = "../Other Mac/2025-06-29-120000";
  empty.stamp = "";
  dots.stamp = "..";
  // Written without entries first: writing files for these stamps would itself leave the folder.
  // The index alone is then replaced.
  writeMacFolder(root / "Test Mac", id(), "Test Mac", {});
  CalendarArchive::writeIndex({outside, entry(4), empty, dots}, root / "Test Mac" / "index.json");

  const std::vector<ICloudBackup::Snapshot> listed = backup.snapshots();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].entry, entry(4));
  EXPECT_EQ(backup.ownUsage(), (ICloudBackup::Usage{1, 1000}));
}

TEST_F(ICloudTest, AnEmptyOrMissingFixedRootHasNothingAndIsNeverLookedUp) {
  // A container folder that the fixed root must not reach for.
  writeMacFolder(world.home() / "Library/Mobile Documents/iCloud~com~vantrope~dayloom/Test Mac", id(), "Test Mac",
                 {entry(1)});
  // The first root exists and is empty, the second is not there at all. A fixed root counts as
  // available either way, and removing copies that do not exist is no error.
  for (const fs::path& fixed : {root, world.root() / "missing"}) {
    fs::create_directories(root);
    ICloudBackup object(fixed);
    EXPECT_EQ(object.root(), fixed);
    EXPECT_TRUE(object.isAvailable());
    EXPECT_TRUE(object.snapshots().empty());
    EXPECT_EQ(object.thisMacsFolder(), std::nullopt);
    EXPECT_EQ(object.ownUsage(), (ICloudBackup::Usage{0, 0}));
    EXPECT_NO_THROW(object.removeThisMacsCopies());
  }
}

// The same object is used throughout, so a failed lookup must not be remembered: once the
// container is made, the next call finds it.
TEST(ICloudContainer, AFailedLookUpIsAskedAgainAndAFoundContainerIsKept) {
  TestEnvironment world;
  const fs::path container = world.home() / "Library/Mobile Documents/iCloud~com~vantrope~dayloom";
  ICloudBackup backup;
  CalendarArchive archive(world.root() / "archive");

  EXPECT_EQ(backup.root(), std::nullopt);
  EXPECT_FALSE(backup.isAvailable());
  EXPECT_TRUE(backup.snapshots().empty());
  EXPECT_EQ(backup.ownUsage(), (ICloudBackup::Usage{0, 0}));
  EXPECT_NO_THROW(backup.removeThisMacsCopies());
  // Caught by hand rather than with EXPECT_THROW because the message is compared too.
  try {
    backup.sync(archive, kNow);
    ADD_FAILURE() << "synced without a container";
  } catch (const dayloom::RestoreError& error) {
    EXPECT_STREQ(error.what(),
                 "iCloud isn't available: iCloud Drive is off (System Settings → Apple Account → iCloud → iCloud "
                 "Drive), or this build isn't signed for iCloud.");
  }
  // Neither the lookups nor the refused sync made a folder on the way to the container.
  EXPECT_FALSE(fs::exists(world.home() / "Library"));

  fs::create_directories(container);
  EXPECT_EQ(backup.root(), container);
  EXPECT_EQ(backup.sync(archive, kNow).total, 0);
  EXPECT_EQ(backup.thisMacsFolder(), container / "Test Mac");

  // Once found, the folder stays this object's root, even when it goes away.
  fs::remove_all(container);
  EXPECT_EQ(backup.root(), container);
}

// Deleting an entry returns quietly where a sync throws. The root holds just the world's own three
// folders afterwards, so not even the archive folder was made.
TEST(ICloudContainer, WithoutAHomeThereIsNoContainerAndNothingIsPlaced) {
  TestEnvironment world([](platform::Environment& environment) { environment.home.reset(); });
  ICloudBackup backup;
  EXPECT_FALSE(backup.isAvailable());
  EXPECT_THROW(backup.sync(CalendarArchive(world.root() / "archive"), kNow), dayloom::RestoreError);
  backup.deleteEntry(entry(1).stamp);
  EXPECT_EQ(names(world.root()), (std::set<std::string>{"home", "tmp", "tools"}));
}

// The inner environment gets its own instance, which looks below the inner home; when it ends, the
// outer one is current again with the same object as before.
TEST(ICloudContainer, TheSharedInstanceIsOnePerEnvironment) {
  TestEnvironment world;
  ICloudBackup& shared = ICloudBackup::shared();
  EXPECT_EQ(&shared, &ICloudBackup::shared());
  EXPECT_EQ(shared.root(), std::nullopt);
  {
    TestEnvironment inner;
    const fs::path container = inner.home() / "Library/Mobile Documents/iCloud~com~vantrope~dayloom";
    fs::create_directories(container);
    EXPECT_NE(&ICloudBackup::shared(), &shared);
    EXPECT_EQ(ICloudBackup::shared().root(), container);
  }
  EXPECT_EQ(&ICloudBackup::shared(), &shared);
}

// How the coordinator treats the deletion of this Mac's folder.
enum class Coordinator { runs, refuses, declines };

// `throws` and `removed` are separate because a coordinator that declines leaves the folder in
// place without an error.
struct RemovalCase {
  const char* label;
  Coordinator coordinator;
  bool throws;
  bool removed;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.label; }

class RemovingThisMacsCopies : public testing::TestWithParam<RemovalCase> {};

// The hook deletes nothing itself; it records the path and answers. The folder goes only after the
// answer true.
TEST_P(RemovingThisMacsCopies, RemovesOnlyThisMacsFolderThroughTheCoordinator) {
  // Declared before the world, whose hook holds a reference to it, so it is destroyed after the
  // world.
  std::vector<fs::path> coordinated;
  TestEnvironment world([&](platform::Environment& environment) {
    environment.fileCoordinator = [&, mode = GetParam().coordinator](const fs::path& item) {
      coordinated.push_back(item);
      if (mode == Coordinator::refuses) throw platform::PlatformError("The coordinator refused.");
      return mode == Coordinator::runs;
    };
  });
  const fs::path root = world.root() / "container";
  writeMacFolder(root / "Other", "OTHER-MAC", "Other", {entry(1)});
  writeMacFolder(root / "Mine", TestEnvironment::kMachineIdentity, "Test Mac", {entry(1)});
  ICloudBackup backup(root);

  if (GetParam().throws) {
    EXPECT_THROW(backup.removeThisMacsCopies(), platform::PlatformError);
  } else {
    EXPECT_NO_THROW(backup.removeThisMacsCopies());
  }
  // One request, for the whole folder rather than for each file in it.
  EXPECT_EQ(coordinated, std::vector<fs::path>{root / "Mine"});
  const std::set<std::string> left =
      GetParam().removed ? std::set<std::string>{"Other"} : std::set<std::string>{"Mine", "Other"};
  EXPECT_EQ(names(root), left);
  // The other Mac keeps its mac.json, its index and its one restore point.
  EXPECT_EQ(names(root / "Other").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovingThisMacsCopies,
                         testing::Values(RemovalCase{"Runs", Coordinator::runs, false, true},
                                         RemovalCase{"Refuses", Coordinator::refuses, true, false},
                                         RemovalCase{"Declines", Coordinator::declines, false, false}),
                         [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.label); });

TEST_F(ICloudTest, TheSwitchAndTheStatusLiveInTheStandardDefaults) {
  platform::UserDefaults defaults = platform::UserDefaults::standard();
  EXPECT_FALSE(ICloudBackup::isEnabled());
  EXPECT_EQ(ICloudBackup::lastError(), std::nullopt);
  EXPECT_EQ(ICloudBackup::lastSynced(), std::nullopt);

  ICloudBackup::setEnabled(true);
  EXPECT_TRUE(defaults.boolForKey("iCloudBackup"));
  EXPECT_TRUE(ICloudBackup::isEnabled());
  ICloudBackup::setEnabled(false);
  EXPECT_FALSE(ICloudBackup::isEnabled());
  // Switching off stores false and does not remove the key.
  EXPECT_EQ(defaults.object("iCloudBackup"), std::optional<platform::UserDefaults::Value>(false));

  // A value of the wrong type reads as no date instead of failing.
  defaults.set(std::string("2025-06-30"), "iCloudBackupSynced");  // a text, not a date
  EXPECT_EQ(ICloudBackup::lastSynced(), std::nullopt);
  defaults.set(kNow, "iCloudBackupSynced");
  EXPECT_EQ(ICloudBackup::lastSynced(), kNow);
  defaults.set(std::string("Disk full."), "iCloudBackupError");
  EXPECT_EQ(ICloudBackup::lastError(), "Disk full.");
}

}  // namespace
}  // namespace icloudtest
