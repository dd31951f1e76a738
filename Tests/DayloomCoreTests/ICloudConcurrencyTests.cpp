// Syncs, deletions and listings of one object from several threads: the sync lock keeps the
// writers apart, listings see whole indexes, and the container look-up is made under its own
// lock. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ICloudFixture.hpp"

namespace icloudtest {
namespace {

constexpr int kRounds = 15;

TEST_F(ICloudTest, SyncsDeletionsAndListingsFromSeveralThreadsKeepTheFolderWhole) {
  const std::vector<Entry> local = {entry(1), entry(2, "eventkit"), entry(3), entry(4)};
  const std::vector<Entry> remoteOnly = {entry(10), entry(11), entry(12), entry(13)};
  writeRestorePoints(archiveFolder, local);
  writeMacFolder(ownFolder, id(), "Test Mac", remoteOnly);

  std::atomic<int> failures{0};
  std::atomic<bool> listingDone{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          backup.sync(archive, kNow);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (const Entry& e : remoteOnly) {
      backup.deleteEntry(e.stamp);
      backup.deleteEntry(local[0].stamp);  // the next sync copies it again
    }
  });
  threads.emplace_back([&] {
    while (!listingDone) {
      // A listing never sees a partly written index: this Mac's entries are always whole records.
      for (const ICloudBackup::Snapshot& snapshot : backup.snapshots()) {
        if (snapshot.entry.fingerprint != platform::Text(std::string(64, 'a'))) ++failures;
      }
      if (backup.thisMacsFolder() != ownFolder) ++failures;
    }
  });
  for (std::size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  listingDone = true;
  threads.back().join();

  EXPECT_EQ(failures, 0);
  backup.deleteEntry(local[0].stamp);
  EXPECT_EQ(backup.sync(archive, kNow), (ICloudBackup::SyncResult{1, 0, 4}));
  EXPECT_EQ(names(ownFolder), (std::set<std::string>{"mac.json", "index.json", local[0].fileName(),
                                                      local[1].fileName(), local[2].fileName(),
                                                      local[3].fileName()}));
}

TEST(ICloudContainerConcurrency, ThreadsLookingUpTheContainerAllFindTheSameFolder) {
  testsupport::TestEnvironment world;
  const fs::path container = world.home() / "Library/Mobile Documents/iCloud~com~vantrope~dayloom";
  ICloudBackup backup;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const std::optional<fs::path> root = backup.root();
        EXPECT_TRUE(!root || *root == container);
      }
    });
  }
  fs::create_directories(container);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(backup.root(), container);
}

}  // namespace
}  // namespace icloudtest
