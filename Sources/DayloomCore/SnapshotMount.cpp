#include "DayloomCore/SnapshotMount.hpp"

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/ToolText.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/System/Volume.hpp"

namespace dayloom {
namespace {

namespace fm = platform::FileManager;

constexpr std::string_view kMountFolderPrefix = "dayloom-snap-";
// A mount point shows a whole backup of the user's data; the temporary folder may be shared.
constexpr mode_t kMountFolderPermissions = 0700;

// The mounts this process made and has not undone, by mount point. Strong references: a
// registered mount lives until it is unmounted.
struct Registry {
  platform::Mutex mutex;
  std::map<std::string, std::shared_ptr<SnapshotMount>> active DAYLOOM_GUARDED_BY(mutex);
};

Registry& registry() {
  static platform::NoDestructor<Registry> instance;
  return *instance;
}

// Removes the mount folder only when it is an empty folder: after a failed unmount it is still
// the snapshot, and a recursive delete would walk into the backup.
void removeMountFolder(const SnapshotMount::Path& folder) noexcept {
  try {
    fm::removeEmptyDirectory(folder);
  } catch (const std::exception&) {
    // best effort: a folder that stays is left alone
  }
}

// Ends the mount at that folder (no forced unmount) and removes the folder; ignores every
// failure.
void undoMount(const SnapshotMount::Path& folder) noexcept {
  try {
    BackupCatalog::run("/sbin/umount", {folder.string()});
  } catch (const std::exception&) {
    // best effort, like the tool's own status
  }
  removeMountFolder(folder);
}

}  // namespace

SnapshotMount::SnapshotMount(Key, Path mountPoint, bool mounted)
    : mountPoint_(std::move(mountPoint)), mounted_(mounted), environment_(platform::Environment::current()) {}

SnapshotMount::~SnapshotMount() { unmount(); }

std::shared_ptr<SnapshotMount> SnapshotMount::make(std::string_view snapshot, const Path& volume) {
  if (std::optional<Path> existing = existingMount(snapshot, volume)) {
    return std::make_shared<SnapshotMount>(Key(), std::move(*existing), false);
  }

  const Path temporary = fm::temporaryDirectory();
  fm::createDirectory(temporary, true);
  const Path folder = temporary / (std::string(kMountFolderPrefix) + fm::uuidString());
  fm::createNewDirectory(folder, kMountFolderPermissions);

  BackupCatalog::ToolResult mounted;
  try {
    mounted = BackupCatalog::run("/sbin/mount_apfs",
                                 {"-o", "rdonly,nobrowse", "-s", std::string(snapshot), volume.string(), folder.string()});
  } catch (...) {
    removeMountFolder(folder);
    throw;
  }
  if (mounted.status != 0) {
    removeMountFolder(folder);
    throw RestoreError("Couldn't mount snapshot " + std::string(snapshot) + ": " +
                       platform::trimmed(mounted.output).str());
  }

  try {
    auto mount = std::make_shared<SnapshotMount>(Key(), folder, true);
    Registry& state = registry();
    platform::MutexLock lock(state.mutex);
    state.active.emplace(folder.string(), mount);
    return mount;
  } catch (...) {
    // Not registered, so nothing would ever end it.
    undoMount(folder);
    throw;
  }
}

void SnapshotMount::unmount() noexcept {
  if (!mounted_.exchange(false)) return;
  try {
    platform::ThreadEnvironmentScope scope(environment_);
    undoMount(mountPoint_);
  } catch (const std::exception&) {
    // best effort
  }
  // The entry is dropped whatever the tool said, and released outside the lock: it may be the
  // last reference to this object, so nothing of it is touched afterwards.
  std::shared_ptr<SnapshotMount> entry;
  Registry& state = registry();
  platform::MutexLock lock(state.mutex);
  if (auto found = state.active.find(mountPoint_.string()); found != state.active.end()) {
    entry = std::move(found->second);
    state.active.erase(found);
  }
  lock.unlock();
}

void SnapshotMount::unmountAll() noexcept {
  std::vector<std::shared_ptr<SnapshotMount>> mounts;
  {
    Registry& state = registry();
    platform::MutexLock lock(state.mutex);
    try {
      mounts.reserve(state.active.size());
    } catch (const std::exception&) {
      return;
    }
    for (const auto& [point, mount] : state.active) mounts.push_back(mount);
  }
  for (const std::shared_ptr<SnapshotMount>& mount : mounts) mount->unmount();
}

std::optional<SnapshotMount::Path> SnapshotMount::existingMount(std::string_view snapshot, const Path& volume) {
  const std::optional<std::string> device = platform::volumeDevice(volume);
  if (!device) return std::nullopt;
  const std::string prefix = std::string(snapshot) + "@" + *device + " on ";
  const BackupCatalog::ToolResult table = BackupCatalog::run("/sbin/mount", {});
  for (const std::string_view line : ToolText::lines(table.output.view())) {
    if (!line.starts_with(prefix)) continue;
    const std::string_view rest = line.substr(prefix.size());
    // The options follow the last " (": a mount point may hold " (" itself.
    const std::size_t options = rest.rfind(" (");
    if (options == std::string_view::npos) continue;
    Path point(rest.substr(0, options));
    // Anything else would be read relative to the working folder.
    if (!point.is_absolute()) continue;
    return point;
  }
  return std::nullopt;
}

}  // namespace dayloom
