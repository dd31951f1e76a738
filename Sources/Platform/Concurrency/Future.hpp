// The result of a job handed to a SerialExecutor: a future of the job's value or exception that
// can also cancel the job while it waits in the queue. A started job always runs to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

template <typename Result, typename Job>
class TypedJob final : public QueuedJob {
 public:
  explicit TypedJob(Job job) : job_(std::move(job)) {}

  std::future<Result> future() { return promise_.get_future(); }

 private:
  // The job and what it captured are destroyed before its future becomes ready, so that a
  // caller who has the result knows the worker holds nothing of its job any more.
  void run() noexcept override {
    std::exception_ptr failure;
    std::optional<ValueSlot> value;
    try {
      if constexpr (std::is_void_v<Result>) {
        (*job_)();
        value.emplace();
      } else {
        value.emplace(ValueSlot{(*job_)()});
      }
    } catch (...) {
      failure = std::current_exception();
    }
    job_.reset();
    if (failure) {
      promise_.set_exception(failure);
    } else if constexpr (std::is_void_v<Result>) {
      promise_.set_value();
    } else {
      promise_.set_value(std::move(value->result));
    }
  }

  void abandon() noexcept override {
    job_.reset();
    promise_.set_exception(std::make_exception_ptr(CancellationError()));
  }

  struct Empty {};
  struct Holder {
    Result result;
  };
  using ValueSlot = std::conditional_t<std::is_void_v<Result>, Empty, Holder>;

  std::optional<Job> job_;
  std::promise<Result> promise_;
};

}  // namespace detail

// The future of one submitted job. Move-only; get() may be called once.
template <typename Result>
class Future {
 public:
  Future() = default;
  Future(std::future<Result> future, std::shared_ptr<detail::QueuedJob> job)
      : future_(std::move(future)), job_(std::move(job)) {}

  // Waits for the job and returns its value, or throws its exception (CancellationError when it
  // never ran). REQUIRES: valid().
  Result get() { return future_.get(); }
  void wait() const { future_.wait(); }
  template <typename Rep, typename Period>
  std::future_status waitFor(const std::chrono::duration<Rep, Period>& timeout) const {
    return future_.wait_for(timeout);
  }
  // True iff this future still refers to a job whose result has not been taken.
  bool valid() const { return future_.valid(); }

  // Returns true iff the job had not started: it is taken out of the running and never runs,
  // and get() throws CancellationError. A job that has started runs to its end (false).
  bool cancel() { return job_ != nullptr && job_->cancel(); }

 private:
  std::future<Result> future_;
  std::shared_ptr<detail::QueuedJob> job_;
};

}  // namespace platform
