// Opening a source of the catalog: where its database lies, and the snapshot mounted for it.
#include <algorithm>
#include <exception>
#include <string>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/ToolText.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/PathText.hpp"
#include "Platform/Foundation/PropertyList.hpp"

namespace dayloom::BackupCatalog {
namespace {

using Path = std::filesystem::path;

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

}  // namespace dayloom::BackupCatalog
