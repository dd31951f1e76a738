#include "DayloomCore/Uninstaller.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace dayloom::Uninstaller {

namespace fm = platform::FileManager;
using Path = std::filesystem::path;

namespace {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::uint64_t Sizes::localBytes() const { return saturatingAdd(snapshotBytes, timeMachineImportBytes); }

std::uint64_t size(const Path& of) {
  if (!of.is_absolute()) return 0;
  // A linked folder is not ours to measure, wherever it points.
  struct stat info {};
  if (::lstat(of.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  std::vector<platform::EnumeratedItem> items;
  try {
    items = fm::enumerateItems(of);
  } catch (const platform::FileError&) {
    return 0;
  }
  std::uint64_t total = 0;
  for (const platform::EnumeratedItem& item : items) {
    if (item.isRegularFile) total = saturatingAdd(total, item.totalFileAllocatedSize);
  }
  return total;
}

void removeSettings() noexcept {
  try {
    const std::optional<std::string> identifier = platform::Environment::current()->bundleIdentifier;
    // The main application's settings are never ours to remove, nor is anything a name that is
    // not one plain file-name component would reach.
    if (!identifier || !CalendarArchive::isPlainFileName(*identifier) ||
        equalIgnoringASCIICase(*identifier, TimeMachineImports::appBundleID)) {
      return;
    }
    try {
      platform::UserDefaults::removePersistentDomain(*identifier);
      platform::UserDefaults(*identifier).synchronize();
    } catch (const std::exception&) {
      // Best effort: the preferences file below is tried all the same.
    }
    if (const std::optional<Path> home = fm::homeDirectory()) {
      const Path file = *home / "Library" / "Preferences" / (*identifier + ".plist");
      if (fm::itemExists(file)) fm::removeItem(file);
    }
  } catch (const std::exception&) {
    // Removing settings is best effort.
  }
}

}  // namespace dayloom::Uninstaller
