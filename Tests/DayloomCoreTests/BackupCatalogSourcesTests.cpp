/*
 * Checks how the app's own restore points, their iCloud copies and the Time Machine imports are
 * gathered and merged with what tmutil lists. The fixture names the three folders below the test's
 * home, and the main test fills them through index files and a real sync before it lists them. The
 * order of those steps matters, since an entry is first synced and then dropped from the local
 * archive. Further tests cover unreadable indexes, a Mac without a home folder, and the folders
 * that TimeMachineImports names.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/ICloudBackup.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "ICloudFixture.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
using dayloom::BackupSource;
using dayloom::CalendarArchive;
using dayloom::ICloudBackup;
using icloudtest::entry;
using icloudtest::writeMacFolder;
using icloudtest::writeRestorePoints;
using testsupport::FakeTools;
using testsupport::TestEnvironment;
namespace BackupCatalog = dayloom::BackupCatalog;
namespace TimeMachineImports = dayloom::TimeMachineImports;
using Entry = CalendarArchive::Entry;

// Ids keep the order of the sources, so comparing two such lists checks the order and, through the
// prefixes, the kinds as well.
std::vector<std::string> idsOf(const std::vector<BackupSource>& sources) {
  std::vector<std::string> ids;
  for (const BackupSource& source : sources) ids.push_back(source.id().str());
  return ids;
}

// An entry whose stamp would name a file outside its archive folder.
Entry escaping(double daysAgo) {
  Entry made = entry(daysAgo);
  made.stamp = "../../escaped";
  return made;
}

// Holds the folders and entries for the tests. The folders are worked out from the world's home at
// each call and are not created here.
class AppSnapshotsTest : public testing::Test {
 protected:
  fs::path snapshots() const { return world.home() / "Library/Application Support/Dayloom/Snapshots"; }
  fs::path imports() const { return world.home() / "Library/Application Support/Dayloom/Time Machine"; }
  fs::path container() const { return world.home() / "Library/Mobile Documents/iCloud~com~vantrope~dayloom"; }

  TestEnvironment world;
  // Newest first: this Mac's restore points a (eventkit) and b, c that was synced and then pruned
  // locally, and the import d dated like b.
  Entry a = entry(1, "eventkit");
  Entry b = entry(3);
  Entry c = entry(2);
  Entry d = entry(3);
};

// Builds a state in which the same backups are known from several places, and checks what
// appendAppSnapshots keeps. This Mac's iCloud copies of a and b are left out because their restore
// points are still listed locally, while the copy of c stays. Import d is kept although it has b's
// date.
TEST_F(AppSnapshotsTest, ListsRestorePointsICloudCopiesAndImportsInThatOrder) {
  d.stamp = "2025-06-27-120000";  // b's date, as an import of a backup of that moment
  // All three entries have to be in the local archive at the moment of the sync, so that c gets an
  // iCloud copy before it is dropped.
  writeRestorePoints(snapshots(), {a, c, b});
  fs::create_directories(container());
  ICloudBackup::shared().sync(CalendarArchive::shared(), icloudtest::kNow);
  // c leaves the local archive: its iCloud copy is now the only one.
  writeRestorePoints(snapshots(), {a, b, escaping(0)});
  // Another Mac's copy of a's stamp is a different backup and is listed.
  writeMacFolder(container() / "Office", "11111111-2222-3333-4444-555555555555", "Office Mac", {a});
  writeRestorePoints(imports(), {d, escaping(0)});

  std::vector<BackupSource> sources;
  BackupCatalog::appendAppSnapshots(sources);

  const std::string thisMac = (container() / TestEnvironment::kHostName).string();
  EXPECT_EQ(idsOf(sources), (std::vector<std::string>{
                                "app:" + (snapshots() / a.fileName()).string(),
                                "app:" + (snapshots() / b.fileName()).string(),
                                "icloud:" + (container() / "Office" / a.fileName()).string(),
                                "icloud:" + thisMac + "/" + c.fileName(),
                                "tmi:" + (imports() / d.fileName()).string(),
                            }));
  // The lines below index into the list, so a wrong length ends the test here instead of reading
  // past the end.
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_TRUE(sources[0].kind().payload().view().ends_with(".calevents"));
  EXPECT_EQ(sources[2].kind().mac().str(), "Office Mac");
  EXPECT_EQ(sources[3].kind().mac().str(), TestEnvironment::kHostName);
  // The iCloud copy has to carry the date of the backup, and that of d has to equal b's, because
  // the sorting below depends on both.
  EXPECT_EQ(sources[3].date(), c.date);
  EXPECT_EQ(sources[4].date(), b.date);
  for (const BackupSource& source : sources) EXPECT_FALSE(source.isPicked());

  // The full list: equal dates keep the discovery order across the steps, undated ones go last.
  FakeTools tools(world.toolRoot());
  // The local snapshot and one of the backups get b's stamp on purpose. Together with b and d that
  // makes four sources with the same date; the folder Latest has no stamp and so no date.
  tools.answer("/usr/bin/tmutil", {"listlocalsnapshotdates", "/"}, {.output = b.stamp.str() + "\n"});
  tools.answer("/usr/bin/tmutil", {"listbackups"}, {.output = "/Volumes/TM/Latest\n/Volumes/TM/" + b.stamp.str() + ".backup\n"});
  const BackupCatalog::Listing listing = BackupCatalog::list(true);
  // Newest first: a and its Office copy share a date, then comes c. Among the four sources dated
  // like b, those from Time Machine stand before b and d, so list must gather them before the
  // app's own and sort without reordering equals. The undated Latest goes last.
  EXPECT_EQ(idsOf(listing.sources), (std::vector<std::string>{
                                        idsOf(sources)[0],
                                        idsOf(sources)[2],
                                        idsOf(sources)[3],
                                        "local:com.apple.TimeMachine." + b.stamp.str() + ".local",
                                        "tm:/Volumes/TM/" + b.stamp.str() + ".backup",
                                        idsOf(sources)[1],
                                        idsOf(sources)[4],
                                        "tm:/Volumes/TM/Latest",
                                    }));
  EXPECT_TRUE(listing.notes.empty());

  // Without Time Machine no tool runs.
  const std::size_t callsBefore = tools.calls("/usr/bin/tmutil").size();
  const BackupCatalog::Listing own = BackupCatalog::list(false);
  EXPECT_EQ(tools.calls("/usr/bin/tmutil").size(), callsBefore);
  // The same order as in the full list with the Time Machine sources taken out: a, the Office
  // copy, c, b, d.
  EXPECT_EQ(idsOf(own.sources),
            (std::vector<std::string>{idsOf(sources)[0], idsOf(sources)[2], idsOf(sources)[3], idsOf(sources)[1],
                                      idsOf(sources)[4]}));
  EXPECT_TRUE(own.notes.empty());
}

// Opening a folder as the index fails, and the other places don't exist at all. Either must count
// as an empty list and not raise an error.
TEST_F(AppSnapshotsTest, MissingOrUnreadableIndexesListNothing) {
  fs::create_directories(snapshots() / "index.json");  // a folder where the file belongs
  EXPECT_TRUE(BackupCatalog::list(false).sources.empty());
}

// Without a home there is no base for the paths. The functions must report that as nothing or
// null, since a path built without one would be looked up in the working folder.
TEST(AppSnapshotsWithoutHome, ListNothingAndReadNothingRelative) {
  TestEnvironment world([](platform::Environment& e) { e.home = std::nullopt; });
  EXPECT_TRUE(BackupCatalog::list(false).sources.empty());
  EXPECT_FALSE(TimeMachineImports::appStoreContainer().has_value());
  EXPECT_EQ(TimeMachineImports::forAppStoreEdition(), nullptr);
}

TEST(TimeMachineImportLocations, NameTheirFoldersAndTouchNothing) {
  TestEnvironment world;
  EXPECT_EQ(TimeMachineImports::appBundleID, "com.vantrope.dayloom");
  EXPECT_EQ(TimeMachineImports::forThisApp().directory(),
            world.home() / "Library/Application Support/Dayloom/Time Machine");
  // Two calls give the same object, whereas forAppStoreEdition below gives a new one each time,
  // with an equal folder.
  EXPECT_EQ(&TimeMachineImports::forThisApp(), &TimeMachineImports::forThisApp());
  EXPECT_EQ(TimeMachineImports::appStoreContainer(), world.home() / "Library/Containers/com.vantrope.dayloom");
  const auto first = TimeMachineImports::forAppStoreEdition();
  const auto second = TimeMachineImports::forAppStoreEdition();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->directory(), world.home() /
                                    "Library/Containers/com.vantrope.dayloom/Data/Library/Application Support/"
                                    "Dayloom/Time Machine");
  EXPECT_EQ(second->directory(), first->directory());
  // Asking for the folders has created neither of them.
  EXPECT_FALSE(fs::exists(world.home() / "Library/Containers"));
  EXPECT_FALSE(fs::exists(world.home() / "Library/Application Support/Dayloom"));

  // The container follows the home of the moment.
  world.reinstall([&](platform::Environment& e) { e.home = world.root() / "other"; });
  EXPECT_EQ(TimeMachineImports::appStoreContainer(), world.root() / "other/Library/Containers/com.vantrope.dayloom");
  EXPECT_EQ(TimeMachineImports::forThisApp().directory(),
            world.root() / "other/Library/Application Support/Dayloom/Time Machine");
  EXPECT_FALSE(fs::exists(world.root() / "other"));
}

}  // namespace
