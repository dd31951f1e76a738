// Everything the helper's model calls outside itself, injected: the checks, the Time Machine
// imports, the clean-up at quit, the removal of the helper, the main thread, the alerts, the
// desktop, the system log and the end of the process. real() wires the core library and the
// given toolkit forms; tests replace what they must steer or record.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "Platform/Concurrency/MainThread.hpp"
#include "Platform/System/SystemLog.hpp"
#include "Platform/UI/Alerts.hpp"
#include "Platform/UI/Workspace.hpp"

namespace dayloom {

struct HelperServices {
  using Path = std::filesystem::path;

  // What a listing of the Time Machine backups gives: the backups still to import, oldest
  // first, and the notes of the listing.
  using Listing = BackupCatalog::Listing;

  // Where the helper runs from: the resolved executable and, when it is proven, its bundle.
  struct Location {
    std::optional<Path> executable;
    std::optional<Path> bundle;
  };

  // The checks: Full Disk Access, and whether the main application has been opened once.
  std::function<bool()> hasFullDiskAccess;
  std::function<bool()> appStoreEditionOpened;
  // The import archive, asked for once when the model is made; null without a home.
  std::function<std::unique_ptr<CalendarArchive>()> makeArchive;
  // The listing and the import of one backup; both block and run on a task's thread.
  std::function<Listing(CalendarArchive& archive)> pending;
  std::function<CalendarArchive::SnapshotResult(const BackupSource& backup, CalendarArchive& into)> importBackup;

  // Runs the job on a thread of its own, not tied to the caller, inside the installed
  // environment; nobody waits for it.
  std::function<void(std::function<void()> job)> startTask;

  // The clean-up of every snapshot mount and staged copy this process made.
  std::function<void()> unmountAll;
  std::function<void()> removeAllStagedCopies;
  // Removes the archive's folder with everything in it; throws the removal's error.
  std::function<void(const Path& folder)> removeArchiveFolder;
  // Removes the helper's own settings; never throws.
  std::function<void()> removeSettings;
  // Where the helper runs from, asked for when it removes itself.
  std::function<Location()> location;
  // Closes every window of the application.
  std::function<void()> closeWindows;
  // Ends the process with the status, after flushing its output; runs no static destructor.
  std::function<void(int status)> exit;

  // Never null: the dispatcher to the main thread, the alerts, the desktop and the system log.
  std::shared_ptr<platform::MainThread> mainThread;
  std::shared_ptr<platform::ui::Alerts> alerts;
  std::shared_ptr<platform::ui::Workspace> workspace;
  std::shared_ptr<platform::SystemLog> log;

  // The core library's checks, archive, imports and clean-up, detached task threads, the
  // proven bundle of the running executable, syslog, and an exit through std::quick_exit, with
  // the given toolkit forms and window closer.
  static HelperServices real(std::shared_ptr<platform::MainThread> mainThread,
                             std::shared_ptr<platform::ui::Alerts> alerts,
                             std::shared_ptr<platform::ui::Workspace> workspace, std::function<void()> closeWindows);
};

}  // namespace dayloom
