// Where the restore points made from Time Machine backups live: an archive of their own inside
// the main application's data. The main application reaches it through its Application Support
// folder (forThisApp); the helper, which runs outside the application's sandbox container,
// reaches the same data under that container (forAppStoreEdition). Asking for any of these
// values touches nothing on disk; the first import creates the folder.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "DayloomCore/CalendarArchive.hpp"

namespace dayloom::TimeMachineImports {

// The main application's bundle identifier.
inline constexpr std::string_view appBundleID = "com.vantrope.dayloom";

// Application Support + "Dayloom/Time Machine": one archive object per installed environment,
// never destroyed. Throws RestoreError when there is no home folder.
CalendarArchive& forThisApp();

// home + "Library/Containers/com.vantrope.dayloom", for the home at the moment of asking; absent
// without a home.
std::optional<CalendarArchive::Path> appStoreContainer();

// appStoreContainer() + "Data/Library/Application Support/Dayloom/Time Machine", as a new archive
// object (with its own lock) on every call; absent without a home.
std::unique_ptr<CalendarArchive> forAppStoreEdition();

}  // namespace dayloom::TimeMachineImports
