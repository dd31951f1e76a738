// Sole ownership of one open file descriptor: it is closed when its owner goes, on every path.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace platform {

class FileDescriptor {
 public:
  // Takes `fd`; a negative value owns nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and owns nothing after; returns 0 or the errno that close() reported, which for
  // a written file may be the error of the data written.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace platform
