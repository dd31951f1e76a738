// Recreating lost events of a backup in the user's calendars through EventKit: the plan of one
// restore (RestorePlan), the restore itself with the rebuilding of deleted and edited
// occurrences, its read-back verification and the rollback of a half-restored series (Restorer,
// RestoreResult), the conversion of a rule into EventKit's (ekRule) and the label under which a
// live calendar is shown (calendarLabel).
//
// This is the only code that writes into the user's calendars. A new event is saved at once
// with span futureEvents and commit; the occurrences of a new series are then removed or
// rewritten with span thisEvent and no commit, followed by one commit; when that stage fails the
// store is reset and the new series removed again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/BackupStore.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/RecurrenceRule.hpp"
#include "Platform/EventKit/EKCalendar.hpp"
#include "Platform/EventKit/EKEvent.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/EventKit/EKRecurrenceRule.hpp"
#include "Platform/Foundation/Date.hpp"

namespace dayloom {

// The one verification line of a restored event that could not be read back at all.
inline constexpr const char* kRestoredEventUnreadable = "restored event can't be read back";

// "Work (Office)": the calendar's title, " (", its source's title or "?" without a source, ")".
std::string calendarLabel(const platform::EKCalendar& calendar);

// The rule in EventKit's form: frequency daily 0 ... yearly 3, the interval unchanged (the store
// refuses one it cannot expand when saving), empty lists absent. Throws RestoreError
// "unsupported recurrence part " + unparsed when `unparsed` is present (even empty), "bad
// weekday " + n for a weekday outside 1...7 (the first bad one), and "bad week number ",
// "bad day of month ", "bad month ", "bad week of year ", "bad day of year " or "bad set
// position " + n for a number EventKit's rule cannot hold (outside int).
platform::EKRecurrenceRule ekRule(const RecurrenceRule& rule);

// The decision whether and where one backup event can be recreated. Built only by
// Restorer::plan(); the restore engine may then change the settable fields.
class RestorePlan {
 public:
  // The backup's master or single event to recreate.
  const BackupEvent& event() const { return event_; }
  // The backup's detached occurrence rows of this master, in the order given.
  const std::vector<BackupEvent>& detached() const { return detached_; }
  // Original dates of the occurrences the new series must not have.
  const std::vector<platform::Date>& exceptionDates() const { return exceptionDates_; }
  void setExceptionDates(std::vector<platform::Date> dates) { exceptionDates_ = std::move(dates); }
  // Set by the restore engine for a series read from an EventKit restore point.
  const std::optional<KeptOccurrences>& keptOccurrences() const { return keptOccurrences_; }
  void setKeptOccurrences(std::optional<KeptOccurrences> kept) { keptOccurrences_ = std::move(kept); }
  // The live calendar found when planning; null when there is none.
  const std::shared_ptr<platform::EKCalendar>& target() const { return target_; }
  // Reasons that block the restore.
  const std::vector<std::string>& problems() const { return problems_; }
  void setProblems(std::vector<std::string> problems) { problems_ = std::move(problems); }
  // What the user should know first; never blocks.
  const std::vector<std::string>& warnings() const { return warnings_; }
  void setWarnings(std::vector<std::string> warnings) { warnings_ = std::move(warnings); }

  // True iff there are no problems.
  bool isReady() const { return problems_.empty(); }
  // The target's calendarLabel(), or "—" without a target.
  std::string targetName() const;

 private:
  friend class Restorer;
  RestorePlan(BackupEvent event, std::vector<BackupEvent> detached, std::vector<platform::Date> exceptionDates,
              std::shared_ptr<platform::EKCalendar> target);

  BackupEvent event_;
  std::vector<BackupEvent> detached_;
  std::vector<platform::Date> exceptionDates_;
  std::optional<KeptOccurrences> keptOccurrences_;
  std::shared_ptr<platform::EKCalendar> target_;
  std::vector<std::string> problems_;
  std::vector<std::string> warnings_;
};

// What a restore made. Built only by Restorer::restore().
class RestoreResult {
 public:
  // The plan as restored: its exception dates replaced when kept occurrences decided them.
  const RestorePlan& plan() const { return plan_; }
  // EventKit's event identifier of the new event.
  const std::string& eventIdentifier() const { return eventIdentifier_; }
  // Where the event read back differs from the backup; empty when it matches.
  const std::vector<std::string>& verification() const { return verification_; }

