// A folder on another volume than the test folders (tmpfs under /dev/shm), for tests of moves
// that must not cross volumes or must copy across them; removed with everything in it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// True iff both paths exist and lie on one volume.
inline bool sameVolume(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// path() is empty when no such folder could be made; a test then skips, as it does when the
// folder lies on the same volume as its own.
class OtherVolumeFolder {
 public:
  OtherVolumeFolder() {
    std::string pattern = "/dev/shm/dayloom-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherVolumeFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  OtherVolumeFolder(const OtherVolumeFolder&) = delete;
  OtherVolumeFolder& operator=(const OtherVolumeFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // True iff the folder was made and lies on another volume than `folder`.
  bool isApartFrom(const std::filesystem::path& folder) const {
    return !path_.empty() && !sameVolume(path_, folder);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
