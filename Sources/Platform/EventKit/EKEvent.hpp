// The items of a calendar: events (single events, the masters of repeating series and their
// occurrences) and reminders. An item is a detached object: changing it changes nothing until it
// is saved through an EKEventStore, and an occurrence returned by a query is a fresh object
// whose edits never reach the series unless it is saved.
//
// Items are held through std::shared_ptr; "is an event" is std::dynamic_pointer_cast<EKEvent>.
// Not thread-safe: an item is used by one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/EKAlarm.hpp"
#include "Platform/EventKit/EKCalendar.hpp"
#include "Platform/EventKit/EKRecurrenceRule.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform {

class EKEventStore;

namespace eventkit {
struct ItemAccess;

// Which stored record an item object stands for; set by the store only.
struct ItemBinding {
  enum class Kind { unsaved, record, occurrence };
  Kind kind = Kind::unsaved;
  std::string recordID;  // the record (record), or the series' master (occurrence)
  // For an occurrence: the original start's key (whole seconds; wall clock written as UTC for a
  // floating series) and the record of its detached replacement, if any.
  std::int64_t originalKey = 0;
  std::optional<std::string> detachedRecordID;
};
}  // namespace eventkit

class EKCalendarItem {
 public:
  virtual ~EKCalendarItem() = default;

  // The item's identifier in the store; every occurrence of a series has its master's. Empty
  // until the item is saved.
  const std::string& calendarItemIdentifier() const { return calendarItemIdentifier_; }
  const std::optional<std::string>& calendarItemExternalIdentifier() const { return externalIdentifier_; }

  const std::shared_ptr<EKCalendar>& calendar() const { return calendar_; }
  void setCalendar(std::shared_ptr<EKCalendar> calendar) { calendar_ = std::move(calendar); }

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  const std::optional<std::string>& location() const { return location_; }
  void setLocation(std::optional<std::string> location) { location_ = std::move(location); }
  const std::optional<std::string>& notes() const { return notes_; }
  void setNotes(std::optional<std::string> notes) { notes_ = std::move(notes); }
  // The URL's absolute text.
  const std::optional<std::string>& URL() const { return url_; }
  void setURL(std::optional<std::string> url) { url_ = std::move(url); }

  // Absent when the item has no alarms; setting replaces the whole list (an empty list clears it).
  std::optional<std::vector<EKAlarm>> alarms() const;
  void setAlarms(std::optional<std::vector<EKAlarm>> alarms);

  // The series' rules; an occurrence reports its series' rules too. Absent when there are none.
  std::optional<std::vector<EKRecurrenceRule>> recurrenceRules() const;
  void setRecurrenceRules(std::optional<std::vector<EKRecurrenceRule>> rules);
  bool hasRecurrenceRules() const { return !recurrenceRules_.empty(); }

  const std::optional<Date>& lastModifiedDate() const { return lastModifiedDate_; }
  bool hasAttendees() const { return hasAttendees_; }

 protected:
  EKCalendarItem() = default;
  EKCalendarItem(const EKCalendarItem&) = default;
  EKCalendarItem& operator=(const EKCalendarItem&) = default;

 private:
  friend struct eventkit::ItemAccess;

  std::string calendarItemIdentifier_;
  std::optional<std::string> externalIdentifier_;
  std::shared_ptr<EKCalendar> calendar_;
  std::optional<std::string> title_;
  std::optional<std::string> location_;
  std::optional<std::string> notes_;
  std::optional<std::string> url_;
  std::vector<EKAlarm> alarms_;
  std::vector<EKRecurrenceRule> recurrenceRules_;
  std::optional<Date> lastModifiedDate_;
  bool hasAttendees_ = false;
  eventkit::ItemBinding binding_;
};

class EKEvent : public EKCalendarItem {
 public:
  // A new, unsaved event; the store is where it will be saved.
  explicit EKEvent(EKEventStore& eventStore);

  const std::optional<std::string>& eventIdentifier() const { return eventIdentifier_; }

  Date startDate() const { return startDate_; }
  void setStartDate(Date date) { startDate_ = date; }
  Date endDate() const { return endDate_; }
  void setEndDate(Date date) { endDate_ = date; }
  bool isAllDay() const { return isAllDay_; }
  void setAllDay(bool allDay) { isAllDay_ = allDay; }
  // Absent = floating: the event keeps its wall-clock times in whatever zone is current.
  const std::optional<TimeZone>& timeZone() const { return timeZone_; }
  void setTimeZone(std::optional<TimeZone> zone) { timeZone_ = std::move(zone); }

  // True only for an occurrence that was changed apart from its series.
  bool isDetached() const { return isDetached_; }
  // An occurrence's original start (a master's own start); absent for an unsaved event.
  const std::optional<Date>& occurrenceDate() const { return occurrenceDate_; }

 private:
  friend struct eventkit::ItemAccess;
  EKEvent() = default;

  std::optional<std::string> eventIdentifier_;
  Date startDate_;
  Date endDate_;
  bool isAllDay_ = false;
  std::optional<TimeZone> timeZone_;
  bool isDetached_ = false;
  std::optional<Date> occurrenceDate_;
};

// A calendar item that is not an event. The store only holds reminders that were seeded.
class EKReminder : public EKCalendarItem {
 private:
  friend struct eventkit::ItemAccess;
  EKReminder() = default;
};

}  // namespace platform
