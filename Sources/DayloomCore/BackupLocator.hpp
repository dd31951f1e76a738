// Where calendar databases lie and how they are staged. No database is ever opened where it
// lies: every reader first stages a private copy (with its "-wal" and "-shm" companions) in a
// folder of its own in the temporary folder, reads the copy, and removes the folder when done.
//
// The folders of the live database come from the installed environment at each call. Every
// operation may be called from any thread. The registry of staged folders has a lock of its own,
// held only while the registry is read or changed, never across file work or with another lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "DayloomCore/BackupLocatorError.hpp"
#include "DayloomCore/CurrentEvents.hpp"

namespace dayloom::BackupLocator {

using Path = std::filesystem::path;

// The database's path relative to a home folder.
inline constexpr std::string_view relativeDBPath =
    "Library/Group Containers/group.com.apple.calendar/Calendar.sqlitedb";

// The current user's live database: the home folder followed by relativeDBPath. Absent when
// the environment has no home.
std::optional<Path> liveDBPath();

// True iff the folder that holds the live database can be listed (an empty folder counts; the
// database itself is not looked at). False without a home and on every failure; never throws.
bool canReadLiveDatabase();

// Finds the database below a backup's root folder. `in` names the root or a database file
// (a leading "~" is the home folder); `user` is the account whose home folder is tried first.
// A root that is a file is returned as it is, whatever its name. Otherwise the root and the
// folders down to three levels below it are examined breadth-first: in each, first
// "Users/<user>/" + relativeDBPath, then relativeDBPath. Hidden folders are entered; folders
// named "Users", "System", "Applications", "Library", "private" or "usr" and symbolic links are
// not; folders that cannot be listed count as empty.
// Throws BackupLocatorError::notFound with the expanded root when nothing exists there or the
// search finds nothing.
Path findDatabase(std::string_view in, std::string_view user);

// Stages a copy of the database at `of` and of whichever of its "-wal" and "-shm" companions
// exist, in a new folder "dayloom-" + UUID in the temporary folder (permissions 0700, each file
// 0600 from its creation on), and registers the folder. Returns the copy's location: the folder
// followed by the source's file name. A missing database file is no error here (opening the
// copy fails later). Throws BackupLocatorError::copyFailed with the platform's message; nothing
// is then left behind or registered.
Path stageCopy(const Path& of);

// Writes the bytes as a new file `named` (0600) in a new registered staging folder and returns
// its location. Throws the platform's errors unchanged; after a failed write the folder is
// already removed and forgotten.
// REQUIRES: `named` is one plain file-name component.
Path stageData(std::span<const std::uint8_t> bytes, std::string_view named);

// Deletes the staging folder that holds `location` (a location that stageCopy or stageData
// returned) and forgets it. A folder that is neither registered nor named "dayloom-" + UUID
// directly in the temporary folder is never deleted, only forgotten. Never throws.
void removeStagedCopy(const Path& location);

// Deletes every registered staging folder and forgets it. Never throws.
void removeAllStagedCopies();

// An index of the live calendars as they are now: of a staged copy of the live database when its
// folder can be read (no integrity check, no checkpoint), else of an EventKit capture through
// the caller's store (with a live source over it as fallback) when calendar access is granted,
// else none (null). Calls the supplier at most once, only on the EventKit road, and uses the
// store on the caller's thread. Never throws; every failure of the database road moves on to
// the EventKit road, and the staged copy is removed on every path.
std::unique_ptr<DatabaseSource> liveIndex(const EventStoreSupplier& eventStore);

}  // namespace dayloom::BackupLocator
