// The comparison of one backup with the calendars as they are now: which of its events are gone
// (Differ::missing) and which were edited since, down to single occurrences of repeating events
// (Differ::changes). Everything known of the present comes through the CurrentEventSource given.
//
// Both operations are synchronous, keep nothing between calls and take no lock; the source's own
// rules apply to the calls made on it. The reports are plain values that only the Differ builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/OccurrenceSet.hpp"
#include "Platform/Foundation/Date.hpp"

namespace dayloom {

namespace Differ {
// Builds the reports; defined only beside the comparison.
struct Reports;
}  // namespace Differ

// The events of a backup that the calendars no longer hold.
class MissingReport {
 public:
  // Masters and single events that are gone and have no equivalent now, ascending by start
  // (equal starts in backup order).
  const std::vector<BackupEvent>& missing() const { return missing_; }
  // For each missing event with detached occurrence rows in the backup, under its row id: those
  // rows in backup order. Ordered by the master's row id.
  const std::map<std::int64_t, std::vector<BackupEvent>>& detachedOccurrences() const {
    return detachedOccurrences_;
  }
  // Masters and single events that are gone but have an equivalent now (a restored or recreated
  // copy), in backup order.
  const std::vector<BackupEvent>& restoredCopies() const { return restoredCopies_; }
  // Every row given, detached occurrences included.
  std::size_t backupEventCount() const { return backupEventCount_; }

 private:
  friend struct Differ::Reports;
  MissingReport() = default;

  std::vector<BackupEvent> missing_;
  std::map<std::int64_t, std::vector<BackupEvent>> detachedOccurrences_;
  std::vector<BackupEvent> restoredCopies_;
  std::size_t backupEventCount_ = 0;
};

// A master or single event whose content differs now from the backup's.
class ChangedEvent {
 public:
  // As the backup holds it.
  const BackupEvent& backup() const { return backup_; }
  // As the calendars hold it now.
  const EventSnapshot& current() const { return current_; }
  // From the backup's version to the present one; never empty.
  const std::vector<FieldChange>& changes() const { return changes_; }
  // The backup event's row id.
  std::int64_t id() const { return backup_.rowID; }

 private:
  friend struct Differ::Reports;
  ChangedEvent(BackupEvent backup, EventSnapshot current, std::vector<FieldChange> changes)
      : backup_(std::move(backup)), current_(std::move(current)), changes_(std::move(changes)) {}

  BackupEvent backup_;
  EventSnapshot current_;
  std::vector<FieldChange> changes_;
};

// One occurrence of a repeating event that was edited, deleted or brought back to the form of
// its series since the backup.
class OccurrenceChange {
 public:
  // What happened to the occurrence.
  struct Kind {
    // Detached in the backup and now, and the two differ.
    struct Edited {
      std::vector<FieldChange> changes;
      friend bool operator==(const Edited&, const Edited&) = default;
    };
    // It existed in the backup, plain or detached, and exists no more.
    struct Deleted {
      friend bool operator==(const Deleted&, const Deleted&) = default;
    };
    // Detached in the backup, a plain occurrence of its series again now.
    struct EditReverted {
      friend bool operator==(const EditReverted&, const EditReverted&) = default;
    };
    std::variant<Edited, Deleted, EditReverted> value;

    static Kind edited(std::vector<FieldChange> changes) { return Kind{Edited{std::move(changes)}}; }
    static Kind deleted() { return Kind{Deleted{}}; }
    static Kind editReverted() { return Kind{EditReverted{}}; }

    bool isEdited() const { return std::holds_alternative<Edited>(value); }
    bool isDeleted() const { return std::holds_alternative<Deleted>(value); }
    bool isEditReverted() const { return std::holds_alternative<EditReverted>(value); }
    // REQUIRES: isEdited().
    const std::vector<FieldChange>& editedChanges() const { return std::get<Edited>(value).changes; }

    friend bool operator==(const Kind&, const Kind&) = default;
  };

