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
#include <mutex>
#include <vector>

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
      std::lock_guard lock(state->mutex);
      if (operation != state->operation) return 0;
      state->paths.push_back(path);
      return static_cast<int>(state->paths.size()) == state->nth ? state->code : 0;
    };
  }

  // Fails the operation numbered `nth` from now on, counting afresh.
  void failAt(int nth) {
    std::lock_guard lock(state_->mutex);
    state_->nth = nth;
    state_->paths.clear();
  }

  // How many operations of that kind ran since the counting began, and whether the failure came.
  int calls() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->paths.size());
  }
  bool fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->nth > 0 && static_cast<int>(state_->paths.size()) >= state_->nth;
  }
  // The paths of those operations, in order.
  std::vector<std::filesystem::path> paths() const {
    std::lock_guard lock(state_->mutex);
    return state_->paths;
  }

 private:
  struct State {
    State(platform::FileOperation operation, int nth, int code) : operation(operation), nth(nth), code(code) {}
    std::mutex mutex;
    platform::FileOperation operation;
    int nth;
    int code;
    std::vector<std::filesystem::path> paths;
  };
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
