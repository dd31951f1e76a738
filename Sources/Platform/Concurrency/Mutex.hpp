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

// Holds the mutex from construction to destruction. It can also be handed to
// std::condition_variable_any, whose wait gives the mutex back and takes it again through
// unlock() and lock(); a wait predicate that reads guarded members is marked
// DAYLOOM_REQUIRES(mutex), since the check sees a lambda on its own.
class DAYLOOM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) DAYLOOM_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() DAYLOOM_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() DAYLOOM_ACQUIRE() { mutex_.lock(); }
  void unlock() DAYLOOM_RELEASE() { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace platform
