// The restore engine's road: loading a backup, comparing it, planning and restoring its events,
// closing it. Every body here runs on the engine's executor.
#include "DayloomCore/RestoreEngine.hpp"

#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/RestoreError.hpp"

namespace dayloom {

namespace {

constexpr const char* kNoBackupLoaded = "No backup loaded.";
constexpr const char* kStillExists = "Still exists.";
constexpr const char* kRecreatedCopy = "An event with the same title and start already exists (restored before?).";

PlanSummary summaryOf(const RestorePlan& plan) {
  const EventSnapshot& snapshot = plan.event().snapshot;
  PlanSummary summary;
  summary.id = plan.event().rowID;
  summary.title = snapshot.title;
  summary.startText = snapshot.startText();
  summary.targetName = plan.targetName();
  if (snapshot.recurrence) summary.recurrence = snapshot.recurrence->description();
  summary.deletedOccurrences = static_cast<std::int64_t>(plan.exceptionDates().size());
  summary.editedOccurrences = static_cast<std::int64_t>(plan.detached().size());
  summary.warnings = plan.warnings();
  summary.problems = plan.problems();
  return summary;
}

// The ids in their order, each once, at its first place.
std::vector<std::int64_t> distinct(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> kept;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    if (seen.insert(id).second) kept.push_back(id);
  }
  return kept;
}

}  // namespace

RestoreEngine::RestoreEngine() : ek_(std::make_shared<platform::EKEventStore>()) {}

// The opened backup is closed on the worker after the running operation, so that a copy of the
// user's calendars never outlives the engine that made it.
RestoreEngine::~RestoreEngine() {
  executor_.stop([this] { closeBackup(); });
}

platform::Future<void> RestoreEngine::requestCalendarAccess() {
  return perform([this] { ek_.requestAccess(); });
}

platform::Future<Comparison> RestoreEngine::load(BackupSource source) {
  return perform([this, source = std::move(source)] { return loadBackup(source); });
}

platform::Future<Comparison> RestoreEngine::recompare(bool afterRestore) {
  return perform([this, afterRestore] {
    ek_.store()->refreshSourcesIfNecessary();
    ek_.store()->reset();
    liveSource_.reset();
    return compare(afterRestore);
  });
}

platform::Future<void> RestoreEngine::calendarsChanged() {
  return perform([this] { liveSource_.reset(); });
}

platform::Future<std::vector<PlanSummary>> RestoreEngine::plans(std::vector<std::int64_t> forIDs,
                                                                std::optional<std::string> into) {
  return perform([this, ids = std::move(forIDs), into = std::move(into)] {
    std::vector<PlanSummary> summaries;
    for (const RestorePlan& plan : buildPlans(ids, into)) summaries.push_back(summaryOf(plan));
    return summaries;
  });
}

platform::Future<std::vector<RestoreOutcome>> RestoreEngine::restore(std::vector<std::int64_t> ids,
                                                                    std::optional<std::string> into) {
  return perform([this, ids = std::move(ids), into = std::move(into)] { return restorePlanned(ids, into); });
}

platform::Future<void> RestoreEngine::close() {
  return perform([this] { closeBackup(); });
}

Comparison RestoreEngine::loadBackup(const BackupSource& source) {
  closeBackup();
  // Blocks this worker until the platform has answered, so loads never overlap and no opened
  // backup is ever replaced without being closed.
  ek_.requestAccess();
  opened_ = BackupCatalog::open(source);
  BackupStore& store = opened_->store();
  std::vector<BackupEvent> loaded = store.loadEvents();
  backupOccurrences_ = occurrencesIfReadable(store);
  allEvents_ = std::move(loaded);
  for (const BackupEvent& event : allEvents_) {
    events_.try_emplace(event.rowID, event);
    if (event.masterRowID) detachedByMaster_[*event.masterRowID].push_back(event);
  }
  loadedSource_ = source;
  return compare(false);
}

