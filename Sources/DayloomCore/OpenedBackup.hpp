// An opened backup: the store its events are read from, where they were read from, and the
// resources made to read it (a staged database copy, a snapshot mount), which its opener must
// release with close(). Built only by BackupCatalog::open and BackupCatalog::openUncached.
//
// Dropping the object without close() releases nothing: the staged copy stays on disk and a
// registered mount stays mounted until the registries are emptied at quit.
//
// REQUIRES: external synchronization; one owner uses it at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "DayloomCore/BackupStore.hpp"
#include "DayloomCore/SnapshotMount.hpp"

namespace dayloom {

class BackupSource;
class OpenedBackup;

namespace BackupCatalog {
std::unique_ptr<OpenedBackup> openUncached(const BackupSource& source);
std::unique_ptr<OpenedBackup> open(const BackupSource& source);
}  // namespace BackupCatalog

class OpenedBackup final {
 public:
  using Path = std::filesystem::path;

  // Only the two opens can make a key, and so an opened backup.
  class Key {
    explicit Key() = default;
    friend std::unique_ptr<OpenedBackup> BackupCatalog::openUncached(const BackupSource& source);
    friend std::unique_ptr<OpenedBackup> BackupCatalog::open(const BackupSource& source);
  };

  // REQUIRES: store is not null.
  OpenedBackup(Key, std::unique_ptr<BackupStore> store, std::string location, std::optional<Path> stagedCopy,
               std::shared_ptr<SnapshotMount> mount);
  OpenedBackup(const OpenedBackup&) = delete;
  OpenedBackup& operator=(const OpenedBackup&) = delete;

  // The backup's events: a CalendarDatabase over a staged copy, an EventKitStore or an .ics
  // archive.
  BackupStore& store() const { return *store_; }
  // Where the data was read from: the database file found, the restore point's path, or the
  // source's subtitle + " (cached)".
  const std::string& location() const { return location_; }

  // Removes the staged copy, then unmounts the mount; best effort, and harmless a second time.
  // Never throws.
  void close() noexcept;

  // --- Internal to the core library ---

  // The staged database copy this backup owns, if any.
  const std::optional<Path>& stagedCopy() const { return stagedCopy_; }
  // The snapshot mount this backup owns, if any.
  const std::shared_ptr<SnapshotMount>& mount() const { return mount_; }

 private:
  const std::unique_ptr<BackupStore> store_;
  const std::string location_;
  const std::optional<Path> stagedCopy_;
  const std::shared_ptr<SnapshotMount> mount_;
};

// Closes an opened backup however the scope is left, whatever is thrown: no staged copy or mount
// outlives the work its opener did with it.
class ClosedOnExit {
 public:
  explicit ClosedOnExit(OpenedBackup& opened) : opened_(opened) {}
  ClosedOnExit(const ClosedOnExit&) = delete;
  ClosedOnExit& operator=(const ClosedOnExit&) = delete;
  ~ClosedOnExit() { opened_.close(); }

 private:
  OpenedBackup& opened_;
};

}  // namespace dayloom
