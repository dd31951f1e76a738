// Captures what is written to standard error (file descriptor 2, by any thread) for its
// lifetime, into a file of the test's own, and puts the real standard error back when destroyed.
//
//   CapturedStandardError captured(world.root() / "stderr");
//   ... code that writes to standard error ...
//   EXPECT_EQ(captured.text(), "expected line\n");
//
// REQUIRES: one capture at a time in the process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Support/Files.hpp"

namespace testsupport {

class CapturedStandardError {
 public:
  explicit CapturedStandardError(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("can't create " + file_.string());
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  // Everything written so far.
  std::string text() const {
    std::fflush(stderr);
    return readText(file_);
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace testsupport
