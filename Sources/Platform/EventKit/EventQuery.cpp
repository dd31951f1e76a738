// Window queries of EKEventStore: single events, the expanded occurrences of each series and
// the detached occurrences, in the store's documented order.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/EventKit/RecurrenceExpansion.hpp"

namespace platform {

using eventkit::ItemAccess;
using eventkit::StoredItem;

namespace {

// Whether [start, end] meets the window [windowStart, windowEnd); an event of no length
// counts at its start.
bool overlaps(Date start, Date end, Date windowStart, Date windowEnd) {
  // A start on the window's start counts and one on its end does not, so back-to-back windows give
  // such an event once. An end before the start is treated as no length too.
  if (end <= start) return windowStart <= start && start < windowEnd;
  // Both comparisons are strict: an event from 9:00 to 10:00 is not in a window that starts at
  // 10:00.
  return start < windowEnd && end > windowStart;
}

// More than any zone's offset change: wall clock and instants never drift further apart.
constexpr double kMargin = 2 * 86400.0;

struct Hit {
  Date start;
  std::size_t calendarPosition;
  std::uint64_t sequence;
  std::shared_ptr<EKEvent> event;
};

}  // namespace

std::vector<std::shared_ptr<EKEvent>> EKEventStore::eventsMatchingPredicate(const EKEventPredicate& predicate) const {
  {
    auto call = eventkit::StoreCall::of(eventkit::StoreCall::Kind::windowQuery);
    call.startDate = predicate.startDate;
    call.endDate = predicate.endDate;
    if (predicate.calendars) {
      call.calendars.emplace();
      for (const auto& calendar : *predicate.calendars) {
        if (calendar) call.calendars->push_back(calendar->calendarIdentifier());
      }
    }
    MutexLock lock(database_->mutex_);
    database_->recordLocked(std::move(call));
  }
  const Date windowStart = predicate.startDate;
  const Date windowEnd = predicate.endDate;
  if (!(windowStart < windowEnd) || !std::isfinite(windowStart.timeIntervalSinceReferenceDate) ||
      !std::isfinite(windowEnd.timeIntervalSinceReferenceDate)) {
    return {};
  }
  std::set<std::string> wanted;
  if (predicate.calendars) {
    for (const auto& calendar : *predicate.calendars) {
      if (calendar) wanted.insert(calendar->calendarIdentifier());
    }
  }
  const TimeZone current = TimeZone::current();

  MutexLock storeLock(mutex_);
  MutexLock lock(database_->mutex_);
  std::map<std::string, std::size_t> positions;
  for (std::size_t index = 0; index < database_->calendars_.size(); ++index) {
    positions.emplace(database_->calendars_[index]->calendarIdentifier(), index);
  }
  auto position = [&](const StoredItem& item) {
    if (!item.calendar) return std::numeric_limits<std::size_t>::max();
    const auto found = positions.find(item.calendar->calendarIdentifier());
    return found == positions.end() ? std::numeric_limits<std::size_t>::max() : found->second;
  };
  auto included = [&](const StoredItem& item) {
    if (!item.isEvent() || !item.calendar) return false;
    return !predicate.calendars || wanted.count(item.calendar->calendarIdentifier()) != 0;
  };

  // What this store sees that may meet the window: the committed single events and detached
  // occurrences that start near it, every master, and this store's pending records.
  auto committedVisible = [&](const std::string& recordID) DAYLOOM_REQUIRES(mutex_) {
    return pending_.count(recordID) == 0;
  };
  std::vector<const StoredItem*> candidates;
  const double reach = kMargin + database_->longestSpan_;
  for (auto at = database_->byStart_.lower_bound(windowStart.timeIntervalSinceReferenceDate - reach),
            end = database_->byStart_.lower_bound(windowEnd.timeIntervalSinceReferenceDate + kMargin);
       at != end; ++at) {
    if (committedVisible(at->second->recordID)) candidates.push_back(at->second);
  }
  for (const auto& [identifier, master] : database_->masters_) {
    if (committedVisible(identifier)) candidates.push_back(master);
  }
  for (const auto& [identifier, item] : pending_) {
    if (item) candidates.push_back(&*item);
  }

  // The keys of a master's detached occurrences as this store sees them, whatever their calendar.
  auto detachedKeys = [&](const StoredItem& master) DAYLOOM_REQUIRES(mutex_, database_->mutex_) {
    std::set<std::int64_t> keys;
    if (const auto found = database_->detachedByMaster_.find(master.recordID); found != database_->detachedByMaster_.end()) {
      for (const auto& [identifier, key] : found->second) {
        if (committedVisible(identifier)) keys.insert(key);
      }
    }
    for (const auto& [identifier, item] : pending_) {
      if (item && item->masterRecordID == master.recordID) keys.insert(item->originalKey);
    }
    return keys;
  };

  std::vector<Hit> hits;
  for (const StoredItem* itemPointer : candidates) {
    const StoredItem& item = *itemPointer;
    if (!included(item)) continue;
    if (item.isDetached()) {
      const StoredItem* master = findLocked(*item.masterRecordID);
      if (master == nullptr || !master->isMaster()) continue;
      const auto range = eventkit::instantsOf(item, item.start, item.end, current);
      if (overlaps(range.start, range.end, windowStart, windowEnd)) {
        hits.push_back({range.start, position(item), item.sequence, ItemAccess::detached(*master, item, current)});
      }
      continue;
    }
    if (!item.isMaster()) {
      const auto range = eventkit::instantsOf(item, item.start, item.end, current);
      if (overlaps(range.start, range.end, windowStart, windowEnd)) {
        hits.push_back({range.start, position(item), item.sequence,
                        std::static_pointer_cast<EKEvent>(ItemAccess::object(item, current))});
      }
      continue;
    }
    // A series: walk its wall-clock starts up to a little past the window's end, then judge
    // each occurrence near the window by its instants.
    const TimeZone zone = eventkit::wallZone(item, current);
    const double firstLocal = item.timeZone ? eventkit::localSeconds(zone.wallClock(Date(item.start))) : item.start;
    const double stopLocal = eventkit::localSeconds(zone.wallClock(windowEnd)) + kMargin;
    // Starts this far before the window cannot reach it; they are skipped unconverted.
    const double skipBelowLocal =
        eventkit::localSeconds(zone.wallClock(windowStart)) - kMargin - std::max(0.0, item.end - item.start);
    const std::set<std::int64_t> replaced = detachedKeys(item);
    const std::vector<double>& starts =
        database_->expansions_.starts(item.recurrenceRules.front(), firstLocal, zone, skipBelowLocal, stopLocal);
    for (auto next = std::lower_bound(starts.begin(), starts.end(), skipBelowLocal);
         next != starts.end() && *next < stopLocal; ++next) {
      const double stored =
          item.timeZone ? zone.instant(eventkit::wallClockOfLocal(*next)).timeIntervalSinceReferenceDate : *next;
      const auto key = eventkit::occurrenceKeyOf(stored);
      if (!key || item.exceptionKeys.count(*key) != 0 || replaced.count(*key) != 0) continue;
      const auto range = eventkit::occurrenceInstants(item, stored, current);
      if (range.start >= windowEnd) break;
      if (overlaps(range.start, range.end, windowStart, windowEnd)) {
        hits.push_back({range.start, position(item), item.sequence, ItemAccess::occurrence(item, stored, current)});
      }
    }
  }

  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.calendarPosition != b.calendarPosition) return a.calendarPosition < b.calendarPosition;
    return a.sequence < b.sequence;
  });
  std::vector<std::shared_ptr<EKEvent>> events;
  events.reserve(hits.size());
  for (Hit& hit : hits) events.push_back(std::move(hit.event));
  return events;
}

}  // namespace platform
