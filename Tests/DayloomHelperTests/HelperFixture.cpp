/*
 * Provides the fakes and the fixture for running the helper's model without real alerts, a real
 * Trash or a process exit. HelperFixture::services() starts from the real services and replaces
 * many of them with functions that log to a shared CallRecord or call hooks set by the test.
 * Background jobs run on real threads kept in `tasks_`, and the test drains the main-thread queue
 * until the model is idle. State that those threads share with the test is guarded by mutexes.
 * Threads have to be joined before the model goes away, which the destructor and resetModel() both
 * do.
 */
#include "HelperFixture.hpp"

#include <unicode/locid.h>

#include <algorithm>
#include <ostream>
#include <utility>

#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace dayloom::helper_test {

void CallRecord::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// calls.
std::vector<std::string> CallRecord::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Compares whole strings: "import 1" doesn't count "import 10".
std::size_t CallRecord::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

// Reports the arrival, then blocks until release(). Neither flag is set back here, so once
// released, later arrivals pass straight through, and a release that comes first isn't lost. Both
// kinds of waiter share one condition variable, hence notify_all.
void Hold::arriveAndWait() {
  std::unique_lock lock(mutex_);
  reached_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return released_; });
}

void Hold::waitUntilReached() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return reached_; });
}

void Hold::release() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, because a waiter that has just tested the flag but isn't asleep yet
    // could otherwise miss the notification.
    released_ = true;
  }
  changed_.notify_all();
}

void FakeAlerts::answer(platform::ui::AlertAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

void FakeAlerts::whileShown(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  whileShown_ = std::move(action);
}

// Plays the user: runs the pending action, if there is one, then hands out the queued answers in
// the order they were added. The action comes first, so it can still queue the answer for this
// very alert, but shown() doesn't list the alert yet.
platform::ui::AlertAnswer FakeAlerts::runModal(const platform::ui::Alert& alert) {
  record_.add("alert " + alert.messageText);
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the field, so the action runs for one alert only. It is called after the
    // lock is released, because it may call answer() or whileShown(), which take the same mutex.
    action.swap(whileShown_);
  }
  if (action) action();
  std::lock_guard lock(mutex_);
  shown_.push_back(alert);
  // An alert without a queued answer fails the test but still gets a reply, the escape button if
  // there is one, so the model can carry on instead of hanging.
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected alert: " << alert.messageText;
    return {alert.escapeButton.value_or(alert.defaultButton), false};
  }
  const platform::ui::AlertAnswer answer = answers_.front();
  answers_.erase(answers_.begin());
  return answer;
}

std::vector<platform::ui::Alert> FakeAlerts::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void FakeWorkspace::open(const std::string& url) { record_.add("open " + url); }

std::optional<platform::ui::Workspace::Path> FakeWorkspace::urlForApplication(std::string_view bundleIdentifier) {
  record_.add("find " + std::string(bundleIdentifier));
  return application;
}

void FakeWorkspace::openApplication(const Path& application) { record_.add("launch " + application.string()); }

// Moves nothing on disk; the test chooses the outcome through `trashSucceeds`.
bool FakeWorkspace::moveToTrash(const Path& item) {
  record_.add("trash " + item.string());
  return trashSucceeds;
}

void FakeWorkspace::activateFileViewerSelecting(const Path& item) { record_.add("reveal " + item.string()); }

void RecordingLog::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> RecordingLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Seconds count from the start of 2001 in UTC. mayFirst(1, 2) adds 86400 + 7200 and gives 12:00
// UTC on 2 May; negative days go back, so mayFirst(-10) is 21 April.
platform::Date mayFirst(int days, int hours) {
  // 2024-05-01 10:00:00 UTC, 12:00 in Berlin.
  return platform::Date(736250400.0 + days * 86400.0 + hours * 3600.0);
}

