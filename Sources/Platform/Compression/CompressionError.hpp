// The error of the compression layer: a stream that cannot be decoded (bad magic, truncated or
// inconsistent block, output over the caller's cap). Its message names what is wrong.
#pragma once

#include <string>

#include "Platform/PlatformError.hpp"

namespace platform {

class CompressionError : public PlatformError {
 public:
  explicit CompressionError(const std::string& message) : PlatformError(message) {}
};

}  // namespace platform
