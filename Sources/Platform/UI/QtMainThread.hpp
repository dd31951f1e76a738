// The dispatcher to the main thread over the Qt event loop: each job is a queued call on an
// object that lives on the main thread, run by the loop in the order posted. A thread waiting in
// postAndWait blocks on the dispatcher's own condition, never on a blocking connection, so that
// close() lets it go even while the loop is inside a modal alert or on its way out.
#pragma once

#include <QObject>

#include "Platform/Concurrency/MainThread.hpp"

namespace platform::ui {

class QtMainThread final : public MainThread {
 public:
  // REQUIRES: made on the main thread, after the application object.
  QtMainThread() = default;

 protected:
  void schedule(Job job) override;

 private:
  // The object the queued calls are made on; it lives on the thread that made this dispatcher.
  QObject context_;
};

}  // namespace platform::ui
