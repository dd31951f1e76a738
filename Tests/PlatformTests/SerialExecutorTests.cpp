// The serial executor: values and exceptions through futures, one job at a time in submission
// order, each in the environment of its submitter, cancellation of queued jobs only, and a stop
// that lets the running job finish. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/PlatformError.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Watchdog.hpp"

namespace {

using platform::CancellationError;
using platform::Environment;
using platform::SerialExecutor;
using testsupport::TestEnvironment;
using testsupport::Watchdog;

// Holds the worker inside a job until released, so that later jobs stay queued.
class Gate {
 public:
  // A job that signals that it runs, then waits for release().
  auto job() {
    // The closure keeps a pointer to the gate, so the gate must outlive the job. A gate serves one
    // job run only: the latch starts at 1 and must not be counted below zero.
    return [this] {
      entered_.count_down();
      opened_.wait();
    };
  }
  // Once this returns, the worker is inside the job, so anything submitted afterwards stays queued
  // until release().
  void waitUntilEntered() { entered_.wait(); }
  // May be called once; a second set_value would throw std::future_error.
  void release() { promise_.set_value(); }

 private:
  std::latch entered_{1};
  std::promise<void> promise_;
  // Must be declared after promise_, since members are initialised in declaration order and this
  // one takes its future from the promise.
  std::shared_future<void> opened_ = promise_.get_future().share();
};

TEST(SerialExecutor, DeliversValuesAndExceptionsThroughTheFutures) {
  Watchdog watchdog("values and exceptions");
  SerialExecutor executor;
  auto number = executor.submit([] { return 42; });
  auto text = executor.submit([] { return std::string("restored"); });
  // A std::unique_ptr cannot be copied, so the result has to be moved all the way from the job to
  // get().
  auto moveOnly = executor.submit([] { return std::make_unique<int>(7); });
  std::atomic<bool> ran{false};
  auto nothing = executor.submit([&ran] { ran = true; });
  // The return type is written out because a lambda that only throws would deduce void; this way a
  // failure is also carried by a future that has a value type.
  auto platformFailure = executor.submit([]() -> int { throw platform::PlatformError("disk gone"); });
  auto otherFailure = executor.submit([] { throw std::out_of_range("row 3"); });
  auto afterFailures = executor.submit([] { return 1; });

  EXPECT_EQ(number.get(), 42);
  EXPECT_EQ(text.get(), "restored");
  EXPECT_EQ(*moveOnly.get(), 7);
  // Waiting here is what makes the check of ran below meaningful.
  nothing.get();
  EXPECT_TRUE(ran);
  // Caught by hand rather than with EXPECT_THROW, so that the description can be checked as well
  // as the type.
  try {
    platformFailure.get();
    FAIL() << "no exception";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.description(), "disk gone");
  }
  EXPECT_THROW(otherFailure.get(), std::out_of_range);
  // A failed job does not stop the worker.
  EXPECT_EQ(afterFailures.get(), 1);
}

