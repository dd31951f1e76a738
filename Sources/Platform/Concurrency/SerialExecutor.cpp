#include "Platform/Concurrency/SerialExecutor.hpp"

#include <cstdio>
#include <exception>

namespace platform {

SerialExecutor::SerialExecutor() : worker_([this] { work(); }), workerID_(worker_.get_id()) {}

SerialExecutor::~SerialExecutor() { stop(); }

void SerialExecutor::enqueue(std::shared_ptr<detail::QueuedJob> job) {
  {
    MutexLock lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  job->cancel();
}

void SerialExecutor::stop(std::function<void()> last) {
  std::deque<std::shared_ptr<detail::QueuedJob>> dropped;
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    if (isCurrent()) {
      // Joining itself would never return: a job that owns its executor is a design fault.
      std::fputs("SerialExecutor::stop called from its own worker\n", stderr);
      std::terminate();
    }
    stopping_ = true;
    dropped.swap(queue_);
    if (last) {
      auto job = captureEnvironment([last = std::move(last)] { last(); });
      queue_.push_back(std::make_shared<detail::TypedJob<void, decltype(job)>>(std::move(job)));
    }
    wake_.notify_one();
  }
  // Outside the lock: a cancelled job's captures are destroyed here, and they may submit.
  for (auto& job : dropped) job->cancel();
  if (worker_.joinable()) worker_.join();
}

void SerialExecutor::work() {
  for (;;) {
    std::shared_ptr<detail::QueuedJob> job;
    {
      MutexLock lock(mutex_);
      wake_.wait(lock, [this]() DAYLOOM_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and the last job (if any) has run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job->start();
  }
}

}  // namespace platform
