/*
 * Gathers backup sources from the system tool's output and from the archives' indexes into one
 * list, then sorts it by date. Each finder only appends, and a finder that fails adds nothing, so
 * the others still show. The order in which they run matters, because the stable sort keeps it for
 * equal dates. Separately, a picked path is classified by a chain of tests, from its text alone to
 * looking on disk, and the first match decides.
 */
#include "DayloomCore/BackupCatalog.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/ICloudBackup.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "DayloomCore/ToolText.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PathText.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Platform/System/Process.hpp"

namespace dayloom::BackupCatalog {

namespace {

constexpr std::string_view kTmutil = "/usr/bin/tmutil";

// The platform's distant past, where undated sources sort.
constexpr platform::Date kDistantPast(-63114076800.0);

// The entries of an archive, newest first; none when the archive cannot be had (no home folder).
template <typename GetArchive>
std::vector<CalendarArchive::Entry> entriesOf(GetArchive getArchive, CalendarArchive::Path& directory) {
  // Getting the archive is inside the try as well, since that call can throw before there is any
  // index to read.
  try {
    const CalendarArchive& archive = getArchive();
    directory = archive.directory();
    return archive.entries();
  } catch (const std::exception&) {
    return {};
  }
}

// Appends one source per entry whose stamp may name a file in the archive's folder; no path is
// ever built from any other stamp.
template <typename GetArchive, typename MakeKind>
std::vector<CalendarArchive::Entry> appendArchive(std::vector<BackupSource>& into, GetArchive getArchive,
                                                  MakeKind makeKind) {
  CalendarArchive::Path directory;
  std::vector<CalendarArchive::Entry> entries = entriesOf(getArchive, directory);
  for (const CalendarArchive::Entry& entry : entries) {
    if (!entry.hasPlainStamp()) continue;
    into.emplace_back(makeKind(platform::Text((directory / entry.fileName()).string())), entry.date, false);
  }
  // Returns the skipped entries too, not only those that became sources.
  return entries;
}

}  // namespace

ToolResult run(std::string_view toolPath, const std::vector<std::string>& arguments) {
  // A tool that fails to launch comes back as status -1 with the reason as its output, so callers
  // can parse the text without a separate error path.
  platform::Process::Termination ended = platform::Process::run(toolPath, arguments);
  return {ended.status, platform::Text(std::move(ended.output))};
}

std::optional<platform::Date> parseStamp(std::string_view text) {
  // The time zone is read on each call, so the same stamp can give another instant after the zone
  // changes.
  return platform::parseDate(text, platform::DatePattern::stamp, platform::TimeZone::current());
}

void listTimeMachine(std::vector<BackupSource>& into, std::vector<std::string>& notes) {
  const ToolResult snapshots = run(kTmutil, {"listlocalsnapshotdates", "/"});
  for (const std::string_view line : ToolText::lines(snapshots.output.view())) {
    const platform::Text stamp = platform::trimmed(platform::Text(line), platform::kWhitespaces);
    const std::optional<platform::Date> date = parseStamp(stamp.view());
    if (!date) continue;  // a heading or any other text
    into.emplace_back(BackupSource::Kind::localSnapshot("com.apple.TimeMachine." + stamp.str() + ".local"), date, false);
  }

  const ToolResult backups = run(kTmutil, {"listbackups"});
  bool listedBackup = false;
  for (const std::string_view line : ToolText::lines(backups.output.view())) {
    // Backups are listed as absolute paths; error messages and other text don't begin with a slash
    // and are passed over.
    if (line.front() != '/') continue;
    const std::string stamp = ToolText::backupStamp(platform::PathText::lastPathComponent(line));
    // Unlike a snapshot line, a path whose stamp doesn't parse is still listed, without a date,
    // because the path alone is enough to open it.
    into.emplace_back(BackupSource::Kind::timeMachine(platform::Text(line)), parseStamp(stamp), false);
    listedBackup = true;
  }
  // One listed backup is enough to suppress the notes, even if the tool also printed an error.
  if (listedBackup) return;
  const std::string_view said = backups.output.view();
  // The tool's wording is the only clue to the cause. Output that matches none of these phrases
  // adds no note.
  if (said.find("Operation not permitted") != std::string_view::npos) {
    notes.emplace_back("Time Machine backups can't be listed without Full Disk Access.");
  } else if (said.find("No machine directory") != std::string_view::npos ||
             said.find("Failed to mount") != std::string_view::npos) {
    notes.emplace_back("The Time Machine backup disk isn't connected; only local snapshots are listed.");
  }
}

void appendAppSnapshots(std::vector<BackupSource>& into) {
  const std::vector<CalendarArchive::Entry> local =
      appendArchive(into, []() -> CalendarArchive& { return CalendarArchive::shared(); }, BackupSource::Kind::appSnapshot);

  // Stamps identify restore points across the two archives: a local entry and this Mac's iCloud
  // copy of it share one.
  std::set<platform::Text> localStamps;
  for (const CalendarArchive::Entry& entry : local) localStamps.insert(entry.stamp);
  std::vector<ICloudBackup::Snapshot> copies;
  try {
    // A failure here costs only the iCloud copies; the imports below are still added.
    copies = ICloudBackup::shared().snapshots();
  } catch (const std::exception&) {
    copies.clear();
  }
  for (const ICloudBackup::Snapshot& copy : copies) {
    if (!copy.entry.hasPlainStamp()) continue;
    // This Mac's copy of a restore point that is still local is listed once, as the local one.
    if (copy.isThisMac && localStamps.count(copy.entry.stamp) != 0) continue;
    into.emplace_back(BackupSource::Kind::iCloudSnapshot(platform::Text(copy.file.string()), copy.macName),
                      copy.entry.date, false);
  }

  appendArchive(into, []() -> CalendarArchive& { return TimeMachineImports::forThisApp(); },
                BackupSource::Kind::timeMachineImport);
}

Listing list(bool timeMachine) {
  Listing listing;
  if (timeMachine) listTimeMachine(listing.sources, listing.notes);
  appendAppSnapshots(listing.sources);
  // The arguments are swapped to put the newest first: for dates 10 and 20, the source dated 20
  // leads. Undated sources compare as the distant past and so sink to the end.
  std::stable_sort(listing.sources.begin(), listing.sources.end(), [](const BackupSource& a, const BackupSource& b) {
    return platform::sortsBefore(b.date().value_or(kDistantPast), a.date().value_or(kDistantPast));
  });
  return listing;
}

BackupSource source(std::string_view forPath) {
  using Kind = BackupSource::Kind;
  // The expanded path is used from here on, so the source carries a full path rather than the "~"
  // that was typed.
  const std::optional<CalendarArchive::Path> expanded = platform::FileManager::expandingTildeInPath(forPath);
  const std::string p = expanded ? expanded->string() : std::string(forPath);
  const platform::Text path(p);

  // Comes before the extension and disk tests, so a path inside a mounted backup counts as Time
  // Machine whatever it ends in, and needn't exist at the moment.
  if (p.find("/.timemachine/") != std::string::npos) return BackupSource(Kind::timeMachine(path), std::nullopt, false);
  // This is the name form that listTimeMachine() builds. The source made here has no date,
  // although the name contains a stamp.
  if (p.starts_with("com.apple.TimeMachine.") && p.ends_with(".local")) {
    return BackupSource(Kind::localSnapshot(path), std::nullopt, false);
  }
  namespace PathText = platform::PathText;
  // The extension alone decides; whether the file exists isn't checked. A base name of
  // "2024-03-05-101500" gives the date, while a renamed file is still a restore point, only
  // undated.
  if (CalendarArchive::Entry::fileExtensions().count(PathText::pathExtension(p)) != 0) {
    const std::string stamp = PathText::lastPathComponent(PathText::deletingPathExtension(p));
    return BackupSource(Kind::appSnapshot(path), parseStamp(stamp), false);
  }
  // A "~" that could not be expanded names no folder: it is never looked up relative to the
  // working folder.
  if (expanded) {
    const std::string user = platform::Environment::current()->userName.value_or("");
    try {
      // The result is dropped: not throwing is the answer.
      BackupLocator::findDatabase(p, user);
      return BackupSource(Kind::file(path), std::nullopt, false);
    } catch (const std::exception&) {
      // not a database, nor a folder holding one
    }
    // Tried after the database search, so a folder that would pass both tests is opened as a
    // database.
    if (IcsArchive::looksLikeArchive(*expanded)) {
      return BackupSource(Kind::icsArchive(path), parseStamp(PathText::lastPathComponent(p)), false);
    }
  }
  // Nothing matched, yet a source is still returned; the failure shows when it is opened.
  return BackupSource(Kind::file(path), std::nullopt, false);
}

}  // namespace dayloom::BackupCatalog