TEST(SerialExecutor, ReleasesAJobsCapturesBeforeItsResultIsReady) {
  Watchdog watchdog("captures released");
  SerialExecutor executor;
  auto held = std::make_shared<int>(5);
  std::weak_ptr<int> watch = held;
  // The pointer is moved into the closure, which leaves the job as the only owner. The weak
  // pointer then tells when the executor has destroyed the closure.
  auto value = executor.submit([held = std::move(held)] { return *held; });
  auto failing = executor.submit([held = std::make_shared<int>(6)]() -> int { throw std::runtime_error("no"); });
  EXPECT_EQ(value.get(), 5);
  // Checked straight after get(), with no further waiting: the closure must be gone before the
  // future becomes ready, not some time later.
  EXPECT_TRUE(watch.expired());
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(SerialExecutor, RunsJobsOneAtATimeInSubmissionOrderOnOneThread) {
  Watchdog watchdog("submission order");
  SerialExecutor executor;
  std::vector<int> order;  // touched only by the jobs
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread::id> threads;
  std::vector<platform::Future<void>> futures;
  for (int i = 0; i < 200; ++i) {
    futures.push_back(executor.submit([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means another job was
      // inside at that moment.
      if (running.fetch_add(1) != 0) ++overlaps;
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      EXPECT_TRUE(executor.isCurrent());
      running.fetch_sub(1);
    }));
  }
  // Every job has to be over before the plain vectors are read here; waiting on the futures also
  // makes the worker's writes visible to this thread.
  for (auto& future : futures) future.get();
  EXPECT_FALSE(executor.isCurrent());
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
  // Jobs must not run inline on the submitting thread.
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialExecutor, EachJobRunsInTheEnvironmentOfItsSubmitter) {
  Watchdog watchdog("environments");
  SerialExecutor executor;
  auto outer = std::make_unique<TestEnvironment>();
  // Copied now, because outer is destroyed before the results are compared.
  const auto outerHome = outer->home();
  auto first = executor.submit([] { return Environment::current()->home; });
  // Optional so that it can be filled inside the inner scope and read after that scope has ended.
  std::optional<platform::Future<std::optional<std::filesystem::path>>> second;
  std::filesystem::path innerHome;
  {
    TestEnvironment inner;
    innerHome = inner.home();
    second = executor.submit([] { return Environment::current()->home; });
    // The job is still answered from its own environment after the scope has gone.
  }
  Gate gate;
  // Blocks the worker, so that the job submitted next is certainly still queued when its
  // environment's owner is destroyed.
  executor.submit(gate.job());
  auto late = executor.submit([] { return Environment::current()->home; });
  // The late job has not started yet, so it can only answer correctly if the executor kept the
  // environment from the time of submission.
  outer.reset();
  gate.release();
  EXPECT_EQ(first.get(), outerHome);
  EXPECT_EQ(second->get(), innerHome);
  EXPECT_EQ(late.get(), outerHome);
}

TEST(SerialExecutor, CancelsOnlyJobsThatHaveNotStarted) {
  Watchdog watchdog("cancellation");
  SerialExecutor executor;
  Gate gate;
  std::atomic<bool> runningFinished{false};
  auto running = executor.submit([&] {
    // Runs the gate's job inline, so that this job can carry on after the gate opens and record
    // that it reached its end.
    gate.job()();
    runningFinished = true;
    return 1;
  });
  // Without this wait the first cancel() could still find the job in the queue and succeed.
  gate.waitUntilEntered();
  std::atomic<bool> cancelledRan{false};
  auto released = std::make_shared<int>(0);
  std::weak_ptr<int> watch = released;
  // The closure becomes the only owner of the integer, so the weak pointer expires as soon as the
  // cancelled job is dropped.
  auto queued = executor.submit([&cancelledRan, released = std::move(released)] {
    cancelledRan = true;
    return *released;
  });
  // Queued behind the job to be cancelled, to show that removing that one does not disturb its
  // successor.
  auto next = executor.submit([] { return 3; });

  EXPECT_FALSE(running.cancel());  // started: runs to its end
  EXPECT_TRUE(queued.cancel());
  EXPECT_FALSE(queued.cancel());  // once is enough
  EXPECT_TRUE(watch.expired());   // what it captured is let go at once
  EXPECT_THROW(queued.get(), CancellationError);
  gate.release();
  EXPECT_EQ(running.get(), 1);
  EXPECT_TRUE(runningFinished);
  EXPECT_EQ(next.get(), 3);
  EXPECT_FALSE(cancelledRan);
  EXPECT_FALSE(next.cancel());  // finished
}

TEST(SerialExecutor, StoppingLetsTheRunningJobFinishAndCancelsTheQueuedOnes) {
  Watchdog watchdog("stop");
  auto executor = std::make_unique<SerialExecutor>();
  Gate gate;
  std::atomic<bool> runningFinished{false};
  auto running = executor->submit([&] {
    gate.job()();
    // Leaves a gap between the opening of the gate and the end of the job. A destructor that did
    // not wait for the job would return within it and find runningFinished still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runningFinished = true;
    return std::string("done");
  });
  gate.waitUntilEntered();
  std::atomic<int> queuedRan{0};
  std::vector<platform::Future<void>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(executor->submit([&] { ++queuedRan; }));

  // The reset below blocks this thread while the job waits at the gate, so another thread has to
  // open it. The delay gives the reset time to begin while the five jobs are still queued.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.release();
  });
  executor.reset();  // returns only after the running job has finished
  EXPECT_TRUE(runningFinished);
  releaser.join();
  // The futures outlive the executor: a finished value and the cancellations can still be fetched
  // after it is gone.
  EXPECT_EQ(running.get(), "done");
  for (auto& future : queued) EXPECT_THROW(future.get(), CancellationError);
  EXPECT_EQ(queuedRan, 0);
}

