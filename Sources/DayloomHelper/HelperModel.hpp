// The helper application's one model object: whether the two prerequisites hold (Full Disk
// Access, and the main application having been opened once), the Time Machine backups still to
// import, the notes of the last listing, the number of restore points already imported, and what
// the helper is doing. Its operations check and list (refresh), import (importAll), remove the
// helper (confirmRemove), launch the main application (openDayloom) and quit (quit).
//
// The model lives on the main thread: every operation is called there, and the scan and the
// import run as tasks on threads of their own that make each change back on the main thread.
// The helper's model lives to the end of the process, as its tasks refer to it.
// REQUIRES: every operation is called on the main thread; the model outlives its tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomHelper/HelperServices.hpp"

namespace dayloom {

// What the helper is doing.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
// The background listing of pending backups runs.
struct Scanning {
  friend bool operator==(const Scanning&, const Scanning&) = default;
};
// An import runs: `total` backups in this run, `done` of them finished; the one being copied is
// number done + 1, and `current` is its date text (empty when it has no date).
struct Importing {
  int done = 0;
  int total = 0;
  std::string current;
  friend bool operator==(const Importing&, const Importing&) = default;
};
// The last import has ended: restore points written, backups processed, backups whose import
// threw.
struct Finished {
  int added = 0;
  int checked = 0;
  int failed = 0;
  friend bool operator==(const Finished&, const Finished&) = default;
};
using Phase = std::variant<Idle, Scanning, Importing, Finished>;

// The observed fields of the model, all that the window shows.
struct HelperState {
  bool hasFullDiskAccess = false;
  bool appStoreEditionOpened = false;
  std::vector<BackupSource> pending;
  std::vector<std::string> notes;
  std::int64_t imported = 0;
  Phase phase = Idle{};

  // True iff a scan or an import runs.
  bool isBusy() const;

  friend bool operator==(const HelperState&, const HelperState&) = default;
};

// The URL of the Full Disk Access list in System Settings.
inline constexpr const char* kFullDiskAccessSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

class HelperModel final {
 public:
  // Makes the import archive once, through the services.
  explicit HelperModel(HelperServices services);
  HelperModel(const HelperModel&) = delete;
  HelperModel& operator=(const HelperModel&) = delete;

  const HelperState& state() const { return state_; }
  bool isBusy() const { return state_.isBusy(); }
  // The import archive; null when there was no home when the model was made.
  CalendarArchive* archive() const { return archive_.get(); }

  // Calls the observer on the main thread after each observed field has changed value;
  // assigning an equal value calls nobody.
  void onChange(std::function<void()> observer);

  // While busy, does nothing. Otherwise re-checks both prerequisites and counts the restore
  // points; without both, empties the pending list and the notes and leaves the phase; with
  // both, starts a scan, whose end restores a `finished` phase it replaced and otherwise goes
  // back to idle.
  void refresh();
  // While busy or with nothing pending, does nothing. Otherwise imports every pending backup,
  // oldest first, in one task, then shows the counts and refreshes.
  void importAll();
  // While busy, does nothing. Asks, and unless answered with "Remove Helper", leaves everything
  // as it was; otherwise cleans up, deletes the restore points when asked to, moves the helper's
  // proven bundle to the Trash, says what happened, removes the helper's settings and ends the
  // process with status 0.
  void confirmRemove();
  // Launches the main application; does nothing when it isn't installed.
  void openDayloom();
  // The one way out, for closing the window, the quit command and the termination signals:
  // stops every further model change, unmounts every snapshot, removes every staged copy and
  // ends the process with status 0. Running tasks are not waited for. Does nothing once the
  // helper is on its way out (a removal that has begun ends the process itself).
  void quit();

 private:
  // Sets a field; notifies when the value changed.
  template <typename T>
  void assign(T HelperState::*field, T value);
  std::int64_t restorePointCount() const;
  void startScan();
  void finishScan(const Phase& previous, HelperServices::Listing listing);
  // On a task thread: imports the backups one by one.
  void runImports(const std::vector<BackupSource>& backups);
  void finishImports(int added, int checked, int failed);
  // Closes the dispatcher to the main thread, then cleans up mounts and staged copies.
  void shutDown();

  HelperServices services_;
  std::unique_ptr<CalendarArchive> archive_;
  HelperState state_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace dayloom
