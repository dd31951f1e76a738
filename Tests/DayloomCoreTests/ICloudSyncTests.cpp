/*
 * Runs ICloudBackup on folders inside a test world and compares what is left on disk with what a
 * sync or a deletion may change. A test lays an archive folder and often this Mac's iCloud folder,
 * calls sync, deleteEntry or syncIfEnabled, and reads files, index and settings back. Together the
 * cases pin an order: the remote index is read before anything changes, missing restore points are
 * copied newest first, and removals and the new index follow, so a failure part way removes
 * nothing. The later tests cover syncIfEnabled, which turns the outcome of a sync into stored
 * settings.
 */
#include <gtest/gtest.h>

#include "DayloomCore/RestoreError.hpp"
#include "ICloudFixture.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace icloudtest {
namespace {

using testsupport::readText;

// The entries are held newest first, at 1, 5 and 20 days, while an index is written oldest first.
// That is why expected indexes below name three[2] before three[0].
class ICloudSync : public ICloudTest {
 protected:
  // Three restore points within 30 days, the middle one an EventKit capture.
  std::vector<Entry> three = {entry(1), entry(5, "eventkit"), entry(20)};
};

TEST_F(ICloudSync, AFirstSyncCopiesEveryKeptRestorePointAndWritesTheIndexOldestFirst) {
  writeRestorePoints(archiveFolder, three);

  // The three numbers of a SyncResult are the files copied, the files removed and the records in
  // the index afterwards.
  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{3, 0, 3}));
  EXPECT_EQ(names(ownFolder), (std::set<std::string>{"mac.json", "index.json", three[0].fileName(),
                                                      three[1].fileName(), three[2].fileName()}));
  for (const Entry& e : three) EXPECT_EQ(readText(ownFolder / e.fileName()), content(e)) << e.fileName();
  EXPECT_EQ(indexOf(ownFolder), (std::vector<Entry>{three[2], three[1], three[0]}));
  // The archive's own index lists the same three records, so the two index files must match to the
  // byte.
  EXPECT_EQ(readText(ownFolder / "index.json"), readText(archiveFolder / "index.json"));
}

TEST_F(ICloudSync, ASecondSyncWithNothingNewCopiesNothingAndNeverRewritesACopy) {
  writeRestorePoints(archiveFolder, three);
  backup.sync(archive, kNow);
  // A copy already there is neither read nor compared, so a changed one stays as it is.
  platform::FileManager::write(ownFolder / three[0].fileName(), "changed in iCloud");

  // Nothing is copied or removed, yet the last number stays 3: it counts what the folder holds,
  // not what this run did.
  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{0, 0, 3}));
  EXPECT_EQ(readText(ownFolder / three[0].fileName()), "changed in iCloud");
}

TEST_F(ICloudSync, RemovesOnlyRestorePointFilesWhoseStampIsNotKept) {
  writeRestorePoints(archiveFolder, three);
  // The two strays cover both kinds of restore point file, so removal has to recognise the
  // EventKit kind as well as the plain one.
  const Entry stray = entry(400);  // in no index; retention would drop it anyway
  const Entry strayEventKit = entry(3, "eventkit");
  writeMacJSON(ownFolder, id(), "Test Mac");
  // Only the first two names are a stamp followed by a restore point extension. The others come
  // close on purpose: a longer extension, a bare extension without a stamp, a plain note, and the
  // partial name of a file about to be copied.
  for (const std::string& name :
       {stray.fileName(), strayEventKit.fileName(), std::string("notes.txt"), std::string("old.calsnapx"),
        std::string(".") + three[0].fileName() + ".partial", std::string(".calsnap")}) {
    platform::FileManager::write(ownFolder / name, "kept?");
  }

  // Two removals are counted, the two strays. The partial file of three[0] disappears too, but
  // through the copy that replaces it, so it is not part of the count.
  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{3, 2, 3}));
  EXPECT_EQ(names(ownFolder),
            (std::set<std::string>{"mac.json", "index.json", three[0].fileName(), three[1].fileName(),
                                   three[2].fileName(), "notes.txt", "old.calsnapx", ".calsnap"}));
}

