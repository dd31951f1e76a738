/*
 * Holds a store with the resources made to read it; close() releases those and leaves the store to
 * the destructor.
 */
#include "DayloomCore/OpenedBackup.hpp"

#include <utility>

#include "DayloomCore/BackupLocator.hpp"

namespace dayloom {

OpenedBackup::OpenedBackup(Key, std::unique_ptr<BackupStore> store, std::string location,
                           std::optional<Path> stagedCopy, std::shared_ptr<SnapshotMount> mount)
    : store_(std::move(store)),
      location_(std::move(location)),
      stagedCopy_(std::move(stagedCopy)),
      mount_(std::move(mount)) {}

void OpenedBackup::close() noexcept {
  // Both members are const and stay set, so a second call repeats both steps.
  if (stagedCopy_) BackupLocator::removeStagedCopy(*stagedCopy_);
  if (mount_) mount_->unmount();
}

}  // namespace dayloom
