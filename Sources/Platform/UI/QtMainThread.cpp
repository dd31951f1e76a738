/*
 * Turns a job into a queued Qt call and returns without waiting.
 */
#include "Platform/UI/QtMainThread.hpp"

#include <QMetaObject>

#include <utility>

namespace platform::ui {

void QtMainThread::schedule(Job job) {
  QMetaObject::invokeMethod(&context_, std::move(job), Qt::QueuedConnection);
}

}  // namespace platform::ui
