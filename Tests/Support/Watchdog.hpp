// Ends the test program when the guarded work has not finished in time, so that a deadlock shows
// as a named failure instead of a hang. The limit is generous: it guards against hanging, it
// does not time anything.
//
//   { testsupport::Watchdog watchdog("a run with 1 MiB of output"); run(...); }
#pragma once

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "Platform/Concurrency/Mutex.hpp"

namespace testsupport {

class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(120));
  // Stops watching: the work has finished.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  platform::Mutex mutex_;
  std::condition_variable_any finished_;
  bool done_ DAYLOOM_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace testsupport