// The last path component is the stamp of the date, or "Latest" for a backup without one.
BackupSource backup(std::optional<platform::Date> date, const std::string& name) {
  std::string path = "/Volumes/Backup/Backups.backupdb/" + name + "/";
  path += date ? CalendarArchive::stamp(*date).str() : std::string("Latest");
  return BackupSource(BackupSource::Kind::timeMachine(path), date, false);
}

// A backup without a date falls back to Date(0), so all undated ones get the same stamp.
CalendarArchive::SnapshotResult saved(const BackupSource& backup) {
  CalendarArchive::Entry entry;
  entry.stamp = CalendarArchive::stamp(backup.date().value_or(platform::Date(0)));
  entry.date = backup.date().value_or(platform::Date(0));
  return CalendarArchive::Saved{entry};
}

CalendarArchive::SnapshotResult unchanged(const BackupSource& backup) {
  CalendarArchive::Entry entry;
  entry.stamp = CalendarArchive::stamp(backup.date().value_or(platform::Date(0)));
  return CalendarArchive::Unchanged{entry};
}

// Writes a phase as one line for failure messages, for example "finished(1, 1, 0)". std::visit
// needs an overload for each alternative, so a new phase doesn't compile until it is added here.
std::string describe(const Phase& phase) {
  struct Describe {
    std::string operator()(const Idle&) const { return "idle"; }
    std::string operator()(const Scanning&) const { return "scanning"; }
    std::string operator()(const Importing& p) const {
      return "importing(" + std::to_string(p.done) + ", " + std::to_string(p.total) + ", \"" + p.current + "\")";
    }
    std::string operator()(const Finished& p) const {
      return "finished(" + std::to_string(p.added) + ", " + std::to_string(p.checked) + ", " +
             std::to_string(p.failed) + ")";
    }
  };
  return std::visit(Describe{}, phase);
}

namespace {

// Pins ICU's default locale for the dates the model and the screen write.
void pinLocale(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale(name), status);
}

}  // namespace

HelperFixture::HelperFixture()
    : world_([](platform::Environment& e) {
        e.timeZoneIdentifier = "Europe/Berlin";
        e.defaultsDomain = "com.vantrope.dayloom.TimeMachineHelper";
      }) {
  pinLocale("en_US");
  onImport = [](const BackupSource& backup, int) { return saved(backup); };
}

HelperFixture::~HelperFixture() {
  // Every task ends before the model it refers to.
  joinTasks();
  // Done by hand while the other members are still alive, since the model's services refer to them
  // through `this`.
  model_.reset();
}

HelperServices HelperFixture::services() {
  HelperServices services = HelperServices::real(main_, alerts_, workspace_, [this] {
    record_.add("close windows");
    if (onCloseWindows) onCloseWindows();
  });
  // The counter is raised under the lock, but the hook runs outside it, so a hook may block or ask
  // for pendingCalls() without a deadlock.
  services.pending = [this](CalendarArchive&) {
    {
      std::lock_guard lock(mutex_);
      ++pendingCalls_;
    }
    return onPending();
  };
  services.importBackup = [this](const BackupSource& backup, CalendarArchive&) {
    int index = 0;
    {
      std::lock_guard lock(mutex_);
      // Numbers the imports from 0 in the order they start, so the first one is logged as "import
      // 0" and the hook can answer by index.
      index = importCalls_++;
    }
    record_.add("import " + std::to_string(index));
    return onImport(backup, index);
  };
  services.startTask = [this](std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // The environment is captured here on the calling thread, before the new thread starts. The
    // thread is kept so that joinTasks() can wait for it.
    tasks_.emplace_back(platform::captureEnvironment(std::move(job)));
  };
  services.unmountAll = [this] { record_.add("unmount all"); };
  services.removeAllStagedCopies = [this] { record_.add("remove staged copies"); };
  // Copied before the field is overwritten, so the wrapper can log the call and still carry out
  // the real removal.
  const auto removeFolder = services.removeArchiveFolder;
  services.removeArchiveFolder = [this, removeFolder](const fs::path& folder) {
    record_.add("remove archive");
    removeFolder(folder);
  };
  services.removeSettings = [this] { record_.add("remove settings"); };
  services.location = [this] { return location_; };
  // Returns to the caller, unlike a real exit, so code after the call still runs in tests.
  services.exit = [this](int status) { record_.add("exit " + std::to_string(status)); };
  services.log = log_;
  return services;
}

