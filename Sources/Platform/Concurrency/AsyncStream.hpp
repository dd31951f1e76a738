// A channel from one producer to one consumer on other threads: the producer yields values and
// finishes, the consumer takes them in order with next() and may stop listening at any time.
// The buffer has no limit, so a producer never waits for its consumer: a job that reports to a
// consumer waiting on the same executor must not block.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Concurrency/Mutex.hpp"

namespace platform {

template <typename T>
class AsyncStream {
 public:
  // How a stream ended: its producer finished (or went away), or its consumer stopped listening.
  enum class Termination { finished, cancelled };
  using TerminationHandler = std::function<void(Termination)>;

  class Continuation;

  // A new stream and the continuation that feeds it.
  static std::pair<AsyncStream, Continuation> makeStream() {
    auto state = std::make_shared<State>();
    return {AsyncStream(state), Continuation(state)};
  }

  AsyncStream(AsyncStream&&) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;
  // A consumer that goes away stops listening.
  ~AsyncStream() { cancel(); }

  // The next value in the order yielded; blocks until there is one. Empty once the stream has
  // finished and every buffered value was taken, or after cancel().
  std::optional<T> next() {
    if (!state_) return std::nullopt;
    MutexLock lock(state_->mutex);
    state_->changed.wait(lock, [&]() DAYLOOM_REQUIRES(state_->mutex) {
      return !state_->buffer.empty() || state_->terminated();
    });
    if (state_->buffer.empty()) return std::nullopt;
    T value = std::move(state_->buffer.front());
    state_->buffer.pop_front();
    return value;
  }

  // Stops listening: drops what is buffered, makes later yields fail and tells the producer
  // through its termination handler.
  void cancel() {
    if (!state_) return;
    state_->terminate(Termination::cancelled);
  }

 private:
  struct State {
    Mutex mutex;
    std::condition_variable_any changed;
    std::deque<T> buffer DAYLOOM_GUARDED_BY(mutex);
    std::optional<Termination> termination DAYLOOM_GUARDED_BY(mutex);
    TerminationHandler onTermination DAYLOOM_GUARDED_BY(mutex);

    bool terminated() const DAYLOOM_REQUIRES(mutex) { return termination.has_value(); }

    // The first end runs the handler, once, outside the lock. A cancellation also drops what is
    // buffered, even after the producer finished: nobody is left to take it.
    void terminate(Termination how) {
      TerminationHandler handler;
      std::deque<T> dropped;
      {
        MutexLock lock(mutex);
        const bool first = !termination;
        if (how == Termination::cancelled) {
          dropped.swap(buffer);
          termination = Termination::cancelled;
        } else if (first) {
          termination = Termination::finished;
        }
        if (!first) return;
        handler = std::move(onTermination);
        onTermination = nullptr;
      }
      changed.notify_all();
      if (handler) handler(how);
    }
  };

  explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

template <typename T>
class AsyncStream<T>::Continuation {
 public:
  Continuation(Continuation&&) noexcept = default;
  Continuation& operator=(Continuation&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Continuation(const Continuation&) = delete;
  Continuation& operator=(const Continuation&) = delete;
  // A producer that goes away unfinished (a job that never ran, or threw) ends the stream, so
  // its consumer never waits for it.
  ~Continuation() { finish(); }

  // Appends a value for the consumer. False, and the value dropped, once the stream has ended.
  bool yield(T value) {
    if (!state_) return false;
    {
      MutexLock lock(state_->mutex);
      if (state_->terminated()) return false;
      state_->buffer.push_back(std::move(value));
    }
    state_->changed.notify_all();
    return true;
  }

  // Ends the stream: the consumer still takes what is buffered, then sees the end.
  void finish() {
    if (!state_) return;
    state_->terminate(Termination::finished);
  }

  // True once the consumer has stopped listening.
  bool isCancelled() const {
    if (!state_) return true;
    MutexLock lock(state_->mutex);
    return state_->termination == Termination::cancelled;
  }

  // Called once when the stream ends, from whichever side ends it, on that side's thread; at once
  // when it has ended already. It must not hold its maker alive: the stream may outlive it.
  void onTermination(TerminationHandler handler) {
    if (!state_) return;
    std::optional<Termination> ended;
    {
      MutexLock lock(state_->mutex);
      if (state_->terminated()) {
        ended = state_->termination;
      } else {
        state_->onTermination = std::move(handler);
      }
    }
    if (ended && handler) handler(*ended);
  }

 private:
  friend class AsyncStream;
  explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace platform
