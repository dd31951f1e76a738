/*
 * Fills the set of functions and shared objects through which HelperModel reaches the system. Each
 * slot forwards to the code that does the work, so the model itself names none of those calls.
 * Archive deletion and process exit add rules of their own here: a path check before the first, a
 * flush before the second.
 */
#include "DayloomHelper/HelperServices.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SnapshotMount.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "DayloomCore/Uninstaller.hpp"
#include "DayloomHelper/HelperBundle.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace dayloom {

namespace fm = platform::FileManager;

namespace {

// True iff `item` is an absolute, normal path below `folder` (not the folder itself).
bool isStrictlyInside(const std::filesystem::path& item, const std::filesystem::path& folder) {
  // Compares path text only and reads no file system. Below /home/a, the item /home/a/x gives "x"
  // and passes; /home/a gives "." and /home/ab gives "../ab", so both fail. Requiring the normal
  // form first turns away /home/a/x/../../b.
  if (!item.is_absolute() || item.lexically_normal() != item) return false;
  const std::filesystem::path relative = item.lexically_relative(folder.lexically_normal());
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

HelperServices HelperServices::real(std::shared_ptr<platform::MainThread> mainThread,
                                    std::shared_ptr<platform::ui::Alerts> alerts,
                                    std::shared_ptr<platform::ui::Workspace> workspace,
                                    std::function<void()> closeWindows) {
  HelperServices services;
  services.hasFullDiskAccess = [] { return BackupLocator::canReadLiveDatabase(); };
  services.appStoreEditionOpened = [] {
    const std::optional<Path> container = TimeMachineImports::appStoreContainer();
    return container && fm::itemExists(*container);
  };
  services.makeArchive = [] { return TimeMachineImports::forAppStoreEdition(); };
  services.pending = [](CalendarArchive& archive) { return TimeMachineImports::pending(archive); };
  services.importBackup = [](const BackupSource& backup, CalendarArchive& into) {
    return TimeMachineImports::importBackup(backup, into);
  };
  services.startTask = [](std::function<void()> job) {
    // Nobody joins a detached thread, so whatever a job refers to must live until the process
    // ends, as the model does.
    std::thread(platform::captureEnvironment(std::move(job))).detach();
  };
  services.unmountAll = [] { SnapshotMount::unmountAll(); };
  services.removeAllStagedCopies = [] { BackupLocator::removeAllStagedCopies(); };
  services.removeArchiveFolder = [](const Path& folder) {
    // Only a folder of ours below the home goes; the removal itself never follows a link.
    const std::optional<Path> home = fm::homeDirectory();
    // An unknown home refuses the deletion as well. The exception is caught in confirmRemove and
    // its text shown in the closing report.
    if (!home || !isStrictlyInside(folder, *home)) {
      throw RestoreError("Refusing to delete " + folder.string() + ": it is not inside the home folder.");
    }
    fm::removeItem(folder);
  };
  services.removeSettings = [] { Uninstaller::removeSettings(); };
  services.location = [] {
    Location location;
    location.executable = HelperBundle::runningExecutable();
    // The bundle is looked for only from a known executable, so a location may hold both paths,
    // the executable alone, or neither.
    if (location.executable) location.bundle = HelperBundle::proven(*location.executable, fm::homeDirectory());
    return location;
  };
  services.closeWindows = std::move(closeWindows);
  // quick_exit runs no destructors of static objects, so detached tasks that are still running
  // don't lose them midway. It isn't bound to write out buffered C streams, hence the flush before
  // it.
  services.exit = [](int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
  };
  services.mainThread = std::move(mainThread);
  services.alerts = std::move(alerts);
  services.workspace = std::move(workspace);
  // The system log is never destroyed; the pointer owns nothing.
  services.log = std::shared_ptr<platform::SystemLog>(std::shared_ptr<void>(), &platform::SystemLog::system());
  return services;
}

}  // namespace dayloom
