// The error of a platform layer: it carries the system's own message, which callers pass on
// unchanged as the user-facing text.
#pragma once

#include <string>

#include "Platform/Error.hpp"

namespace platform {

class PlatformError : public Error {
 public:
  explicit PlatformError(std::string message) : Error(std::move(message)) {}
};

}  // namespace platform
