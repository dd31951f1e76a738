/*
 * Converts calendar records into item objects and writes event edits back. One choice runs through
 * the conversions: a record with a zone holds instants, while one without holds wall-clock seconds
 * that mean an instant only together with the current zone passed in. Reading an event turns its
 * stored times into a range through instantsOf, then ItemAccess::event fills the object and
 * attaches the binding that ties it to its record. Writing goes from writeContent through
 * storeContent, where storedTimeOf makes the opposite conversion.
 */
#include "Platform/EventKit/StoredItem.hpp"

#include <cmath>
#include <cstdio>

#include "Platform/EventKit/RecurrenceExpansion.hpp"

namespace platform::eventkit {

TimeZone wallZone(const StoredItem& item, const TimeZone& current) {
  return item.timeZone ? *item.timeZone : current;
}

Date instantOf(const StoredItem& item, double stored, const TimeZone& current) {
  if (item.timeZone) return Date(stored);
  return current.instant(wallClockOfLocal(stored));
}

// Undoes instantOf, except for a floating time that the zone skips, which comes back as the later
// time it was moved to. In a zone two hours ahead of UTC, instant 0 is stored as 0 with a zone and
// as 7200 without one.
double storedTimeOf(const std::optional<TimeZone>& zone, Date instant, const TimeZone& current) {
  if (zone) return instant.timeIntervalSinceReferenceDate;
  return localSeconds(current.wallClock(instant));
}

// Rounding to the nearest second keeps tiny floating-point errors from naming another occurrence:
// 99.9999 and 100 both give key 100.
std::optional<std::int64_t> occurrenceKeyOf(double stored) { return roundedInt64(stored); }

InstantRange instantsOf(const StoredItem& item, double start, double end, const TimeZone& current) {
  if (item.timeZone) return {Date(start), Date(end)};
  // Gaps are whole seconds and no zone skips more than a day: less is rounding, more a time
  // beyond the zone's span.
  constexpr double kLongestGap = 86400;
  const Date startInstant = instantOf(item, start, current);
  // How far the start moved to leave a gap (0 for a time that exists); the end goes with it,
  // as a zoned range's would. Reading each end alone would shorten the range by the gap.
  const double moved = localSeconds(current.wallClock(startInstant)) - start;
  // If a floating start of 02:30 reads back as 03:30, moved is 3600 and an end of 03:30 is read as
  // 04:30; unshifted, the range would have no length. A NaN fails both comparisons and so shifts
  // nothing.
  const double shift = !item.isAllDay && moved >= 1 && moved <= kLongestGap ? moved : 0;
  return {startInstant, instantOf(item, end + shift, current)};
}

InstantRange occurrenceInstants(const StoredItem& master, double start, const TimeZone& current) {
  return instantsOf(master, start, start + (master.end - master.start), current);
}

// The same master and key give the same identifier each time: "m" and 3600 make "m#3600".
std::string detachedRecordID(const std::string& masterRecordID, std::int64_t key) {
  return masterRecordID + "#" + std::to_string(key);
}

std::string detachedExternalIdentifier(const StoredItem& master, std::int64_t key) {
  return master.externalIdentifier.value_or(master.calendarItemIdentifier) + "/RID=" + std::to_string(key);
}

namespace {

void copyCommon(const StoredItem& from, EKCalendarItem& to) {
  to.setCalendar(from.calendar);
  to.setTitle(from.title);
  to.setLocation(from.location);
  to.setNotes(from.notes);
  to.setURL(from.url);
  to.setAlarms(from.alarms);
}

}  // namespace

void ItemAccess::setIdentity(EKEvent& event, const StoredItem& item, bool detached) {
  event.calendarItemIdentifier_ = item.calendarItemIdentifier;
  event.eventIdentifier_ = item.eventIdentifier;
  event.externalIdentifier_ = item.externalIdentifier;
  event.isDetached_ = detached;
}

std::shared_ptr<EKEvent> ItemAccess::event(const StoredItem& content, const StoredItem& series, Date start, Date end,
                                           Date occurrenceDate, const ItemBinding& binding) {
  auto event = std::shared_ptr<EKEvent>(new EKEvent());
  copyCommon(content, *event);
  setIdentity(*event, series, content.isDetached());
  // Must follow setIdentity, which has just set the series' external identifier: a detached
  // occurrence shares the other identifiers but keeps its own external one.
  event->externalIdentifier_ = content.externalIdentifier;
  event->recurrenceRules_ = series.recurrenceRules;
  event->isAllDay_ = content.isAllDay;
  event->timeZone_ = content.timeZone;
  event->startDate_ = start;
  event->endDate_ = end;
  event->occurrenceDate_ = occurrenceDate;
  event->lastModifiedDate_ = content.lastModifiedDate;
  event->hasAttendees_ = content.hasAttendees;
  event->binding_ = binding;
  return event;
}

std::shared_ptr<EKCalendarItem> ItemAccess::object(const StoredItem& item, const TimeZone& current) {
  const ItemBinding binding{ItemBinding::Kind::record, item.recordID, 0, std::nullopt};
  if (item.isEvent()) {
    const InstantRange range = instantsOf(item, item.start, item.end, current);
    return event(item, item, range.start, range.end, range.start, binding);
  }
  auto reminder = std::shared_ptr<EKReminder>(new EKReminder());
  copyCommon(item, *reminder);
  reminder->calendarItemIdentifier_ = item.calendarItemIdentifier;
  reminder->externalIdentifier_ = item.externalIdentifier;
  reminder->lastModifiedDate_ = item.lastModifiedDate;
  reminder->binding_ = binding;
  return reminder;
}

std::shared_ptr<EKEvent> ItemAccess::occurrence(const StoredItem& master, double start, const TimeZone& current) {
  const InstantRange range = occurrenceInstants(master, start, current);
  // The occurrence date is the instant after any move out of a gap, while the key comes from the
  // stored start, so a floating occurrence keeps its key whatever the current zone is.
  return event(master, master, range.start, range.end, range.start,
               {ItemBinding::Kind::occurrence, master.recordID, occurrenceKeyOf(start).value_or(0), std::nullopt});
}

std::shared_ptr<EKEvent> ItemAccess::detached(const StoredItem& master, const StoredItem& item,
                                              const TimeZone& current) {
  const InstantRange range = instantsOf(item, item.start, item.end, current);
  // The original key is read in the master's terms, not the item's, because the detached record
  // may have another zone or start. The occurrence date thus still marks the original place in the
  // series.
  return event(item, master, range.start, range.end,
               instantOf(master, static_cast<double>(item.originalKey), current),
               {ItemBinding::Kind::occurrence, master.recordID, item.originalKey, item.recordID});
}

void storeContent(const ItemContent& content, StoredItem& item, const TimeZone& current) {
  item.title = content.title;
  item.location = content.location;
  item.notes = content.notes;
  item.url = content.url;
  item.alarms = content.alarms;
  item.isAllDay = content.isAllDay;
  item.timeZone = content.timeZone;
  // Both times follow the new content's zone, not the one the record had, so an event that turns
  // floating has its instants rewritten as wall-clock seconds.
  item.start = storedTimeOf(content.timeZone, content.start, current);
  item.end = storedTimeOf(content.timeZone, content.end, current);
  item.lastModifiedDate = content.lastModifiedDate;
  item.hasAttendees = content.hasAttendees;
}

void ItemAccess::writeContent(const EKEvent& event, StoredItem& item, const TimeZone& current) {
  item.calendar = event.calendar_;
  // The values are matched to ItemContent by position, and neighbours share a type, so a swap of
  // title and location would still compile. The attendee flag is the record's own, passed through
  // unchanged; recurrence rules are not written here.
  storeContent({event.title_, event.location_, event.notes_, event.url_, event.startDate_, event.endDate_, event.isAllDay_,
                event.timeZone_, event.alarms_, Date::now(), item.hasAttendees},
               item, current);
}

}  // namespace platform::eventkit
