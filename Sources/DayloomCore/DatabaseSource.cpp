// The index of the calendars as they were: of a staged live database or an EventKit capture.
#include <algorithm>
#include <string>
#include <utility>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/StoreType.hpp"

namespace dayloom {

using platform::Date;
using platform::Text;

namespace {

std::optional<Text> titleStart(const Text& title, Date start) {
  const auto key = occurrenceKey(start);
  if (!key) return std::nullopt;
  return Text(platform::trimmed(title).str() + "|" + std::to_string(*key));
}

// Only the entries of the requested series, unchanged.
template <typename Map, typename Result>
void copyRequested(const Map& from, const std::set<Text>& of, Result& into) {
  for (const Text& uid : of) {
    if (const auto found = from.find(uid); found != from.end()) into.emplace(uid, found->second);
  }
}

}  // namespace

DatabaseSource::DatabaseSource(const std::vector<BackupEvent>& events, OccurrenceSet occurrences)
    : occurrenceSet_(std::move(occurrences)) {
  // The look-up structures are filled first, each in a pass of its own, and the copies of the
  // events only afterwards: the nodes that every look-up walks then lie together in memory
  // instead of between whole events, which over a large calendar decides what a look-up costs.
  std::vector<Text> seriesKeys;
  seriesKeys.reserve(events.size());
  for (const BackupEvent& event : events) {
    seriesKeys.push_back(event.externalIdentifier());
    if (!event.masterRowID) byUID_.try_emplace(seriesKeys.back());
  }
  for (const BackupEvent& event : events) {
    if (event.uuid) uuids_.insert(*event.uuid);
  }
  for (const BackupEvent& event : events) {
    if (!event.masterRowID && isRestorable(event.calendar->storeType)) {
      if (auto key = titleStartKey(event)) titleStarts_.insert(*std::move(key));
    }
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    const BackupEvent& event = events[i];
    if (!event.masterRowID) {
      byUID_.find(seriesKeys[i])->second.push_back(event);
    } else if (event.originalDate) {
      // A date without a key matches nothing, so such an occurrence is left out.
      if (const auto key = occurrenceKey(*event.originalDate)) {
        detached_[seriesKeys[i]].insert_or_assign(*key, event.snapshot);
      }
    }
  }
}

DatabaseSource::DatabaseSource(CalendarDatabase& database) : DatabaseSource(read(database)) {}

DatabaseSource::DatabaseSource(Contents&& contents) : DatabaseSource(contents.first, std::move(contents.second)) {}

DatabaseSource::DatabaseSource(EventKitSnapshot eventKit, std::shared_ptr<const EventKitSource> lookup)
    : DatabaseSource(read(EventKitStore(std::move(eventKit)))) {
  lookup_ = std::move(lookup);
}

DatabaseSource::Contents DatabaseSource::read(EventKitStore&& store) {
  OccurrenceSet occurrences = store.occurrences();
  return {store.allEvents(), std::move(occurrences)};
}

DatabaseSource::Contents DatabaseSource::read(CalendarDatabase& database) {
  // Events first, then the occurrence cache.
  std::vector<BackupEvent> events = database.events(std::nullopt);
  OccurrenceSet occurrences = database.occurrences();
  return {std::move(events), std::move(occurrences)};
}

bool DatabaseSource::contains(const BackupEvent& event) const {
  const Text key = event.externalIdentifier();
  if (byUID_.count(key) != 0 || detached_.count(key) != 0) return true;
  if (event.uuid && uuids_.count(*event.uuid) != 0) return true;
  return lookup_ && lookup_->contains(event);
}

bool DatabaseSource::hasEquivalent(const BackupEvent& event) const {
  return hasEquivalent(event.snapshot.title, event.snapshot.start);
}

bool DatabaseSource::hasEquivalent(const Text& title, Date start) const {
  const auto key = titleStart(title, start);
  return key && titleStarts_.count(*key) != 0;
}

std::optional<EventSnapshot> DatabaseSource::snapshot(const BackupEvent& event) const {
  const auto found = byUID_.find(event.externalIdentifier());
  if (found != byUID_.end() && !found->second.empty()) {
    const auto& candidates = found->second;
    const auto inCalendar = std::find_if(candidates.begin(), candidates.end(), [&](const BackupEvent& candidate) {
      return candidate.calendar->uuid == event.calendar->uuid;
    });
    return (inCalendar != candidates.end() ? *inCalendar : candidates.front()).snapshot;
  }
  if (lookup_) return lookup_->snapshot(event);
  return std::nullopt;
}

CurrentOccurrences DatabaseSource::occurrences(const std::set<Text>& of, platform::DateInterval in) const {
  CurrentOccurrences result{in.intersection(occurrenceSet_.window).value_or(platform::DateInterval(in.start(), 0.0)),
                            {}, {}};
  copyRequested(occurrenceSet_.dates, of, result.dates);
  copyRequested(detached_, of, result.detached);
  return result;
}

std::optional<Text> DatabaseSource::titleStartKey(const BackupEvent& event) {
  return titleStart(event.snapshot.title, event.snapshot.start);
}

}  // namespace dayloom