TEST_F(ICloudSync, RemoteRestorePointsStayWhileRetentionKeepsThemAndGoWhenItDrops) {
  const Entry onlyRemote = entry(10);
  const Entry remoteGone = entry(12);      // listed, but its file is gone from the folder
  const Entry remoteTooOld = entry(800);   // retention drops it
  writeRestorePoints(archiveFolder, three);
  writeMacFolder(ownFolder, id(), "Test Mac", {onlyRemote, remoteGone, remoteTooOld});
  platform::FileManager::removeItem(ownFolder / remoteGone.fileName());

  // Three local files are copied and the file at 800 days is removed. The index holds four
  // records: the three local ones and onlyRemote. The record of remoteGone is dropped although
  // retention would keep its age, because no file stands behind it.
  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{3, 1, 4}));
  EXPECT_EQ(indexOf(ownFolder), (std::vector<Entry>{three[2], onlyRemote, three[1], three[0]}));
  // The content marked "remote" shows that the file was left alone rather than written again.
  EXPECT_EQ(readText(ownFolder / onlyRemote.fileName()), content(onlyRemote, "remote"));
  EXPECT_FALSE(fs::exists(ownFolder / remoteTooOld.fileName()));
}

TEST_F(ICloudSync, TheArchivesRecordWinsWhileTheRemoteFileStays) {
  // Both records share one stamp and so one file name, but differ in fingerprint and size, which
  // lets the index show whose record was taken.
  Entry local = entry(2);
  Entry remote = local;
  remote.fingerprint = std::string(64, 'b');
  remote.bytes = 7;
  writeRestorePoints(archiveFolder, {local});
  writeMacFolder(ownFolder, id(), "Test Mac", {remote});

  // The name is already present in the iCloud folder, so no file is copied. Only the record
  // changes, which leaves the index describing the archive's file while the folder keeps the
  // remote bytes.
  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{0, 0, 1}));
  EXPECT_EQ(indexOf(ownFolder), std::vector<Entry>{local});
  EXPECT_EQ(readText(ownFolder / local.fileName()), content(remote, "remote"));
}

TEST_F(ICloudSync, ALeftoverPartialFileIsReplacedOnlyForARestorePointStillMissing) {
  writeRestorePoints(archiveFolder, three);
  // Only three[0] is already in the folder, so the other two are due for copying and only their
  // partial names are in use.
  writeMacFolder(ownFolder, id(), "Test Mac", {three[0]});
  const std::string missingPartial = "." + three[1].fileName() + ".partial";
  const std::string presentPartial = "." + three[0].fileName() + ".partial";
  platform::FileManager::write(ownFolder / missingPartial, "half a copy");
  platform::FileManager::write(ownFolder / presentPartial, "half a copy");

  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{2, 0, 3}));
  EXPECT_FALSE(fs::exists(ownFolder / missingPartial));
  EXPECT_EQ(readText(ownFolder / three[1].fileName()), content(three[1]));
  // A restore point that is present starts no copy, so its partial file is neither replaced nor
  // removed.
  EXPECT_EQ(readText(ownFolder / presentPartial), "half a copy");
}

TEST_F(ICloudSync, ARestorePointMissingEverywhereEndsTheSyncWithNothingRemoved) {
  writeRestorePoints(archiveFolder, three);
  // The middle entry loses its file in the archive and has none in the iCloud folder either, so
  // the copy has no source. Being second in age, it fails after one copy has succeeded.
  platform::FileManager::removeItem(archiveFolder / three[1].fileName());
  writeMacFolder(ownFolder, id(), "Test Mac", {entry(600)});  // would be removed
  const auto before = tree(ownFolder);

  EXPECT_THROW(backup.sync(archive, kNow), platform::FileError);
  auto after = tree(ownFolder);
  // Only the newer copy, made before the failure, was added.
  EXPECT_EQ(after.erase(three[0].fileName()), 1u);
  EXPECT_EQ(after, before);
}

