/*
 * Holds an in-memory calendar store for each environment: its calendars, events and reminders, its
 * access settings, a log of calls and the faults to inject. current() finds or creates the store
 * of the calling environment, and prepare() installs a given one. Within a store, items_ owns the
 * records, while byExternal_, masters_, byStart_ and detachedByMaster_ index them by pointer or
 * identifier. Records therefore enter and leave through putLocked and eraseLocked, which keep the
 * indexes in step. Public methods of a store take its mutex_ and then call the helpers, which
 * expect it to be held.
 */
#include "Platform/EventKit/CalendarStoreDatabase.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace platform::eventkit {
namespace {

// The database of each living environment, by generation. Entries of environments that have
// gone are dropped at the next look-up.
struct Registry {
  // Separate from the mutex_ inside each database: it covers only the look-up, not the use of the
  // database found.
  Mutex mutex;
  std::map<std::uint64_t, std::pair<std::weak_ptr<const Environment>, std::shared_ptr<CalendarStoreDatabase>>>
      byGeneration DAYLOOM_GUARDED_BY(mutex);
};

Registry& registry() {
  static NoDestructor<Registry> instance;
  return *instance;
}

// Creates an empty entry when the generation has none. The reference returned is good only while
// the registry's lock is held, since a later look-up may erase the entry.
std::shared_ptr<CalendarStoreDatabase>& entryLocked(Registry& state, const std::shared_ptr<const Environment>& environment)
    DAYLOOM_REQUIRES(state.mutex) {
  std::erase_if(state.byGeneration, [](const auto& entry) { return entry.second.first.expired(); });
  auto& entry = state.byGeneration[environment->generation];
  // Held weakly, so that the registry does not keep an environment alive and expired() can tell
  // when it has gone.
  entry.first = environment;
  return entry.second;
}

}  // namespace

std::shared_ptr<CalendarStoreDatabase> CalendarStoreDatabase::current() {
  const std::shared_ptr<const Environment> environment = Environment::current();
  Registry& state = registry();
  MutexLock lock(state.mutex);
  std::shared_ptr<CalendarStoreDatabase>& database = entryLocked(state, environment);
  // Created under the registry's lock, so two threads that ask first in one environment get the
  // same database.
  if (!database) database = std::make_shared<CalendarStoreDatabase>();
  return database;
}

// Replaces the database the environment had, if any. Whoever already took the old one from
// current() keeps using that one.
void CalendarStoreDatabase::prepare(const std::shared_ptr<const Environment>& environment,
                                    std::shared_ptr<CalendarStoreDatabase> database) {
  Registry& state = registry();
  MutexLock lock(state.mutex);
  entryLocked(state, environment) = std::move(database);
}

std::shared_ptr<EKCalendar> CalendarStoreDatabase::addCalendar(EKCalendar::Fields fields, bool isDefault) {
  MutexLock lock(mutex_);
  if (calendarLocked(fields.calendarIdentifier)) {
    throw EKError("A calendar with the identifier " + fields.calendarIdentifier + " exists already.");
  }
  auto calendar = std::make_shared<EKCalendar>(std::move(fields));
  calendars_.push_back(calendar);
  // Otherwise the default stays as it was: the first calendar added does not become the default by
  // itself.
  if (isDefault) defaultCalendar_ = calendar;
  return calendar;
}

// Null when there is none. addCalendar needs that outcome, while the other callers turn it into an
// EKError.
std::shared_ptr<EKCalendar> CalendarStoreDatabase::calendarLocked(const std::string& identifier) const {
  for (const auto& calendar : calendars_) {
    if (calendar->calendarIdentifier() == identifier) return calendar;
  }
  return nullptr;
}

// Builds the part of a record that comes from its content; the caller fills in the identifiers.
// Needs mutex_ held for the calendar look-up. It stores nothing in the database, so a throw leaves
// the database as it was.
StoredItem CalendarStoreDatabase::contentRecord(const ItemContent& content,
                                                const std::string& calendarIdentifier) const {
  StoredItem item;
  item.calendar = calendarLocked(calendarIdentifier);
  if (!item.calendar) throw EKError("No calendar has the identifier " + calendarIdentifier + ".");
  storeContent(content, item, TimeZone::current());
  return item;
}

// Unlike putLocked, refuses an identifier in use instead of replacing its record. The check comes
// before the sequence number is drawn, so a refused record uses none up.
std::string CalendarStoreDatabase::insertLocked(StoredItem item) {
  if (items_.count(item.recordID) != 0) throw EKError("The identifier " + item.recordID + " is taken.");
  item.sequence = nextSequence_++;
  std::string identifier = item.recordID;
  putLocked(std::move(item));
  return identifier;
}

