// Arbitrary bytes as the one .ics file of an archive, read through the whole archive: nothing
// fails or hangs, and the events keep the promises their users rely on: row ids count from 1,
// every end lies at or after its start, a detached occurrence names an earlier master of its
// series, and exception dates and alarms come sorted. Ill-formed UTF-8 only makes the file
// unreadable.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/Text.hpp"

namespace {

using namespace dayloom;

void check(bool condition) {
  if (!condition) std::abort();
}

// One archive folder for the whole run, removed at exit.
const std::filesystem::path& archiveRoot() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dayloom-fuzz-ics-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    std::filesystem::create_directory(std::filesystem::path(pattern) / "calendar");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(archiveRoot(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return root;
}

std::optional<ArchiveCalendarInfo> withDefaults(const platform::Text&, const std::optional<platform::Text>&) {
  return ArchiveCalendarInfo{.uuid = platform::Text("UUID"), .title = "Fuzz", .storeName = "iCloud",
                             .defaultAlarmOffset = -900, .defaultAllDayAlarmOffset = -54000};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::FileManager::write(archiveRoot() / "calendar" / "input.ics", bytes);
  IcsArchive archive(archiveRoot(), withDefaults);

  check(archive.unreadableFiles().size() == (platform::isValidUTF8(bytes) ? 0u : 1u));
  const std::vector<BackupEvent> events = archive.loadEvents();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const BackupEvent& event = events[i];
    check(event.rowID == static_cast<std::int64_t>(i) + 1);
    check(!event.uniqueIdentifier.empty());
    check(event.snapshot.end >= event.snapshot.start);
    check(std::is_sorted(event.snapshot.alarms.begin(), event.snapshot.alarms.end()));
    if (event.masterRowID) {
      check(*event.masterRowID >= 1 && *event.masterRowID < event.rowID);
      const BackupEvent& master = events[static_cast<std::size_t>(*event.masterRowID - 1)];
      check(!master.masterRowID && master.uniqueIdentifier == event.externalIdentifier());
      check(event.originalDate && occurrenceKey(*event.originalDate));
      check(!event.snapshot.recurrence && !event.hasRecurrences);
      check(archive.exceptionDates(event.rowID).empty());
    } else {
      const std::vector<platform::Date> dates = archive.exceptionDates(event.rowID);
      check(std::is_sorted(dates.begin(), dates.end(), platform::sortsBefore));
      check(event.hasRecurrences == event.snapshot.recurrence.has_value());
    }
  }
  return 0;
}
