#include "Platform/Foundation/FolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace platform {
namespace {

[[noreturn]] void failToLock(const std::filesystem::path& folder, int code) {
  throw FileError("Couldn't lock “" + folder.string() + "”: " + std::strerror(code), code, folder);
}

int injectedFault(const std::filesystem::path& folder) {
  const std::shared_ptr<const Environment> environment = Environment::current();
  return environment->fileFault ? environment->fileFault(FileOperation::lock, folder) : 0;
}

// Close-on-exec, so that no tool the process runs meanwhile holds the folder open.
int openFolder(const std::filesystem::path& folder) {
  if (const int code = injectedFault(folder)) failToLock(folder, code);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) failToLock(folder, errno);
  return fd;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) : folder_(openFolder(folder)) {
  while (::flock(folder_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) failToLock(folder, errno);
  }
}

FolderLock::~FolderLock() {
  // Given back at once, even where a child started meanwhile still shares the descriptor until
  // its exec closes it.
  ::flock(folder_.get(), LOCK_UN);
}

}  // namespace platform
