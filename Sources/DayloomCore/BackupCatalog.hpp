// The catalog of backups: finds every backup the user can pick and runs the system tools that the
// backup code uses. Stateless; every operation blocks its thread while a tool runs or an index is
// read, so callers keep them off the main thread. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DayloomCore/BackupSource.hpp"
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

}  // namespace dayloom::BackupCatalog
