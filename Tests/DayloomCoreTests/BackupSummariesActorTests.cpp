// The backup summaries as an actor: summaries asked for from several threads at once, and the
// object destroyed while a summary is mounting its backup, held there by a mount fake that waits
// until the test lets it go (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "BackupSummariesFixture.hpp"
#include "Platform/Concurrency/Future.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/Together.hpp"

namespace dayloom::summaries_test {
namespace {

const std::string kDeleteDinner = "DELETE FROM CalendarItem WHERE ROWID = 15;";

TEST_F(SummariesTest, SummariesFromSeveralThreadsRunOneAfterAnother) {
  liveCopy(kDeleteDinner);
  const fs::path database = built("backup");
  const std::vector<BackupSource> sources = {picked(database), restorePoint(database), picked(world_.root() / "nothing")};
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::atomic<int> wrong{0};
  testsupport::runTogether(kThreads, [&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      const int pick = (t + round) % 4;
      if (pick == 3) {
        summaries->calendarsChanged().get();
        continue;
      }
      const auto summary = summaries->summary(sources[static_cast<std::size_t>(pick)]).get();
      const std::optional<Summary> expected = pick == 2 ? std::nullopt : std::optional(Summary{1, 0});
      if (summary != expected) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
}

TEST_F(SummariesTest, DestroyedDuringAMountTheBackupClosesAndNothingQueuedRuns) {
  liveCopy(kDeleteDinner);
  // Damaged cache files: each summary has to mount its backup.
  for (const BackupSource& source : {timeMachine(), localSnapshot()}) {
    fs::create_directories(cacheFile(source).parent_path());
    platform::FileManager::write(cacheFile(source), std::string_view("damaged"));
  }
  testsupport::ToolGate gate(world_.root() / "gate");
  tools_.answerOthers(kMountApfs, {.step = gate.step() + "\n" + mountStep()});

  auto running = summaries->summary(timeMachine());
  ASSERT_TRUE(gate.waitUntilReached());
  auto queued = summaries->summary(localSnapshot());
  auto queuedChange = summaries->calendarsChanged();

  std::thread destroyer([&] { summaries.reset(); });
  // The worker is held in the mount, so the queued jobs end only by being cancelled: once they
  // have, the destructor is waiting for the running summary.
  while (queuedChange.waitFor(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  EXPECT_EQ(running.waitFor(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate.release();
  destroyer.join();

  EXPECT_EQ(running.get(), (Summary{1, 0})) << "the running summary finished";
  EXPECT_THROW(queued.get(), platform::CancellationError);
  EXPECT_THROW(queuedChange.get(), platform::CancellationError);
  EXPECT_EQ(tools_.calls(kMountApfs).size(), 1u) << "the queued summary never mounted";
  EXPECT_EQ(tools_.calls(kUmount).size(), 1u) << "the mounted backup was closed";
  EXPECT_EQ(stagingFolders(), std::vector<fs::path>{});
  EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
}

}  // namespace
}  // namespace dayloom::summaries_test
