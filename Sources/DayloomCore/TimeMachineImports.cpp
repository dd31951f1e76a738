#include "DayloomCore/TimeMachineImports.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/OpenedBackup.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSON.hpp"

namespace dayloom::TimeMachineImports {

namespace fm = platform::FileManager;
using Path = CalendarArchive::Path;

namespace {

// A folder given as a relative path would resolve against whatever the working folder is.
bool isUsableFolder(const Path& folder) { return folder.is_absolute(); }

void requireUsableFolder(const CalendarArchive& archive) {
  if (!isUsableFolder(archive.directory())) {
    throw RestoreError("The archive folder " + archive.directory().string() + " is not an absolute path.");
  }
}

struct DateOrder {
  bool operator()(platform::Date a, platform::Date b) const { return platform::sortsBefore(a, b); }
};

}  // namespace

CalendarArchive& forThisApp() { return CalendarArchive::sharedInApplicationSupport("Dayloom/Time Machine"); }

std::optional<Path> appStoreContainer() {
  const std::optional<Path> home = fm::homeDirectory();
  if (!home) return std::nullopt;
  return *home / "Library" / "Containers" / appBundleID;
}

std::unique_ptr<CalendarArchive> forAppStoreEdition() {
  const std::optional<Path> container = appStoreContainer();
  if (!container) return nullptr;
  return std::make_unique<CalendarArchive>(*container / "Data" / "Library" / "Application Support" / "Dayloom" /
                                           "Time Machine");
}

std::set<std::string> checkedStamps(const CalendarArchive& in) {
  if (!isUsableFolder(in.directory())) return {};
  platform::json::Value document;
  try {
    const fm::Bytes bytes = fm::contents(in.directory() / checkedFileName);
    document = platform::json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const platform::PlatformError&) {
    // Missing, a folder, unreadable or not JSON: nothing was handled as far as we can tell.
    return {};
  }
  if (!document.is_array()) return {};
  std::set<std::string> stamps;
  for (const auto& element : document) {
    // One stray value spoils the file: its texts are not trusted either.
    if (!element.is_string()) return {};
    stamps.insert(element.get<std::string>());
  }
  return stamps;
}

void markChecked(const std::string& stamp, CalendarArchive& in) {
  requireUsableFolder(in);
  // The helper and the main application import into one folder: under the archive's lock, so
  // that neither drops a stamp the other has just recorded.
  in.withChangeLock([&] {
    std::set<std::string> stamps = checkedStamps(in);
    stamps.insert(stamp);
    // std::string orders by unsigned bytes, which for UTF-8 is code-point order.
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& each : stamps) array.push_back(each);
    std::string text;
    try {
      text = array.dump();
    } catch (const nlohmann::json::exception&) {
      throw platform::PlatformError("The data couldn't be written because it isn't in the correct format.");
    }
    fm::writeAtomically(in.directory() / checkedFileName, text);
  });
}

BackupCatalog::Listing pending(CalendarArchive& archive) {
  BackupCatalog::Listing listing;
  BackupCatalog::listTimeMachine(listing.sources, listing.notes);
  const std::set<std::string> checked = checkedStamps(archive);
  const platform::Calendar calendar = platform::Calendar::current();

  // The choice of each day, in the order the days were first met.
  std::vector<BackupSource> chosen;
  std::map<platform::Date, std::size_t, DateOrder> dayIndex;
  for (const BackupSource& source : listing.sources) {
    if (!source.date()) continue;
    const platform::Date date = *source.date();
    auto [found, isNewDay] = dayIndex.try_emplace(calendar.startOfDay(date), chosen.size());
    if (isNewDay) {
      chosen.push_back(source);
    } else if (sortsBefore(*chosen[found->second].date(), date)) {
      // Only a strictly later backup replaces the choice: of equal dates the first listed stays.
      chosen[found->second] = source;
    }
  }
  // Checked only after choosing: an earlier backup of a handled day never stands in for it.
  std::erase_if(chosen, [&](const BackupSource& source) {
    return checked.contains(CalendarArchive::stamp(*source.date()).str());
  });
  std::stable_sort(chosen.begin(), chosen.end(), [](const BackupSource& a, const BackupSource& b) {
    return sortsBefore(*a.date(), *b.date());
  });
  listing.sources = std::move(chosen);
  return listing;
}

CalendarArchive::SnapshotResult importBackup(const BackupSource& source, CalendarArchive& into) {
  if (!source.date()) throw RestoreError("This backup has no date.");
  const platform::Date date = *source.date();
  requireUsableFolder(into);
  const std::unique_ptr<OpenedBackup> opened = BackupCatalog::openUncached(source);
  // Closes the backup (its staged copy, then its mount) on every path from here on.
  const ClosedOnExit closing(*opened);
  auto* database = dynamic_cast<CalendarDatabase*>(&opened->store());
  if (database == nullptr || !opened->stagedCopy()) throw RestoreError("This backup has no calendar database.");
  // Only the staged copy is handed on: the backup's own files are never opened for writing.
  CalendarArchive::SnapshotResult result = into.importDatabase(*database, *opened->stagedCopy(), date);
  // Recorded only once the restore point is in the archive (or found there already).
  markChecked(CalendarArchive::stamp(date).str(), into);
  return result;
}

}  // namespace dayloom::TimeMachineImports
