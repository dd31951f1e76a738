/*
 * Jobs enter under the mutex, and the run methods take them out one at a time through next() and
 * call them only after its lock is released, so a running job can post more work without deadlock.
 */
#include "Support/DrainedMainThread.hpp"

#include <utility>

namespace testsupport {

void DrainedMainThread::drainUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (Job job = next(true)) job();
  }
}

void DrainedMainThread::runNext() {
  if (Job job = next(true)) job();
}

void DrainedMainThread::runPending() {
  while (Job job = next(false)) job();
}

void DrainedMainThread::waitUntilQueued(std::size_t count) {
  platform::MutexLock lock(mutex_);
  arrived_.wait(lock, [&]() DAYLOOM_REQUIRES(mutex_) { return jobs_.size() >= count; });
}

std::size_t DrainedMainThread::queued() const {
  platform::MutexLock lock(mutex_);
  return jobs_.size();
}

void DrainedMainThread::schedule(Job job) {
  {
    platform::MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // Waiters here have different predicates, a non-empty queue or a count, so waking just one could
  // pick a thread that must keep waiting.
  arrived_.notify_all();
}

DrainedMainThread::Job DrainedMainThread::next(bool wait) {
  platform::MutexLock lock(mutex_);
  if (wait) arrived_.wait(lock, [&]() DAYLOOM_REQUIRES(mutex_) { return !jobs_.empty(); });
  if (jobs_.empty()) return {};
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

}  // namespace testsupport
