/*
 * Layers one store's uncommitted changes over the shared calendar database. Saves and removals go
 * into pending_, keyed by record identifier, where an entry without an item marks a removal;
 * look-ups of items consult it before the committed records, and a commit moves it into the
 * database. Changing one occurrence stores a detached record beside the series' master, while
 * removing one adds an exception key to the master. Where both mutexes are needed, the store's is
 * taken before the database's, and members named Locked rely on their caller holding them.
 */
#include "Platform/EventKit/EKEventStore.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "Platform/EventKit/RecurrenceExpansion.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace platform {

using eventkit::ItemAccess;
using eventkit::ItemBinding;
using eventkit::StoredItem;

EKEventStore::EKEventStore() : EKEventStore(eventkit::CalendarStoreDatabase::current()) {}

EKEventStore::EKEventStore(std::shared_ptr<eventkit::CalendarStoreDatabase> database)
    : database_(std::move(database)) {}

// Answers from the current environment's database, which need not be the one a particular store
// was constructed with; the entity type makes no difference.
EKAuthorizationStatus EKEventStore::authorizationStatus(EKEntityType) {
  return eventkit::CalendarStoreDatabase::current()->authorizationStatus();
}

// Runs the completion on a thread of its own but waits for it, so the call returns only after the
// completion has finished.
void EKEventStore::requestFullAccessToEvents(
    const std::function<void(bool granted, std::exception_ptr error)>& completion) {
  eventkit::AccessAnswer answer;
  {
    // The answer is copied out and the lock released before the completion runs. Were it still
    // held, a completion that uses the store would wait for this mutex while this thread waits in
    // join().
    MutexLock lock(database_->mutex_);
    ++database_->accessRequests_;
    answer = database_->answer_;
    if (answer.statusAfterAnswer) database_->status_ = *answer.statusAfterAnswer;
  }
  std::exception_ptr error;
  if (answer.errorDescription) error = std::make_exception_ptr(EKError(*answer.errorDescription));
  // An error overrides the configured grant: granted = true with an error description still
  // delivers false.
  const bool granted = answer.granted && !error;
  std::exception_ptr thrown;
  // The completion runs inside the caller's environment, as every job handed to a thread does.
  std::thread worker(captureEnvironment([&] {
    try {
      completion(granted, error);
    } catch (...) {
      // An exception that left the thread's function would terminate the process, so it is carried
      // over and rethrown to the caller after the join.
      thrown = std::current_exception();
    }
  }));
  worker.join();
  if (thrown) std::rethrow_exception(thrown);
}

std::vector<std::shared_ptr<EKCalendar>> EKEventStore::calendars(EKEntityType type) const {
  if (type != EKEntityType::event) return {};
  MutexLock lock(database_->mutex_);
  return database_->calendars_;
}

std::shared_ptr<EKCalendar> EKEventStore::defaultCalendarForNewEvents() const {
  MutexLock lock(database_->mutex_);
  return database_->defaultCalendar_;
}

std::shared_ptr<EKCalendar> EKEventStore::calendarWithIdentifier(const std::string& identifier) const {
  MutexLock lock(database_->mutex_);
  return database_->calendarLocked(identifier);
}

// Merges committed and pending records into what this store sees: pending versions replace
// committed ones and pending removals hide them. The pointers lead into items_ and pending_, so a
// view must not outlive the locks or the entries it points to.
EKEventStore::View EKEventStore::viewLocked() const {
  View view;
  for (const auto& [identifier, item] : database_->items_) view.emplace(identifier, &item);
  for (const auto& [identifier, item] : pending_) {
    if (item) {
      view[identifier] = &*item;
    } else {
      view.erase(identifier);
    }
  }
  return view;
}

namespace {

const StoredItem* find(const std::map<std::string, const StoredItem*>& view, const std::string& identifier) {
  const auto found = view.find(identifier);
  return found == view.end() ? nullptr : found->second;
}

// The key of the series' first occurrence, or 0 when the master's start yields no key.
std::int64_t firstKey(const StoredItem& master) { return eventkit::occurrenceKeyOf(master.start).value_or(0); }

}  // namespace

// Gives the same answer as a search in viewLocked() without walking the whole database. A pending
// removal answers null even though the committed record still exists.
const StoredItem* EKEventStore::findLocked(const std::string& recordID) const {
  if (const auto pending = pending_.find(recordID); pending != pending_.end()) {
    return pending->second ? &*pending->second : nullptr;
  }
  const auto committed = database_->items_.find(recordID);
  return committed == database_->items_.end() ? nullptr : &committed->second;
}

