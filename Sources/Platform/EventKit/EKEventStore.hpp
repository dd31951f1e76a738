// The calendar store: a view on the environment's in-process calendar database with its own
// uncommitted changes. Queries and look-ups on a store see its own uncommitted saves and
// removals; other stores see committed data only. commit() applies a store's changes at once,
// reset() drops them.
//
// Window queries expand repeating events into one object per occurrence:
// - an event is returned when it overlaps [start, end); an event of no length at t when
//   start <= t < end;
// - an empty, reversed or unbounded window gives nothing;
// - a series repeats by its first rule (the system never sets more than one) in its own
//   zone's wall clock, or the current zone's for a floating one; weeks start on Monday; an
//   occurrence lasts the master's duration (absolute seconds for a zoned series, wall-clock
//   time for a floating one); a start whose local time the spring clock change skips moves
//   forward by the gap (02:30 becomes 03:30), as the platform's calendars show it;
// - a floating event keeps its wall-clock times and is read in the zone current at each query;
// - removed occurrences are skipped and detached ones appear at their own range; every
//   occurrence carries its master's calendar item identifier, event identifier and rules, a
//   detached one the external identifier "<series>/RID=<original key>";
// - results are ordered by start, then by the calendar's position in calendars(), then by the
//   order in which the items were first stored.
//
// Spans: thisEvent on an occurrence (or on a master, meaning its first occurrence) removes or
// detaches only that occurrence. futureEvents saves a new event and removes a whole series
// (from its master or its first occurrence); any other use of it throws EKError.
//
// Thread-safe: a store may be used from several threads; its item objects may not.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKCalendar.hpp"
#include "Platform/EventKit/EKEvent.hpp"
#include "Platform/EventKit/EKTypes.hpp"

namespace platform {

// The window and calendars of an event query; absent calendars = all.
struct EKEventPredicate {
  Date startDate;
  Date endDate;
  std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars;
};

class EKEventStore {
 public:
  // A view on the installed environment's database; cheap, asks for nothing.
  EKEventStore();
  explicit EKEventStore(std::shared_ptr<eventkit::CalendarStoreDatabase> database);
  EKEventStore(const EKEventStore&) = delete;
  EKEventStore& operator=(const EKEventStore&) = delete;

  // The installed environment's authorization for the entity type.
  static EKAuthorizationStatus authorizationStatus(EKEntityType type);
  // Asks for full access. The completion runs exactly once, on a thread of the layer, with
  // (granted, error); error is null or holds an EKError. Returns after the completion has run;
  // an exception thrown by the completion is rethrown here.
  void requestFullAccessToEvents(const std::function<void(bool granted, std::exception_ptr error)>& completion);

  // The calendars, in the order they were added (reminder calendars are not kept).
  std::vector<std::shared_ptr<EKCalendar>> calendars(EKEntityType type) const;
  std::shared_ptr<EKCalendar> defaultCalendarForNewEvents() const;
  std::shared_ptr<EKCalendar> calendarWithIdentifier(const std::string& identifier) const;

  // A single event, a series' master or a reminder; null when there is none.
  std::shared_ptr<EKCalendarItem> calendarItemWithIdentifier(const std::string& identifier) const;
  // Every item whose external identifier is the text: single events, masters, detached
  // occurrences and reminders, in the order they were first stored.
  std::vector<std::shared_ptr<EKCalendarItem>> calendarItemsWithExternalIdentifier(const std::string& identifier) const;

  EKEventPredicate predicateForEvents(Date startDate, Date endDate,
                                      const std::optional<std::vector<std::shared_ptr<EKCalendar>>>& calendars) const;
  std::vector<std::shared_ptr<EKEvent>> eventsMatchingPredicate(const EKEventPredicate& predicate) const;

  // Saves the event; a new one gets a calendar item identifier, an event identifier and a new
  // external identifier. Throws EKError (and keeps nothing of this call) for an event without
  // a writable calendar of this database, an end before the start, a rule that cannot be
  // expanded, an event that no longer exists, or a span it does not take.
  void save(EKEvent& event, EKSpan span, bool commit = true);
  // Removes the event or occurrence; throws EKError as save does.
  void remove(EKEvent& event, EKSpan span, bool commit = true);
  // Applies every uncommitted change of this store at once; on failure they stay pending.
  void commit();
  // Drops every uncommitted change of this store.
  void reset();
  // Nothing to refresh over an in-process database; the call is only recorded.
  void refreshSourcesIfNecessary();

  const std::shared_ptr<eventkit::CalendarStoreDatabase>& database() const { return database_; }

 private:
  using View = std::map<std::string, const eventkit::StoredItem*>;

  View viewLocked() const DAYLOOM_REQUIRES(mutex_, database_->mutex_);
  // The record as this store sees it (its pending change over the committed one); null when
  // there is none or this store removed it.
  const eventkit::StoredItem* findLocked(const std::string& recordID) const DAYLOOM_REQUIRES(mutex_, database_->mutex_);
  std::shared_ptr<EKCalendar> writableCalendarLocked(const std::shared_ptr<EKCalendar>& calendar) const DAYLOOM_REQUIRES(mutex_, database_->mutex_);
  void saveNewLocked(EKEvent& event, const EKEvent& content, const TimeZone& current) DAYLOOM_REQUIRES(mutex_, database_->mutex_);
  void saveDetachedLocked(EKEvent& event, const EKEvent& content, const eventkit::StoredItem& master,
                          std::int64_t key, const View& view, const TimeZone& current) DAYLOOM_REQUIRES(mutex_, database_->mutex_);
  void addExceptionLocked(const eventkit::StoredItem& master, std::int64_t key, const View& view) DAYLOOM_REQUIRES(mutex_, database_->mutex_);
  void removeSeriesLocked(const eventkit::StoredItem& master, const View& view) DAYLOOM_REQUIRES(mutex_, database_->mutex_);
  void commitLocked() DAYLOOM_REQUIRES(mutex_, database_->mutex_);

  std::shared_ptr<eventkit::CalendarStoreDatabase> database_;
  mutable Mutex mutex_;  // taken before the database's
  // Uncommitted changes by record identifier; an empty value removes the record.
  std::map<std::string, std::optional<eventkit::StoredItem>> pending_ DAYLOOM_GUARDED_BY(mutex_);
};

}  // namespace platform
