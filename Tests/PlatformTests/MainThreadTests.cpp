// The dispatcher to the main thread, through the drained queue of the tests: order, waiting, and
// what close() does to queued jobs and to threads that wait.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Support/DrainedMainThread.hpp"
#include "Support/Watchdog.hpp"

namespace {

using testsupport::DrainedMainThread;

// Posting happens on another thread, which is joined before anything is drained. That makes the
// empty check meaningful, and ran needs no lock because the jobs run on this thread.
TEST(MainThread, RunsPostedJobsInOrderOnTheDrainingThread) {
  DrainedMainThread main;
  std::vector<int> ran;
  const std::thread::id self = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) main.post([&, i] {
      EXPECT_EQ(std::this_thread::get_id(), self);
      ran.push_back(i);
    });
  });
  poster.join();
  EXPECT_TRUE(ran.empty());
  main.runPending();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(MainThread, PostAndWaitReturnsOnceTheJobHasRun) {
  testsupport::Watchdog watchdog("postAndWait");
  DrainedMainThread main;
  int value = 0;
  bool answer = false;
  // The waiter blocks until this thread runs its job, so the drain must come before the join; the
  // other order would deadlock. answer is read only after the join.
  std::thread waiter([&] { answer = main.postAndWait([&] { value = 42; }); });
  main.drainUntil([&] { return value == 42; });
  waiter.join();
  EXPECT_TRUE(answer);
}

TEST(MainThread, CloseReleasesAWaiterWhoseJobNeverRuns) {
  testsupport::Watchdog watchdog("close releases a waiter");
  DrainedMainThread main;
  bool ran = false;
  // Starts as true so that the final check proves postAndWait returned false.
  bool answer = true;
  std::thread waiter([&] { answer = main.postAndWait([&] { ran = true; }); });
  // The job is queued; closing lets the waiter go without it.
  main.waitUntilQueued(1);
  // Comes after the job is known to be queued; closing earlier could test a post to a closed queue
  // instead.
  main.close();
  waiter.join();
  // Draining after the close must not bring the abandoned job back, since it refers to the
  // waiter's captures.
  main.runPending();
  EXPECT_FALSE(answer);
  EXPECT_FALSE(ran);
}

// Covers a job queued before the close and two offered after it. A second close is harmless, and
// postAndWait returns false at once instead of blocking.
TEST(MainThread, OnceClosedNothingRuns) {
  DrainedMainThread main;
  int ran = 0;
  main.post([&] { ++ran; });
  main.close();
  main.close();
  main.post([&] { ++ran; });
  EXPECT_FALSE(main.postAndWait([&] { ++ran; }));
  main.runPending();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(main.isClosed());
}

TEST(MainThread, AWaiterIsLetGoWhenItsJobThrows) {
  testsupport::Watchdog watchdog("a throwing job");
  DrainedMainThread main;
  bool answer = false;
  std::thread waiter([&] { answer = main.postAndWait([] { throw std::runtime_error("job failed"); }); });
  main.waitUntilQueued(1);
  // The exception comes out on the draining thread, not in the waiter. The waiter still gets true,
  // which therefore means that the job was run, not that it succeeded.
  EXPECT_THROW(main.runNext(), std::runtime_error);
  waiter.join();
  EXPECT_TRUE(answer);
}

}  // namespace
