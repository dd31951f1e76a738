// The main thread of a test: jobs posted from any thread queue up, and the test thread runs them
// in order when it drains the queue, so that the test thread is the main thread. Draining waits
// for jobs on a condition and never sleeps.
//
//   DrainedMainThread main;
//   ... start work that posts to main ...
//   main.drainUntil([&] { return !model.isBusy(); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "Platform/Concurrency/MainThread.hpp"
#include "Platform/Concurrency/Mutex.hpp"

namespace testsupport {

class DrainedMainThread final : public platform::MainThread {
 public:
  // Runs queued jobs until `done` holds, checking it before the first job and after each; waits
  // for new jobs while it does not hold. `done` runs on the calling thread.
  void drainUntil(const std::function<bool()>& done);
  // Waits for the next job and runs it.
  void runNext();
  // Runs the jobs queued now and those they queue, and returns once the queue is empty.
  void runPending();
  // Waits, running nothing, until at least `count` jobs are queued.
  void waitUntilQueued(std::size_t count);
  // The number of jobs waiting to run.
  std::size_t queued() const;

 protected:
  void schedule(Job job) override;

 private:
  // Takes the next job, waiting for one when `wait` is set; an empty job when there is none.
  Job next(bool wait);

  mutable platform::Mutex mutex_;
  std::condition_variable_any arrived_;
  std::deque<Job> jobs_ DAYLOOM_GUARDED_BY(mutex_);
};

}  // namespace testsupport
