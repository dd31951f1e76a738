// A private world for the helper's model: a test environment (Berlin, en_US) with the real checks
// and the real import archive under its home, the test thread as the main thread, fakes for the
// imports, alerts, desktop, log and exit that write one shared record of calls, and task threads
// that the fixture joins.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomHelper/HelperModel.hpp"
#include "DayloomHelper/HelperServices.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/System/SystemLog.hpp"
#include "Platform/UI/Alerts.hpp"
#include "Platform/UI/Workspace.hpp"
#include "Support/DrainedMainThread.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom::helper_test {

namespace fs = std::filesystem;

// The calls of every fake, in the order they happened, from any thread.
class CallRecord {
 public:
  void add(std::string call);
  std::vector<std::string> calls() const;
  // The number of calls equal to `call`.
  std::size_t count(const std::string& call) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A point where a fake waits until the test lets it go.
class Hold {
 public:
  // Called by the fake: marks the hold reached, then waits for release().
  void arriveAndWait();
  // Called by the test: waits until the fake has arrived.
  void waitUntilReached();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

class FakeAlerts final : public platform::ui::Alerts {
 public:
  explicit FakeAlerts(CallRecord& record) : record_(record) {}
  // Answers the next alerts in order; an alert without a prepared answer fails the test and is
  // answered with its escape button.
  void answer(platform::ui::AlertAnswer answer);
  // Runs while the next alert is shown, before it is answered.
  void whileShown(std::function<void()> action);
  platform::ui::AlertAnswer runModal(const platform::ui::Alert& alert) override;
  std::vector<platform::ui::Alert> shown() const;

 private:
  CallRecord& record_;
  mutable std::mutex mutex_;
  std::vector<platform::ui::AlertAnswer> answers_;
  std::function<void()> whileShown_;
  std::vector<platform::ui::Alert> shown_;
};

class FakeWorkspace final : public platform::ui::Workspace {
 public:
  explicit FakeWorkspace(CallRecord& record) : record_(record) {}
  std::optional<Path> application;
  bool trashSucceeds = true;

  void open(const std::string& url) override;
  std::optional<Path> urlForApplication(std::string_view bundleIdentifier) override;
  void openApplication(const Path& application) override;
  bool moveToTrash(const Path& item) override;
  void activateFileViewerSelecting(const Path& item) override;

 private:
  CallRecord& record_;
};

class RecordingLog final : public platform::SystemLog {
 public:
  void write(std::string_view line) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// 2024-05-01 10:00 UTC plus `days` days and `hours` hours.
platform::Date mayFirst(int days = 0, int hours = 0);
// A Time Machine backup of that date, or undated.
BackupSource backup(std::optional<platform::Date> date, const std::string& name = "Mac");

class HelperFixture : public ::testing::Test {
 protected:
  using Listing = HelperServices::Listing;
  using SnapshotResult = CalendarArchive::SnapshotResult;

  HelperFixture();
  ~HelperFixture() override;

  // The services the model gets: the real checks and archive, the fakes below.
  HelperServices services();
  // A model over services(), refreshed by the window coming on screen when `refreshed`.
  HelperModel& makeModel();
  HelperModel& makeModel(HelperServices services);

  // The prerequisites, made or taken away on disk.
  void grantFullDiskAccess(bool granted = true);
  void openMainApplication(bool opened = true);
  void grantBoth() {
    grantFullDiskAccess();
    openMainApplication();
  }
  // The import archive's folder, and an index of n restore points in it.
  fs::path archiveFolder() const;
  void writeRestorePoints(int n);

  // Ends the model (its tasks first), so that a table's next row starts afresh.
  void resetModel();
  // Runs main-thread jobs until the model is no longer busy.
  void drainUntilIdle();
  // Waits for every task thread to end.
  void joinTasks();
  // The phases the model went through since the model was made, each change once.
  std::vector<Phase> phases() const { return phases_; }

  // The fake listing (called on the task thread; default: nothing pending) and the fake import
  // (default: saved).
  std::function<Listing()> onPending = [] { return Listing{}; };
  std::function<SnapshotResult(const BackupSource& backup, int index)> onImport;
  // Runs when the model closes its windows (after the call is recorded).
  std::function<void()> onCloseWindows;
  int pendingCalls() const;
  int importCalls() const;

  testsupport::TestEnvironment world_;
  // A fresh one for every model.
  std::shared_ptr<testsupport::DrainedMainThread> main_ = std::make_shared<testsupport::DrainedMainThread>();
  CallRecord record_;
  std::shared_ptr<FakeAlerts> alerts_ = std::make_shared<FakeAlerts>(record_);
  std::shared_ptr<FakeWorkspace> workspace_ = std::make_shared<FakeWorkspace>(record_);
  std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
  HelperServices::Location location_;

 private:
  mutable std::mutex mutex_;
  int pendingCalls_ = 0;
  int importCalls_ = 0;
  std::vector<std::thread> tasks_;
  std::vector<Phase> phases_;
  std::unique_ptr<HelperModel> model_;
};

// A saved or unchanged result for a backup.
CalendarArchive::SnapshotResult saved(const BackupSource& backup);
CalendarArchive::SnapshotResult unchanged(const BackupSource& backup);

// A phase as text, for failure messages.
std::string describe(const Phase& phase);

}  // namespace dayloom::helper_test

namespace dayloom {
void PrintTo(const Phase& phase, std::ostream* out);
}
