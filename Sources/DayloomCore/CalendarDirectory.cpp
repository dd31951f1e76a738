// The calendars of a database as a resolver of .ics archive folders. Folder and display names
// come from the archive, so they are matched in memory, never put into a query.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/RecurrenceRuleText.hpp"

namespace dayloom {

using platform::Text;

namespace {

struct DirectoryEntry {
  // The last non-empty piece of the external id between "/"; absent when it has none.
  std::optional<Text> lastPiece;
  ArchiveCalendarInfo info;
};

std::optional<Text> lastPiece(const Text& externalID) {
  const std::vector<std::string_view> pieces = splitDroppingEmpty(externalID.view(), '/');
  if (pieces.empty()) return std::nullopt;
  return Text(pieces.back());
}

}  // namespace

IcsArchive::Resolver calendarDirectory(CalendarDatabase& database) {
  auto entries = std::make_shared<std::vector<DirectoryEntry>>();
  database.queryCalendars([&](const Text& externalID, const ArchiveCalendarInfo& info) {
    entries->push_back({lastPiece(externalID), info});
  });
  return [entries = std::shared_ptr<const std::vector<DirectoryEntry>>(std::move(entries))](
             const Text& folder, const std::optional<Text>& displayName) -> std::optional<ArchiveCalendarInfo> {
    for (const DirectoryEntry& entry : *entries) {
      if (entry.lastPiece == folder) return entry.info;
    }
    if (!displayName) return std::nullopt;
    const DirectoryEntry* only = nullptr;
    for (const DirectoryEntry& entry : *entries) {
      if (entry.info.title != *displayName || entry.info.storeName != Text("iCloud")) continue;
      if (only != nullptr) return std::nullopt;
      only = &entry;
    }
    return only != nullptr ? std::optional<ArchiveCalendarInfo>(only->info) : std::nullopt;
  };
}

}  // namespace dayloom