// The safe forms: nothing read from an index reaches outside its folder, and an index that cannot
// be read is never replaced.

TEST_F(ICloudSync, AStampFromAnyIndexNeverReachesAFileOutsideItsFolder) {
  // Files a hostile index could aim at: one beside the archive, one in another Mac's folder.
  platform::FileManager::createDirectory(world.root() / "secret", true);
  platform::FileManager::write(world.root() / "secret.calsnap", "not for iCloud");
  writeMacFolder(root / "Other Mac", "OTHER-MAC", "Other", {entry(3)});
  const auto otherBefore = tree(root / "Other Mac");

  Entry fromArchive = entry(1), fromRemote = entry(2);
  // Joined to the archive folder, this stamp leads to secret.calsnap beside it. The next one leads
  // from this Mac's folder to the real restore point of the other Mac.
  fromArchive.stamp = "../secret";
  fromRemote.stamp = "../Other Mac/" + entry(3).stamp.str();
  writeRestorePoints(archiveFolder, {three[0]});
  CalendarArchive::writeIndex({fromArchive, three[0]}, archiveFolder / "index.json");
  writeMacFolder(ownFolder, id(), "Test Mac", {});
  CalendarArchive::writeIndex({fromRemote}, ownFolder / "index.json");

  // Both records with path steps in their stamps are left out: one copy, no removal, and an index
  // with three[0] alone.
  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{1, 0, 1}));
  EXPECT_EQ(indexOf(ownFolder), std::vector<Entry>{three[0]});
  EXPECT_EQ(tree(root / "Other Mac"), otherBefore);
  EXPECT_EQ(readText(world.root() / "secret.calsnap"), "not for iCloud");
  // This is where a copy would land if the first stamp were joined to this Mac's folder, one level
  // above it.
  EXPECT_FALSE(fs::exists(root / "secret.calsnap"));

  // deleteEntry gets its stamp from the caller and not from an index, so it has to refuse such
  // stamps itself.
  backup.deleteEntry(fromRemote.stamp);
  backup.deleteEntry(platform::Text(".."));
  EXPECT_EQ(tree(root / "Other Mac"), otherBefore);
}

// One way to spoil an index. make receives the path of index.json, which must not exist yet:
// creating a folder there would fail over a regular file.
struct UnreadableIndex {
  const char* label;
  void (*make)(const fs::path& index);
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const UnreadableIndex& c, std::ostream* os) { *os << c.label; }

// The cases fail at different depths: text that ends in the middle of a record, valid JSON whose
// record lacks the "bytes" field, and a path that is not a file at all.
const UnreadableIndex kUnreadableIndexes[] = {
    {"NotJSON", [](const fs::path& index) { platform::FileManager::write(index, "[{\"stamp\":"); }},
    {"RecordWithoutBytes",
     [](const fs::path& index) {
       platform::FileManager::write(
           index, R"([{"stamp":"2025-06-29-120000","date":"2025-06-29T12:00:00Z","fingerprint":"f","eventCount":1}])");
     }},
    {"AFolder", [](const fs::path& index) { fs::create_directories(index / "inside"); }},
};

class ICloudUnreadableIndex : public ICloudSync, public testing::WithParamInterface<UnreadableIndex> {};

TEST_P(ICloudUnreadableIndex, SyncCopiesAndRemovesNothingAndThrows) {
  writeRestorePoints(archiveFolder, three);
  // The folder offers work for each step: three files to copy and one old enough to be removed. A
  // sync that went on despite the index would therefore show in the comparison.
  writeMacFolder(ownFolder, id(), "Test Mac", {entry(2), entry(900)});  // 900 days: would go
  platform::FileManager::removeItem(ownFolder / "index.json");
  GetParam().make(ownFolder / "index.json");
  const auto before = tree(ownFolder);

  // A plain try block is used so that the message can be compared too. ADD_FAILURE does not throw,
  // so it cannot end up in the handler.
  try {
    backup.sync(archive, kNow);
    ADD_FAILURE() << "synced over an index that cannot be read";
  } catch (const dayloom::RestoreError& error) {
    EXPECT_EQ(error.description(), "Couldn't read " + (ownFolder / "index.json").string() + ".");
  }
  EXPECT_EQ(tree(ownFolder), before);
}

