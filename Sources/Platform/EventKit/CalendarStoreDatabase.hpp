// The in-process calendar database behind every EKEventStore of one installed environment:
// calendars, committed items, the answers to authorization requests and the failures that
// tests inject. Stores are views on it, each with its own uncommitted changes.
//
// The layer keeps one database per installed environment, made on first use and kept while that
// environment lives. Tests fill it through the seeding members below, or hand an environment a
// database prepared beforehand. Thread-safe: every member takes the database's mutex.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/EventKit/EKCalendar.hpp"
#include "Platform/EventKit/EKEvent.hpp"
#include "Platform/EventKit/EKTypes.hpp"
#include "Platform/EventKit/RecurrenceExpansion.hpp"
#include "Platform/EventKit/StoredItem.hpp"

namespace platform {
struct Environment;
}

namespace platform::eventkit {

// A single event or the master of a series. Absent identifiers are made up: new UUIDs, and
// "<calendar identifier>:<external identifier>" for the event identifier.
struct EventSeed {
  std::optional<std::string> calendarItemIdentifier;
  std::optional<std::string> externalIdentifier;
  std::optional<std::string> eventIdentifier;
  std::string calendarIdentifier;
  ItemContent content;
  std::vector<EKRecurrenceRule> recurrenceRules;  // not checked: seeded data may hold bad rules
  std::vector<Date> exceptionDates;               // original starts of removed occurrences
};

// An occurrence of a seeded series changed apart from it.
struct DetachedSeed {
  std::string masterIdentifier;  // the master's calendar item identifier
  Date originalDate;
  // Default: the master's external identifier + "/RID=" + the original occurrence's key.
  std::optional<std::string> externalIdentifier;
  std::optional<std::string> calendarIdentifier;  // default: the master's calendar
  ItemContent content;
};

struct ReminderSeed {
  std::optional<std::string> calendarItemIdentifier;
  std::optional<std::string> externalIdentifier;
  std::string calendarIdentifier;
  std::optional<std::string> title;
};

// What a request for full access answers.
struct AccessAnswer {
  bool granted = true;
  std::optional<std::string> errorDescription;  // delivered as an EKError
  // The class-level status after the answer; absent = unchanged.
  std::optional<EKAuthorizationStatus> statusAfterAnswer;
};

// One call made on a store of the database, as tests read it back.
struct StoreCall {
  enum class Kind { windowQuery, save, remove, commit, reset, refreshSources };
  Kind kind = Kind::windowQuery;
  // A window query's window and calendar identifiers (absent = all calendars).
  Date startDate;
  Date endDate;
  std::optional<std::vector<std::string>> calendars;
  // A save's or removal's span and commit flag.
  EKSpan span = EKSpan::thisEvent;
  bool commit = false;

  static StoreCall of(Kind kind) {
    StoreCall call;
    call.kind = kind;
    return call;
  }
  static StoreCall change(Kind kind, EKSpan span, bool commit) {
    StoreCall call = of(kind);
    call.span = span;
    call.commit = commit;
    return call;
  }
};

class CalendarStoreDatabase {
 public:
  CalendarStoreDatabase() = default;
  CalendarStoreDatabase(const CalendarStoreDatabase&) = delete;
  CalendarStoreDatabase& operator=(const CalendarStoreDatabase&) = delete;

  // The database of the installed environment: the one prepared for it, else one made on first
  // use, kept for as long as that environment lives. An environment installed anew (another
  // zone, say) gets another database unless it is prepared with this one.
  static std::shared_ptr<CalendarStoreDatabase> current();
  // For tests: makes `database` the one of `environment` from now on.
  static void prepare(const std::shared_ptr<const Environment>& environment,
                      std::shared_ptr<CalendarStoreDatabase> database);

  // Seeding. Each returns the identifier of what it added and throws EKError when a calendar
  // or master it names is missing or an identifier is taken.
  std::shared_ptr<EKCalendar> addCalendar(EKCalendar::Fields fields, bool isDefault = false);
  std::string addEvent(EventSeed seed);
  std::string addDetachedOccurrence(DetachedSeed seed);
  std::string addReminder(ReminderSeed seed);
  // Changes a calendar after seeding (the identifier stays): handles fetched before keep the
  // old fields, items and later look-ups see the new ones. Throws EKError for an unknown one.
  std::shared_ptr<EKCalendar> changeCalendar(EKCalendar::Fields fields);
  // Removes a calendar with every committed item in it. Throws EKError for an unknown one.
  void removeCalendar(const std::string& identifier);

  // Authorization.
  EKAuthorizationStatus authorizationStatus() const;
  void setAuthorizationStatus(EKAuthorizationStatus status);
  void setAccessAnswer(AccessAnswer answer);
  // How many requests for access were made.
  int accessRequestCount() const;

