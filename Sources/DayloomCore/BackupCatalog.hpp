// The catalog of backups: finds every backup the user can pick and runs the system tools that the
// backup code uses. Stateless; every operation blocks its thread while a tool runs or an index is
// read, so callers keep them off the main thread. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/OpenedBackup.hpp"
#include "DayloomCore/SnapshotMount.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom::BackupCatalog {

struct ToolResult {
  // The tool's exit status; -1 when it could not be launched.
  std::int32_t status = 0;
  // Everything the tool wrote to stdout and stderr, interleaved, as UTF-8 with ill-formed bytes
  // shown as U+FFFD. After a launch failure: the reason.
  platform::Text output;
};

// Runs the tool at that macOS path with exactly these arguments to its end.
ToolResult run(std::string_view toolPath, const std::vector<std::string>& arguments);

// The instant of a backup stamp "yyyy-MM-dd-HHmmss" in the current time zone: the whole text, in
// exact widths; absent for anything else.
std::optional<platform::Date> parseStamp(std::string_view text);

// Appends the local snapshots and then the Time Machine backups that "tmutil" lists, and at most
// one note on why no Time Machine backup could be listed. The tool's exit statuses are ignored:
// only the lines that read count.
void listTimeMachine(std::vector<BackupSource>& into, std::vector<std::string>& notes);

// Appends the product's own restore points, then the iCloud copies (leaving out this Mac's copy of
// a restore point that is still in the local archive), then the Time Machine imports. An archive
// whose index is missing or unreadable, and an entry whose stamp is not a plain file name, add
// nothing.
void appendAppSnapshots(std::vector<BackupSource>& into);

struct Listing {
  std::vector<BackupSource> sources;
  std::vector<std::string> notes;
};

// Every backup of the catalog, newest first (undated ones last; equal dates in discovery order:
// local snapshots, Time Machine backups, restore points, iCloud copies, imports) and the notes of
// the Time Machine listing. With `timeMachine` false no tool runs and there are no notes.
Listing list(bool timeMachine);

// The source a picked path stands for ("~" expanded; a "~" that cannot be expanded stays as
// typed). Only inspects: runs no tool, creates nothing, and reads only to search the path for a
// calendar database and to test it as an .ics archive. The result is never picked.
BackupSource source(std::string_view forPath);

// --- Opening a source (BackupCatalogOpening.cpp) ---

// Where to look for a source's calendar database, and the mount made for it, if any.
struct Prepared {
  // The folder or file to search with BackupLocator::findDatabase.
  std::filesystem::path root;
  // The caller's to unmount; null when nothing was mounted (or an existing mount was reused, in
  // which case it is set but never unmounts).
  std::shared_ptr<SnapshotMount> mount;
};

// A local snapshot is mounted from "/System/Volumes/Data". A Time Machine backup whose database
// can be found under its path needs nothing; otherwise the snapshot behind it is mounted, and a
// backup whose disk cannot be told throws RestoreError "Can't tell which Time Machine disk <path>
// is on. Is the backup disk connected?". Every other kind is its path, unmounted. A failed mount
// throws its error; nothing is left mounted then.
Prepared prepare(const BackupSource& source);

// The APFS snapshot behind a Time Machine backup path ".../.timemachine/<disk>/<stamp>.backup/...".
struct TimeMachineSnapshot {
  // "com.apple.TimeMachine." + stamp + ".backup".
  std::string name;
  // The mount point of the backup disk, as "diskutil info -plist <disk>" names it.
  std::filesystem::path volume;
};

// Absent when the path has no ".timemachine" component followed by a disk and a stamp, when the
// disk component is no disk identifier (it begins with "-"; no tool runs then), or when the disk
// tool fails or names no absolute "MountPoint".
std::optional<TimeMachineSnapshot> timeMachineSnapshot(std::string_view path);

// Opens the source as a store, without the backup cache. By kind:
// - local snapshot, Time Machine backup, picked file or folder: the database found under the
//   prepared root is staged and opened; the location is the found database's path, and the
//   opened backup owns the staged copy and the mount;
// - restore point, iCloud copy, import: a path ending in ".calevents" is read as an EventKit
//   snapshot, any other is decompressed into a staged database; the location is the path;
// - .ics archive: the folder read whole, its calendars resolved against the live database
//   (liveCalendarResolver); the location is the path, with no staged copy and no mount;
// Throws the failing step's error unchanged, after removing what was made for it: the staged
// copy, and the mount (unmounted).
std::unique_ptr<OpenedBackup> openUncached(const BackupSource& source);

// Opens the source as a store. A local snapshot or Time Machine backup goes through the backup
// cache: it waits while another open of the same source fills the cache (looking again every 0.3
// seconds, through the environment's sleeper), opens a staged copy of the cached database when
// there is one (location: the subtitle + " (cached)", no mount), and otherwise opens the source
// without the cache and saves its database copy into the cache before it returns. Failures of
// the cache are never this open's: a cached copy that does not open is dropped, and a failed save
// only reports itself. Every other kind is openUncached. Throws what openUncached throws.
// Thread-safe: opens of one cacheable source fill the cache one at a time; others run in parallel.
std::unique_ptr<OpenedBackup> open(const BackupSource& source);

// Fills the cache for a cacheable source without a cache file by opening and closing it. Does
// nothing for any other source, when a file is at the source's cache path (whatever it holds), or
// when the cache is off. Throws what open throws.
void prepareCache(const BackupSource& source);

// The resolver that an opened .ics archive is given: the calendars of a staged copy of the live
// database, read once. It answers nothing for every folder when there is no home or the copy
// cannot be staged, opened or read; no failure reaches the caller. The staged copy is removed
// before this returns, on every path. Internal to opening; declared here for its tests.
IcsArchive::Resolver liveCalendarResolver();

}  // namespace dayloom::BackupCatalog
