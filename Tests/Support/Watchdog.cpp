/*
 * A helper thread waits until the destructor signals it, or aborts the process once the limit
 * passes.
 */
#include "Support/Watchdog.hpp"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

Watchdog::Watchdog(std::string what, std::chrono::seconds limit) {
  thread_ = std::thread([this, what = std::move(what), limit] {
    platform::MutexLock lock(mutex_);
    // Checks done_ before sleeping, so a notification sent before this wait is not lost.
    if (!finished_.wait_for(lock, limit, [this]() DAYLOOM_REQUIRES(mutex_) { return done_; })) {
      std::fprintf(stderr, "Watchdog: %s did not finish within %lld seconds\n", what.c_str(),
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    platform::MutexLock lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  // The thread uses this object's members, so it must end before they are destroyed.
  thread_.join();
}

}  // namespace testsupport