  // Every window query, save, removal, commit, reset and refresh made on the stores of this
  // database, in the order they were made (failed ones included).
  std::vector<StoreCall> calls() const;
  std::size_t callCount(StoreCall::Kind kind) const;

  // Fault injection. Each failure is used up by the first operation it applies to; the commit
  // failure applies to commit() only, not to a save or removal that commits.
  void failNextSave(std::string description);
  void failNextRemove(std::string description);
  // The n-th save or removal from now on (1 = the next) fails; those before it succeed.
  void failNthNextSave(int n, std::string description);
  void failNthNextRemove(int n, std::string description);
  void failNextCommit(std::string description);
  // The next save of a new event gives it no event identifier.
  void omitEventIdentifierOnNextSave();
  // The next event saved new can never be looked up by its identifier.
  void hideNextSavedEventFromLookUps();
  // Applied to a copy of every saved event before it is stored, so that reading it back
  // differs (a store that drops alarms, say). Empty = none.
  void setSaveTransform(std::function<void(EKEvent&)> transform);

 private:
  friend class ::platform::EKEventStore;

  // A failure that hits the operation when `countdown` reaches zero.
  struct CountdownFault {
    int countdown = 0;
    std::string description;
    // Counts one operation; true iff this one fails (the fault is then used up).
    bool hits() { return countdown > 0 && --countdown == 0; }
  };

  struct Faults {
    std::optional<CountdownFault> save;
    std::optional<CountdownFault> remove;
    std::optional<std::string> commit;
    bool omitEventIdentifier = false;
    bool hideNextSaved = false;
    std::function<void(EKEvent&)> saveTransform;
  };

  std::shared_ptr<EKCalendar> calendarLocked(const std::string& identifier) const DAYLOOM_REQUIRES(mutex_);
  void recordLocked(StoreCall call) DAYLOOM_REQUIRES(mutex_) { calls_.push_back(std::move(call)); }
  StoredItem contentRecord(const ItemContent& content, const std::string& calendarIdentifier) const DAYLOOM_REQUIRES(mutex_);
  std::string insertLocked(StoredItem item) DAYLOOM_REQUIRES(mutex_);
  // Stores or removes a committed item, keeping the index by external identifier.
  void putLocked(StoredItem item) DAYLOOM_REQUIRES(mutex_);
  void eraseLocked(const std::string& recordID) DAYLOOM_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::vector<std::shared_ptr<EKCalendar>> calendars_ DAYLOOM_GUARDED_BY(mutex_);  // in the order added
  std::shared_ptr<EKCalendar> defaultCalendar_ DAYLOOM_GUARDED_BY(mutex_);
  std::unordered_map<std::string, StoredItem> items_ DAYLOOM_GUARDED_BY(mutex_);  // committed, by record identifier
  // The committed items by external identifier (record identifier to the item in items_), so
  // that look-ups by identity never walk the whole database.
  std::unordered_map<std::string, std::map<std::string, const StoredItem*>> byExternal_ DAYLOOM_GUARDED_BY(mutex_);
  // For window queries: the committed single events and detached occurrences by stored start
  // (NaN last), the longest of their spans, the masters, and each master's detached records
  // with their keys.
  struct StartOrder {
    bool operator()(double a, double b) const { return std::weak_order(a, b) < 0; }
  };
  std::multimap<double, const StoredItem*, StartOrder> byStart_ DAYLOOM_GUARDED_BY(mutex_);
  double longestSpan_ DAYLOOM_GUARDED_BY(mutex_) = 0;
  std::map<std::string, const StoredItem*> masters_ DAYLOOM_GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::map<std::string, std::int64_t>> detachedByMaster_ DAYLOOM_GUARDED_BY(mutex_);
  std::vector<std::string> hiddenIdentifiers_ DAYLOOM_GUARDED_BY(mutex_);
  std::uint64_t nextSequence_ DAYLOOM_GUARDED_BY(mutex_) = 1;
  EKAuthorizationStatus status_ DAYLOOM_GUARDED_BY(mutex_) = EKAuthorizationStatus::notDetermined;
  AccessAnswer answer_ DAYLOOM_GUARDED_BY(mutex_);
  int accessRequests_ DAYLOOM_GUARDED_BY(mutex_) = 0;
  Faults faults_ DAYLOOM_GUARDED_BY(mutex_);
  std::vector<StoreCall> calls_ DAYLOOM_GUARDED_BY(mutex_);
  ExpansionCache expansions_ DAYLOOM_GUARDED_BY(mutex_);
};

}  // namespace platform::eventkit
