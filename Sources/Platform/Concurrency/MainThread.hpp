// The seam through which background work hands jobs to the one thread that owns the user
// interface. A subclass says how a job reaches that thread (the Qt event loop in the helper, a
// queue drained by the test thread in tests); this class keeps the one rule they share: once
// closed, nothing more runs there, and every thread still waiting is let go.
//
// post and postAndWait may be called from any thread; close from any thread too, but the
// helper calls it on the main thread itself, on its way out.
#pragma once

#include <condition_variable>
#include <functional>

#include "Platform/Concurrency/Mutex.hpp"

namespace platform {

class MainThread {
 public:
  using Job = std::function<void()>;

  virtual ~MainThread() = default;
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Queues the job to run on the main thread, after the jobs queued before it. Once closed, the
  // job is dropped unrun.
  void post(Job job);

  // Queues the job and blocks until it has run. Returns true iff it ran; false when the
  // dispatcher is closed before the job starts (the job is then never run), whether it was
  // closed already or closes while the caller waits. A job that has started is waited for.
  // REQUIRES: not called on the main thread (the job could never run).
  bool postAndWait(Job job);

  // Stops all further jobs and releases every waiter with false. Idempotent.
  void close();

  // True iff close() has been called.
  bool isClosed() const;

 protected:
  MainThread() = default;

  // Hands the job to the main thread, to run there after those handed over before it. The job
  // may be dropped unrun (an event loop that has ended); postAndWait does not rely on it running.
  virtual void schedule(Job job) = 0;

 private:
  // Runs a job on the main thread unless closed.
  void runUnlessClosed(const Job& job);

  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  bool closed_ DAYLOOM_GUARDED_BY(mutex_) = false;
};

}  // namespace platform
