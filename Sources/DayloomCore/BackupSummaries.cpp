#include "DayloomCore/BackupSummaries.hpp"

#include <utility>
#include <vector>

#include "DayloomCore/BackupCache.hpp"
#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/Differ.hpp"
#include "DayloomCore/HashCombine.hpp"
#include "DayloomCore/OpenedBackup.hpp"

namespace dayloom {

using Summary = BackupSummaries::Summary;

namespace {

// A deleted occurrence has been recreated when the live calendars hold an event with the title
// of the row that was lost (its detached row when it had one, else the master) at that row's
// start: a detached row's own start, which may lie away from the occurrence it replaced, else
// the original date. A date without an occurrence key matches nothing: not recreated.
bool isRecreated(const OccurrenceChange& change, const DatabaseSource& live) {
  const std::optional<BackupEvent>& detached = change.backupDetached();
  const EventSnapshot& row = detached ? detached->snapshot : change.master().snapshot;
  return live.hasEquivalent(row.title, detached ? row.start : change.originalDate());
}

// Recreated copies of whole events, the detached rows of missing masters and the series left
// out of the occurrence comparison are not counted; a left-out series whose content changed is
// still one changed event.
Summary counted(const MissingReport& missing, const ChangeReport& changes, const DatabaseSource& live) {
  std::int64_t deletedOccurrences = 0;
  std::int64_t lost = 0;
  for (const OccurrenceChange& change : changes.occurrenceChanges()) {
    if (!change.kind().isDeleted()) continue;
    ++deletedOccurrences;
    if (!isRecreated(change, live)) ++lost;
  }
  const auto count = [](std::size_t size) { return static_cast<std::int64_t>(size); };
  return Summary{
      .deleted = count(missing.missing().size()) + lost,
      .changed = count(changes.changed().size()) + count(changes.occurrenceChanges().size()) - deletedOccurrences,
  };
}

}  // namespace

std::size_t Summary::hash() const {
  std::size_t seed = 0;
  hashCombineValue(seed, deleted);
  hashCombineValue(seed, changed);
  return seed;
}

BackupSummaries::BackupSummaries() = default;

BackupSummaries::~BackupSummaries() { executor_.stop(); }

platform::Future<std::optional<Summary>> BackupSummaries::summary(BackupSource source) {
  return executor_.submit([this, source = std::move(source)]() noexcept -> std::optional<Summary> {
    try {
      return summarize(source);
    } catch (...) {
      // No summary, and no reason given.
      return std::nullopt;
    }
  });
}

platform::Future<void> BackupSummaries::calendarsChanged() {
  return executor_.submit([this] { live_.reset(); });
}

std::optional<Summary> BackupSummaries::summarize(const BackupSource& source) {
  // Snapshots and Time Machine backups only from their cache file: a count is not worth a mount.
  if (BackupCache::isCacheable(source) && !BackupCache::shared().isCached(source)) return std::nullopt;
  const DatabaseSource* live = liveIndex();
  if (live == nullptr) return std::nullopt;

  const std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(source);
  const ClosedOnExit closed(*opened);
  BackupStore& store = opened->store();
  const std::vector<BackupEvent> rows = store.loadEvents();
  const MissingReport missing = Differ::missing(rows, *live);
  const ChangeReport changes = Differ::changes(rows, occurrencesIfReadable(store), *live);
  return counted(missing, changes, *live);
}

const DatabaseSource* BackupSummaries::liveIndex() {
  // Nothing is kept when no index can be built, so the next summary tries again.
  if (!live_) {
    live_ = BackupLocator::liveIndex([this] {
      if (!eventStore_) eventStore_ = std::make_shared<platform::EKEventStore>();
      return eventStore_;
    });
  }
  return live_.get();
}

}  // namespace dayloom
