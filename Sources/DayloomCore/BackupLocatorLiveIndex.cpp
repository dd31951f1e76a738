// The index of the live calendars: from a staged copy of the live database when its folder can
// be read, else from an EventKit capture when calendar access is granted.
#include <exception>
#include <optional>
#include <utility>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "Platform/EventKit/EKEventStore.hpp"

namespace dayloom::BackupLocator {
namespace {

// The database road; absent on any failure, with the staged copy removed on every path.
std::unique_ptr<DatabaseSource> indexOfLiveDatabase() {
  const auto live = liveDBPath();
  if (!live) return nullptr;
  Path staged;
  try {
    staged = stageCopy(*live);
  } catch (const std::exception&) {
    return nullptr;
  }
  std::unique_ptr<DatabaseSource> index;
  try {
    // No integrity check and no checkpoint: the copy is only read.
    CalendarDatabase database(staged);
    std::vector<BackupEvent> events = database.events(std::nullopt);
    OccurrenceSet occurrences = database.occurrences();
    index = std::make_unique<DatabaseSource>(events, std::move(occurrences));
  } catch (const std::exception&) {
    index.reset();
  }
  // The database is closed by now.
  removeStagedCopy(staged);
  return index;
}

}  // namespace

std::unique_ptr<DatabaseSource> liveIndex(const EventStoreSupplier& eventStore) {
  if (canReadLiveDatabase()) {
    if (auto index = indexOfLiveDatabase()) return index;
  }
  if (!CalendarAccess::isGranted() || !eventStore) return nullptr;
  try {
    std::shared_ptr<platform::EKEventStore> store = eventStore();
    if (!store) return nullptr;
    EventKitSnapshot capture = EventKitSnapshot::capture(*store, platform::Date::now());
    return std::make_unique<DatabaseSource>(std::move(capture), std::make_shared<const EventKitSource>(store));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace dayloom::BackupLocator
