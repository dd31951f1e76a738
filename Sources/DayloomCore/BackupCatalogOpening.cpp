// Opening a source of the catalog: where its database lies, the snapshot mounted for it, and the
// store it opens as.
#include <algorithm>
#include <exception>
#include <string>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupCache.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/ToolText.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PathText.hpp"
#include "Platform/Foundation/PropertyList.hpp"

namespace dayloom::BackupCatalog {
namespace {

using Path = std::filesystem::path;

// How long an open waits before it looks again whether another open of the same source, which
// fills the cache, has finished.
constexpr double kInFlightPoll = 0.3;

// Where the local Time Machine snapshots of the startup disk live.
constexpr std::string_view kLocalSnapshotVolume = "/System/Volumes/Data";

std::string currentUser() { return platform::Environment::current()->userName.value_or(""); }

bool hasDatabase(const std::string& root) {
  try {
    BackupLocator::findDatabase(root, currentUser());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A mount of the snapshot, searched from its mount point.
Prepared mounted(std::string_view snapshot, const Path& volume) {
  std::shared_ptr<SnapshotMount> mount = SnapshotMount::make(snapshot, volume);
  Path root = mount->mountPoint();
  return {std::move(root), std::move(mount)};
}

// Removes a staged copy when opening fails before the opened backup owns it.
class StagedCopy {
 public:
  explicit StagedCopy(Path location) : location_(std::move(location)) {}
  ~StagedCopy() {
    if (!kept_) BackupLocator::removeStagedCopy(location_);
  }
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  const Path& location() const { return location_; }
  void keep() { kept_ = true; }

 private:
  Path location_;
  bool kept_ = false;
};

// Unmounts a prepared mount when opening fails before the opened backup owns it.
class PreparedMount {
 public:
  explicit PreparedMount(std::shared_ptr<SnapshotMount> mount) : mount_(std::move(mount)) {}
  ~PreparedMount() {
    if (!kept_ && mount_) mount_->unmount();
  }
  PreparedMount(const PreparedMount&) = delete;
  PreparedMount& operator=(const PreparedMount&) = delete;

  const std::shared_ptr<SnapshotMount>& get() const { return mount_; }
  void keep() { kept_ = true; }

 private:
  std::shared_ptr<SnapshotMount> mount_;
  bool kept_ = false;
};

}  // namespace

std::optional<TimeMachineSnapshot> timeMachineSnapshot(std::string_view path) {
  const std::vector<std::string> components = platform::PathText::pathComponents(path);
  const auto marker = std::find(components.begin(), components.end(), ".timemachine");
  if (marker == components.end() || components.end() - marker < 3) return std::nullopt;
  const std::string& disk = marker[1];
  const std::string stamp = ToolText::backupStamp(marker[2]);
  // The disk becomes an argument of the disk tool: one that reads as an option is no disk.
  if (disk.starts_with('-') || !parseStamp(stamp)) return std::nullopt;

  const ToolResult info = run("/usr/sbin/diskutil", {"info", "-plist", disk});
  if (info.status != 0) return std::nullopt;
  const std::optional<platform::PropertyList> plist = platform::PropertyList::parse(info.output.view());
  if (!plist || plist->get<platform::PropertyList::Dictionary>() == nullptr) return std::nullopt;
  const platform::PropertyList* mountPoint = plist->find("MountPoint");
  const std::string* volume = mountPoint != nullptr ? mountPoint->get<std::string>() : nullptr;
  // A relative mount point would be read against the working folder.
  if (volume == nullptr || !Path(*volume).is_absolute()) return std::nullopt;
  return TimeMachineSnapshot{"com.apple.TimeMachine." + stamp + ".backup", Path(*volume)};
}

Prepared prepare(const BackupSource& source) {
  using Case = BackupSource::Kind::Case;
  const std::string& payload = source.kind().payload().str();
  switch (source.kind().kind()) {
    case Case::localSnapshot:
      return mounted(payload, Path(kLocalSnapshotVolume));
    case Case::timeMachine: {
      if (hasDatabase(payload)) return {Path(payload), nullptr};
      const std::optional<TimeMachineSnapshot> snapshot = timeMachineSnapshot(payload);
      if (!snapshot) {
        throw RestoreError("Can't tell which Time Machine disk " + payload + " is on. Is the backup disk connected?");
      }
      return mounted(snapshot->name, snapshot->volume);
    }
    case Case::file:
    case Case::icsArchive:
    case Case::appSnapshot:
    case Case::iCloudSnapshot:
    case Case::timeMachineImport:
      break;
  }
  return {Path(payload), nullptr};
}

std::unique_ptr<OpenedBackup> openUncached(const BackupSource& source) {
  using Case = BackupSource::Kind::Case;
  Prepared prepared = prepare(source);
  PreparedMount mount(std::move(prepared.mount));
  const std::string& payload = source.kind().payload().str();

  switch (source.kind().kind()) {
    case Case::icsArchive:
      // Nothing of its own is staged or mounted: the live database's copy is gone once the
      // resolver is made.
      return std::make_unique<OpenedBackup>(OpenedBackup::Key(),
                                            std::make_unique<IcsArchive>(Path(payload), liveCalendarResolver()),
                                            payload, std::nullopt, nullptr);
    case Case::appSnapshot:
    case Case::iCloudSnapshot:
    case Case::timeMachineImport: {
      if (payload.ends_with(".calevents")) {
        return std::make_unique<OpenedBackup>(OpenedBackup::Key(), std::make_unique<EventKitStore>(Path(payload)),
                                              payload, std::nullopt, nullptr);
      }
      StagedCopy staged(CalendarArchive::stage(Path(payload)));
      auto opened = std::make_unique<OpenedBackup>(
          OpenedBackup::Key(), std::make_unique<CalendarDatabase>(staged.location()), payload, staged.location(), nullptr);
      staged.keep();
      return opened;
    }
    case Case::localSnapshot:
    case Case::timeMachine:
    case Case::file:
      break;
  }
  const Path found = BackupLocator::findDatabase(prepared.root.string(), currentUser());
  StagedCopy staged(BackupLocator::stageCopy(found));
  auto opened = std::make_unique<OpenedBackup>(OpenedBackup::Key(), std::make_unique<CalendarDatabase>(staged.location()),
                                               found.string(), staged.location(), mount.get());
  staged.keep();
  mount.keep();
  return opened;
}

std::unique_ptr<OpenedBackup> open(const BackupSource& source) {
  const std::shared_ptr<const platform::Environment> environment = platform::Environment::current();
  for (;;) {
    BackupCache& cache = BackupCache::shared();
    if (!BackupCache::isCacheable(source)) return openUncached(source);

    // Another open of the source is filling the cache: wait for it, then read what it saved.
    while (cache.isInFlight(source)) environment->sleeper(kInFlightPoll);

    if (std::optional<Path> cached = cache.stage(source)) {
      StagedCopy staged(std::move(*cached));
      try {
        auto opened = std::make_unique<OpenedBackup>(OpenedBackup::Key(),
                                                     std::make_unique<CalendarDatabase>(staged.location()),
                                                     source.subtitle() + " (cached)", staged.location(), nullptr);
        staged.keep();
        return opened;
      } catch (const std::exception&) {
        // A cached copy that does not open is dropped silently; the refill below replaces it.
      }
    }

    // Claimed until this returns or throws; another open that claimed it meanwhile is waited for.
    std::optional<BackupCache::InFlightClaim> claim = cache.claimInFlight(source);
    if (!claim) continue;
    std::unique_ptr<OpenedBackup> opened = openUncached(source);
    // Saved while still in flight, so that the opens waiting find the file complete.
    if (auto* database = dynamic_cast<CalendarDatabase*>(&opened->store()); database && opened->stagedCopy()) {
      cache.save(*database, *opened->stagedCopy(), source);
    }
    return opened;
  }
}

void prepareCache(const BackupSource& source) {
  if (!BackupCache::isCacheable(source)) return;
  const std::optional<Path> file = BackupCache::shared().url(source);
  // With the cache off there is nothing to fill.
  if (!file || platform::FileManager::fileExists(*file)) return;
  open(source)->close();
}

}  // namespace dayloom::BackupCatalog
