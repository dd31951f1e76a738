// The restore engine's timeline of the loaded backup, and the restore of one timeline item as a
// plain event. Every body here runs on the engine's executor.
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/RestoreEngine.hpp"
#include "DayloomCore/Restorer.hpp"
#include "Platform/EventKit/EKCalendar.hpp"
#include "Platform/EventKit/EKEventStore.hpp"

namespace dayloom {

using platform::Date;
using platform::Text;

namespace {

constexpr const char* kNotInBackup = "That event isn't in this backup.";
constexpr const char* kNoCalendar = "No calendar to restore into.";
constexpr const char* kAlreadyThere = "An event with the same title and time is already in your calendars.";

// A timeline item's id: a series key, then optionally "|" and an occurrence key.
struct ItemID {
  Text uid;
  // Absent when there is no "|" or what follows it is not one whole decimal number (it may
  // hold further "|"): the item then stands for the whole event.
  std::optional<std::int64_t> key;
};

ItemID parseItemID(std::string_view id) {
  id.remove_prefix(std::min(id.find_first_not_of('|'), id.size()));
  const auto bar = id.find('|');
  if (bar == std::string_view::npos) return ItemID{Text(id), std::nullopt};
  return ItemID{Text(id.substr(0, bar)), platform::parseInteger(id.substr(bar + 1))};
}

// The first master or single event of the series, in load order; detached rows never match.
const BackupEvent* masterOf(const std::vector<BackupEvent>& events, const Text& uid) {
  if (uid.empty()) return nullptr;
  for (const BackupEvent& event : events) {
    if (!event.masterRowID && event.externalIdentifier() == uid) return &event;
  }
  return nullptr;
}

// What the item showed: the master itself without a key; with one, the first occurrence edited
// in the backup that replaced the occurrence at that key, else the master moved to the key's
// instant with its own length (a floating master's stored times moved as stored).
EventSnapshot snapshotOf(const BackupEvent& master, const std::vector<BackupEvent>* detached,
                         std::optional<std::int64_t> key) {
  if (!key) return master.snapshot;
  if (detached) {
    for (const BackupEvent& row : *detached) {
      if (row.originalDate && occurrenceKey(*row.originalDate) == key) return row.snapshot;
    }
  }
  EventSnapshot moved = master.snapshot;
  const double duration = master.snapshot.end.timeIntervalSince(master.snapshot.start);
  moved.start = Date(static_cast<double>(*key));
  moved.end = moved.start.addingTimeInterval(duration);
  return moved;
}

RestoreOutcome refused(std::int64_t id, Text title, std::string message) {
  RestoreOutcome outcome;
  outcome.id = id;
  outcome.title = std::move(title);
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace

platform::Future<std::vector<TimelineItem>> RestoreEngine::timeline(platform::DateInterval in) {
  return perform([this, in] {
    return Timeline::timeline(in, Timeline::Inputs{allEvents_, backupOccurrences_, detachedByMaster_, ek_});
  });
}

platform::Future<RestoreOutcome> RestoreEngine::restoreAsSingleEvent(std::string itemID, std::optional<std::string> into) {
  return perform([this, itemID = std::move(itemID), into = std::move(into)] { return restoreItem(itemID, into); });
}

std::shared_ptr<platform::EKCalendar> RestoreEngine::writableCalendar(const std::string& identifier) const {
  for (auto& calendar : ek_.store()->calendars(platform::EKEntityType::event)) {
    if (calendar->allowsContentModifications() && calendar->calendarIdentifier() == identifier) return calendar;
  }
  return nullptr;
}

RestoreOutcome RestoreEngine::restoreItem(const std::string& itemID, const std::optional<std::string>& into) {
  const ItemID id = parseItemID(itemID);
  const BackupEvent* master = masterOf(allEvents_, id.uid);
  if (!master) return refused(-1, Text(), kNotInBackup);
  const auto group = detachedByMaster_.find(master->rowID);
  EventSnapshot snapshot = snapshotOf(*master, group != detachedByMaster_.end() ? &group->second : nullptr, id.key);

  // A target that is not a writable calendar is passed over silently, as restores do.
  std::shared_ptr<platform::EKCalendar> target = into ? writableCalendar(*into) : nullptr;
  if (!target && master->calendar->uuid) target = writableCalendar(master->calendar->uuid->str());
  if (!target) {
    auto fallback = ek_.store()->defaultCalendarForNewEvents();
    if (fallback && fallback->allowsContentModifications()) target = std::move(fallback);
  }
  if (!target) return refused(master->rowID, snapshot.title, kNoCalendar);

  // The item as the new event it would be. A changed event is restored beside its live form;
  // only a same-title event at the same second stops it, so a repeated call stops here.
  BackupEvent probe;
  probe.rowID = master->rowID;
  probe.uniqueIdentifier = master->uniqueIdentifier;
  probe.hasRecurrences = false;
  probe.calendar = master->calendar;
  probe.snapshot = snapshot;
  probe.hasAttendees = master->hasAttendees;
  probe.hasAttachment = master->hasAttachment;
  if (ek_.hasEquivalent(probe)) return refused(master->rowID, snapshot.title, kAlreadyThere);

  RestoreOutcome outcome;
  outcome.id = master->rowID;
  outcome.title = snapshot.title;
  try {
    Restorer restorer(*ek_.store());
    Restorer::SingleRestore restored = restorer.restoreSingle(snapshot, target);
    // Saved but not found again is no proven restore; the event stays, so a repeated call
    // stops at the test above.
    if (restored.verification == std::vector<std::string>{kRestoredEventUnreadable}) {
      outcome.message = kRestoredEventUnreadable;
    } else {
      outcome.succeeded = true;
      outcome.differences = std::move(restored.verification);
    }
  } catch (const std::exception& error) {
    outcome.message = error.what();
  }
  return outcome;
}

}  // namespace dayloom
