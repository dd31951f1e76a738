#include "DayloomCore/TimeMachineImports.hpp"

#include "Platform/Foundation/FileManager.hpp"

namespace dayloom::TimeMachineImports {

namespace fm = platform::FileManager;

CalendarArchive& forThisApp() { return CalendarArchive::sharedInApplicationSupport("Dayloom/Time Machine"); }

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
