// Small file helpers for tests: a whole file read back as text.
#pragma once

#include <filesystem>
#include <string>

#include "Platform/Foundation/FileManager.hpp"

namespace testsupport {

// The file's bytes as a string; throws platform::FileError as FileManager::contents does.
inline std::string readText(const std::filesystem::path& file) {
  const platform::FileManager::Bytes bytes = platform::FileManager::contents(file);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testsupport
