// An exclusive lock on a folder, held from construction to destruction, for writers that read,
// change and rewrite files of one folder and must not interleave. It is an advisory flock(2) on
// a descriptor of the folder itself: no file is added to the folder, and the system gives the
// lock back when its holder closes the descriptor or ends, so a crashed process never leaves the
// folder locked. Two locks of one folder exclude each other whether they are taken in two
// processes or by two threads of one (each lock opens the folder anew). Only code that takes it
// is held off: readers and other writers see the folder as always.
#pragma once

#include <filesystem>

#include "Platform/Foundation/FileDescriptor.hpp"

namespace platform {

class FolderLock {
 public:
  // Opens the folder and waits until the lock is this object's. Throws FileError naming the
  // folder when it cannot be opened (missing, not a folder) or locked, and when the test seam
  // refuses (Environment::fileFault with FileOperation::lock); nothing is held then.
  explicit FolderLock(const std::filesystem::path& folder);
  // Gives the lock back (and closes the folder).
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  FileDescriptor folder_;
};

}  // namespace platform
