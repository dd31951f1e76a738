// The helper's own application bundle: the one folder it may move to the Trash when the user
// removes it. The build lays it out as "DayloomHelper.app" holding the executable, its icon and
// a marker file whose content is the helper's bundle identifier; a folder is taken for the bundle
// only with that proof, so that removing the helper can never trash a folder that merely holds
// a copy of the executable (a build folder, /usr/bin, the home folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace dayloom::HelperBundle {

using Path = std::filesystem::path;

// The helper's bundle identifier, also the standard user-defaults domain of the helper.
inline constexpr std::string_view identifier = "com.vantrope.dayloom.TimeMachineHelper";
// The bundle folder's name, the executable's and the icon's names inside it, and the marker's.
inline constexpr std::string_view folderName = "DayloomHelper.app";
inline constexpr std::string_view executableName = "DayloomHelper";
inline constexpr std::string_view iconName = "DayloomHelper.png";
inline constexpr std::string_view markerName = "BundleIdentifier";

// The bundle that holds `executable` (the resolved path of the running program): its folder,
// when that folder is named folderName, is no symbolic link, holds a regular file markerName
// (no link) whose content is the identifier (one final line break allowed), and is neither "/"
// nor `home` nor a folder that holds it. Absent otherwise. Reads the file system, changes
// nothing, never throws.
std::optional<Path> proven(const Path& executable, const std::optional<Path>& home);

// The resolved path of the running program (/proc/self/exe); absent when it cannot be read.
std::optional<Path> runningExecutable();

}  // namespace dayloom::HelperBundle
