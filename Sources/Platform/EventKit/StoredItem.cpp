#include "Platform/EventKit/StoredItem.hpp"

#include <cmath>
#include <cstdio>
#include <random>

#include "Platform/EventKit/RecurrenceExpansion.hpp"

namespace platform::eventkit {

TimeZone wallZone(const StoredItem& item, const TimeZone& current) {
  return item.timeZone ? *item.timeZone : current;
}

Date instantOf(const StoredItem& item, double stored, const TimeZone& current) {
  if (item.timeZone) return Date(stored);
  return current.instant(wallClockOfLocal(stored));
}

double storedTimeOf(const std::optional<TimeZone>& zone, Date instant, const TimeZone& current) {
  if (zone) return instant.timeIntervalSinceReferenceDate;
  return localSeconds(current.wallClock(instant));
}

std::optional<std::int64_t> occurrenceKeyOf(double stored) { return roundedInt64(stored); }

Date occurrenceEnd(const StoredItem& master, double start, const TimeZone& current) {
  if (master.timeZone) return Date(start + (master.end - master.start));
  return instantOf(master, start + (master.end - master.start), current);
}

std::string detachedRecordID(const std::string& masterRecordID, std::int64_t key) {
  return masterRecordID + "#" + std::to_string(key);
}

std::string detachedExternalIdentifier(const StoredItem& master, std::int64_t key) {
  return master.externalIdentifier.value_or(master.calendarItemIdentifier) + "/RID=" + std::to_string(key);
}

std::string newUUID() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::uint64_t high = (generator() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  const std::uint64_t low = (generator() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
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

std::shared_ptr<EKCalendarItem> ItemAccess::object(const StoredItem& item, const TimeZone& current) {
  if (!item.isEvent()) {
    auto reminder = std::shared_ptr<EKReminder>(new EKReminder());
    copyCommon(item, *reminder);
    reminder->calendarItemIdentifier_ = item.calendarItemIdentifier;
    reminder->externalIdentifier_ = item.externalIdentifier;
    reminder->lastModifiedDate_ = item.lastModifiedDate;
    reminder->binding_ = {ItemBinding::Kind::record, item.recordID, 0, std::nullopt};
    return reminder;
  }
  auto event = std::shared_ptr<EKEvent>(new EKEvent());
  copyCommon(item, *event);
  setIdentity(*event, item, false);
  event->recurrenceRules_ = item.recurrenceRules;
  event->isAllDay_ = item.isAllDay;
  event->timeZone_ = item.timeZone;
  event->startDate_ = instantOf(item, item.start, current);
  event->endDate_ = instantOf(item, item.end, current);
  event->occurrenceDate_ = event->startDate_;
  event->lastModifiedDate_ = item.lastModifiedDate;
  event->hasAttendees_ = item.hasAttendees;
  event->binding_ = {ItemBinding::Kind::record, item.recordID, 0, std::nullopt};
  return event;
}

std::shared_ptr<EKEvent> ItemAccess::occurrence(const StoredItem& master, double start, const TimeZone& current) {
  auto event = std::shared_ptr<EKEvent>(new EKEvent());
  copyCommon(master, *event);
  setIdentity(*event, master, false);
  event->recurrenceRules_ = master.recurrenceRules;
  event->isAllDay_ = master.isAllDay;
  event->timeZone_ = master.timeZone;
  event->startDate_ = instantOf(master, start, current);
  event->endDate_ = occurrenceEnd(master, start, current);
  event->occurrenceDate_ = event->startDate_;
  event->lastModifiedDate_ = master.lastModifiedDate;
  event->hasAttendees_ = master.hasAttendees;
  event->binding_ = {ItemBinding::Kind::occurrence, master.recordID, occurrenceKeyOf(start).value_or(0), std::nullopt};
  return event;
}

std::shared_ptr<EKEvent> ItemAccess::detached(const StoredItem& master, const StoredItem& item,
                                              const TimeZone& current) {
  auto event = std::shared_ptr<EKEvent>(new EKEvent());
  copyCommon(item, *event);
  setIdentity(*event, master, true);
  event->externalIdentifier_ = item.externalIdentifier;
  event->recurrenceRules_ = master.recurrenceRules;
  event->isAllDay_ = item.isAllDay;
  event->timeZone_ = item.timeZone;
  event->startDate_ = instantOf(item, item.start, current);
  event->endDate_ = instantOf(item, item.end, current);
  event->occurrenceDate_ = instantOf(master, static_cast<double>(item.originalKey), current);
  event->lastModifiedDate_ = item.lastModifiedDate;
  event->hasAttendees_ = item.hasAttendees;
  event->binding_ = {ItemBinding::Kind::occurrence, master.recordID, item.originalKey, item.recordID};
  return event;
}

void ItemAccess::writeContent(const EKEvent& event, StoredItem& item, const TimeZone& current) {
  item.calendar = event.calendar_;
  item.title = event.title_;
  item.location = event.location_;
  item.notes = event.notes_;
  item.url = event.url_;
  item.alarms = event.alarms_;
  item.isAllDay = event.isAllDay_;
  item.timeZone = event.timeZone_;
  item.start = storedTimeOf(event.timeZone_, event.startDate_, current);
  item.end = storedTimeOf(event.timeZone_, event.endDate_, current);
}

}  // namespace platform::eventkit
