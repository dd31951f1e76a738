// The base of the core library's message errors: an error whose only content is the whole
// English message shown to the user. `description()` and `what()` give that same message.
#pragma once

#include <string>
#include <utility>

#include "Platform/Error.hpp"

namespace dayloom {

class MessageError : public platform::Error {
 public:
  explicit MessageError(std::string description) : platform::Error(std::move(description)) {}
};

}  // namespace dayloom