TEST(SerialExecutor, StopRunsItsLastJobAfterTheRunningOneAndThenTakesNoMore) {
  Watchdog watchdog("last job");
  SerialExecutor executor;
  Gate gate;
  std::vector<std::string> order;  // touched only on the worker until stop() returns
  auto running = executor.submit([&] {
    gate.job()();
    order.push_back("running");
  });
  gate.waitUntilEntered();
  auto queued = executor.submit([&] { order.push_back("queued"); });
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.release();
  });
  std::optional<std::filesystem::path> lastHome;
  std::thread::id lastThread;
  {
    TestEnvironment world;
    // stop() blocks until this job has run, which is why the locals it writes can be read right
    // afterwards without a future. Its exception has no future to go to and must not reach the
    // caller.
    executor.stop([&] {
      order.push_back("last");
      lastHome = Environment::current()->home;
      lastThread = std::this_thread::get_id();
      throw std::runtime_error("dropped");
    });
    // The last job sees the environment of the thread that calls stop(), just as a submitted job
    // sees that of its submitter.
    EXPECT_EQ(lastHome, world.home());
  }
  releaser.join();
  // "queued" is missing although it was submitted before the stop: waiting jobs are cancelled, and
  // only the last job follows the running one.
  EXPECT_EQ(order, (std::vector<std::string>{"running", "last"}));
  EXPECT_NE(lastThread, std::this_thread::get_id());
  EXPECT_THROW(queued.get(), CancellationError);
  running.get();

  std::atomic<bool> ran{false};
  // Submitting after the stop does not throw; the returned future reports the cancellation
  // instead.
  auto afterStop = executor.submit([&ran] { ran = true; });
  EXPECT_THROW(afterStop.get(), CancellationError);
  EXPECT_FALSE(ran);
  executor.stop([&ran] { ran = true; });  // already stopped: nothing runs
  EXPECT_FALSE(ran);
}

TEST(SerialExecutor, JobsSubmittedFromManyThreadsKeepEachThreadsOrder) {
  Watchdog watchdog("many submitters");
  static constexpr int kThreads = 6;
  static constexpr int kJobs = 150;
  SerialExecutor executor;
  std::vector<std::vector<int>> seen(kThreads);  // touched only by the jobs
  std::atomic<int> cancelled{0};
  std::vector<std::thread> submitters;
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      // Holds every submitter until all six have arrived, so that their submissions really
      // compete.
      start.arrive_and_wait();
      std::vector<platform::Future<int>> futures;
      for (int i = 0; i < kJobs; ++i) {
        futures.push_back(executor.submit([&seen, t, i] {
          seen[static_cast<std::size_t>(t)].push_back(i);
          // Gives each job its own number, so a result delivered to the wrong future would be
          // noticed: thread 2, job 7 returns 307.
          return t * kJobs + i;
        }));
        // Every tenth job is cancelled at once; it either never runs or has already started.
        if (i % 10 == 9 && futures.back().cancel()) ++cancelled;
      }
      for (int i = 0; i < kJobs; ++i) {
        try {
          EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), t * kJobs + i);
        } catch (const CancellationError&) {
          // Only jobs whose index ends in 9 were ever cancelled, so no other future may report a
          // cancellation.
          EXPECT_EQ(i % 10, 9);
        }
      }
    });
  }
  for (auto& thread : submitters) thread.join();
  std::size_t total = 0;
  for (const auto& list : seen) {
    // Cancelled jobs may leave gaps, so the check asks for rising numbers rather than consecutive
    // ones. Order between different threads is left open.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    total += list.size();
  }
  // Each of the 900 jobs must either have run or have been counted as cancelled; one that did
  // both, or neither, would upset the sum.
  EXPECT_EQ(total + static_cast<std::size_t>(cancelled.load()), static_cast<std::size_t>(kThreads * kJobs));
}

}  // namespace
