#include "DayloomCore/Uninstaller.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>

#include "DayloomCore/BackupCache.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/ICloudBackup.hpp"
#include "DayloomCore/SnapshotMount.hpp"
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

// The components of a path without the empty one a trailing separator gives; absent when one of
// them is "." or "..", which would make the lexical test below meaningless.
std::optional<std::vector<Path>> componentsOf(const Path& path) {
  std::vector<Path> components;
  for (const Path& component : path) {
    if (component.empty()) continue;
    if (component == "." || component == "..") return std::nullopt;
    components.push_back(component);
  }
  return components;
}

// True iff the folder is ours to measure or remove: an absolute path strictly inside the
// installed home folder. Whatever a wrong root would reach outside it is never touched.
bool isOurs(const Path& folder) {
  const std::optional<Path> home = fm::homeDirectory();
  if (!home || !home->is_absolute() || !folder.is_absolute()) return false;
  const std::optional<std::vector<Path>> inside = componentsOf(folder);
  const std::optional<std::vector<Path>> base = componentsOf(*home);
  return inside && base && inside->size() > base->size() && std::equal(base->begin(), base->end(), inside->begin());
}

// One of our folders as its owner names it; absent without a home or when the owner fails.
using FolderOf = std::function<std::optional<Path>()>;
std::optional<Path> archiveFolder(CalendarArchive& (*archive)()) { return archive().directory(); }
const FolderOf kSnapshots = [] { return archiveFolder(&CalendarArchive::shared); };
const FolderOf kTimeMachineImports = [] { return archiveFolder(&TimeMachineImports::forThisApp); };
const FolderOf kBackupCache = [] { return BackupCache::shared().directory(); };

std::uint64_t measured(const std::optional<Path>& folder) { return folder && isOurs(*folder) ? size(*folder) : 0; }

// The number of restore points of an archive and the size of its folder.
void measure(CalendarArchive& (*archive)(), std::int64_t& count, std::uint64_t& bytes) {
  CalendarArchive& measuredArchive = archive();
  count = static_cast<std::int64_t>(measuredArchive.entries().size());
  bytes = measured(measuredArchive.directory());
}

// Removes one of our folders with everything in it; a failure becomes the line
// "<label>: <description>". Nothing is there without a home.
void removeFolder(const char* label, const FolderOf& folderOf, std::vector<std::string>& lines) {
  if (!fm::homeDirectory()) return;
  try {
    const std::optional<Path> folder = folderOf();
    // An item "exists" as itself: a link goes as a link, dangling or not.
    if (!folder || !isOurs(*folder) || !fm::itemExists(*folder)) return;
    fm::removeItem(*folder);
  } catch (const std::exception& error) {
    lines.push_back(std::string(label) + ": " + error.what());
  }
}

// The product's folder in Application Support once both archives have gone: removed when
// nothing but hidden items is left in it. Every failure is ignored.
void removeEmptiedProductFolder() {
  try {
    const std::optional<Path> support = fm::applicationSupportDirectory();
    if (!support) return;
    const Path product = CalendarArchive::shared().directory().parent_path();
    // Only exactly our own folder: an archive placed elsewhere never takes its parent with it.
    if (product != *support / "Dayloom" || !isOurs(product)) return;
    const std::vector<platform::DirectoryEntry> left = fm::contentsOfDirectory(product, true);
    const bool onlyHidden = std::all_of(left.begin(), left.end(),
                                        [](const platform::DirectoryEntry& entry) { return entry.name.starts_with('.'); });
    if (onlyHidden) fm::removeItem(product);
  } catch (const std::exception&) {
    // Best effort: an untidy folder is left as it is.
  }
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

Sizes sizes() {
  Sizes sizes;
  if (!fm::homeDirectory()) return sizes;
  // Each measure on its own: one that fails leaves its own figures at 0.
  const std::function<void()> steps[] = {
      [&] { measure(&CalendarArchive::shared, sizes.snapshots, sizes.snapshotBytes); },
      [&] { measure(&TimeMachineImports::forThisApp, sizes.timeMachineImports, sizes.timeMachineImportBytes); },
      [&] { sizes.cacheBytes = measured(kBackupCache()); },
      [&] {
        if (const std::optional<Path> folder = ICloudBackup::shared().thisMacsFolder(); folder && isOurs(*folder)) {
          sizes.iCloudBytes = size(*folder);
        }
      },
  };
  for (const std::function<void()>& step : steps) {
    try {
      step();
    } catch (const std::exception&) {
      // Counts as nothing stored.
    }
  }
  return sizes;
}

std::vector<std::string> removeData(bool snapshots, bool iCloudCopies) noexcept {
  std::vector<std::string> lines;
  try {
    // Both are best effort and report nothing.
    SnapshotMount::unmountAll();
    BackupLocator::removeAllStagedCopies();
    removeFolder("Backup cache", kBackupCache, lines);
    if (snapshots) {
      removeFolder("Snapshots", kSnapshots, lines);
      removeFolder("Time Machine restore points", kTimeMachineImports, lines);
      removeEmptiedProductFolder();
    }
    if (iCloudCopies) {
      try {
        ICloudBackup::shared().removeThisMacsCopies();
      } catch (const std::exception& error) {
        lines.push_back(std::string("iCloud: ") + error.what());
      }
    }
    // Whatever was asked: copies to a folder that may be gone are not wanted any more.
    try {
      ICloudBackup::setEnabled(false);
    } catch (const std::exception& error) {
      lines.push_back(std::string("iCloud: ") + error.what());
    }
  } catch (...) {
    // Only running out of memory gets here: the lines so far are what can be reported.
  }
  return lines;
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