void CalendarStoreDatabase::putLocked(StoredItem item) {
  // The old record goes first, with its index entries: they point at it and are filed under its
  // old start and external identifier.
  eraseLocked(item.recordID);
  std::string identifier = item.recordID;
  // The indexes must point at the record inside items_, not at the parameter, which is gone when
  // this returns. The key is a separate copy because the record keeps its own recordID.
  const StoredItem& stored = items_.emplace(std::move(identifier), std::move(item)).first->second;
  if (stored.externalIdentifier) byExternal_[*stored.externalIdentifier].emplace(stored.recordID, &stored);
  // A reminder is indexed by its external identifier alone.
  if (!stored.isEvent()) return;
  // A repeating event is listed in masters_ instead of byStart_, and its length does not count in
  // longestSpan_.
  if (stored.isMaster()) {
    masters_.emplace(stored.recordID, &stored);
    return;
  }
  byStart_.emplace(stored.start, &stored);
  // An upper bound that erasing does not lower: after events of length 3600 and 7200 it is 7200,
  // and stays so when the longer one is erased. An infinite or NaN end point is left out, as it
  // would spoil the bound for all the others.
  if (std::isfinite(stored.start) && std::isfinite(stored.end)) longestSpan_ = std::max(longestSpan_, stored.end - stored.start);
  if (stored.masterRecordID) detachedByMaster_[*stored.masterRecordID].emplace(stored.recordID, stored.originalKey);
}

// Does nothing for an unknown identifier, so putLocked can call it for new records too. Erasing a
// master leaves its detached occurrences and their list in detachedByMaster_, so replacing a
// master through putLocked does not lose them.
void CalendarStoreDatabase::eraseLocked(const std::string& recordID) {
  const auto found = items_.find(recordID);
  if (found == items_.end()) return;
  if (const auto& external = found->second.externalIdentifier) {
    const auto entry = byExternal_.find(*external);
    if (entry != byExternal_.end()) {
      entry->second.erase(recordID);
      if (entry->second.empty()) byExternal_.erase(entry);
    }
  }
  const StoredItem& item = found->second;
  masters_.erase(recordID);
  // Several events may share a start, so the entry is told apart by the address of its record.
  // This relies on the record's start being the one it was filed under. The loop ends at once
  // because erasing invalidates the iterator.
  for (auto [at, end] = byStart_.equal_range(item.start); at != end; ++at) {
    if (at->second == &item) {
      byStart_.erase(at);
      break;
    }
  }
  if (item.masterRecordID) {
    const auto entry = detachedByMaster_.find(*item.masterRecordID);
    if (entry != detachedByMaster_.end()) {
      entry->second.erase(recordID);
      if (entry->second.empty()) detachedByMaster_.erase(entry);
    }
  }
  // Last, because item and the index entries removed above refer to this record.
  items_.erase(found);
}

std::string CalendarStoreDatabase::addEvent(EventSeed seed) {
  MutexLock lock(mutex_);
  StoredItem item = contentRecord(seed.content, seed.calendarIdentifier);
  item.calendarItemIdentifier = seed.calendarItemIdentifier.value_or(uuidString());
  item.recordID = item.calendarItemIdentifier;
  item.externalIdentifier = seed.externalIdentifier ? *seed.externalIdentifier : uuidString();
  // Needs the external identifier set just before: calendar "work" and external identifier "abc"
  // give "work:abc".
  item.eventIdentifier = seed.eventIdentifier.value_or(seed.calendarIdentifier + ":" + *item.externalIdentifier);
  item.recurrenceRules = std::move(seed.recurrenceRules);
  const TimeZone current = TimeZone::current();
  for (Date date : seed.exceptionDates) {
    // A date that yields no key is skipped without an error, whereas addDetachedOccurrence throws
    // for one.
    if (auto key = occurrenceKeyOf(storedTimeOf(item.timeZone, date, current))) item.exceptionKeys.insert(*key);
  }
  return insertLocked(std::move(item));
}

// Adds one occurrence that differs from its repeating event. The master must be stored already.
// Nothing is inserted before the last step, so a failed check changes nothing.
std::string CalendarStoreDatabase::addDetachedOccurrence(DetachedSeed seed) {
  MutexLock lock(mutex_);
  const auto master = items_.find(seed.masterIdentifier);
  if (master == items_.end() || !master->second.isMaster()) {
    throw EKError("No repeating event has the identifier " + seed.masterIdentifier + ".");
  }
  // Without a calendar of its own the occurrence goes into its master's.
  StoredItem item = contentRecord(seed.content, seed.calendarIdentifier.value_or(
                                                    master->second.calendar->calendarIdentifier()));
  // Uses the master's time zone, not the occurrence's own, because the key names a place in the
  // master's series.
  const auto key =
      occurrenceKeyOf(storedTimeOf(master->second.timeZone, seed.originalDate, TimeZone::current()));
  if (!key) throw EKError("The original date of the occurrence is out of range.");
  item.masterRecordID = master->second.recordID;
  item.originalKey = *key;
  // The occurrence shares these two identifiers with its master; recordID is what tells them
  // apart. It is built from the master's and the key, so a second seed for the same occurrence is
  // refused by insertLocked.
  item.calendarItemIdentifier = master->second.calendarItemIdentifier;
  item.eventIdentifier = master->second.eventIdentifier;
  item.externalIdentifier =
      seed.externalIdentifier ? *seed.externalIdentifier : detachedExternalIdentifier(master->second, *key);
  item.recordID = detachedRecordID(master->second.recordID, *key);
  return insertLocked(std::move(item));
}

