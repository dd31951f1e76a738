// A private world for opening backups: the fake mount tools of MountTest, backup folders holding
// the fixture database, restore-point files from the real codec and encoder, and a look at what
// staging left in the temporary folder.
#pragma once

#include <string>
#include <vector>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "MountFixture.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/UUIDShape.hpp"

namespace dayloom::mount_test {

using Kind = BackupSource::Kind;

inline BackupSource sourceOf(Kind kind) { return BackupSource(std::move(kind), std::nullopt, false); }

// A small EventKit capture: one calendar, one event.
inline EventKitSnapshot smallCapture() {
  EventKitSnapshot snapshot;
  snapshot.taken = platform::Date(100);
  snapshot.windowStart = platform::Date(-1000);
  snapshot.windowEnd = platform::Date(5000);
  snapshot.calendars = {BackupCalendar{.rowID = 1, .uuid = platform::Text("CAL-1"), .title = platform::Text("Home"),
                                       .externalID = std::nullopt, .storeName = platform::Text("iCloud"),
                                       .storeType = 2, .colorHex = std::nullopt}};
  EventKitSnapshot::Event event;
  event.rowID = 1;
  event.uniqueIdentifier = platform::Text("captured-event");
  event.calendarRowID = 1;
  event.snapshot.title = platform::Text("Captured");
  event.snapshot.start = platform::Date(0);
  event.snapshot.end = platform::Date(3600);
  event.snapshot.calendarName = platform::Text("Home (iCloud)");
  snapshot.events = {event};
  return snapshot;
}

class OpeningTest : public MountTest {
 protected:
  // A backup folder "<root>/<name>" holding the fixture database at its place in the tree.
  fs::path backupFolder(const std::string& name) const {
    const fs::path folder = world_.root() / name;
    fs::create_directories(folder / databaseInTree().parent_path());
    fs::copy_file(fixtureDatabase_, folder / databaseInTree(), fs::copy_options::overwrite_existing);
    return folder;
  }

  // A restore-point file holding these bytes, in the world's "points" folder.
  fs::path pointFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const fs::path file = world_.root() / "points" / name;
    fs::create_directories(file.parent_path());
    platform::FileManager::write(file, bytes);
    return file;
  }
  // The fixture database compressed, as a ".calsnap" restore point.
  fs::path databasePoint(const std::string& name) const {
    return pointFile(name, platform::lzfse::compress(platform::FileManager::contents(fixtureDatabase_)));
  }
  fs::path capturePoint(const std::string& name) const { return pointFile(name, smallCapture().encoded()); }

  // The staging folders ("dayloom-" + UUID) in the temporary folder, sorted.
  std::vector<fs::path> stagingFolders() const {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(world_.temporaryDirectory(), error)) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("dayloom-") && testsupport::isUpperCaseUUID(name.substr(8))) found.push_back(item.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // True iff the location is a staged "Calendar.sqlitedb" in its own staging folder.
  bool isStagedCopy(const fs::path& location) const {
    return location.filename() == "Calendar.sqlitedb" && stagingFolders() == std::vector<fs::path>{location.parent_path()};
  }

  // The number of events the fixture database holds.
  std::size_t fixtureEventCount() {
    CalendarDatabase database(fixtureDatabase_);
    return database.loadEvents().size();
  }
};

}  // namespace dayloom::mount_test
