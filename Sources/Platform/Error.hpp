// The one base of every error this code throws: the platform layers' errors and the core
// library's message errors alike. A caller that must report any failure (a log line, the outcome
// of a restore) needs this one catch; what() and description() give the same text.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform {

class Error : public std::exception {
 public:
  explicit Error(std::string description) : description_(std::move(description)) {}

  // The whole user-facing text.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

}  // namespace platform
