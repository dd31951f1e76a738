// The iCloud Drive copies of a restore-point archive: one folder per Mac in the product's iCloud
// container, each with an identity file "mac.json", an "index.json" in the archive's format and
// the restore-point files. Every Mac writes only its own folder and reads all of them.
//
// This object finds the container, keeps the settings of the copies in the user defaults, lists
// every Mac's copies, keeps this Mac's folder in step with an archive (sync), removes one copy
// or this Mac's whole folder, and moves the folders of an older, visible iCloud Drive folder into
// the container.
//
// Every listing reads mac.json and index.json afresh; nothing but the container's folder is
// cached. Stamps read from any index.json pass the archive's file-name check: an entry that fails
// it is never listed, kept or moved, and no path is built from it. An index.json that exists but
// cannot be read is never rewritten, so the restore points it lists are never lost.
//
// Locks, outermost first: `lock_` (a whole sync or deletion of one copy), then, briefly and never
// together, the archive's lock (reading its entries) and `rootLock_` (the container look-up).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DayloomCore/CalendarArchive.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

class ICloudBackup final {
 public:
  using Path = std::filesystem::path;

  // The identifier of the product's iCloud container.
  static constexpr const char* containerID = "iCloud.com.vantrope.dayloom";
  // The user-defaults keys: the switch, the message of the last failed sync, the time given to
  // the last successful one.
  static constexpr const char* enabledKey = "iCloudBackup";
  static constexpr const char* errorKey = "iCloudBackupError";
  static constexpr const char* syncedKey = "iCloudBackupSynced";

  // What a Mac folder's "mac.json" says: the identity of the Mac that owns the folder and its
  // display name (the cleaned host name, without any number suffix of the folder's name).
  struct MacInfo {
    platform::Text id;
    platform::Text name;
    friend bool operator==(const MacInfo&, const MacInfo&) = default;
  };

  // One folder of a Mac, as listed by macFolders(in).
  struct MacFolder {
    Path url;
    MacInfo info;
  };

  // One restore-point copy of some Mac. The file may be missing.
  struct Snapshot {
    CalendarArchive::Entry entry;
    Path file;                // the Mac's folder followed by the entry's file name
    platform::Text macName;   // the name in the folder's mac.json, not the folder's name
    bool isThisMac = false;   // the folder's mac.json carries this Mac's identity
  };

  // The restore points of this Mac in iCloud Drive and the sum of their recorded sizes.
  struct Usage {
    std::int64_t count = 0;
    std::int64_t bytes = 0;  // saturates at the limits of 64 bits
    friend bool operator==(const Usage&, const Usage&) = default;
  };

  // What a successful sync did.
  struct SyncResult {
    std::int64_t copied = 0;   // restore-point files copied into this Mac's folder
    std::int64_t removed = 0;  // restore-point files removed from it
    std::int64_t total = 0;    // restore points listed in its index.json afterwards
    friend bool operator==(const SyncResult&, const SyncResult&) = default;
  };

  // A sync that failed: the error it threw and the text stored for it under errorKey.
  struct SyncFailure {
    std::exception_ptr error;
    std::string message;
  };
  using SyncOutcome = std::variant<SyncResult, SyncFailure>;

  // The shared instance, over the iCloud container: one per installed environment, never
  // destroyed.
  static ICloudBackup& shared();

  // An object over that folder, or over the iCloud container when absent. No file access.
  explicit ICloudBackup(std::optional<Path> root = std::nullopt);
  ICloudBackup(const ICloudBackup&) = delete;
  ICloudBackup& operator=(const ICloudBackup&) = delete;

  // The fixed folder when there is one, else the container's folder. Absent when there is no
  // container; an absent answer is asked again at the next use, a found one is kept.
  std::optional<Path> root() const;
  // True iff root() is present.
  bool isAvailable() const;

