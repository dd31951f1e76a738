// A private world for archive and staging tests: a test environment, an archive folder inside
// it, and small helpers to make entries, write texts and list folders.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/CalendarArchive.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace dayloom::archive_test {

namespace fs = std::filesystem;
using Entry = CalendarArchive::Entry;

using testsupport::iso;

inline Entry entry(const std::string& stamp, platform::Date date, std::int64_t bytes = 10,
                   std::optional<platform::Text> format = std::nullopt) {
  return Entry{.stamp = stamp, .date = date, .fingerprint = std::string(64, 'a'), .eventCount = 3,
               .bytes = bytes, .format = std::move(format)};
}

inline void writeText(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  platform::FileManager::write(file, text);
}

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every path below a folder, relative to it, sorted.
inline std::vector<std::string> treeOf(const fs::path& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
    paths.push_back(fs::relative(item.path(), folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class ArchiveTest : public ::testing::Test {
 protected:
  explicit ArchiveTest(const testsupport::TestEnvironment::Adjust& adjust = {}) : world_(adjust) {
    fs::create_directories(folder());
  }

  fs::path folder() const { return world_.root() / "archive"; }
  fs::path index() const { return folder() / "index.json"; }
  std::string indexText() const { return testsupport::readText(index()); }

  testsupport::TestEnvironment world_;
  CalendarArchive archive_{folder()};
};

}  // namespace dayloom::archive_test