std::shared_ptr<EKCalendarItem> EKEventStore::calendarItemWithIdentifier(const std::string& identifier) const {
  MutexLock storeLock(mutex_);
  MutexLock lock(database_->mutex_);
  if (std::ranges::find(database_->hiddenIdentifiers_, identifier) != database_->hiddenIdentifiers_.end()) {
    return nullptr;
  }
  const StoredItem* item = findLocked(identifier);
  // A detached record shares its master's item identifier and is not handed out under its own
  // record identifier.
  if (item == nullptr || item->isDetached()) return nullptr;
  return ItemAccess::object(*item, TimeZone::current());
}

std::vector<std::shared_ptr<EKCalendarItem>> EKEventStore::calendarItemsWithExternalIdentifier(
    const std::string& identifier) const {
  MutexLock storeLock(mutex_);
  MutexLock lock(database_->mutex_);
  // The committed records with that identifier and this store's pending ones, as this store
  // sees them.
  std::vector<const StoredItem*> items;
  if (const auto committed = database_->byExternal_.find(identifier); committed != database_->byExternal_.end()) {
    for (const auto& [recordID, item] : committed->second) {
      // A record with a pending entry is skipped here because the loop below adds its pending
      // version; if it was removed, neither loop adds it.
      if (pending_.count(recordID) == 0) items.push_back(item);
    }
  }
  for (const auto& [recordID, item] : pending_) {
    if (item && item->externalIdentifier == identifier) items.push_back(&*item);
  }
  // Sequence numbers are handed out as records are created, so sorting by them gives creation
  // order instead of the order of the two maps.
  std::sort(items.begin(), items.end(), [](const StoredItem* a, const StoredItem* b) { return a->sequence < b->sequence; });
  const TimeZone current = TimeZone::current();
  std::vector<std::shared_ptr<EKCalendarItem>> found;
  for (const StoredItem* item : items) {
    // A detached record can only be presented together with its master, so it is left out when
    // this store no longer sees that master or the record is no longer a series.
    if (!item->isDetached()) {
      found.push_back(ItemAccess::object(*item, current));
    } else if (const StoredItem* master = item->masterRecordID ? findLocked(*item->masterRecordID) : nullptr;
               master != nullptr && master->isMaster()) {
      found.push_back(ItemAccess::detached(*master, *item, current));
    }
  }
  return found;
}

EKEventPredicate EKEventStore::predicateForEvents(
    Date startDate, Date endDate, const std::optional<std::vector<std::shared_ptr<EKCalendar>>>& calendars) const {
  return EKEventPredicate{startDate, endDate, calendars};
}

// Returns the database's present handle for the calendar, not the caller's. A handle fetched
// before changeCalendar() keeps its old fields, so a calendar made read-only since then is still
// refused.
std::shared_ptr<EKCalendar> EKEventStore::writableCalendarLocked(const std::shared_ptr<EKCalendar>& calendar) const {
  if (!calendar) throw EKError("No calendar has been set.");
  const auto known = database_->calendarLocked(calendar->calendarIdentifier());
  if (!known) throw EKError("The calendar does not belong to this event store.");
  if (!known->allowsContentModifications()) throw EKError("The calendar is read-only.");
  return known;
}