  // The switch in the standard user defaults; an absent key reads as off. Setting it throws
  // PlatformError when the defaults cannot be written.
  static bool isEnabled();
  static void setEnabled(bool enabled);
  // The message of the last failed sync of syncIfEnabled; absent after a successful one.
  static std::optional<std::string> lastError();
  // The time given to the last successful sync of syncIfEnabled; absent when none is stored or
  // the stored value is no date.
  static std::optional<platform::Date> lastSynced();

  // Every Mac's restore points, newest first; equal dates keep the folders' listing order, then
  // their index order. Never fails: a folder or index that cannot be read gives nothing.
  std::vector<Snapshot> snapshots() const;
  // The first folder whose mac.json carries this Mac's identity; absent when there is none or no
  // root. Never creates anything.
  std::optional<Path> thisMacsFolder() const;
  // Counts the snapshots marked as this Mac's and sums their recorded sizes.
  Usage ownUsage() const;
  // Removes this Mac's whole folder through a coordinated deletion; nothing without one. Throws
  // the coordinator's error (nothing removed) or the removal's error.
  void removeThisMacsCopies() const;

  // Keeps this Mac's folder in step with the archive: copies the restore points that retention
  // keeps (over the union of the archive's entries and the folder's index, the archive's record
  // winning) and the folder lacks, newest first, each under a hidden ".partial" name and then
  // moved; removes the restore-point files whose stamp is not kept; rewrites the folder's
  // index.json. The shared instance first moves the older visible folder into the container.
  // Throws RestoreError when there is no root, or when this Mac's index.json exists but cannot
  // be read (nothing is copied or removed then); any failed copy, move or removal ends the sync
  // with the file system's error, before index.json is rewritten.
  SyncResult sync(const CalendarArchive& from, platform::Date now);

  // sync() when the switch is on, recorded in the user defaults: on success the error is removed
  // and `now` stored as the last sync; on failure the error's text is stored. A failed write of
  // the defaults is ignored. Absent, with nothing changed, when the switch is off. Never throws.
  std::optional<SyncOutcome> syncIfEnabled(const CalendarArchive& from, platform::Date now) noexcept;

  // Removes the restore point of that stamp from this Mac's folder: both its files and its
  // index records. Nothing without a folder of this Mac; an unreadable index is left as it is.
  // Failures are ignored and nothing is reported.
  void deleteEntry(const platform::Text& stamp);

  // --- Internal to the core library ---

  // This Mac's identity: the machine identity, else the host's localized name as it is, else
  // "Mac". Read afresh on every call.
  static platform::Text machineID();
  // This Mac's display name: the host's localized name (else "Mac") with "/" and ":" turned into
  // "-" and periods and spaces trimmed from both ends; "Mac" when nothing is left.
  static platform::Text folderName();
  // The entries of `folder` that hold a readable mac.json, in listing order; hidden entries are
  // skipped. Never fails: a folder that cannot be listed has none.
  static std::vector<MacFolder> macFolders(const Path& folder);

 private:
  // macFolders(root()), none without a root.
  std::vector<MacFolder> macFolders() const;
  // This Mac's folder in `root`: the first one carrying its identity (its mac.json name brought
  // up to date), else a new one under the first free name of folderName(), folderName() + " 2",
  // " 3", ... Throws the file system's error.
  Path ownFolder(const Path& root) const DAYLOOM_REQUIRES(lock_);
  // Moves the Mac folders of the older visible folder into `root`, merging a folder into the
  // container's folder of the same identity. Ignores every file error; what cannot be moved stays.
  void moveVisibleFolder(const Path& root) const DAYLOOM_REQUIRES(lock_);

  const std::optional<Path> fixedRoot_;
  // Guards containerRoot_ and its look-up; innermost, held for nothing else.
  mutable platform::Mutex rootLock_;
  // The container's folder once a look-up has found it.
  mutable std::optional<Path> containerRoot_ DAYLOOM_GUARDED_BY(rootLock_);
  // Serialises sync() and deleteEntry() on this object.
  platform::Mutex lock_;
};

}  // namespace dayloom
