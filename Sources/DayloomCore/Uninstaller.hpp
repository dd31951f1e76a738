// What the product stores on this Mac and in this Mac's iCloud Drive folder: how much it takes,
// removing it when the user asks, and removing the running program's own settings.
//
// Only our own folders are ever measured or removed: each must be an absolute path strictly
// inside the installed home folder, and nothing is done without a home. Removal never follows a
// symbolic link out of them (FileManager::removeItem). Every operation blocks its thread for as
// long as the file system needs; none takes a lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dayloom::Uninstaller {

// The space the stored data takes.
struct Sizes {
  // Restore points in the index of the product's archive, and that archive folder's size.
  std::int64_t snapshots = 0;
  std::uint64_t snapshotBytes = 0;
  // The same for the main application's Time Machine import archive.
  std::int64_t timeMachineImports = 0;
  std::uint64_t timeMachineImportBytes = 0;
  // The backup cache folder.
  std::uint64_t cacheBytes = 0;
  // This Mac's iCloud Drive folder; absent when it has none.
  std::optional<std::uint64_t> iCloudBytes;

  // The two archives together (the cache and iCloud left out), saturating at the 64-bit limit.
  std::uint64_t localBytes() const;

  friend bool operator==(const Sizes&, const Sizes&) = default;
};

// The allocated size (disk blocks, as lstat gives them) of every regular file below the folder,
// at every depth, hidden ones included; folders and links count 0 and no link is entered, a
// linked folder itself included. 0 for a folder that cannot be enumerated or is not an absolute
// path. Saturates at the 64-bit limit.
std::uint64_t size(const std::filesystem::path& of);

// Removes the running program's own settings: its user-defaults domain and its preferences file
// "Library/Preferences/<identifier>.plist" below the home folder. Does nothing when the program
// has no bundle identifier, when it is the main application's (ignoring ASCII case), or when it
// is no plain file-name component. Failures are ignored.
void removeSettings() noexcept;

}  // namespace dayloom::Uninstaller
