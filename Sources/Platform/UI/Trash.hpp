// The user's Trash as the Linux desktops keep it (the freedesktop.org Trash): the home trash, a
// folder whose "files" holds the trashed items and whose "info" holds one "<name>.trashinfo"
// record per item, saying where the item was and when it was trashed. Toolkit-free, over the
// file layer and the installed environment, so that it can be tested without a desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::ui {

// How many names an item may try in the trash: its own, then "name 2.ext" to "name N.ext".
inline constexpr int kTrashNameAttempts = 1000;

// The home trash of the installed environment: xdgDataHome + "Trash", else home +
// ".local/share/Trash"; absent when the environment has neither. Nothing is created.
std::optional<std::filesystem::path> homeTrashDirectory();

// Moves the item (an absolute path without "." or ".." parts; a symbolic link goes as itself)
// into the home trash and returns its place there; absent when it was not moved, and then the
// item is where it was and no record of it is left in the trash.
//
// The trash, its "files" and its "info" are created when missing, each folder made here with
// mode 0700. The item's name is first reserved by creating its record exclusively, then the item
// is renamed into "files" without replacing anything; a name that is taken, as a record or as an
// item, gives way to the next (see kTrashNameAttempts). An item on another volume than the home
// trash is never moved: it would have to be copied. Never throws.
std::optional<std::filesystem::path> trashItem(const std::filesystem::path& item);

}  // namespace platform::ui
