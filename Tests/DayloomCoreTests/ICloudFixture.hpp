// A private world for the iCloud copies: a test environment, a folder standing for the
// container, an archive folder beside it, and helpers that lay out restore points and Mac folders
// the way the archive and other Macs write them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/ICloudBackup.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace icloudtest {

namespace fs = std::filesystem;
using dayloom::CalendarArchive;
using dayloom::ICloudBackup;
using Entry = CalendarArchive::Entry;

// 2025-06-30 12:00 UTC: the `now` of every sync.
inline const platform::Date kNow = platform::Date::fromTimeIntervalSince1970(1751284800);

// A record dated that many days before kNow, stamped by its date (the world's zone is UTC).
inline Entry entry(double daysAgo, std::optional<std::string> format = std::nullopt, std::int64_t bytes = 1000) {
  Entry made;
  made.date = kNow.addingTimeInterval(-daysAgo * 86400);
  made.stamp = CalendarArchive::stamp(made.date);
  made.fingerprint = std::string(64, 'a');
  made.eventCount = 12;
  made.bytes = bytes;
  if (format) made.format = platform::Text(*format);
  return made;
}

// The bytes a restore-point file holds in these tests: its own name, so copies can be told apart.
inline std::string content(const Entry& of, const std::string& where = "archive") {
  return where + " " + of.fileName();
}

// Every name in a folder, hidden ones included; none when it cannot be listed.
inline std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> found;
  try {
    for (const auto& item : platform::FileManager::contentsOfDirectory(folder, true)) found.insert(item.name);
  } catch (const platform::FileError&) {
  }
  return found;
}

// Every file below a folder with its content, by its path inside the folder.
inline std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), folder).string()] = testsupport::readText(item.path());
  }
  return files;
}

inline std::vector<std::string> stamps(const std::vector<Entry>& entries) {
  std::vector<std::string> found;
  for (const Entry& e : entries) found.push_back(e.stamp.str());
  return found;
}

// The index of a folder as the archive reads it; fails the test when it cannot be read.
inline std::vector<Entry> indexOf(const fs::path& folder) {
  std::optional<std::vector<Entry>> read = CalendarArchive::readIndex(folder / "index.json");
  EXPECT_TRUE(read.has_value()) << folder;
  return read.value_or(std::vector<Entry>{});
}

// Writes the entries as the folder's index and, unless told otherwise, one file for each.
inline void writeRestorePoints(const fs::path& folder, const std::vector<Entry>& entries, bool withFiles = true,
                               const std::string& where = "archive") {
  platform::FileManager::createDirectory(folder, true);
  CalendarArchive::writeIndex(entries, folder / "index.json");
  if (!withFiles) return;
  for (const Entry& e : entries) platform::FileManager::write(folder / e.fileName(), content(e, where));
}

inline void writeMacJSON(const fs::path& folder, const std::string& id, const std::string& name) {
  platform::FileManager::createDirectory(folder, true);
  platform::json::Value object = platform::json::Value::object();
  object["id"] = id;
  object["name"] = name;
  platform::FileManager::write(folder / "mac.json", platform::json::writeCompact(object));
}

// A Mac folder as another Mac (or this one, earlier) wrote it.
inline void writeMacFolder(const fs::path& folder, const std::string& id, const std::string& name,
                           const std::vector<Entry>& entries, const std::string& where = "remote") {
  writeMacJSON(folder, id, name);
  writeRestorePoints(folder, entries, true, where);
}

class ICloudTest : public testing::Test {
 protected:
  testsupport::TestEnvironment world;
  fs::path root = world.root() / "container";
  fs::path archiveFolder = world.root() / "archive";
  CalendarArchive archive{archiveFolder};
  ICloudBackup backup{root};
  // This Mac's folder as a first sync names it.
  fs::path ownFolder = root / testsupport::TestEnvironment::kHostName;

  std::string id() const { return testsupport::TestEnvironment::kMachineIdentity; }
};

}  // namespace icloudtest
