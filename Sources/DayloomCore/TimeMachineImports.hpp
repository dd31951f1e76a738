// The Time Machine imports: restore points made from Time Machine backups and local snapshots,
// at most one per calendar day, in an archive of their own inside the main application's data.
// The main application reaches that archive through its Application Support folder
// (forThisApp); the helper, which runs outside the application's sandbox container, reaches the
// same data under that container (forAppStoreEdition). Asking for any of these values touches
// nothing on disk; the first import creates the folder.
//
// Beside the usual restore-point files the archive folder holds "checked.json": a compact JSON
// array of the stamps of the backups already handled, sorted by code point. It is never pruned.
//
// Everything here blocks its thread (the backup tool, mounts, copies); callers keep it off the
// main thread. Imports into one archive folder may run at once, through one archive object or
// several and from several processes (the helper and the main application): the updates of
// index.json and checked.json each hold the archive's lock, which covers the folder.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "Platform/Foundation/Environment.hpp"

namespace dayloom::TimeMachineImports {

// The main application's bundle identifier.
inline constexpr std::string_view appBundleID = platform::kMainBundleIdentifier;

// The file of an import archive's folder that lists the backups already handled.
inline constexpr std::string_view checkedFileName = "checked.json";

// Application Support + "Dayloom/Time Machine": one archive object per installed environment,
// never destroyed. Throws RestoreError when there is no home folder.
CalendarArchive& forThisApp();

// home + "Library/Containers/com.vantrope.dayloom", for the home at the moment of asking; absent
// without a home.
std::optional<CalendarArchive::Path> appStoreContainer();

// appStoreContainer() + "Data/Library/Application Support/Dayloom/Time Machine", as a new archive
// object (with a mutex of its own; the folder's lock excludes the others all the same) on every
// call; absent without a home.
std::unique_ptr<CalendarArchive> forAppStoreEdition();

// The listed Time Machine backups and local snapshots still to import into `archive`: of each
// calendar day (current calendar and zone) the latest dated backup (of two with one date the
// first listed), unless its stamp is in checked.json, so a day whose latest backup was handled
// yields nothing. Oldest first, each source as listed; the notes as the listing gave them.
// Undated backups are never pending. Never fails: an unreadable checked.json counts as empty.
BackupCatalog::Listing pending(CalendarArchive& archive);

// Imports one backup listed by pending() into `into`: opens it without the backup cache, adds its
// staged database copy with CalendarArchive::importDatabase (saved, or unchanged since an
// existing entry), then records its stamp in checked.json. The backup itself is only read: the
// import gets the staged copy, never the backup's own files. Throws RestoreError "This backup has
// no date." (nothing opened), "This backup has no calendar database." or the folder refusal of
// markChecked (before anything is opened), or the opening's, the import's or the record's error
// unchanged. The stamp is recorded only once the import returned; a restore point written before
// a failed record stays, and the retry finds it unchanged. The opened backup is closed on every
// path (its staged copy removed, then its mount ended).
CalendarArchive::SnapshotResult importBackup(const BackupSource& source, CalendarArchive& into);

// --- Internal to the core library, declared for tests ---

// The stamps in the archive folder's checked.json. Empty when the file is missing or unreadable,
// is no JSON array of texts, or the folder is not an absolute path.
std::set<std::string> checkedStamps(const CalendarArchive& in);

// Adds the stamp to the archive folder's checked.json, rewritten whole and atomically (an
// unreadable file counts as empty and is replaced), reading and writing it under the archive's
// lock. The folder is not created. Throws RestoreError when the folder is not an absolute path,
// or the lock's (a missing folder among them), the encoder's or the file system's error; the old
// file is then as it was.
void markChecked(const std::string& stamp, CalendarArchive& in);

}  // namespace dayloom::TimeMachineImports
