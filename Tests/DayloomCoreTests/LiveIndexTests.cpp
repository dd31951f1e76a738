// The live index on both roads: the staged live database when its folder can be read, else an
// EventKit capture when access is granted, else none; nothing staged is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "LiveCalendarsFixture.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/Files.hpp"

namespace livetest {
namespace {

namespace fs = std::filesystem;
using platform::EKAuthorizationStatus;

// The tests tell which road gave the index by one event: "eventkit-uid" is seeded into the
// EventKit database alone, so an index containing it came from a capture, and one lacking it came
// from the staged database.
class LiveIndex : public LiveCalendarsTest {
 protected:
  void SetUp() override {
    auto seeded = seed("Only in EventKit", testsupport::wallTime("Europe/Berlin", 2024, 6, 3, 9));
    seeded.externalIdentifier = "eventkit-uid";
    database->addEvent(seeded);
  }

  fs::path liveFolder() const { return env.home() / "Library/Group Containers/group.com.apple.calendar"; }

  // The supplier of the caller's store, counting its calls.
  dayloom::EventStoreSupplier supplier() {
    // The supplier holds a plain pointer to the test and must not outlive it. A count of 0 means
    // the store was never asked for.
    return [this] {
      ++supplied;
      return store;
    };
  }

  std::vector<std::string> stagedFolders() const { return testsupport::stagedFolders(env.temporaryDirectory()); }

  // Shares no content but the identifier with the seeded event: the title is "x" and the start is
  // Date(0) instead of 3 June 2024, so a match must rest on the identifier.
  static dayloom::BackupEvent asked(const std::string& uid) {
    return backupEvent(uid, std::nullopt, "x", Date(0));
  }

  int supplied = 0;
};

TEST_F(LiveIndex, AReadableLiveDatabaseIsIndexedWithoutAskingForTheStore) {
  const fs::path copy = testsupport::buildCalendarDatabase(liveFolder());
  dayloom::CalendarDatabase reader(copy);
  const auto events = reader.events(std::nullopt);
  // Without this, an empty list would let the loop below pass without checking a single event.
  ASSERT_FALSE(events.empty());
  // Access is granted so that a capture would be possible as well; the counter staying at 0 then
  // shows that the database comes first.
  database->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);

  const auto index = dayloom::BackupLocator::liveIndex(supplier());
  ASSERT_TRUE(index);
  EXPECT_EQ(supplied, 0);
  for (const auto& event : events) EXPECT_TRUE(index->contains(event)) << event.rowID;
  EXPECT_FALSE(index->contains(asked("eventkit-uid"))) << "an index of a database has no fallback";
  EXPECT_TRUE(stagedFolders().empty());
}

TEST_F(LiveIndex, AnUnsupportedLiveSchemaFallsToACapture) {
  const fs::path live = testsupport::buildCalendarDatabase(liveFolder());
  // Drops the first table that the reader requires, which leaves a readable SQLite file with an
  // unsupported schema.
  testsupport::executeSQL(live, "DROP TABLE " + dayloom::CalendarDatabase::requiredColumns().begin()->first);
  // Confirms that the reader refuses this file, so the capture below has the intended cause.
  EXPECT_THROW(dayloom::CalendarDatabase{live}, dayloom::SQLiteError);
  database->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);

  const auto index = dayloom::BackupLocator::liveIndex(supplier());
  ASSERT_TRUE(index);
  EXPECT_EQ(supplied, 1);
  EXPECT_TRUE(index->contains(asked("eventkit-uid")));
  EXPECT_TRUE(stagedFolders().empty());
  EXPECT_EQ(windowQueries(), 33u) << "one capture";
}

TEST_F(LiveIndex, EachRoadByTheAccessTheProgramHas) {
  const struct {
    const char* name;
    bool folder;           // the live database's folder exists
    bool folderIsAFile;    // the live database is a folder: staging fails
    EKAuthorizationStatus status;
    bool grantedBefore;
    bool index;
    int supplied;
  } cases[] = {
      {"no folder, no access", false, false, EKAuthorizationStatus::notDetermined, false, false, 0},
      {"no folder, refused", false, false, EKAuthorizationStatus::denied, false, false, 0},
      {"no folder, full access", false, false, EKAuthorizationStatus::fullAccess, false, true, 1},
      {"no folder, granted in this run", false, false, EKAuthorizationStatus::notDetermined, true, true, 1},
      {"staging fails, no access", true, true, EKAuthorizationStatus::writeOnly, false, false, 0},
      {"staging fails, full access", true, true, EKAuthorizationStatus::fullAccess, false, true, 1},
  };
  for (const auto& row : cases) {
    // A world for each row, so that folders made for one row are not found by the next. The
    // database is shared by the rows and has to be prepared again for the new environment.
    testsupport::TestEnvironment world([&](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
    CalendarStoreDatabase::prepare(platform::Environment::current(), database);
    const fs::path folder = world.home() / "Library/Group Containers/group.com.apple.calendar";
    if (row.folder) fs::create_directories(folder);
    if (row.folderIsAFile) fs::create_directories(folder / "Calendar.sqlitedb");
    // The status outlives a row because the database does, so it is put back before a possible
    // request for access.
    database->setAuthorizationStatus(EKAuthorizationStatus::notDetermined);
    if (row.grantedBefore) {
      database->setAccessAnswer({true, std::nullopt, std::nullopt});
      dayloom::EventKitSource(store).requestAccess();
    }
    // Set after the request: in the row "granted in this run" the status is notDetermined again,
    // so the index can only come from the grant just given.
    database->setAuthorizationStatus(row.status);
    supplied = 0;
    const auto index = dayloom::BackupLocator::liveIndex(supplier());
    EXPECT_EQ(index != nullptr, row.index) << row.name;
    EXPECT_EQ(supplied, row.supplied) << row.name;
    if (index) {
      EXPECT_TRUE(index->contains(asked("eventkit-uid"))) << row.name;
    }
    // Looks in this row's world, as stagedFolders() reads the fixture's own. rfind with position 0
    // gives 0 only for a name that starts with the prefix.
    for (const auto& entry : fs::directory_iterator(world.temporaryDirectory())) {
      EXPECT_NE(entry.path().filename().string().rfind("dayloom-", 0), 0u) << row.name << ": " << entry.path();
    }
  }
}

TEST_F(LiveIndex, ANullStoreIsNoAccess) {
  // With full access and no live folder, the missing store is the one thing left that can prevent
  // an index. Both a supplier returning null and a null supplier are covered.
  database->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
  EXPECT_FALSE(dayloom::BackupLocator::liveIndex([] { return std::shared_ptr<platform::EKEventStore>(); }));
  EXPECT_FALSE(dayloom::BackupLocator::liveIndex(nullptr));
}

}  // namespace
}  // namespace livetest
