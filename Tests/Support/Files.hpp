// Small file helpers for tests: a whole file read back as text, a working folder moved for a test,
// the staging folders left behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Foundation/FileManager.hpp"

namespace testsupport {

// The file's bytes as a string; throws platform::FileError as FileManager::contents does.
inline std::string readText(const std::filesystem::path& file) {
  const platform::FileManager::Bytes bytes = platform::FileManager::contents(file);
  return std::string(bytes.begin(), bytes.end());
}

// The process's working folder moved for one test and moved back, for tests that prove a
// relative path is never resolved. REQUIRES: no other thread depends on the working folder.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The names of the staging folders ("dayloom-" + UUID) directly in the temporary folder; none
// when it does not exist.
inline std::vector<std::string> stagedFolders(const std::filesystem::path& temporaryFolder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(temporaryFolder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("dayloom-")) names.push_back(name);
  }
  return names;
}

}  // namespace testsupport
