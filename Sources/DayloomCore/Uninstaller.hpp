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

// What is stored: the restore points of the product's archive and of the Time Machine import
// archive with their folders' sizes, the backup cache folder's size, and this Mac's iCloud Drive
// folder's size when it has one. Each index is read under its archive's lock; a missing or
// unreadable index counts 0. Without a home everything is 0 and iCloudBytes absent. Never fails.
Sizes sizes();

// Removes the stored data, in this order: ends every snapshot mount of this process and removes
// every staged copy of it (failures ignored); removes the backup cache folder ("Backup cache");
// with `snapshots`, the product's archive folder ("Snapshots") and the Time Machine import folder
// ("Time Machine restore points"), and then Application Support + "Dayloom" when only hidden
// items are left in it (failures ignored); with `iCloudCopies`, this Mac's iCloud Drive folder;
// and in every case switches the iCloud Drive copies off. Returns one line per failure in the
// order they happened: "<label>: <description>" for a folder (its first failure; the rest of the
// folder still goes), "iCloud: <description>" for the iCloud folder and for the switch. Every
// step runs whatever failed before it. Without a home no folder is removed and nothing reported.
std::vector<std::string> removeData(bool snapshots, bool iCloudCopies) noexcept;

// Removes the running program's own settings: its user-defaults domain and its preferences file
// "Library/Preferences/<identifier>.plist" below the home folder. Does nothing when the program
// has no bundle identifier, when it is the main application's (ignoring ASCII case), or when it
// is no plain file-name component. Failures are ignored.
void removeSettings() noexcept;

}  // namespace dayloom::Uninstaller