void EKEventStore::save(EKEvent& event, EKSpan span, bool commit) {
  MutexLock storeLock(mutex_);
  MutexLock lock(database_->mutex_);
  // Recorded before anything can throw, so that failed saves are counted too.
  database_->recordLocked(eventkit::StoreCall::change(eventkit::StoreCall::Kind::save, span, commit));
  auto& faults = database_->faults_;
  // With a countdown of 3, two saves lower it to 1 and go on, and the third reaches 0 and throws.
  // The exchange clears the fault first, so the following save is not hit.
  if (faults.save && faults.save->hits()) throw EKError(std::exchange(faults.save, std::nullopt)->description);

  // The content as this database keeps it.
  EKEvent content = event;
  // Calendar replacement and the transform work on the copy, leaving the caller's event as it was.
  content.setCalendar(writableCalendarLocked(event.calendar()));
  // Equal start and end dates pass. The check precedes the transform, so dates changed by the
  // transform are not checked, whereas the rules are read after it.
  if (content.endDate() < content.startDate()) throw EKError("The start date must be before the end date.");
  if (faults.saveTransform) faults.saveTransform(content);
  const TimeZone current = TimeZone::current();
  const View view = viewLocked();
  ItemBinding& binding = ItemAccess::binding(event);

  switch (binding.kind) {
    case ItemBinding::Kind::unsaved:
      if (const auto rules = content.recurrenceRules()) {
        for (const auto& rule : *rules) eventkit::validateRecurrenceRule(rule);
      }
      saveNewLocked(event, content, current);
      break;
    case ItemBinding::Kind::record: {
      const StoredItem* item = find(view, binding.recordID);
      if (item == nullptr || !item->isEvent()) throw EKError("The event does not exist.");
      if (item->isMaster()) {
        // An existing series: the object stands for its first occurrence.
        if (span != EKSpan::thisEvent) throw EKError("Saving future events of an existing series is not supported.");
        // Saving a series' own object again therefore changes its first occurrence alone, as a
        // detached record; the master keeps its content and rules.
        saveDetachedLocked(event, content, *item, firstKey(*item), view, current);
        break;
      }
      if (const auto rules = content.recurrenceRules()) {
        for (const auto& rule : *rules) eventkit::validateRecurrenceRule(rule);
      }
      // Starting from the stored record carries over its identifiers and sequence. The rules are
      // replaced as a whole, so absent rules clear the stored ones.
      StoredItem updated = *item;
      ItemAccess::writeContent(content, updated, current);
      updated.recurrenceRules = content.recurrenceRules().value_or(std::vector<EKRecurrenceRule>{});
      pending_[updated.recordID] = std::move(updated);
      break;
    }
    case ItemBinding::Kind::occurrence: {
      const StoredItem* master = find(view, binding.recordID);
      if (master == nullptr || !master->isMaster()) throw EKError("The event does not exist.");
      if (span != EKSpan::thisEvent) throw EKError("Saving future events of an existing series is not supported.");
      // The key is that of the original start, not of the edited one, so an occurrence moved twice
      // still updates the same detached record.
      saveDetachedLocked(event, content, *master, binding.originalKey, view, current);
      break;
    }
  }
  // Commits everything pending in this store, including earlier saves and removals made without
  // the commit flag.
  if (commit) commitLocked();
}

void EKEventStore::saveNewLocked(EKEvent& event, const EKEvent& content, const TimeZone& current) {
  auto& faults = database_->faults_;
  StoredItem item;
  ItemAccess::writeContent(content, item, current);
  item.calendarItemIdentifier = uuidString();
  // The record identifier equals the item identifier, which lets calendarItemWithIdentifier() look
  // up by record directly.
  item.recordID = item.calendarItemIdentifier;
  item.externalIdentifier = uuidString();
  // Both one-time faults are cleared as they are read, so they affect this new event and no later
  // one.
  if (!std::exchange(faults.omitEventIdentifier, false)) {
    item.eventIdentifier = item.calendar->calendarIdentifier() + ":" + *item.externalIdentifier;
  }
  if (std::exchange(faults.hideNextSaved, false)) database_->hiddenIdentifiers_.push_back(item.recordID);
  item.recurrenceRules = content.recurrenceRules().value_or(std::vector<EKRecurrenceRule>{});
  item.sequence = database_->nextSequence_++;

  // The caller's object is bound to its record already at save, not at commit, so saving it again
  // updates that record instead of creating a second one. This must come before the item is moved
  // into pending_ below.
  ItemAccess::setIdentity(event, item, false);
  ItemAccess::setOccurrenceDate(event, event.startDate());
  ItemAccess::binding(event) = {ItemBinding::Kind::record, item.recordID, 0, std::nullopt};
  pending_[item.recordID] = std::move(item);
}

void EKEventStore::saveDetachedLocked(EKEvent& event, const EKEvent& content, const StoredItem& master,
                                      std::int64_t key, const View& view, const TimeZone& current) {
  // The identifier is derived from the master and the key, so each occurrence has at most one
  // replacement, and a later save finds and rewrites it.
  const std::string recordID = eventkit::detachedRecordID(master.recordID, key);
  StoredItem item;
  if (const StoredItem* existing = find(view, recordID)) {
    item = *existing;
  } else {
    item.recordID = recordID;
    item.masterRecordID = master.recordID;
    item.originalKey = key;
    item.calendarItemIdentifier = master.calendarItemIdentifier;
    item.eventIdentifier = master.eventIdentifier;
    item.externalIdentifier = eventkit::detachedExternalIdentifier(master, key);
    item.sequence = database_->nextSequence_++;
  }
  ItemAccess::writeContent(content, item, current);

  ItemBinding& binding = ItemAccess::binding(event);
  // An object bound to the master's record keeps that binding, so it can still remove the whole
  // series; only an occurrence object takes on the detached identity.
  if (binding.kind == ItemBinding::Kind::occurrence) {
    ItemAccess::setIdentity(event, item, true);
    binding.detachedRecordID = recordID;
  }
  pending_[recordID] = std::move(item);
}

