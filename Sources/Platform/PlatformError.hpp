// The error of a platform layer: it carries the system's own message, which callers pass on
// unchanged as the user-facing text.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& message) : std::runtime_error(message) {}

  // The whole message, exactly as the system gave it.
  std::string description() const { return what(); }
};

}  // namespace platform
