// A serial executor: one worker thread that runs submitted jobs one at a time, in the order
// they were submitted. The home of an object whose operations must never overlap (an actor):
// each of its operations is one job, and its state is touched only by its jobs.
//
// Each job runs inside the environment that was current when it was submitted, to its end. Its
// value or exception reaches its Future and nothing else. A job that has not started can be
// cancelled; one that has started always runs to its end.
//
// Thread-safe: jobs may be submitted and cancelled from any number of threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Future.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Environment.hpp"

namespace platform {

class SerialExecutor {
 public:
  // Starts the worker.
  SerialExecutor();
  // stop() without a last job.
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues the job behind every job submitted before it and returns the future of its result.
  // After stop() the job is never run and its future fails with CancellationError.
  template <typename Job>
  auto submit(Job&& job) {
    auto captured = captureEnvironment(std::forward<Job>(job));
    using Captured = decltype(captured);
    using Result = std::invoke_result_t<Captured&>;
    static_assert(!std::is_reference_v<Result>, "a job returns a value, never a reference into its owner");
    auto queued = std::make_shared<detail::TypedJob<Result, Captured>>(std::move(captured));
    Future<Result> future(queued->result(), queued);
    enqueue(std::move(queued));
    return future;
  }

  // Stops taking jobs, cancels every queued job, lets the running one finish, then runs `last`
  // (when given) on the worker inside the environment current now, and joins the worker. An
  // exception of `last` is dropped. A second call does nothing (`last` is not run).
  // REQUIRES: not called from the worker itself (a job never stops or destroys its executor).
  void stop(std::function<void()> last = {});

  // True iff the calling thread is this executor's worker.
  bool isCurrent() const { return std::this_thread::get_id() == workerID_; }

 private:
  void enqueue(std::shared_ptr<detail::QueuedJob> job) DAYLOOM_EXCLUDES(mutex_);
  void work();

  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<detail::QueuedJob>> queue_ DAYLOOM_GUARDED_BY(mutex_);
  bool stopping_ DAYLOOM_GUARDED_BY(mutex_) = false;
  std::thread worker_;
  std::thread::id workerID_;
};

}  // namespace platform
