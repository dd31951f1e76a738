// The main application's compare-and-restore road in one object: it asks for calendar access,
// lists the calendars a restore may target, opens one backup at a time, compares it with the
// calendars as they are now, plans the restore of picked events and recreates them through
// EventKit with one outcome per event. It also lays the loaded backup beside the calendars on a
// timeline, and recreates what one timeline item shows as a plain event.
//
// An actor: every public operation is one job on the engine's own serial executor and returns a
// future of its result. The engine's state (below) and its EventKit store are touched only by
// those jobs, so operations never overlap and the engine takes no lock. Results are values;
// nothing of the engine's state or of EventKit leaves the executor.
//
// Thread-safe: operations may be called from any thread. Destroying the engine cancels the
// operations still queued, lets the running one finish, and closes the opened backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/Differ.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/OccurrenceSet.hpp"
#include "DayloomCore/OpenedBackup.hpp"
#include "DayloomCore/Restorer.hpp"
#include "DayloomCore/Timeline.hpp"
#include "Platform/Concurrency/SerialExecutor.hpp"
#include "Platform/EventKit/EKCalendar.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

// A backup compared with the calendars as they are now.
struct Comparison {
  // The source the engine has loaded.
  BackupSource source;
  // Where the backup's data was read from.
  std::string databasePath;
  MissingReport missing;
  ChangeReport changes;
  // Every event of the backup, detached occurrences included.
  std::int64_t backupEventCount = 0;
};

// What the main application shows of one planned restore.
struct PlanSummary {
  // The planned event's row id in the backup.
  std::int64_t id = 0;
  platform::Text title;
  // The start as the reports write it.
  std::string startText;
  // The target calendar's label, or "—" without a target.
  std::string targetName;
  // The rule as RRULE-like text; absent for an event that does not repeat.
  std::optional<std::string> recurrence;
  // The backup's deleted occurrences (exception dates) and detached rows of the series.
  std::int64_t deletedOccurrences = 0;
  std::int64_t editedOccurrences = 0;
  std::vector<std::string> warnings;
  // What blocks the restore, first of all whether the event still exists or was recreated.
  std::vector<std::string> problems;

  bool isReady() const { return problems.empty(); }
};

// The result of one attempted restore.
struct RestoreOutcome {
  // The backup row id of the restored event (of its master for a single timeline item; -1
  // when the item names no event of the backup).
  std::int64_t id = 0;
  platform::Text title;
  bool succeeded = false;
  // Absent on success; else the refusal or the error's text.
  std::optional<std::string> message;
  // On success, where the event read back differs from the backup; empty on failure.
  std::vector<std::string> differences;
};

class RestoreEngine {
 public:
  // One live event calendar, as the main application lists it.
  struct CalendarInfo {
    // The calendar's EventKit identifier.
    platform::Text id;
    platform::Text title;
    // "#RRGGBB" from the first three colour components; absent without three of them.
    std::optional<platform::Text> colorHex;
    // The account of a CalDAV or Exchange calendar; kOtherGroup for every other calendar and
    // for one of those without an account.
    platform::Text group;
    // The calendar allows content modifications.
    bool writable = false;

    friend bool operator==(const CalendarInfo&, const CalendarInfo&) = default;
    // The fields in order, colorHex as a presence flag followed by its text.
    std::size_t hash() const;
  };

  // A calendar that a restore may write into: its EventKit identifier and its label.
  struct WritableCalendar {
    std::string id;
    std::string name;

    friend bool operator==(const WritableCalendar&, const WritableCalendar&) = default;
  };

  // The group of calendars that belong to no account; listed last.
  static constexpr const char* kOtherGroup = "Other";

  // Creates the engine's own event store and its executor; asks EventKit for nothing.
  RestoreEngine();
  // Cancels the queued operations, lets the running one finish, then closes the opened backup.
  // REQUIRES: not called from one of the engine's own operations.
  ~RestoreEngine();
  RestoreEngine(const RestoreEngine&) = delete;
  RestoreEngine& operator=(const RestoreEngine&) = delete;

  // Makes sure the program has full calendar access, asking the user when the platform has not
  // decided yet; fails with the access error (SQLiteError) or the platform's error unchanged.
  platform::Future<void> requestCalendarAccess();

  // The calendars a restore may write into, sorted by label in the localized standard order
  // (ties in EventKit's order). Never fails; asks for no access.
  platform::Future<std::vector<WritableCalendar>> writableCalendars();
  // EventKit's default calendar for new events, writable or not; absent when there is none.
  platform::Future<std::optional<std::string>> defaultCalendarID();
  // Every event calendar, grouped by account: the groups in the localized standard order with
  // kOtherGroup last, each group's calendars by title (ties in EventKit's order). Groups that
  // the order calls the same count as one. Never fails; asks for no access.
  platform::Future<std::vector<CalendarInfo>> calendarList();

  // Closes the backup that is open, makes sure of calendar access, opens the source through the
  // catalog, reads its events and compares them with the calendars now. Fails with the access
  // error (nothing is open then), the catalog's error (nothing is open), the store's error
  // (the backup stays open but is not loaded) or the comparison's (the backup stays loaded).
  platform::Future<Comparison> load(BackupSource source);
  // Refreshes and resets the engine's store and drops the live index, then compares the loaded
  // backup again: with live EventKit right after a restore (`afterRestore`), else with a new
  // live index. Fails with RestoreError "No backup loaded." when nothing is loaded (after the
  // refresh and reset).
  platform::Future<Comparison> recompare(bool afterRestore);
  // Drops the live index: the calendars changed outside the engine.
  platform::Future<void> calendarsChanged();