  // The backup's master of the series.
  const BackupEvent& master() const { return *master_; }
  // The instant of the occurrence key: a whole second, also when the detached row's stored
  // original date has a fraction.
  platform::Date originalDate() const { return platform::Date(static_cast<double>(key_)); }
  // The occurrence key of the original date.
  std::int64_t occurrenceKey() const { return key_; }
  // The backup's detached row of this occurrence; absent for a plain occurrence.
  const std::optional<BackupEvent>& backupDetached() const { return backupDetached_; }
  const Kind& kind() const { return kind_; }

  // The master's row id, "@" and the occurrence key, both in decimal.
  std::string id() const;
  // "edited", "deleted" or "edit undone".
  std::string kindText() const;
  // The original date as the reports write it, floating or all-day as the master is.
  std::string dateText() const;

 private:
  friend struct Differ::Reports;
  OccurrenceChange(std::shared_ptr<const BackupEvent> master, std::int64_t key,
                   std::optional<BackupEvent> backupDetached, Kind kind)
      : master_(std::move(master)), key_(key), backupDetached_(std::move(backupDetached)), kind_(std::move(kind)) {}

  // Shared by every change of one series; never changed, so copies stay independent values.
  std::shared_ptr<const BackupEvent> master_;
  std::int64_t key_ = 0;
  std::optional<BackupEvent> backupDetached_;
  Kind kind_;
};

// What was edited since the backup was taken.
class ChangeReport {
 public:
  // Masters and single events whose content differs now, ascending by the backup's start
  // (equal starts in backup order).
  const std::vector<ChangedEvent>& changed() const { return changed_; }
  // Ascending by original date. Among equal dates, changes of detached rows come before plain
  // deletions, and within each group the series keep the order in which their masters first
  // appear in the backup, then ascending occurrence keys.
  const std::vector<OccurrenceChange>& occurrenceChanges() const { return occurrenceChanges_; }
  // The window inside which the backup's plain occurrences were tested for deletion; absent
  // when that test did not run.
  const std::optional<platform::DateInterval>& occurrenceWindow() const { return occurrenceWindow_; }
  // Repeating events left out of the occurrence comparison because their start, all-day flag
  // or recurrence changed.
  std::size_t seriesSkipped() const { return seriesSkipped_; }

 private:
  friend struct Differ::Reports;
  ChangeReport() = default;

  std::vector<ChangedEvent> changed_;
  std::vector<OccurrenceChange> occurrenceChanges_;
  std::optional<platform::DateInterval> occurrenceWindow_;
  std::size_t seriesSkipped_ = 0;
};

namespace Differ {

// How far occurrence comparisons keep from the edges of the windows for which each side knows
// its occurrences: two days, in seconds. Near an edge a side may simply not have looked.
inline constexpr double kWindowMargin = 172800;

// The masters and single events of the backup rows that `current` no longer holds, split by
// whether an equivalent exists now, with the detached rows of the missing ones. Asks
// current.contains() once per master and single event, and current.hasEquivalent() only for
// those it does not contain. Never throws.
MissingReport missing(const std::vector<BackupEvent>& backup, const CurrentEventSource& current);

// The masters and single events of the backup rows whose content differs now, and the
// occurrences of the compared repeating events that were edited, deleted or reverted.
// `backupOccurrences` is the backup store's occurrence set, absent when it has none. Asks
// current.snapshot() once per master and single event and current.occurrences() at most once,
// for every compared series together. Throws only what current.occurrences() throws; no report
// is then made.
ChangeReport changes(const std::vector<BackupEvent>& backup, const std::optional<OccurrenceSet>& backupOccurrences,
                     const CurrentEventSource& current);

// The interval shrunk by `by` seconds at each end; absent unless its duration is strictly
// greater than twice `by`.
std::optional<platform::DateInterval> inset(const platform::DateInterval& interval, double by);

}  // namespace Differ

}  // namespace dayloom
