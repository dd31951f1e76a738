// The resolver over a database's calendars: folders found by the last piece of an external id,
// then by a unique iCloud title, matched in memory and answered from a snapshot that outlives the
// database copy.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMoreCalendars = R"SQL(
INSERT INTO Calendar (ROWID, store_id, title, flags, color, type, supported_entity_types,
                      external_id, display_order, UUID, subcal_url) VALUES
  (20, 2, 'Slashes', 0, NULL, 'caldav', 4, '///', 20, 'UUID-SLASHES', NULL),
  (21, 2, 'Shared', 0, NULL, 'caldav', 4, 'https://dav.example/shared-1', 21, 'UUID-SHARED-1', NULL),
  (22, 2, 'Shared', 0, NULL, 'caldav', 4, 'https://dav.example/shared-2', 22, 'UUID-SHARED-2', NULL),
  (23, 2, 'Trips', 0, NULL, 'caldav', 4, '/calendars/a/dup/', 23, 'UUID-DUP-1', NULL),
  (24, 1, 'Later trips', 0, NULL, 'local', 4, '/calendars/b/dup', 24, 'UUID-DUP-2', NULL),
  (25, 2, NULL, 0, NULL, 'caldav', 4, '/calendars/caf' || char(233) || '/', 25, NULL, NULL);
)SQL";

std::string describe(const std::optional<ArchiveCalendarInfo>& info) {
  if (!info) return "nothing";
  auto offset = [](const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "-"; };
  return (info->uuid ? info->uuid->str() : "-") + " " + info->title.str() + " / " + info->storeName.str() + " " +
         offset(info->defaultAlarmOffset) + " " + offset(info->defaultAllDayAlarmOffset);
}

TEST(CalendarDirectory, FindsFoldersByExternalIdThenByAUniqueICloudTitle) {
  testsupport::TestEnvironment world;
  const fs::path copy = testsupport::buildCalendarDatabase(world.root() / "copy");
  testsupport::executeSQL(copy, kMoreCalendars);
  IcsArchive::Resolver resolve;
  {
    CalendarDatabase database(copy);
    resolve = calendarDirectory(database);
  }
  // The snapshot answers after the copy is gone.
  fs::remove_all(copy.parent_path());

  struct Case {
    const char* folder;
    std::optional<const char*> displayName;
    std::string expected;
  };
  const Case cases[] = {
      {"work", std::nullopt, "C0A8E1F2-0002-4000-8000-000000000002 Work / iCloud - -"},  // "/calendars/work/"
      {"local-home", std::nullopt, "C0A8E1F2-0001-4000-8000-000000000001 DEFAULT_CALENDAR_NAME / Default -1800 -54000"},
      {"Work", std::nullopt, "nothing"},  // names compare case-sensitively
      {"calendars", std::nullopt, "nothing"},  // only the last piece counts
      {"dup", std::nullopt, "UUID-DUP-1 Trips / iCloud - -"},  // the first match
      {"cafe\xCC\x81", std::nullopt, "- ? / iCloud - -"},  // canonically equal; NULL title "?"
      {"", std::nullopt, "nothing"},  // "///" has no piece to match
      {"x' OR '1'='1", std::nullopt, "nothing"},
      // By display name: exactly one calendar of the "iCloud" store with that title.
      {"elsewhere", "Work", "C0A8E1F2-0002-4000-8000-000000000002 Work / iCloud - -"},
      {"elsewhere", "work", "nothing"},
      {"elsewhere", "Shared", "nothing"},  // two iCloud calendars share it
      {"elsewhere", "Team", "nothing"},    // in the Exchange store only
      {"elsewhere", "Later trips", "nothing"},
      {"elsewhere", std::nullopt, "nothing"},
      // The external id is asked first, whatever the display name.
      {"local-home", "Work", "C0A8E1F2-0001-4000-8000-000000000001 DEFAULT_CALENDAR_NAME / Default -1800 -54000"},
  };
  for (const Case& c : cases) {
    const std::optional<platform::Text> name =
        c.displayName ? std::optional<platform::Text>(*c.displayName) : std::nullopt;
    EXPECT_EQ(describe(resolve(platform::Text(c.folder), name)), c.expected)
        << c.folder << " / " << c.displayName.value_or("-");
  }
}

TEST(CalendarDirectory, PassesOnTheQueryError) {
  testsupport::TestEnvironment world;
  const fs::path copy = testsupport::buildCalendarDatabase(world.root() / "copy");
  CalendarDatabase database(copy);
  testsupport::executeSQL(copy, "DROP TABLE Store;");
  EXPECT_THROW(calendarDirectory(database), SQLiteError);
}

}  // namespace
}  // namespace dayloom
