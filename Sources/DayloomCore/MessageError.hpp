// The base of the core library's message errors: an error whose only content is the whole
// English message shown to the user. `description()` and `what()` give that same message.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace dayloom {

class MessageError : public std::exception {
 public:
  explicit MessageError(std::string description) : description_(std::move(description)) {}

  // The whole user-facing message.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

}  // namespace dayloom