void EKEventStore::remove(EKEvent& event, EKSpan span, bool commit) {
  MutexLock storeLock(mutex_);
  MutexLock lock(database_->mutex_);
  database_->recordLocked(eventkit::StoreCall::change(eventkit::StoreCall::Kind::remove, span, commit));
  auto& faults = database_->faults_;
  if (faults.remove && faults.remove->hits()) {
    throw EKError(std::exchange(faults.remove, std::nullopt)->description);
  }
  const View view = viewLocked();
  const ItemBinding& binding = ItemAccess::binding(event);
  if (binding.kind == ItemBinding::Kind::unsaved) throw EKError("The event has not been saved.");
  const StoredItem* item = find(view, binding.recordID);
  if (item == nullptr || !item->isEvent()) throw EKError("The event does not exist.");
  // Called for its exceptions alone. It checks the calendar of the stored record, since the caller
  // may have set another one on the object.
  writableCalendarLocked(item->calendar);

  if (!item->isMaster()) {
    // The object came from a series, but its record is now a single event; removing that would
    // delete more than the occurrence it stands for.
    if (binding.kind == ItemBinding::Kind::occurrence) throw EKError("The event does not exist.");
    // An empty entry is needed: merely erasing the pending one would bring the committed record
    // back into view.
    pending_[item->recordID] = std::nullopt;
  } else {
    const std::int64_t key = binding.kind == ItemBinding::Kind::occurrence ? binding.originalKey : firstKey(*item);
    if (span == EKSpan::futureEvents) {
      // Future events can be removed only from the first occurrence on, which amounts to the whole
      // series. A daily series starting at key 1000 accepts 1000 and refuses 87400.
      if (key != firstKey(*item)) throw EKError("Removing future events of a series is not supported.");
      removeSeriesLocked(*item, view);
    } else {
      addExceptionLocked(*item, key, view);
    }
  }
  if (commit) commitLocked();
}

void EKEventStore::addExceptionLocked(const StoredItem& master, std::int64_t key, const View& view) {
  const std::string detached = eventkit::detachedRecordID(master.recordID, key);
  // The occurrence's detached replacement goes along with it; otherwise the changed version would
  // outlive the removed original.
  if (find(view, detached) != nullptr) pending_[detached] = std::nullopt;
  StoredItem updated = master;
  updated.exceptionKeys.insert(key);
  updated.lastModifiedDate = Date::now();
  pending_[updated.recordID] = std::move(updated);
}

void EKEventStore::removeSeriesLocked(const StoredItem& master, const View& view) {
  for (const auto& [identifier, item] : view) {
    // The view covers committed and pending records alike, so replacements saved but not yet
    // committed go too.
    if (item->masterRecordID == master.recordID) pending_[identifier] = std::nullopt;
  }
  // The master goes last because the reference may point into pending_, where this assignment
  // destroys the item whose recordID the loop compares with.
  pending_[master.recordID] = std::nullopt;
}

void EKEventStore::commit() {
  MutexLock storeLock(mutex_);
  MutexLock lock(database_->mutex_);
  database_->recordLocked(eventkit::StoreCall::of(eventkit::StoreCall::Kind::commit));
  auto& faults = database_->faults_;
  // The injected failure leaves pending_ untouched, so a second commit() applies the same changes.
  if (faults.commit) throw EKError(std::exchange(faults.commit, std::nullopt).value());
  commitLocked();
}

// Runs under the database's mutex throughout, so other stores see either none or all of these
// changes. The items are moved out, and clear() then drops the emptied entries.
void EKEventStore::commitLocked() {
  for (auto& [identifier, item] : pending_) {
    if (item) {
      database_->putLocked(std::move(*item));
    } else {
      database_->eraseLocked(identifier);
    }
  }
  pending_.clear();
}

// Drops the uncommitted changes but not the bindings of event objects: an event saved new and then
// reset away is reported as not existing when saved again.
void EKEventStore::reset() {
  MutexLock storeLock(mutex_);
  pending_.clear();
  MutexLock lock(database_->mutex_);
  database_->recordLocked(eventkit::StoreCall::of(eventkit::StoreCall::Kind::reset));
}

void EKEventStore::refreshSourcesIfNecessary() {
  MutexLock lock(database_->mutex_);
  database_->recordLocked(eventkit::StoreCall::of(eventkit::StoreCall::Kind::refreshSources));
}

}  // namespace platform
