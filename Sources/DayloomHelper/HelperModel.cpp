/*
 * Moves the helper between Idle, Scanning, Importing and Finished, and tells the observers about
 * each changed field. refresh checks the prerequisites and starts a scan on a task thread.
 * importAll copies the pending list into a task of its own, whose end leads back through refresh
 * into a new scan. Tasks touch state_ only through mainThread, so the fields need no lock, and the
 * busy check keeps a scan and an import from running together. Both ways out, confirmRemove and
 * quit, go through shutDown, which closes that dispatcher before anything is cleaned up.
 */
#include "DayloomHelper/HelperModel.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "DayloomCore/TimeMachineImports.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace dayloom {

namespace {

// The removal's two alerts.
platform::ui::Alert removalQuestion(std::int64_t restorePoints) {
  platform::ui::Alert alert;
  alert.messageText = "Remove the Time Machine Helper?";
  alert.informativeText = "It moves to the Trash. Dayloom keeps working with its own snapshots.";
  alert.buttons = {"Remove Helper", "Cancel"};
  // Button numbers are positions in the list above: confirmRemove goes on only for 0, so
  // reordering the list means changing these numbers and that check together.
  alert.destructiveButton = 0;
  // A slip of Return or Escape keeps the helper.
  alert.defaultButton = 1;
  alert.escapeButton = 1;
  // Without restore points there is no checkbox, and so no offer to delete any. A count of 1 reads
  // "1 Time Machine restore point", a count of 3 "3 Time Machine restore points".
  if (restorePoints != 0) {
    alert.checkbox = "Also delete the " + std::to_string(restorePoints) + " Time Machine restore point" +
                     (restorePoints == 1 ? "" : "s") + " it brought into Dayloom";
  }
  return alert;
}

platform::ui::Alert removalReport(bool trashed, const std::optional<std::string>& deletionError) {
  platform::ui::Alert alert;
  alert.messageText =
      trashed ? "The Time Machine Helper was moved to the Trash" : "Drag the Time Machine Helper to the Trash to finish";
  alert.informativeText =
      "macOS keeps its entry under Full Disk Access until you remove it: in Privacy & Security \u2192 Full Disk "
      "Access, select Dayloom Time Machine Helper and click \u2212.";
  // A failed deletion is added below the text whether or not the bundle was moved, since the two
  // steps succeed or fail separately.
  if (deletionError) alert.informativeText += "\n\nCouldn't delete the restore points: " + *deletionError;
  alert.buttons = {"Open Privacy & Security", "Done"};
  alert.defaultButton = 0;
  alert.escapeButton = 1;
  return alert;
}

// The description of whatever an import threw.
std::string descriptionOf(const std::exception_ptr& error) {
  // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be
  // null; both callers pass std::current_exception() from inside a catch block.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

bool HelperState::isBusy() const {
  return std::holds_alternative<Scanning>(phase) || std::holds_alternative<Importing>(phase);
}

HelperModel::HelperModel(HelperServices services) : services_(std::move(services)) {
  archive_ = services_.makeArchive();
}

void HelperModel::onChange(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

// Observers run at once, after this field is stored but before the caller assigns its next one, so
// they can see a half-updated state. They must not register further observers from inside the
// call, as that could reallocate the vector being walked.
template <typename T>
void HelperModel::assign(T HelperState::*field, T value) {
  if (state_.*field == value) return;
  state_.*field = std::move(value);
  for (const auto& observer : observers_) observer();
}

std::int64_t HelperModel::restorePointCount() const {
  return archive_ ? static_cast<std::int64_t>(archive_->entries().size()) : 0;
}

void HelperModel::refresh() {
  if (isBusy()) return;
  assign(&HelperState::hasFullDiskAccess, services_.hasFullDiskAccess());
  assign(&HelperState::appStoreEditionOpened, services_.appStoreEditionOpened());
  assign(&HelperState::imported, restorePointCount());
  if (!state_.hasFullDiskAccess || !state_.appStoreEditionOpened) {
    assign(&HelperState::pending, {});
    assign(&HelperState::notes, {});
    return;
  }
  startScan();
}

void HelperModel::startScan() {
  // Kept before the phase is overwritten, so that finishScan can put a Finished result back. As
  // refresh returns while busy, this is either Idle or Finished.
  Phase previous = state_.phase;
  assign(&HelperState::phase, Phase(Scanning{}));
  services_.startTask([this, previous = std::move(previous)] {
    HelperServices::Listing listing;
    // A listing that throws lists nothing; the scan still ends.
    try {
      if (archive_) listing = services_.pending(*archive_);
    } catch (...) {
      listing = {};
    }
    services_.mainThread->post([this, previous, listing = std::move(listing)]() mutable {
      finishScan(previous, std::move(listing));
    });
  });
}

// The lists are stored while the phase is still Scanning, so an observer that called importAll
// here would be turned away as busy. With Finished{2, 5, 1} before the scan, the same counts are
// shown again after it.
void HelperModel::finishScan(const Phase& previous, HelperServices::Listing listing) {
  assign(&HelperState::pending, std::move(listing.sources));
  assign(&HelperState::notes, std::move(listing.notes));
  if (!std::holds_alternative<Scanning>(state_.phase)) return;
  assign(&HelperState::phase, std::holds_alternative<Finished>(previous) ? previous : Phase(Idle{}));
}

void HelperModel::importAll() {
  if (state_.pending.empty() || isBusy() || !archive_) return;
  // The task gets its own copy because state_ belongs to the main thread. The copy also fixes the
  // total for the whole run.
  std::vector<BackupSource> backups = state_.pending;
  assign(&HelperState::phase, Phase(Importing{0, static_cast<int>(backups.size()), ""}));
  services_.startTask([this, backups = std::move(backups)] { runImports(backups); });
}

// The counters stay local to the task and reach the model in one post at the end. Of three backups
// where the first is saved, the second yields something other than Saved and the third throws, the
// result is Finished{1, 3, 1}. The progress post may capture locals by reference because it waits
// for the main thread.
void HelperModel::runImports(const std::vector<BackupSource>& backups) {
  const int total = static_cast<int>(backups.size());
  int added = 0;
  int failed = 0;
  for (int i = 0; i < total; ++i) {
    const BackupSource& backup = backups[static_cast<std::size_t>(i)];
    // A dated source's title is its date in the abbreviated style with shortened time.
    const std::string dateText = backup.date() ? backup.title() : std::string();
    // A closed dispatcher means the helper is quitting: no further backup is touched.
    if (!services_.mainThread->postAndWait(
            [&] { assign(&HelperState::phase, Phase(Importing{i, total, dateText})); })) {
      return;
    }
    try {
      if (std::holds_alternative<CalendarArchive::Saved>(services_.importBackup(backup, *archive_))) ++added;
    } catch (...) {
      // One unreadable backup is counted and logged, and the loop goes on with the next.
      ++failed;
      services_.log->write("Time Machine Helper: " + dateText + ": " + descriptionOf(std::current_exception()));
    }
  }
  services_.mainThread->post([this, added, total, failed] { finishImports(added, total, failed); });
}

// The phase must leave Importing first, or the refresh at the end would return as busy. That
// refresh lists the backups afresh, and its scan hands this Finished phase back when it ends.
void HelperModel::finishImports(int added, int checked, int failed) {
  assign(&HelperState::phase, Phase(Finished{added, checked, failed}));
  assign(&HelperState::imported, restorePointCount());
  assign(&HelperState::pending, {});
  refresh();
}

void HelperModel::confirmRemove() {
  if (isBusy()) return;
  const platform::ui::AlertAnswer answer = services_.alerts->runModal(removalQuestion(restorePointCount()));
  if (answer.button != 0) return;

  // Nothing has been changed up to here, so cancelling costs nothing. From here on the dispatcher
  // is closed, which makes quit return at once and leaves ending the process to this method.
  shutDown();

  std::optional<std::string> deletionError;
  // An archive folder that doesn't exist is nothing to delete, not an error. A deletion that
  // throws doesn't stop the removal either; its text goes into the closing report.
  if (answer.checkboxOn && archive_ && platform::FileManager::itemExists(archive_->directory())) {
    try {
      services_.removeArchiveFolder(archive_->directory());
    } catch (...) {
      deletionError = descriptionOf(std::current_exception());
    }
  }

  // Only the proven bundle ever goes to the Trash; without one, the executable is shown instead.
  const HelperServices::Location location = services_.location();
  const bool trashed = location.bundle && services_.workspace->moveToTrash(*location.bundle);

  if (services_.alerts->runModal(removalReport(trashed, deletionError)).button == 0) {
    services_.workspace->open(kFullDiskAccessSettingsURL);
  }
  // Not trashed covers two cases: no proven bundle, where the executable is shown, and a proven
  // bundle that could not be moved, where the bundle is shown. If neither path is known, nothing
  // is shown.
  if (!trashed) {
    if (const std::optional<HelperServices::Path>& shown = location.bundle ? location.bundle : location.executable) {
      services_.workspace->activateFileViewerSelecting(*shown);
    }
  }
  services_.closeWindows();
  services_.removeSettings();
  services_.exit(0);
}

void HelperModel::openDayloom() {
  if (const auto application = services_.workspace->urlForApplication(TimeMachineImports::appBundleID)) {
    services_.workspace->openApplication(*application);
  }
}

void HelperModel::quit() {
  // A removal that has begun ends the process itself, once it has said what it did; closing its
  // windows must not cut it short.
  if (services_.mainThread->isClosed()) return;
  shutDown();
  services_.exit(0);
}

// Closing comes first so that a running import is refused at its next progress post and returns
// before it takes up another backup.
void HelperModel::shutDown() {
  services_.mainThread->close();
  services_.unmountAll();
  services_.removeAllStagedCopies();
}

}  // namespace dayloom
