// A folder of exported calendars opened as a backup: one sub-folder per calendar holding .ics
// files, read completely when the archive is made and then served through BackupStore. The
// folder comes from elsewhere, so nothing in it can make the reader leave the folder, wait or
// run out of memory: links are followed only to regular files inside it, files are read up to a
// cap and never opened when they are no regular files, and names never reach a query.
//
// An archive never changes after it is made; it holds no open files and needs no closing.
// REQUIRES: external synchronization, as for every BackupStore.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "DayloomCore/ArchiveCalendarInfo.hpp"
#include "DayloomCore/BackupStore.hpp"
#include "DayloomCore/ICalendar.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

class CalendarDatabase;

class IcsArchive final : public BackupStore {
 public:
  // What the live calendars know of the calendar behind one folder of the archive, asked with
  // the folder's name and its display name. An empty resolver answers nothing.
  using Resolver = std::function<std::optional<ArchiveCalendarInfo>(
      const platform::Text& folder, const std::optional<platform::Text>& displayName)>;

  // The largest .ics file and `displayname` file read; a larger one is unreadable.
  static constexpr std::uint64_t kMaxCalendarFileSize = 256ull * 1024 * 1024;
  static constexpr std::uint64_t kMaxDisplayNameSize = 64ull * 1024;

  // True when one of the folder's first 50 entries is a folder holding a name that ends in ".ics"
  // in any case (hidden entries and names count). False when the folder cannot be listed; an
  // entry that cannot be listed as a folder counts as empty. Reads only listings.
  static bool looksLikeArchive(const std::filesystem::path& folder);

  // Reads every calendar folder of `root` (its sub-folders whose names do not begin with "."),
  // asking the resolver once per folder. Throws the platform::FileError of the listing, unchanged,
  // when the root or one calendar folder cannot be listed; an .ics file that cannot be read as
  // UTF-8 text is only recorded in unreadableFiles().
  IcsArchive(std::filesystem::path root, const Resolver& resolver);

  const std::filesystem::path& root() const { return root_; }
  // The paths of the .ics files that could not be read, in reading order: the root as given,
  // "/", the folder's name, "/", the file's name.
  const std::vector<platform::Text>& unreadableFiles() const { return unreadableFiles_; }

  // Every event read, in reading order: folders and files by name, and in each VCALENDAR its
  // masters before its detached occurrences. Row ids count from 1 in that order.
  std::vector<BackupEvent> loadEvents() override;
  // The EXDATE instants of that master, ascending; empty for any other row id.
  std::vector<platform::Date> exceptionDates(std::int64_t master) override;
  // Always throws RestoreError: an archive has no occurrence cache.
  OccurrenceSet occurrences() override;

 private:
  // Adds the events of one file's text, numbering them from `nextID`, which it advances.
  void read(std::string_view text, const SharedValue<BackupCalendar>& calendar, std::int64_t& nextID);
  // The event of one VEVENT, a detached occurrence of `master` when that is given and the
  // VEVENT's RECURRENCE-ID reads; nothing without a usable UID or DTSTART.
  std::optional<BackupEvent> event(const ICalComponent& from, std::int64_t id,
                                   const SharedValue<BackupCalendar>& calendar,
                                   std::optional<std::int64_t> master) const;
  // The VEVENT's alarms in the order found, with the calendar's default alarm where it applies.
  std::vector<AlarmSpec> alarms(const ICalComponent& of, bool allDay, const BackupCalendar& calendar) const;
  // The VEVENT's EXDATE instants, ascending.
  static std::vector<platform::Date> exceptionDates(const ICalComponent& of);

  std::filesystem::path root_;
  std::vector<BackupEvent> events_;
  // What the resolver answered, by calendar row id.
  std::unordered_map<std::int64_t, ArchiveCalendarInfo> defaults_;
  // Each calendar's display name, made once: at row id - 1.
  std::vector<platform::Text> calendarNames_;
  // By master row id.
  std::unordered_map<std::int64_t, std::vector<platform::Date>> exceptions_;
  std::vector<platform::Text> unreadableFiles_;
};

// The resolver over a database's calendars: a folder stands for the first calendar whose
// external id, cut at every "/", ends in a piece equal to the folder's name; failing that, for
// the one calendar of the "iCloud" store titled like the folder's display name, when exactly one
// is. Reads the calendars once, with the database's one fixed calendars query, and never touches
// the database again. Throws what CalendarDatabase::queryCalendars throws.
IcsArchive::Resolver calendarDirectory(CalendarDatabase& database);

}  // namespace dayloom
