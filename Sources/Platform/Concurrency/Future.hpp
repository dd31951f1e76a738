// The result of a job handed to a SerialExecutor: a future of the job's value or exception that
// can also cancel the job while it waits in the queue. A started job always runs to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {

// What the future of a job holds when the job never ran: it was cancelled, or its executor had
// stopped taking jobs.
class CancellationError : public PlatformError {
 public:
  CancellationError() : PlatformError("The job was cancelled before it started.") {}
};

namespace detail {

// A job in an executor's queue, shared by the queue and the job's future. It starts or is
// cancelled exactly once, whichever comes first; both may be asked from any thread.
class QueuedJob {
 public:
  virtual ~QueuedJob() = default;
  QueuedJob(const QueuedJob&) = delete;
  QueuedJob& operator=(const QueuedJob&) = delete;

  // Runs the job unless it was cancelled. Called once, by the worker.
  void start() {
    Phase expected = Phase::queued;
    if (phase_.compare_exchange_strong(expected, Phase::started, std::memory_order_acq_rel)) run();
  }
  // Returns true iff the job had not started: it then never runs, and its future fails with
  // CancellationError.
  bool cancel() {
    Phase expected = Phase::queued;
    if (!phase_.compare_exchange_strong(expected, Phase::cancelled, std::memory_order_acq_rel)) return false;
    abandon();
    return true;
  }

 protected:
  QueuedJob() = default;

 private:
  enum class Phase { queued, started, cancelled };

  // Each is called at most once, and never both.
  virtual void run() noexcept = 0;
  virtual void abandon() noexcept = 0;

  std::atomic<Phase> phase_{Phase::queued};
};

// What a job yields: its value, or a mark that a void job has finished.
struct Finished {};
template <typename Result>
using ValueOf = std::conditional_t<std::is_void_v<Result>, Finished, Result>;

// Where a job's value or exception waits for its future. Its future moves the exception out
// when it takes it, and the worker moves its own in, so the thread that catches the exception
// is the last to hold it: it is never freed on the worker while the catcher still reads it.
template <typename Result>
class JobResult {
 public:
  void setValue(ValueOf<Result> value) {
    MutexLock lock(mutex_);
    value_.emplace(std::move(value));
    done_ = true;
    ready_.notify_all();
  }
  void setException(std::exception_ptr failure) {
    MutexLock lock(mutex_);
    failure_ = std::move(failure);
    done_ = true;
    ready_.notify_all();
  }

  // Waits for the result and hands it over; called once.
  Result take() {
    MutexLock lock(mutex_);
    ready_.wait(lock, [this]() DAYLOOM_REQUIRES(mutex_) { return done_; });
    if (failure_) {
      std::exception_ptr failure = std::move(failure_);
      failure_ = nullptr;
      lock.unlock();
      std::rethrow_exception(std::move(failure));
    }
    if constexpr (!std::is_void_v<Result>) {
      Result value = std::move(*value_);
      value_.reset();
      return value;
    }
  }

  void wait() {
    MutexLock lock(mutex_);
    ready_.wait(lock, [this]() DAYLOOM_REQUIRES(mutex_) { return done_; });
  }
  template <typename Rep, typename Period>
  bool waitFor(const std::chrono::duration<Rep, Period>& timeout) {
    MutexLock lock(mutex_);
    return ready_.wait_for(lock, timeout, [this]() DAYLOOM_REQUIRES(mutex_) { return done_; });
  }

 private:
  Mutex mutex_;
  std::condition_variable_any ready_;
  bool done_ DAYLOOM_GUARDED_BY(mutex_) = false;
  std::optional<ValueOf<Result>> value_ DAYLOOM_GUARDED_BY(mutex_);
  std::exception_ptr failure_ DAYLOOM_GUARDED_BY(mutex_);
};

template <typename Result, typename Job>
class TypedJob final : public QueuedJob {
 public:
  explicit TypedJob(Job job) : job_(std::move(job)), result_(std::make_shared<JobResult<Result>>()) {}

  const std::shared_ptr<JobResult<Result>>& result() const { return result_; }

 private:
  // The job and what it captured are destroyed before its result is ready, so that a caller
  // who has the result knows the worker holds nothing of its job any more.
  void run() noexcept override {
    std::exception_ptr failure;
    std::optional<ValueOf<Result>> value;
    try {
      if constexpr (std::is_void_v<Result>) {
        (*job_)();
        value.emplace(Finished{});
      } else {
        value.emplace((*job_)());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    job_.reset();
    if (failure) {
      result_->setException(std::move(failure));
    } else {
      result_->setValue(std::move(*value));
    }
  }

  void abandon() noexcept override {
    job_.reset();
    result_->setException(std::make_exception_ptr(CancellationError()));
  }

  std::optional<Job> job_;
  const std::shared_ptr<JobResult<Result>> result_;
};

}  // namespace detail

// The future of one submitted job. Move-only; get() may be called once.
template <typename Result>
class Future {
 public:
  Future() = default;
  Future(std::shared_ptr<detail::JobResult<Result>> result, std::shared_ptr<detail::QueuedJob> job)
      : result_(std::move(result)), job_(std::move(job)) {}

  // Waits for the job and returns its value, or throws its exception (CancellationError when it
  // never ran). REQUIRES: valid().
  Result get() {
    std::shared_ptr<detail::JobResult<Result>> result = std::move(result_);
    return result->take();
  }
  // REQUIRES: valid().
  void wait() const { result_->wait(); }
  template <typename Rep, typename Period>
  std::future_status waitFor(const std::chrono::duration<Rep, Period>& timeout) const {
    return result_->waitFor(timeout) ? std::future_status::ready : std::future_status::timeout;
  }
  // True iff this future still refers to a job whose result has not been taken.
  bool valid() const { return result_ != nullptr; }

  // Returns true iff the job had not started: it is taken out of the running and never runs,
  // and get() throws CancellationError. A job that has started runs to its end (false).
  bool cancel() { return job_ != nullptr && job_->cancel(); }

 private:
  std::shared_ptr<detail::JobResult<Result>> result_;
  std::shared_ptr<detail::QueuedJob> job_;
};

}  // namespace platform
