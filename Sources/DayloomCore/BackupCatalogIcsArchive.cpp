// The live calendars as the resolver of .ics archive folders.
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/IcsArchive.hpp"

namespace dayloom::BackupCatalog {

namespace {

// Removes a staged copy when it goes out of scope, whatever happened meanwhile.
class StagedCopyGuard {
 public:
  explicit StagedCopyGuard(std::filesystem::path location) : location_(std::move(location)) {}
  ~StagedCopyGuard() { BackupLocator::removeStagedCopy(location_); }
  StagedCopyGuard(const StagedCopyGuard&) = delete;
  StagedCopyGuard& operator=(const StagedCopyGuard&) = delete;

 private:
  std::filesystem::path location_;
};

}  // namespace

IcsArchive::Resolver liveCalendarResolver() {
  try {
    const std::optional<std::filesystem::path> live = BackupLocator::liveDBPath();
    if (!live) return {};
    const std::filesystem::path staged = BackupLocator::stageCopy(*live);
    // Made before the database, so that the copy is removed only after its connection closed.
    const StagedCopyGuard guard(staged);
    CalendarDatabase database(staged);
    return calendarDirectory(database);
  } catch (const std::exception&) {
    // Without the live database every folder is read from its own names alone.
    return {};
  }
}

}  // namespace dayloom::BackupCatalog