TEST_P(ICloudUnreadableIndex, DeletingOneCopyRemovesItsFilesButLeavesTheIndex) {
  const Entry doomed = entry(2), other = entry(3);
  writeMacFolder(ownFolder, id(), "Test Mac", {doomed, other});
  platform::FileManager::write(ownFolder / (doomed.stamp.str() + ".calevents"), "the other kind");
  platform::FileManager::removeItem(ownFolder / "index.json");
  GetParam().make(ownFolder / "index.json");
  // The expected listing is taken after the index has been spoiled, so it includes the broken
  // index as it stands. Only the two files of the stamp are then taken out.
  auto expected = tree(ownFolder);
  expected.erase(doomed.fileName());
  expected.erase(doomed.stamp.str() + ".calevents");

  backup.deleteEntry(doomed.stamp);
  EXPECT_EQ(tree(ownFolder), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ICloudUnreadableIndex, testing::ValuesIn(kUnreadableIndexes),
                         [](const testing::TestParamInfo<UnreadableIndex>& info) {
                           // The label becomes part of the test name, so it may hold only letters
                           // and digits and must be unique within the suite.
                           return std::string(info.param.label);
                         });

TEST_F(ICloudSync, DeletingOneCopyTakesBothFilesOfTheStampAndEveryRecordOfIt) {
  const Entry doomed = entry(2), other = entry(3);
  // The twin has the same stamp in the other format, so the index holds two records and the folder
  // two files for one stamp. A deletion that matched on the file name would leave one of each.
  Entry twin = doomed;
  twin.format = platform::Text("eventkit");
  writeMacFolder(ownFolder, id(), "Test Mac", {doomed, other});
  CalendarArchive::writeIndex({doomed, other, twin}, ownFolder / "index.json");
  platform::FileManager::write(ownFolder / twin.fileName(), "the other kind");

  backup.deleteEntry(doomed.stamp);
  EXPECT_EQ(names(ownFolder), (std::set<std::string>{"mac.json", "index.json", other.fileName()}));
  EXPECT_EQ(indexOf(ownFolder), std::vector<Entry>{other});

  // A stamp the folder lacks rewrites the same content.
  const std::string index = readText(ownFolder / "index.json");
  backup.deleteEntry(entry(9).stamp);
  EXPECT_EQ(readText(ownFolder / "index.json"), index);
}

TEST_F(ICloudSync, DeletingOneCopyWithoutAFolderOfThisMacCreatesNothing) {
  // The other Mac holds a restore point with the very stamp that is deleted, so a search across
  // all folders would be noticed.
  writeMacFolder(root / "Other Mac", "OTHER-MAC", "Other", {entry(2)});
  const auto before = tree(root);
  backup.deleteEntry(entry(2).stamp);
  EXPECT_EQ(tree(root), before);

  // Here even the root is absent, and the call must return without creating it.
  ICloudBackup nowhere(world.root() / "no container");
  nowhere.deleteEntry(entry(2).stamp);
  EXPECT_FALSE(fs::exists(world.root() / "no container"));
}

// The settings of a sync run through syncIfEnabled.

TEST_F(ICloudSync, SwitchedOffNothingRunsAndNoSettingChanges) {
  ICloudBackup unavailable;  // no container in this world
  platform::UserDefaults defaults = platform::UserDefaults::standard();
  defaults.set(std::string("an old error"), "iCloudBackupError");
  // The first round has no stored setting and the second has an explicit false. Both must count as
  // switched off.
  for (bool stored : {false, true}) {
    if (stored) defaults.set(false, "iCloudBackup");
    // An ICloudBackup without a container would fail if it were asked to sync. No outcome at all
    // means the setting is checked before the container.
    EXPECT_FALSE(unavailable.syncIfEnabled(archive, kNow).has_value());
    EXPECT_FALSE(backup.syncIfEnabled(archive, kNow).has_value());
    EXPECT_EQ(ICloudBackup::lastError(), "an old error");
    EXPECT_EQ(ICloudBackup::lastSynced(), std::nullopt);
    EXPECT_FALSE(fs::exists(root));
  }
}

TEST_F(ICloudSync, AFailureStoresItsTextAndKeepsTheLastSuccess) {
  ICloudBackup::setEnabled(true);
  ICloudBackup unavailable;
  const platform::Date earlier = kNow.addingTimeInterval(-3600);
  platform::UserDefaults::standard().set(earlier, "iCloudBackupSynced");

  const std::optional<ICloudBackup::SyncOutcome> outcome = unavailable.syncIfEnabled(archive, kNow);
  ASSERT_TRUE(outcome.has_value());
  // The outcome holds either a SyncResult or a SyncFailure. The pointer form lets the test stop
  // with a clear message when it is the wrong one.
  const auto* failure = std::get_if<ICloudBackup::SyncFailure>(&*outcome);
  ASSERT_NE(failure, nullptr);
  const std::string text =
      "iCloud isn't available: iCloud Drive is off (System Settings → Apple Account → iCloud → iCloud Drive), or "
      "this build isn't signed for iCloud.";
  EXPECT_EQ(failure->message, text);
  // The failure carries the original exception besides its text, so a caller can still tell the
  // type of error.
  EXPECT_THROW(std::rethrow_exception(failure->error), dayloom::RestoreError);
  EXPECT_EQ(ICloudBackup::lastError(), text);
  EXPECT_EQ(ICloudBackup::lastSynced(), earlier);

  // A platform error is stored with its whole message.
  writeRestorePoints(archiveFolder, three);
  // The newest entry is copied first, so this failure comes before any file has been copied.
  platform::FileManager::removeItem(archiveFolder / three[0].fileName());
  const auto copyFailure = backup.syncIfEnabled(archive, kNow);
  ASSERT_TRUE(copyFailure.has_value());
  const std::string message = std::get<ICloudBackup::SyncFailure>(*copyFailure).message;
  EXPECT_NE(message.find((archiveFolder / three[0].fileName()).string()), std::string::npos) << message;
  EXPECT_EQ(ICloudBackup::lastError(), message);
  // Neither failure moves the time of the last success, still one hour before kNow.
  EXPECT_EQ(ICloudBackup::lastSynced(), earlier);
}

TEST_F(ICloudSync, ASuccessRemovesTheErrorAndStoresTheGivenNow) {
  ICloudBackup::setEnabled(true);
  platform::UserDefaults::standard().set(std::string("an old error"), "iCloudBackupError");
  writeRestorePoints(archiveFolder, three);

  const auto outcome = backup.syncIfEnabled(archive, kNow);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<ICloudBackup::SyncResult>(*outcome), (ICloudBackup::SyncResult{3, 0, 3}));
  EXPECT_EQ(ICloudBackup::lastError(), std::nullopt);
  // The stored time is the one passed in, not the clock's.
  EXPECT_EQ(ICloudBackup::lastSynced(), kNow);
}

TEST_F(ICloudSync, AFailedWriteOfTheSettingsLeavesTheResult) {
  ICloudBackup::setEnabled(true);
  platform::UserDefaults::standard().set(std::string("an old error"), "iCloudBackupError");
  writeRestorePoints(archiveFolder, three);
  // The settings can be read but no longer replaced.
  world.reinstall([](platform::Environment& environment) {
    environment.fileFault = [](platform::FileOperation operation, const fs::path& path) {
      return operation == platform::FileOperation::rename && path.extension() == ".plist" ? EIO : 0;
    };
  });

  const auto outcome = backup.syncIfEnabled(archive, kNow);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<ICloudBackup::SyncResult>(*outcome), (ICloudBackup::SyncResult{3, 0, 3}));
  // The error could not be cleared on disk, so the old text is still read, while the caller gets
  // the full result of the sync.
  EXPECT_EQ(ICloudBackup::lastError(), "an old error");
}

}  // namespace
}  // namespace icloudtest
