// A private world for tests of the restore engine, end to end through real code: a backup made by
// the fixture builder and picked as a database file, the live calendars as a second copy at the
// live database path (the database road of the live index) or as the EventKit layer's seeded
// store (the capture road), and an engine over that store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/RestoreEngine.hpp"
#include "Platform/Error.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Support/Caught.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Watchdog.hpp"

namespace enginetest {

namespace fs = std::filesystem;
namespace standard = testsupport::standard;
using dayloom::BackupSource;
using dayloom::RestoreEngine;
using platform::Date;
using platform::EKAuthorizationStatus;
using platform::EKCalendarType;
using platform::eventkit::CalendarStoreDatabase;
using platform::eventkit::EventSeed;

// The live calendars of the standard backup's stores, by the identifiers the backup recorded.
inline constexpr const char* kHomeCalendar = "C0A8E1F2-0001-4000-8000-000000000001";
inline constexpr const char* kWorkCalendar = "C0A8E1F2-0002-4000-8000-000000000002";
inline constexpr const char* kTeamCalendar = "C0A8E1F2-0003-4000-8000-000000000003";
inline constexpr const char* kNoAccess =
    "Calendar full access not granted. Enable it in System Settings \u2192 Privacy & Security \u2192 Calendars.";

using testsupport::caughtText;

class RestoreEngineTest : public ::testing::Test {
 protected:
  RestoreEngineTest() {
    // Before the engine makes its store, so that its store views this database.
    CalendarStoreDatabase::prepare(platform::Environment::current(), live);
    live->addCalendar({kHomeCalendar, "Calendar", EKCalendarType::local, "On My Mac", std::nullopt, true}, true);
    live->addCalendar({kWorkCalendar, "Work", EKCalendarType::calDAV, "iCloud", std::vector<double>{1, 0, 0}, true});
    live->addCalendar({kTeamCalendar, "Team", EKCalendarType::exchange, "Exchange", std::nullopt, true});
    live->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
    backupFile = testsupport::buildCalendarDatabase(world.root() / "picked");
    engine = std::make_unique<RestoreEngine>();
  }

  // The picked backup file as the catalog lists a picked path.
  BackupSource picked(const fs::path& file) const {
    return BackupSource(BackupSource::Kind::file(platform::Text(file.string())), std::nullopt, true);
  }
  BackupSource backup() const { return picked(backupFile); }

  fs::path liveFolder() const { return world.home() / "Library/Group Containers/group.com.apple.calendar"; }
  // A copy of the standard database at the live database path: the database road.
  fs::path makeLiveCopy() { return testsupport::buildCalendarDatabase(liveFolder()); }

  // The staging folders left in the temporary folder.
  std::vector<std::string> stagedFolders() const { return testsupport::stagedFolders(world.temporaryDirectory()); }

  // A zoned event of an hour seeded into the live store.
  std::string seedLive(const std::string& title, double start, const std::string& calendar,
                       std::optional<std::string> externalIdentifier = std::nullopt) {
    EventSeed seed;
    seed.calendarIdentifier = calendar;
    seed.externalIdentifier = std::move(externalIdentifier);
    seed.content.title = title;
    seed.content.start = Date(start);
    seed.content.end = Date(start + 3600);
    seed.content.timeZone = platform::TimeZone::named("Europe/Berlin");
    return live->addEvent(seed);
  }

  // The titles of the missing events of a comparison, in its order.
  static std::vector<std::string> missingTitles(const dayloom::Comparison& comparison) {
    std::vector<std::string> titles;
    for (const auto& event : comparison.missing.missing()) titles.push_back(event.snapshot.title.str());
    return titles;
  }

  testsupport::Watchdog watchdog{"restore engine"};
  testsupport::TestEnvironment world;
  std::shared_ptr<CalendarStoreDatabase> live = std::make_shared<CalendarStoreDatabase>();
  fs::path backupFile;
  std::unique_ptr<RestoreEngine> engine;
};

}  // namespace enginetest
