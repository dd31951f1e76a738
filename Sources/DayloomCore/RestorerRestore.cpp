// Recreating an event: the first save, the rebuilding of a series' occurrences with its
// rollback, and the read-back verification.
#include <algorithm>
#include <exception>
#include <set>

#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/Restorer.hpp"
#include "Platform/Foundation/Joined.hpp"

namespace dayloom {

using platform::Date;
using platform::EKEvent;
using platform::EKSpan;

namespace {

constexpr const char* kNoIdentifier = "EventKit saved the event but returned no identifier";
// Both endings bring their own leading space and dash, as they are appended directly to the
// failure's message.
constexpr const char* kRemoved = " \u2014 the partially restored event was removed";
constexpr const char* kNotRemoved = " \u2014 the partially restored event couldn't be removed";

// field + ": backup " + old + " / restored " + new, after `prefix`.
void addChangeLines(std::vector<std::string>& lines, const std::string& prefix, const EventSnapshot& backup,
                    const EventSnapshot& restored, const CompareOptions& options) {
  for (const auto& change : backup.changes(restored, options)) {
    lines.push_back(prefix + change.field.str() + ": backup " + change.old.str() + " / restored " + change.newValue.str());
  }
}

std::string dateText(Date date, bool floating, bool allDay) { return EventSnapshot::format(date, floating, allDay); }

std::shared_ptr<EKEvent> eventWithIdentifier(const platform::EKEventStore& store, const std::string& identifier) {
  // A calendar item can also be a reminder; the cast turns that into null, which callers handle
  // like an item that wasn't found.
  return std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(identifier));
}

}  // namespace

// The plan is taken by value because rebuildOccurrences() may write derived exception dates into
// it, and the result then carries it. Failures up to the rebuild throw, whereas differences found
// by verify() are returned as lines and leave the event in place.
RestoreResult Restorer::restore(RestorePlan plan) {
  if (!plan.isReady() || !plan.target()) throw RestoreError(platform::joined(plan.problems(), "; "));
  const EventSnapshot& master = plan.event().snapshot;

  EKEvent created(store_);
  created.setCalendar(plan.target());
  apply(master, created);
  // A bad rule is refused before anything is saved.
  if (master.recurrence) created.setRecurrenceRules(std::vector<platform::EKRecurrenceRule>{ekRule(*master.recurrence)});
  // The series is committed before its occurrences are touched, because rebuildOccurrences() finds
  // them by querying the store.
  store_.save(created, EKSpan::futureEvents, true);

  // The item identifier serves the lookups, the rollback and the verification; the event
  // identifier goes into the result.
  const std::string seriesID = created.calendarItemIdentifier();
  const auto eventID = created.eventIdentifier();
  if (!eventID) {
    // A single event is complete as saved; a series without its exceptions and edits is not.
    if (!master.recurrence) throw RestoreError(kNoIdentifier);
    throw RestoreError(std::string(kNoIdentifier) + (rollBack(seriesID) ? kRemoved : kNotRemoved));
  }

  if (master.recurrence) {
    // A half-rebuilt series would show deleted occurrences again, so a failure here removes the
    // whole series and reports the cause together with the outcome of the removal.
    try {
      rebuildOccurrences(plan, seriesID);
    } catch (const std::exception& failure) {
      const std::string text = failure.what();
      throw RestoreError(text + (rollBack(seriesID) ? kRemoved : kNotRemoved));
    }
  }
  // Verification must come before the return, which moves the plan away.
  auto verification = verify(plan, seriesID);
  return RestoreResult(std::move(plan), *eventID, std::move(verification));
}

void Restorer::rebuildOccurrences(RestorePlan& plan, const std::string& seriesID) {
  const EventSnapshot& master = plan.event().snapshot;
  const bool floating = master.isFloating();
  const auto& target = plan.target();

  // Occurrences the detached rows rewrite are not exceptions, whichever way the exceptions came.
  std::set<std::int64_t> detachedKeys;
  for (const auto& row : plan.detached()) {
    // A row without an original date adds no key here; the loop over edited rows below refuses it.
    if (!row.originalDate) continue;
    if (const auto key = occurrenceKey(*row.originalDate)) detachedKeys.insert(*key);
  }

  // When the plan lists the kept occurrences, the exceptions are what remains of the generated
  // ones. With 100, 200, 300 and 400 generated, 100 and 300 kept and 200 detached, 400 becomes the
  // exception. Occurrences outside the window stay.
  if (const auto& kept = plan.keptOccurrences()) {
    std::vector<Date> exceptions;
    for (const std::int64_t key : occurrences(seriesID, target, floating, kept->window())) {
      if (kept->keys().count(key) == 0 && detachedKeys.count(key) == 0) exceptions.emplace_back(static_cast<double>(key));
    }
    // Stored in the plan so that the loop below and verify() work from the same dates.
    plan.setExceptionDates(std::move(exceptions));
  }

  for (const Date date : plan.exceptionDates()) {
    const auto key = occurrenceKey(date);
    // Deleting an occurrence that an edited row rewrites would leave that row nothing to find.
    if (key && detachedKeys.count(*key) != 0) continue;
    const auto found = key ? occurrence(seriesID, target, *key, floating) : nullptr;
    if (!found) {
      throw RestoreError("deleted occurrence " + dateText(date, floating, master.isAllDay) +
                         " isn't part of the recreated series");
    }
    // Removals and edits are queued without a commit and written together by the commit() at the
    // end.
    store_.remove(*found, EKSpan::thisEvent, false);
  }

  for (const auto& row : plan.detached()) {
    const auto key = row.originalDate ? occurrenceKey(*row.originalDate) : std::nullopt;
    const auto found = key ? occurrence(seriesID, target, *key, floating) : nullptr;
    if (!found) {
      throw RestoreError("edited occurrence " + row.snapshot.startText() + " isn't part of the recreated series");
    }
    apply(row.snapshot, *found);
    // Saving with the span of this event alone detaches the occurrence and leaves the rest of the
    // series unchanged.
    store_.save(*found, EKSpan::thisEvent, false);
  }
  store_.commit();
}

