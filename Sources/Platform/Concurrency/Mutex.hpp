// A mutex the thread-safety check understands (libstdc++'s std::mutex carries no attributes),
// and the scoped lock that holds it. Members it guards are marked DAYLOOM_GUARDED_BY.
#pragma once

#include "Platform/Concurrency/ThreadSafety.hpp"

#include <mutex>

namespace platform {

class DAYLOOM_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() DAYLOOM_ACQUIRE() { mutex_.lock(); }
  void unlock() DAYLOOM_RELEASE() { mutex_.unlock(); }
  bool try_lock() DAYLOOM_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction, unless given back early with unlock().
// It can be handed to std::condition_variable_any, whose wait gives the mutex back and takes it
// again through unlock() and lock(); a wait predicate that reads guarded members is marked
// DAYLOOM_REQUIRES(mutex), since the check looks at a lambda on its own:
//
//   MutexLock lock(mutex_);
//   ready_.wait(lock, [this]() DAYLOOM_REQUIRES(mutex_) { return done_; });
class DAYLOOM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) DAYLOOM_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() DAYLOOM_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() DAYLOOM_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() DAYLOOM_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace platform
