#include "DayloomCore/TimeMachineImports.hpp"

#include <map>
#include <mutex>

#include "DayloomCore/RestoreError.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace dayloom::TimeMachineImports {

namespace fm = platform::FileManager;

namespace {

struct SharedArchives {
  std::mutex mutex;
  std::map<std::uint64_t, std::unique_ptr<CalendarArchive>> byGeneration;
};

SharedArchives& sharedArchives() {
  static platform::NoDestructor<SharedArchives> instance;
  return *instance;
}

}  // namespace

CalendarArchive& forThisApp() {
  const std::shared_ptr<const platform::Environment> environment = platform::Environment::current();
  const std::optional<CalendarArchive::Path> support = fm::applicationSupportDirectory();
  if (!support) throw RestoreError("Couldn't find the Application Support folder: there is no home folder.");
  SharedArchives& archives = sharedArchives();
  std::lock_guard lock(archives.mutex);
  std::unique_ptr<CalendarArchive>& archive = archives.byGeneration[environment->generation];
  if (!archive) archive = std::make_unique<CalendarArchive>(*support / "Dayloom" / "Time Machine");
  return *archive;
}

std::optional<CalendarArchive::Path> appStoreContainer() {
  const std::optional<CalendarArchive::Path> home = fm::homeDirectory();
  if (!home) return std::nullopt;
  return *home / "Library" / "Containers" / appBundleID;
}

std::unique_ptr<CalendarArchive> forAppStoreEdition() {
  const std::optional<CalendarArchive::Path> container = appStoreContainer();
  if (!container) return nullptr;
  return std::make_unique<CalendarArchive>(*container / "Data" / "Library" / "Application Support" / "Dayloom" /
                                           "Time Machine");
}

}  // namespace dayloom::TimeMachineImports