bool Restorer::rollBack(const std::string& seriesID) {
  // Resetting discards queued, uncommitted changes and makes loaded objects stale, so the series
  // is fetched afresh by its identifier before removal.
  store_.reset();
  const auto series = seriesID.empty() ? nullptr : eventWithIdentifier(store_, seriesID);
  if (!series) return false;
  try {
    store_.remove(*series, EKSpan::futureEvents, true);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::vector<std::string> Restorer::verify(const RestorePlan& plan, const std::string& masterID) {
  // The identifier is copied before reset() makes the plan's calendar object stale; the calendar
  // is fetched again through it below.
  const std::optional<std::string> targetID =
      plan.target() ? std::optional<std::string>(plan.target()->calendarIdentifier()) : std::nullopt;
  store_.reset();
  const auto restored = eventWithIdentifier(store_, masterID);
  if (!restored) return {kRestoredEventUnreadable};

  const EventSnapshot& master = plan.event().snapshot;
  const auto& backupCalendar = plan.event().calendar->uuid;
  // True when the event went back to the calendar it came from: equal identifiers, or none on
  // either side.
  const bool ownCalendar = backupCalendar ? targetID == backupCalendar->str() : !targetID;
  std::vector<std::string> lines;
  addChangeLines(lines, "", master, EventKitSource::snapshot(*restored), CompareOptions{true, ownCalendar, true});

  if (!master.recurrence || !targetID) return lines;
  const auto calendar = store_.calendarWithIdentifier(*targetID);
  if (!calendar) return lines;
  const bool floating = master.isFloating();
  for (const Date date : plan.exceptionDates()) {
    const auto key = occurrenceKey(date);
    // occurrence() ignores detached events, so this reports a plain occurrence that survived its
    // deletion.
    if (key && occurrence(masterID, calendar, *key, floating)) {
      lines.push_back("occurrence " + dateText(date, floating, master.isAllDay) + " should be deleted but exists");
    }
  }
  for (const auto& row : plan.detached()) {
    if (!row.originalDate) continue;
    const auto key = occurrenceKey(*row.originalDate);
    // Once saved, an edited occurrence is detached and occurrence() would pass it over, hence the
    // other lookup.
    const auto found = key ? detachedOccurrence(*restored, calendar, *key) : nullptr;
    if (!found) {
      lines.push_back("edited occurrence " + row.snapshot.startText() + " not found");
      continue;
    }
    addChangeLines(lines, "occurrence " + row.snapshot.startText() + " ", row.snapshot, EventKitSource::snapshot(*found),
                   CompareOptions{false, false, true});
  }
  return lines;
}

Restorer::SingleRestore Restorer::restoreSingle(const EventSnapshot& snapshot,
                                                const std::shared_ptr<platform::EKCalendar>& into) {
  EventSnapshot single = snapshot;
  // The rule is dropped from the copy, not just from the event, so that the comparison below
  // doesn't report it as a difference.
  single.recurrence.reset();
  EKEvent created(store_);
  created.setCalendar(into);
  apply(single, created);
  store_.save(created, EKSpan::thisEvent, true);
  const auto eventID = created.eventIdentifier();
  if (!eventID) throw RestoreError(kNoIdentifier);

  store_.reset();
  const auto restored = eventWithIdentifier(store_, created.calendarItemIdentifier());
  // The event has already been saved, so failing to read it back is reported as a line beside its
  // identifier rather than thrown.
  if (!restored) return {*eventID, {kRestoredEventUnreadable}};
  std::vector<std::string> lines;
  addChangeLines(lines, "", single, EventKitSource::snapshot(*restored), CompareOptions{false, false, true});
  return {*eventID, std::move(lines)};
}

}  // namespace dayloom
