#include "Platform/Concurrency/MainThread.hpp"

#include <memory>
#include <utility>

namespace platform {

namespace {

// What a waiter and its job share: whether the job started and whether it finished (both under
// the dispatcher's mutex).
struct WaitState {
  bool started = false;
  bool finished = false;
};

}  // namespace

void MainThread::post(Job job) {
  if (isClosed()) return;
  schedule([this, job = std::move(job)] { runUnlessClosed(job); });
}

bool MainThread::postAndWait(Job job) {
  auto state = std::make_shared<WaitState>();
  {
    MutexLock lock(mutex_);
    if (closed_) return false;
  }
  schedule([this, state, job = std::move(job)] {
    {
      MutexLock lock(mutex_);
      if (closed_) return;
      state->started = true;
    }
    // The waiter is let go even when the job throws.
    struct Finish {
      MainThread& dispatcher;
      WaitState& state;
      ~Finish() {
        {
          MutexLock lock(dispatcher.mutex_);
          state.finished = true;
        }
        dispatcher.changed_.notify_all();
      }
    } finish{*this, *state};
    job();
  });
  MutexLock lock(mutex_);
  changed_.wait(lock, [&]() DAYLOOM_REQUIRES(mutex_) { return state->finished || (closed_ && !state->started); });
  return state->finished;
}

void MainThread::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool MainThread::isClosed() const {
  MutexLock lock(mutex_);
  return closed_;
}

void MainThread::runUnlessClosed(const Job& job) {
  if (!isClosed()) job();
}

}  // namespace platform
