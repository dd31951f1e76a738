// The records of the in-process calendar database, and the one place where records become item
// objects and item objects become records.
//
// Times: a zoned event keeps instants; a floating event (no time zone) keeps its wall clock as
// local seconds (the wall clock written as UTC), turned into instants with the current zone on
// every read. An occurrence of a series is named by its key: the whole seconds of its original
// start, an instant for a zoned series and local seconds for a floating one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/EventKit/EKEvent.hpp"

namespace platform::eventkit {

// The content of an item as seeded or saved. Times are instants; those of a floating item (no
// time zone) are read in the current zone and kept as wall-clock times.
struct ItemContent {
  std::optional<std::string> title;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  Date start;
  Date end;
  bool isAllDay = false;
  std::optional<TimeZone> timeZone;
  std::vector<EKAlarm> alarms;
  std::optional<Date> lastModifiedDate;
  bool hasAttendees = false;
};

struct StoredItem {
  enum class Kind { event, reminder };
  Kind kind = Kind::event;
  std::string recordID;
  std::uint64_t sequence = 0;  // insertion order
  std::string calendarItemIdentifier;
  std::optional<std::string> eventIdentifier;
  std::optional<std::string> externalIdentifier;
  std::shared_ptr<EKCalendar> calendar;
  std::optional<std::string> title;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::vector<EKAlarm> alarms;
  std::vector<EKRecurrenceRule> recurrenceRules;  // a master's
  bool isAllDay = false;
  std::optional<TimeZone> timeZone;  // absent = floating
  double start = 0;
  double end = 0;
  std::set<std::int64_t> exceptionKeys;       // a master's removed occurrences
  std::optional<std::string> masterRecordID;  // set for a detached occurrence
  std::int64_t originalKey = 0;               // a detached occurrence's
  std::optional<Date> lastModifiedDate;
  bool hasAttendees = false;

  bool isEvent() const { return kind == Kind::event; }
  bool isDetached() const { return masterRecordID.has_value(); }
  bool isMaster() const { return isEvent() && !isDetached() && !recurrenceRules.empty(); }
};

// Copies content into a record (identity, calendar and series fields stay).
void storeContent(const ItemContent& content, StoredItem& item, const TimeZone& current);

// The zone whose wall clock a series repeats in: its own, else the current one.
TimeZone wallZone(const StoredItem& item, const TimeZone& current);

// A stored time of the item read as an instant, and an instant stored in the item's terms.
Date instantOf(const StoredItem& item, double stored, const TimeZone& current);
double storedTimeOf(const std::optional<TimeZone>& zone, Date instant, const TimeZone& current);

// The instants of a range of the item given in stored times. Where the current zone skips a
// floating timed start (clocks turned forward), the range moves forward by the gap as a whole
// and keeps its wall-clock length; an all-day range still ends where its last day ends.
struct InstantRange {
  Date start;
  Date end;
};
InstantRange instantsOf(const StoredItem& item, double start, double end, const TimeZone& current);

// The key of an occurrence that starts at the given stored time of a series; absent when the
// time does not fit the key range.
std::optional<std::int64_t> occurrenceKeyOf(double stored);

// The instants of the occurrence of a master that starts at the stored time `start`: it lasts
// the master's duration, in absolute seconds for a zoned series, in wall-clock terms for a
// floating one.
InstantRange occurrenceInstants(const StoredItem& master, double start, const TimeZone& current);

// The record identifier of the occurrence of a master detached at a key.
std::string detachedRecordID(const std::string& masterRecordID, std::int64_t key);

// The external identifier of an occurrence detached from a series.
std::string detachedExternalIdentifier(const StoredItem& master, std::int64_t key);

// Reads and writes the private fields of item objects.
struct ItemAccess {
  // The master or single event (or reminder) itself.
  static std::shared_ptr<EKCalendarItem> object(const StoredItem& item, const TimeZone& current);
  // A plain occurrence of a master starting at the stored time `start`.
  static std::shared_ptr<EKEvent> occurrence(const StoredItem& master, double start, const TimeZone& current);
  // A detached occurrence of a master.
  static std::shared_ptr<EKEvent> detached(const StoredItem& master, const StoredItem& detached,
                                           const TimeZone& current);

  // Copies the calendar and content of an event into a record, stamped as modified now.
  static void writeContent(const EKEvent& event, StoredItem& item, const TimeZone& current);

  // An event object with the content of one record and the identity and rules of its series
  // (the same record, or the master of a detached occurrence).
  static std::shared_ptr<EKEvent> event(const StoredItem& content, const StoredItem& series, Date start, Date end,
                                        Date occurrenceDate, const ItemBinding& binding);

  static ItemBinding& binding(EKCalendarItem& item) { return item.binding_; }
  static void setIdentity(EKEvent& event, const StoredItem& item, bool detached);
  static void setOccurrenceDate(EKEvent& event, std::optional<Date> date) { event.occurrenceDate_ = date; }
  static void setEventIdentifier(EKEvent& event, std::optional<std::string> identifier) {
    event.eventIdentifier_ = std::move(identifier);
  }
};

}  // namespace platform::eventkit