Comparison RestoreEngine::compare(bool useEventKit) {
  if (!opened_ || !loadedSource_) throw RestoreError(kNoBackupLoaded);
  const CurrentEventSource& current = useEventKit ? static_cast<const CurrentEventSource&>(ek_) : currentSource();
  MissingReport missing = Differ::missing(allEvents_, current);
  // Read again: the comparison never relies on the set kept at load.
  ChangeReport changes = Differ::changes(allEvents_, occurrencesIfReadable(opened_->store()), current);
  return Comparison{*loadedSource_, std::string(opened_->location()), std::move(missing), std::move(changes),
                    static_cast<std::int64_t>(allEvents_.size())};
}

const CurrentEventSource& RestoreEngine::currentSource() {
  if (!liveSource_) {
    liveSource_ = BackupLocator::liveIndex([store = ek_.store()] { return store; });
  }
  if (liveSource_) return *liveSource_;
  return ek_;
}

std::vector<RestorePlan> RestoreEngine::buildPlans(const std::vector<std::int64_t>& ids,
                                                   const std::optional<std::string>& into) {
  if (!opened_) throw RestoreError(kNoBackupLoaded);
  BackupStore& store = opened_->store();
  Restorer restorer(*ek_.store());
  // An identifier that names no calendar plans as if none had been given.
  const std::shared_ptr<platform::EKCalendar> target = into ? ek_.store()->calendarWithIdentifier(*into) : nullptr;

  std::vector<RestorePlan> plans;
  for (std::int64_t id : ids) {
    const auto found = events_.find(id);
    if (found == events_.end() || found->second.masterRowID) continue;
    const BackupEvent& event = found->second;
    const bool repeats = event.snapshot.recurrence.has_value();
    std::vector<platform::Date> exceptionDates;
    if (repeats) exceptionDates = store.exceptionDates(id);
    const auto detached = detachedByMaster_.find(id);
    RestorePlan plan = restorer.plan(event, detached != detachedByMaster_.end() ? detached->second : std::vector<BackupEvent>{},
                                     std::move(exceptionDates), target);
    if (repeats) plan.setKeptOccurrences(store.keptOccurrences(id));

    // Live EventKit decides, never the cached index: the calendars may have changed since.
    const char* first = ek_.contains(event) ? kStillExists : ek_.hasEquivalent(event) ? kRecreatedCopy : nullptr;
    if (first != nullptr) {
      std::vector<std::string> problems = plan.problems();
      problems.insert(problems.begin(), first);
      plan.setProblems(std::move(problems));
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

std::vector<RestoreOutcome> RestoreEngine::restorePlanned(const std::vector<std::int64_t>& ids,
                                                          const std::optional<std::string>& into) {
  Restorer restorer(*ek_.store());
  std::vector<RestoreOutcome> outcomes;
  // An id given twice would restore the event twice: once is what the user asked for.
  for (RestorePlan& plan : buildPlans(distinct(ids), into)) {
    if (!plan.isReady()) continue;  // plans() shows why
    RestoreOutcome outcome;
    outcome.id = plan.event().rowID;
    outcome.title = plan.event().snapshot.title;
    try {
      RestoreResult result = restorer.restore(std::move(plan));
      // An event that cannot be read back is no proven restore.
      if (result.verification() == std::vector<std::string>{kRestoredEventUnreadable}) {
        outcome.message = kRestoredEventUnreadable;
      } else {
        outcome.succeeded = true;
        outcome.differences = result.verification();
      }
    } catch (const std::exception& error) {
      outcome.message = error.what();
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

void RestoreEngine::closeBackup() {
  if (opened_) opened_->close();
  opened_.reset();
  backupOccurrences_.reset();
  loadedSource_.reset();
  events_.clear();
  allEvents_.clear();
  detachedByMaster_.clear();
}

}  // namespace dayloom
