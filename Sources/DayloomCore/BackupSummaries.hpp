// Two counts per backup against the calendars as they are now: how many of its items are deleted
// now and how many are changed. Each summary opens its backup, compares it with an index of the
// live calendars and closes it again; the index is built once and kept for every later summary
// until the calendars are said to have changed.
//
// An actor: each operation is one job on the summaries' own serial executor and returns a future
// of its result, so summaries asked for at once run one after another. The kept live index and
// the event store are touched only by those jobs.
//
// Thread-safe: operations may be called from any thread. Destroying the object cancels the
// queued operations (their futures fail with platform::CancellationError), lets the running one
// finish and close its backup, and joins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "Platform/Concurrency/Future.hpp"
#include "Platform/Concurrency/SerialExecutor.hpp"
#include "Platform/EventKit/EKEventStore.hpp"

namespace dayloom {

class BackupSummaries {
 public:
  struct Summary {
    // Events of the backup missing now, plus occurrences deleted since the backup that have no
    // recreated copy now.
    std::int64_t deleted = 0;
    // Events of the backup whose content differs now, plus edited and reverted occurrences.
    std::int64_t changed = 0;

    bool isEmpty() const { return deleted == 0 && changed == 0; }

    friend bool operator==(const Summary&, const Summary&) = default;
    // Over deleted, then changed.
    std::size_t hash() const;
  };

  // No live index and no event store yet; asks for nothing.
  BackupSummaries();
  // REQUIRES: not called from one of the object's own operations.
  ~BackupSummaries();
  BackupSummaries(const BackupSummaries&) = delete;
  BackupSummaries& operator=(const BackupSummaries&) = delete;

  // The backup's counts; absent when no summary could be made (a local snapshot or Time
  // Machine backup without a cache file, no live index, a backup that cannot be opened or read,
  // or the present's occurrences unreadable). The job never fails. A local snapshot or Time
  // Machine backup is summarised only from its cache file: without one nothing is opened.
  platform::Future<std::optional<Summary>> summary(BackupSource source);
  // Drops the kept live index, so that the next summary builds a new one; the event store stays.
  platform::Future<void> calendarsChanged();

 private:
  // The steps of one summary; throws what opening, reading or comparing throws.
  std::optional<Summary> summarize(const BackupSource& source);
  // The kept live index, else a new one (kept when there is one); null when none can be built.
  const DatabaseSource* liveIndex();

  // ---- State: touched only on executor_. ----

  // The index of the live calendars, kept between summaries until calendarsChanged().
  std::unique_ptr<DatabaseSource> live_;
  // Made the first time the live index has to capture the calendars through EventKit, then kept.
  std::shared_ptr<platform::EKEventStore> eventStore_;

  // Declared last: destroyed first, so that no job outlives the state it touches.
  platform::SerialExecutor executor_;
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::BackupSummaries::Summary> {
  std::size_t operator()(const dayloom::BackupSummaries::Summary& summary) const noexcept { return summary.hash(); }
};
