// One EventKit snapshot served as an opened backup.
#include <algorithm>
#include <set>
#include <utility>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/StoreType.hpp"

namespace dayloom {

EventKitStore::EventKitStore(EventKitSnapshot snapshot) : snapshot_(std::move(snapshot)) {
  // Of repeated row ids (only in a snapshot made in code; decoding refuses them) the first wins.
  // The events of one calendar share its value.
  std::unordered_map<std::int64_t, SharedValue<BackupCalendar>> calendars;
  // try_emplace leaves an existing entry alone, which is what makes the first calendar win. The
  // shared value is built once here and then handed to each of the calendar's events.
  for (const BackupCalendar& calendar : snapshot_.calendars) calendars.try_emplace(calendar.rowID, calendar);
  all_.reserve(snapshot_.events.size());
  for (const EventKitSnapshot::Event& event : snapshot_.events) {
    const auto calendar = calendars.find(event.calendarRowID);
    // Skipped before its row id is recorded, so a later event with the same id and a listed
    // calendar can still be kept.
    if (calendar == calendars.end()) continue;
    // A detached occurrence's identifier is reduced to its series key, so its row id leads to the
    // same key list as its master's.
    platform::Text series = seriesKey(event.uniqueIdentifier);
    // One call both rejects a repeated row id and fills the map that keptOccurrencesOfMaster
    // searches, so the map holds exactly the row ids in all_.
    if (!uidByRowID_.emplace(event.rowID, std::move(series)).second) continue;
    all_.push_back(BackupEvent{
        .rowID = event.rowID,
        .uniqueIdentifier = event.uniqueIdentifier,
        .uuid = event.uuid,
        .hasRecurrences = event.hasRecurrences,
        .masterRowID = event.masterRowID,
        .originalDate = event.originalDate,
        .lastModified = event.lastModified,
        .calendar = calendar->second,
        .snapshot = event.snapshot,
        .hasAttendees = event.hasAttendees,
        .hasAttachment = false,
    });
  }
}

EventKitStore::EventKitStore(const std::filesystem::path& file)
    : EventKitStore(EventKitSnapshot::decode(CalendarArchive::readCoordinated(file))) {}

std::vector<BackupEvent> EventKitStore::loadEvents() {
  std::vector<BackupEvent> events;
  for (const BackupEvent& event : all_) {
    // Events of other store types stay available through allEvents but are not offered for
    // restoring.
    if (isRestorable(event.calendar->storeType)) events.push_back(event);
  }
  return events;
}

std::vector<platform::Date> EventKitStore::exceptionDates(std::int64_t /*master*/) { return {}; }

OccurrenceSet EventKitStore::occurrences() {
  OccurrenceSet set{snapshot_.window(), {}};
  for (const auto& [series, keys] : snapshot_.occurrences) {
    set.dates.emplace(series, std::set<std::int64_t>(keys.begin(), keys.end()));
  }
  return set;
}

// Tells two cases apart: an unknown row id gives no value, while a known one without a key list,
// such as a single event, gives the window with an empty set. Callers can therefore distinguish
// "not in this snapshot" from "no occurrences recorded".
std::optional<KeptOccurrences> EventKitStore::keptOccurrencesOfMaster(std::int64_t master) {
  const auto series = uidByRowID_.find(master);
  if (series == uidByRowID_.end()) return std::nullopt;
  const auto keys = snapshot_.occurrences.find(series->second);
  if (keys == snapshot_.occurrences.end()) return KeptOccurrences(snapshot_.window(), {});
  return KeptOccurrences(snapshot_.window(), std::set<std::int64_t>(keys->second.begin(), keys->second.end()));
}

}  // namespace dayloom
