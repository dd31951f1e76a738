// Injected file-system failures for tests of code that writes the user's data: the n-th file
// operation of one kind fails once with an errno value, as a full disk or a refused rename would.
//
//   FileFault fault(platform::FileOperation::rename, 2);
//   TestEnvironment world([&](platform::Environment& e) { e.fileFault = fault.hook(); });
//
// Safe to use from several threads: operations are counted under a lock.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Environment.hpp"

namespace testsupport {

class FileFault {
 public:
  // Fails the operation of that kind numbered `nth` (counting from 1) with `code`; 0 fails none.
  explicit FileFault(platform::FileOperation operation, int nth = 0, int code = EIO)
      : state_(std::make_shared<State>(operation, nth, code)) {}

  // The function for Environment::fileFault.
  std::function<int(platform::FileOperation, const std::filesystem::path&)> hook() const {
    return [state = state_](platform::FileOperation operation, const std::filesystem::path& path) {
      State& fault = *state;
      platform::MutexLock lock(fault.mutex);
      if (operation != fault.operation) return 0;
      fault.paths.push_back(path);
      return static_cast<int>(fault.paths.size()) == fault.nth ? fault.code : 0;
    };
  }

  // Fails the operation numbered `nth` from now on, counting afresh.
  void failAt(int nth) {
    State& fault = *state_;
    platform::MutexLock lock(fault.mutex);
    fault.nth = nth;
    fault.paths.clear();
  }

  // How many operations of that kind ran since the counting began, and whether the failure came.
  int calls() const {
    State& fault = *state_;
    platform::MutexLock lock(fault.mutex);
    return static_cast<int>(fault.paths.size());
  }
  bool fired() const {
    State& fault = *state_;
    platform::MutexLock lock(fault.mutex);
    return fault.nth > 0 && static_cast<int>(fault.paths.size()) >= fault.nth;
  }
  // The paths of those operations, in order.
  std::vector<std::filesystem::path> paths() const {
    State& fault = *state_;
    platform::MutexLock lock(fault.mutex);
    return fault.paths;
  }

 private:
  struct State {
    State(platform::FileOperation operation, int nth, int code) : operation(operation), nth(nth), code(code) {}
    platform::Mutex mutex;
    const platform::FileOperation operation;
    int nth DAYLOOM_GUARDED_BY(mutex);
    const int code;
    std::vector<std::filesystem::path> paths DAYLOOM_GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