  // One summary per planned id, in the order given (an id given twice is planned twice). Ids
  // that the backup lacks and detached occurrences are left out. `into` is the target
  // calendar's identifier (absent, or naming no calendar: each event's own calendar). Fails
  // with RestoreError "No backup loaded." when no backup is open, or the store's error.
  platform::Future<std::vector<PlanSummary>> plans(std::vector<std::int64_t> forIDs, std::optional<std::string> into);
  // Recreates each planned event that has no problems, each id once (at its first place), and
  // reports one outcome per attempted restore in plan order; a failed restore is its outcome's
  // message, never an error of the call. Fails as plans() does, before restoring anything.
  platform::Future<std::vector<RestoreOutcome>> restore(std::vector<std::int64_t> ids, std::optional<std::string> into);
  // Closes the opened backup (its staged copy and mount go); the live index stays.
  platform::Future<void> close();

  // The loaded backup laid beside the calendars now for the range: one item per occurrence
  // shown (unchanged, changed or moved, deleted, added), sorted by start and then title. Empty,
  // with no query, for a range with a bound that is not finite; without a loaded backup every
  // live event of the calendars read is added. Changes nothing; never fails.
  platform::Future<std::vector<TimelineItem>> timeline(platform::DateInterval in);
  // Recreates what one timeline item shows, named by its id, as one plain event without a rule:
  // the whole event as the backup held it (an id without a number after its "|"), or one
  // occurrence as it was on that date (the backup's edited form, else the event moved there
  // with its own length). Into `into` when that names a writable calendar, else the event's
  // own calendar when writable, else the default calendar when writable. Refuses when the
  // backup lacks the event, no calendar is left, or a same-title event starts at that second
  // in a writable calendar. Never fails: every refusal and error is the outcome's message, and
  // an event saved but not read back is no success.
  platform::Future<RestoreOutcome> restoreAsSingleEvent(std::string itemID, std::optional<std::string> into);

  // The keys by which the timeline pairs occurrences, and the instants at which it shows them.
  // Pure apart from reading the current time zone.

  // The uid alone without a key; else uid, "|" and the key in decimal ("-" when negative).
  static platform::Text matchKey(const platform::Text& uid, std::optional<std::int64_t> key);
  // The title trimmed of whitespace and newlines, "|", and the stored start's occurrence key in
  // decimal (a floating start as stored, not its display instant). Absent when the start has no
  // key: such a start matches nothing.
  static std::optional<platform::Text> titleStart(const EventSnapshot& snapshot);
  // The display instants of the snapshot's start and end (see displayStart()); a floating
  // snapshot reads the current zone once for each.
  static Timeline::Range displayRange(const EventSnapshot& snapshot);

 private:
  // Runs `body` as one job on the engine's executor.
  template <typename Body>
  auto perform(Body body) {
    return executor_.submit(std::move(body));
  }

  // The steps behind the operations: plain calls, made only on the executor.
  std::vector<WritableCalendar> listWritableCalendars() const;
  std::vector<CalendarInfo> listCalendars() const;
  Comparison loadBackup(const BackupSource& source);
  // Throws RestoreError "No backup loaded." unless a backup is loaded.
  Comparison compare(bool useEventKit);
  // The cached live index, else a new one (kept), else live EventKit (nothing kept).
  const CurrentEventSource& currentSource();
  // Throws RestoreError "No backup loaded." unless a backup is open.
  std::vector<RestorePlan> buildPlans(const std::vector<std::int64_t>& ids, const std::optional<std::string>& into);
  std::vector<RestoreOutcome> restorePlanned(const std::vector<std::int64_t>& ids, const std::optional<std::string>& into);
  // Closes the opened backup, best effort, and empties every index of it.
  void closeBackup();
  RestoreOutcome restoreItem(const std::string& itemID, const std::optional<std::string>& into);
  // The first writable calendar of the engine's store with that identifier; null when none.
  std::shared_ptr<platform::EKCalendar> writableCalendar(const std::string& identifier) const;

  // ---- State: touched only on executor_. ----
  //
  // The loaded backup is closed (nothing opened), opened only (a load failed reading its
  // events: opened_ alone is set) or loaded (opened_, loadedSource_ and the indexes set).

  // The live calendars through the engine's own store; every EventKit read and write of the
  // engine, its restorers and its timeline goes through ek_.store().
  const EventKitSource ek_;
  // The opened backup, owned until closeBackup().
  std::unique_ptr<OpenedBackup> opened_;
  // The loaded backup's events by row id (the first of a repeated id), for planning.
  std::unordered_map<std::int64_t, BackupEvent> events_;
  // Every event the backup's store returned, in the store's order, detached occurrences too.
  std::vector<BackupEvent> allEvents_;
  // The backup's occurrence set as read at load; absent when the store has none.
  std::optional<OccurrenceSet> backupOccurrences_;
  // The source of the last complete load.
  std::optional<BackupSource> loadedSource_;
  // The backup's detached occurrences by their master's row id, each list in store order.
  std::map<std::int64_t, std::vector<BackupEvent>> detachedByMaster_;
  // The cached index of the live calendars; kept across loads and close() until
  // calendarsChanged() or recompare() drops it.
  std::unique_ptr<DatabaseSource> liveSource_;

  // Declared last: destroyed first, so that no job outlives the state it touches.
  platform::SerialExecutor executor_;
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::RestoreEngine::CalendarInfo> {
  std::size_t operator()(const dayloom::RestoreEngine::CalendarInfo& info) const noexcept { return info.hash(); }
};