HelperModel& HelperFixture::makeModel() { return makeModel(services()); }

// Records the starting phase and then each change to a different one; updates that leave the phase
// equal add nothing. `phases_` has no lock, so changes must arrive on the test's own thread.
HelperModel& HelperFixture::makeModel(HelperServices services) {
  model_ = std::make_unique<HelperModel>(std::move(services));
  model_->onChange([this] {
    if (phases_.empty() || !(phases_.back() == model_->state().phase)) phases_.push_back(model_->state().phase);
  });
  phases_.push_back(model_->state().phase);
  return *model_;
}

void HelperFixture::grantFullDiskAccess(bool granted) {
  const fs::path folder = world_.home() / "Library/Group Containers/group.com.apple.calendar";
  if (granted) {
    fs::create_directories(folder);
  } else {
    fs::remove_all(folder);
  }
}

void HelperFixture::openMainApplication(bool opened) {
  const fs::path container = world_.home() / "Library/Containers/com.vantrope.dayloom";
  if (opened) {
    fs::create_directories(container);
  } else {
    // Takes the archive folder along, since that lies inside this container.
    fs::remove_all(container);
  }
}

fs::path HelperFixture::archiveFolder() const {
  return world_.home() / "Library/Containers/com.vantrope.dayloom/Data/Library/Application Support/Dayloom/Time Machine";
}

// Writes an index without any snapshot files. Dates run backwards from 21 April, one day per
// entry, and the fingerprints repeat a letter from a to f, so the seventh equals the first.
// Creating the folder also creates the container, as openMainApplication(true) would.
void HelperFixture::writeRestorePoints(int n) {
  std::vector<CalendarArchive::Entry> entries;
  for (int i = 0; i < n; ++i) {
    const platform::Date date = mayFirst(-10 - i);
    entries.push_back(CalendarArchive::Entry{.stamp = CalendarArchive::stamp(date), .date = date,
                                             .fingerprint = std::string(64, 'a' + static_cast<char>(i % 6)),
                                             .eventCount = 1, .bytes = 100, .format = std::nullopt});
  }
  fs::create_directories(archiveFolder());
  CalendarArchive::writeIndex(entries, archiveFolder() / "index.json");
}

// Ends the tasks first, as they refer to the model. The new main thread drops work still queued
// for the old one, so services built earlier shouldn't be used again. The files and the call
// record stay.
void HelperFixture::resetModel() {
  joinTasks();
  model_.reset();
  phases_.clear();
  main_ = std::make_shared<testsupport::DrainedMainThread>();
  std::lock_guard lock(mutex_);
  pendingCalls_ = 0;
  importCalls_ = 0;
}

void HelperFixture::drainUntilIdle() {
  main_->drainUntil([this] { return !model_->isBusy(); });
}

// Joins without holding the lock, because a running task may need it to count a call or start
// another task. The loop repeats until a round finds no new threads. A task blocked in a Hold has
// to be released first, or this waits forever.
void HelperFixture::joinTasks() {
  for (;;) {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (std::thread& task : tasks) task.join();
  }
}

int HelperFixture::pendingCalls() const {
  std::lock_guard lock(mutex_);
  return pendingCalls_;
}

int HelperFixture::importCalls() const {
  std::lock_guard lock(mutex_);
  return importCalls_;
}

}  // namespace dayloom::helper_test

namespace dayloom {
// Sits in this namespace because GoogleTest finds PrintTo through argument-dependent lookup, which
// wouldn't search helper_test.
void PrintTo(const Phase& phase, std::ostream* out) { *out << helper_test::describe(phase); }
}  // namespace dayloom