 private:
  friend class Restorer;
  RestoreResult(RestorePlan plan, std::string eventIdentifier, std::vector<std::string> verification)
      : plan_(std::move(plan)), eventIdentifier_(std::move(eventIdentifier)), verification_(std::move(verification)) {}

  RestorePlan plan_;
  std::string eventIdentifier_;
  std::vector<std::string> verification_;
};

// The writer over one event store: plans, restores, verifies. Holds only a reference to the
// caller's store, which must outlive it. REQUIRES: one caller at a time per store (EventKit's
// item objects are not shared); every call runs synchronously.
class Restorer final {
 public:
  explicit Restorer(platform::EKEventStore& store) : store_(store) {}

  platform::EKEventStore& store() const { return store_; }

  // The calendar for events whose identifier equals the text; else the first whose label
  // (title, " (", source title or nothing, ")") equals it; else the only one with that title.
  // Case-sensitive, untrimmed; null when none matches or the title is shared.
  std::shared_ptr<platform::EKCalendar> calendar(const std::string& matching) const;

  // The plan for one master or single event: `into` (null = the event's own calendar, the live
  // calendar whose identifier is the backup calendar's uuid) with its problems and warnings.
  // Never fails.
  RestorePlan plan(const BackupEvent& event, std::vector<BackupEvent> detached,
                   std::vector<platform::Date> exceptionDates, std::shared_ptr<platform::EKCalendar> into) const;

  // Recreates the planned event and verifies it. Throws RestoreError: the problems joined with
  // "; " for a plan that has any (or no target; nothing is written); ekRule's errors and
  // EventKit's error of the first save unchanged (nothing is written); "EventKit saved the event
  // but returned no identifier" (a single event stays saved, a series is rolled back). A failure
  // while the occurrences are rebuilt rolls the series back and ends " — the partially restored
  // event was removed", or " — the partially restored event couldn't be removed" when the
  // removal did not happen.
  RestoreResult restore(RestorePlan plan);

  struct SingleRestore {
    std::string eventID;
    std::vector<std::string> verification;
  };
  // Recreates the snapshot without its rule as one plain event in `into` (one save with commit,
  // no rollback). Throws EventKit's error of the save unchanged, or RestoreError "EventKit saved
  // the event but returned no identifier" (the event stays).
  SingleRestore restoreSingle(const EventSnapshot& snapshot, const std::shared_ptr<platform::EKCalendar>& into);

  // The operations the restore rests on. None of them saves, removes or commits.

  // Copies the snapshot's title, all-day flag, zone (none when unknown), start and end (from
  // floating time when it has no zone), location, notes, URL (none when not a valid URL) and
  // alarms onto the event in memory. Sets neither its calendar nor its rules.
  static void apply(const EventSnapshot& snapshot, platform::EKEvent& to);

  // The distinct occurrence keys, ascending, of the plain occurrences of the series (by calendar
  // item identifier) in one calendar within the window, asked one calendar year at a time; the
  // dates in floating time when `floating`. No query for an empty window.
  std::vector<std::int64_t> occurrences(const std::string& ofSeries, const std::shared_ptr<platform::EKCalendar>& in,
                                        bool floating, platform::DateInterval within) const;
  // The plain occurrence of the series with exactly that key; null when none.
  std::shared_ptr<platform::EKEvent> occurrence(const std::string& ofSeries, const std::shared_ptr<platform::EKCalendar>& in,
                                                std::int64_t at, bool floating) const;
  // The detached occurrence of the master's series that replaced the occurrence with that key,
  // found by the number after "/RID=" in its external identifier; null when none.
  std::shared_ptr<platform::EKEvent> detachedOccurrence(const platform::EKEvent& ofSeries,
                                                        const std::shared_ptr<platform::EKCalendar>& in,
                                                        std::int64_t originalKey) const;

  // Resets the store, reads the restored series back by its identifier and lists where it
  // differs from the plan's event, its exception dates and its detached rows. Never fails.
  std::vector<std::string> verify(const RestorePlan& plan, const std::string& masterID);

 private:
  // Resets the store and removes the new series again; true iff it was found and removed.
  bool rollBack(const std::string& seriesID);
  void rebuildOccurrences(RestorePlan& plan, const std::string& seriesID);

  platform::EKEventStore& store_;
};

}  // namespace dayloom