std::string CalendarStoreDatabase::addReminder(ReminderSeed seed) {
  MutexLock lock(mutex_);
  StoredItem item;
  item.kind = StoredItem::Kind::reminder;
  item.calendar = calendarLocked(seed.calendarIdentifier);
  if (!item.calendar) throw EKError("No calendar has the identifier " + seed.calendarIdentifier + ".");
  item.calendarItemIdentifier = seed.calendarItemIdentifier.value_or(uuidString());
  // Events and reminders share items_, so a reminder cannot take the identifier of an event.
  item.recordID = item.calendarItemIdentifier;
  item.externalIdentifier = seed.externalIdentifier ? *seed.externalIdentifier : uuidString();
  item.title = seed.title;
  return insertLocked(std::move(item));
}

// Swaps in a new object instead of altering the old one, so a caller still holding the old
// calendar sees its former values. The identifier selects the calendar and so cannot be changed
// here.
std::shared_ptr<EKCalendar> CalendarStoreDatabase::changeCalendar(EKCalendar::Fields fields) {
  MutexLock lock(mutex_);
  const auto old = calendarLocked(fields.calendarIdentifier);
  if (!old) throw EKError("No calendar has the identifier " + fields.calendarIdentifier + ".");
  auto changed = std::make_shared<EKCalendar>(std::move(fields));
  // Replaced in place, so the order of the calendars stays the same.
  std::replace(calendars_.begin(), calendars_.end(), old, changed);
  if (defaultCalendar_ == old) defaultCalendar_ = changed;
  // Items are matched to calendars by pointer. One left on the old object would be missed by a
  // later removeCalendar.
  for (auto& [identifier, item] : items_) {
    if (item.calendar == old) item.calendar = changed;
  }
  return changed;
}

void CalendarStoreDatabase::removeCalendar(const std::string& identifier) {
  MutexLock lock(mutex_);
  const auto calendar = calendarLocked(identifier);
  if (!calendar) throw EKError("No calendar has the identifier " + identifier + ".");
  std::erase(calendars_, calendar);
  if (defaultCalendar_ == calendar) defaultCalendar_.reset();
  // Collected first, because eraseLocked removes from items_ and would break a loop running over
  // it.
  std::vector<std::string> inCalendar;
  for (const auto& [identifier, item] : items_) {
    if (item.calendar == calendar) inCalendar.push_back(identifier);
  }
  for (const auto& identifier : inCalendar) eraseLocked(identifier);
}

EKAuthorizationStatus CalendarStoreDatabase::authorizationStatus() const {
  MutexLock lock(mutex_);
  return status_;
}

void CalendarStoreDatabase::setAuthorizationStatus(EKAuthorizationStatus status) {
  MutexLock lock(mutex_);
  status_ = status;
}

void CalendarStoreDatabase::setAccessAnswer(AccessAnswer answer) {
  MutexLock lock(mutex_);
  answer_ = std::move(answer);
}

int CalendarStoreDatabase::accessRequestCount() const {
  MutexLock lock(mutex_);
  return accessRequests_;
}

// Returns a copy, which the caller can read without the lock while further calls are logged.
std::vector<StoreCall> CalendarStoreDatabase::calls() const {
  MutexLock lock(mutex_);
  return calls_;
}

std::size_t CalendarStoreDatabase::callCount(StoreCall::Kind kind) const {
  MutexLock lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [kind](const StoreCall& call) { return call.kind == kind; }));
}

void CalendarStoreDatabase::failNextSave(std::string description) {
  MutexLock lock(mutex_);
  // A count of 1 means the very next save, the same as failNthNextSave(1, description). There is
  // one slot for saves, so this replaces a fault still pending there; removals have their own
  // slot.
  faults_.save = CountdownFault{1, std::move(description)};
}

void CalendarStoreDatabase::failNextRemove(std::string description) {
  MutexLock lock(mutex_);
  faults_.remove = CountdownFault{1, std::move(description)};
}

void CalendarStoreDatabase::failNthNextSave(int n, std::string description) {
  MutexLock lock(mutex_);
  faults_.save = CountdownFault{n, std::move(description)};
}

void CalendarStoreDatabase::failNthNextRemove(int n, std::string description) {
  MutexLock lock(mutex_);
  faults_.remove = CountdownFault{n, std::move(description)};
}

void CalendarStoreDatabase::failNextCommit(std::string description) {
  MutexLock lock(mutex_);
  // Commits have no countdown, just a description that a second call overwrites.
  faults_.commit = std::move(description);
}

void CalendarStoreDatabase::omitEventIdentifierOnNextSave() {
  MutexLock lock(mutex_);
  faults_.omitEventIdentifier = true;
}

void CalendarStoreDatabase::hideNextSavedEventFromLookUps() {
  MutexLock lock(mutex_);
  faults_.hideNextSaved = true;
}

void CalendarStoreDatabase::setSaveTransform(std::function<void(EKEvent&)> transform) {
  MutexLock lock(mutex_);
  faults_.saveTransform = std::move(transform);
}

}  // namespace platform::eventkit
