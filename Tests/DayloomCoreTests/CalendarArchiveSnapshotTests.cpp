// Taking and importing restore points: the road a take chooses, repeats kept out by fingerprint,
// the retries of the database road with their pauses, stamps that are never reused, imports, and
// injected file faults after which nothing is lost or left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveFixture.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/BackupLocatorError.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "LiveCalendarsFixture.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "Support/Caught.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/FileFaults.hpp"

namespace dayloom::archive_test {
namespace {

using platform::EKAuthorizationStatus;
using testsupport::caughtText;
using testsupport::executeSQL;

// SHA-256 of no input at all, expected for a database that has the tables but no rows: the tables
// themselves add nothing to the digest.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kCalendarAccessText =
    "Dayloom needs Calendar access (System Settings \u2192 Privacy & Security \u2192 Calendars) to take snapshots.";

// A NULL where the declared schema forbids one: the copy opens, but its quick check fails.
constexpr const char* kBreakIntegrity =
    "CREATE TABLE Junk (x); INSERT INTO Junk VALUES (NULL); PRAGMA writable_schema = ON;"
    " UPDATE sqlite_master SET sql = 'CREATE TABLE Junk (x NOT NULL)' WHERE name = 'Junk';";

// This statement and the next undo each other, so a test can change the content and then return to
// the earlier fingerprint.
constexpr const char* kAddLocation = "INSERT INTO Location (ROWID, title, address) VALUES (900, 'Added', NULL)";
constexpr const char* kRemoveLocation = "DELETE FROM Location WHERE ROWID = 900";

// The database is opened for this call only and closed again on return, so callers can change or
// copy the file between two fingerprints.
std::string fingerprintOf(const fs::path& file) {
  CalendarDatabase database(file);
  return contentFingerprint(database);
}

// The reference points into the result. Callers that pass a temporary must copy the entry in the
// same statement, as the tests do with a plain Entry; keeping the reference would leave it
// dangling. Any other outcome throws, which fails the test or counts as an error where a test
// catches it.
const Entry& savedEntry(const CalendarArchive::SnapshotResult& result) {
  if (const auto* saved = std::get_if<CalendarArchive::Saved>(&result)) return saved->entry;
  throw std::runtime_error("not saved");
}

// The counterpart for a take or import that wrote nothing: the entry already in the archive that
// has the same content. The same limit on the reference's life applies.
const Entry& unchangedSince(const CalendarArchive::SnapshotResult& result) {
  if (const auto* unchanged = std::get_if<CalendarArchive::Unchanged>(&result)) return unchanged->since;
  throw std::runtime_error("not unchanged");
}

// --- The fingerprint ---

class Fingerprint : public ::testing::Test {
 protected:
  testsupport::TestEnvironment env;
};

TEST_F(Fingerprint, DigestsOfKnownContent) {
  const fs::path empty = testsupport::buildCalendarDatabase(env.root() / "empty", testsupport::FixtureRows::schemaOnly);
  EXPECT_EQ(fingerprintOf(empty), kEmptyDigest);

  executeSQL(empty, "INSERT INTO Location (ROWID, title, address) VALUES (1, 'Lunch', NULL)");
  const unsigned char row[] = {0x31, 0x1f, 0x4c, 0x75, 0x6e, 0x63, 0x68, 0x1f, 0xe2, 0x88, 0x85, 0x1f, 0x0a};
  // The expected digest is given twice, once as a literal and once hashed from the bytes above.
  // The literal would still notice a change in the hash function, and the bytes show which input
  // the digest stands for. Changing either form means that fingerprints in existing archives no
  // longer match new ones.
  EXPECT_EQ(fingerprintOf(empty), "9d1baae8b0f8ce6642c5625ec58fa9365f29357cebb39b784f3cffe65bcfa451");
  const auto digest = platform::SHA256::hash(std::string_view(reinterpret_cast<const char*>(row), sizeof row));
  EXPECT_EQ(fingerprintOf(empty), platform::hexDigest(digest));
}

TEST_F(Fingerprint, WhatChangesItAndWhatDoesNot) {
  const fs::path base = testsupport::buildCalendarDatabase(env.root() / "base");
  const std::string original = fingerprintOf(base);
  EXPECT_EQ(original.size(), 64u);
  EXPECT_EQ(original.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Rows outside the tables that are digested leave the fingerprint alone. Inside them every item
  // counts, hidden and subscribed ones too. The alarm statement flips the flag instead of setting
  // it, so it is a real change whatever the fixture holds: NULL and 0 become 1, and 1 becomes 0.
  const struct {
    const char* name;
    const char* sql;
    bool same;
  } cases[] = {
      {"a Store row changed", "UPDATE Store SET name = 'Renamed' WHERE ROWID = 1", true},
      {"a table not listed", "CREATE TABLE Other (x); INSERT INTO Other VALUES (1)", true},
      {"a Location row added", "INSERT INTO Location (ROWID, title) VALUES (901, 'New')", false},
      {"a hidden item changed", "UPDATE CalendarItem SET summary = 'Other' WHERE ROWID = 10", false},
      {"a subscribed item changed", "UPDATE CalendarItem SET summary = 'Other' WHERE ROWID = 6", false},
      {"an alarm disabled", "UPDATE Alarm SET disabled = 1 - COALESCE(disabled, 0) WHERE ROWID = (SELECT MIN(ROWID) FROM Alarm)", false},
      {"a calendar renamed", "UPDATE Calendar SET title = 'Renamed' WHERE ROWID = 2", false},
  };
  for (const auto& row : cases) {
    // Each case works on its own copy of the untouched base, so changes do not add up from row to
    // row.
    const fs::path copy = env.root() / row.name / testsupport::kCalendarDatabaseName;
    fs::create_directories(copy.parent_path());
    fs::copy_file(base, copy);
    executeSQL(copy, row.sql);
    EXPECT_EQ(fingerprintOf(copy) == original, row.same) << row.name;
  }
}

// An absent address and an empty one must give different digests, or a change from one to the
// other would pass for a repeat. The order in which rows were inserted must not matter, since the
// content is the same.
TEST_F(Fingerprint, NullIsNotEmptyTextAndDiskOrderDoesNotMatter) {
  const auto build = [&](const std::string& name, const std::string& sql) {
    const fs::path file =
        testsupport::buildCalendarDatabase(env.root() / name, testsupport::FixtureRows::schemaOnly);
    executeSQL(file, sql);
    return fingerprintOf(file);
  };
  EXPECT_NE(build("null", "INSERT INTO Location (ROWID, title, address) VALUES (1, 'Lunch', NULL)"),
            build("empty", "INSERT INTO Location (ROWID, title, address) VALUES (1, 'Lunch', '')"));
  EXPECT_EQ(build("forward", "INSERT INTO Location (ROWID, title) VALUES (1, 'A'); "
                             "INSERT INTO Location (ROWID, title) VALUES (2, 'B')"),
            build("backward", "INSERT INTO Location (ROWID, title) VALUES (2, 'B'); "
                              "INSERT INTO Location (ROWID, title) VALUES (1, 'A')"));
}

TEST_F(Fingerprint, AMissingTableIsTheQuerysError) {
  const fs::path file = testsupport::buildCalendarDatabase(env.root() / "db", testsupport::FixtureRows::schemaOnly);
  CalendarDatabase database(file);
  // The table goes only after the database has been opened, so the failure comes from the
  // fingerprint's own query and not from opening. A missing table must not be taken for one
  // without rows.
  executeSQL(file, "DROP TABLE ExceptionDate");
  EXPECT_THROW(contentFingerprint(database), SQLiteError);
}

// --- Takes and imports ---

class Snapshots : public livetest::LiveCalendarsTest {
 protected:
  // Neither of the two folders exists yet, so a take or an import has to make them itself.
  Snapshots() : archive(env.root() / "Archive" / "Snapshots") {}

  void SetUp() override {
    // One event in the EventKit store, which is why takes on that road count exactly one event.
    database->addEvent(seed("Seeded", testsupport::wallTime("Europe/Berlin", 2025, 6, 3, 9)));
  }

  fs::path liveFolder() const { return env.home() / "Library/Group Containers/group.com.apple.calendar"; }
  fs::path live() const { return liveFolder() / testsupport::kCalendarDatabaseName; }
  // Puts a database where a take looks for the live one. A test that does not call it, or removes
  // the folder later, makes the database unreadable and sends the take towards EventKit.
  fs::path buildLive() const { return testsupport::buildCalendarDatabase(liveFolder()); }

  // Counts how often a take asks for the store. The counter is how the tests prove that the
  // EventKit road was taken, or was not even tried. The function holds a pointer to the fixture
  // and must not outlive it.
  EventStoreSupplier supplier() {
    return [this] {
      ++supplied;
      return store;
    };
  }

  CalendarArchive::SnapshotResult take(platform::Date now) { return archive.takeSnapshot(now, supplier()); }

  // Staged copies lie in the temporary folder under names that begin with "dayloom-". An empty
  // result means that every copy was removed again, on success and on failure alike.
  std::vector<std::string> stagedFolders() const {
    std::vector<std::string> names;
    for (const std::string& name : namesIn(env.temporaryDirectory())) {
      if (name.rfind("dayloom-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // The archive's index as written, oldest first.
  std::vector<Entry> index() const { return CalendarArchive::readIndex(archive.indexURL()).value(); }

  // A database copy the way an import gets one: staged apart, with the given change.
  fs::path backupCopy(const std::string& name, const std::string& sql = "") const {
    const fs::path file = testsupport::buildCalendarDatabase(env.root() / "backups" / name);
    if (!sql.empty()) executeSQL(file, sql);
    return file;
  }

  // An import is given both the open database and its path. The database is closed when this
  // helper returns, after the import has finished with it.
  CalendarArchive::SnapshotResult import(const fs::path& file, platform::Date date) {
    CalendarDatabase opened(file);
    return archive.importDatabase(opened, file, date);
  }

  // Wraps the recording sleeper: `duringPause` runs with the pause's number, from 1.
  void onPause(std::function<void(int)> duringPause) {
    // The earlier sleeper is called first, so pauses still show up in env.sleeps(). The counter is
    // shared through a pointer because the sleeper may be copied, and all copies must count on
    // together. The callback is captured by value since it runs long after this function has
    // returned.
    env.reinstall([duringPause = std::move(duringPause)](platform::Environment& e) {
      auto recorder = e.sleeper;
      auto count = std::make_shared<int>(0);
      e.sleeper = [recorder, duringPause, count](double seconds) {
        recorder(seconds);
        duringPause(++*count);
      };
    });
  }

  CalendarArchive archive;
  int supplied = 0;
};

// A readable live database decides the matter, whatever the calendar access. Without one, a take
// needs full access or a grant given earlier in the same run, which counts even while the reported
// status is still "not determined". In all other cases it is refused.
TEST_F(Snapshots, TheRoadByAccess) {
  enum class Road { database, eventKit, refused };
  const struct {
    const char* name;
    bool liveReadable;
    EKAuthorizationStatus status;
    bool grantedBefore;
    Road road;
  } cases[] = {
      {"readable, no access", true, EKAuthorizationStatus::denied, false, Road::database},
      {"readable, full access", true, EKAuthorizationStatus::fullAccess, false, Road::database},
      {"unreadable, not determined", false, EKAuthorizationStatus::notDetermined, false, Road::refused},
      {"unreadable, restricted", false, EKAuthorizationStatus::restricted, false, Road::refused},
      {"unreadable, denied", false, EKAuthorizationStatus::denied, false, Road::refused},
      {"unreadable, write only", false, EKAuthorizationStatus::writeOnly, false, Road::refused},
      {"unreadable, full access", false, EKAuthorizationStatus::fullAccess, false, Road::eventKit},
      {"unreadable, granted in this run", false, EKAuthorizationStatus::notDetermined, true, Road::eventKit},
  };
  for (const auto& row : cases) {
    // A new environment for each row, so no row finds the files or pauses of another.
    testsupport::TestEnvironment world([&](platform::Environment& e) {
      e.timeZoneIdentifier = "Europe/Berlin";
    });
    platform::eventkit::CalendarStoreDatabase::prepare(platform::Environment::current(), database);
    CalendarArchive local(world.root() / "Application Support" / "Snapshots");
    if (row.liveReadable) {
      testsupport::buildCalendarDatabase(world.home() / "Library/Group Containers/group.com.apple.calendar");
    }
    // The request has to start from an undecided status to receive the prepared answer. The row's
    // own status is set only afterwards, so in the last row nothing but the remembered grant opens
    // the EventKit road.
    database->setAuthorizationStatus(EKAuthorizationStatus::notDetermined);
    if (row.grantedBefore) {
      database->setAccessAnswer({true, std::nullopt, std::nullopt});
      EventKitSource(store).requestAccess();
    }
    database->setAuthorizationStatus(row.status);
    supplied = 0;

    const platform::Date now = iso("2025-06-10T08:00:00Z");
    // A refusal comes after the archive's folder has been made but before anything is put into it.
    if (row.road == Road::refused) {
      EXPECT_EQ(caughtText([&] { local.takeSnapshot(now, supplier()); }), kCalendarAccessText) << row.name;
      EXPECT_TRUE(namesIn(local.directory()).empty()) << row.name;
    } else {
      const Entry entry = savedEntry(local.takeSnapshot(now, supplier()));
      const bool eventKit = row.road == Road::eventKit;
      EXPECT_EQ(entry.isEventKit(), eventKit) << row.name;
      EXPECT_EQ(entry.fingerprint.str().rfind("ek:", 0) == 0, eventKit) << row.name;
      // A database fingerprint is 64 hex digits; the EventKit one has the three characters "ek:"
      // in front, 67 in all. The prefix keeps the two kinds from ever being equal.
      EXPECT_EQ(entry.fingerprint.str().size(), eventKit ? 67u : 64u) << row.name;
      EXPECT_EQ(namesIn(local.directory()),
                (std::vector<std::string>{entry.fileName(), "index.json"}))
          << row.name;
      EXPECT_EQ(entry.bytes, static_cast<std::int64_t>(fs::file_size(local.fileURL(entry)))) << row.name;
    }
    EXPECT_TRUE(fs::is_directory(local.directory())) << row.name << ": the folder is made in every case";
    EXPECT_EQ(supplied, row.road == Road::eventKit ? 1 : 0) << row.name;
    EXPECT_TRUE(world.sleeps().empty()) << row.name;
  }
}

TEST_F(Snapshots, ADatabaseRestorePointHoldsTheCheckpointedCopy) {
  // The live database's latest rows are only in its log: the restore point must still hold them.
  const fs::path built = testsupport::buildCalendarDatabase(env.root() / "built");
  // The added row sits in the write-ahead log and not yet in the main file. Copying the main file
  // alone would lose it without any error.
  const fs::path copy = testsupport::copyWithPendingLog(built, liveFolder(), kAddLocation);
  ASSERT_EQ(copy, live());
  const std::string liveFingerprint = fingerprintOf(copy);

  // The quarter second tells the two dates apart: the returned entry keeps it, while the index
  // rounds it away. The stamp reads 10:00 because Berlin is two hours ahead of UTC in June.
  const platform::Date now = iso("2025-06-10T08:00:00Z").addingTimeInterval(0.25);
  const Entry entry = savedEntry(take(now));
  EXPECT_EQ(entry.date, now) << "the result keeps the fractions";
  EXPECT_EQ(entry.stamp.str(), "2025-06-10-100000");
  EXPECT_EQ(entry.fingerprint.str(), liveFingerprint);
  EXPECT_FALSE(entry.format);
  CalendarDatabase reader(live());
  // The entry's count leaves out events that belong to a master, so it is worked out here from
  // those without one and only over the restorable kinds of store.
  std::int64_t masters = 0;
  for (const auto& event : reader.events(std::span<const StoreType>(restorableStoreTypes))) {
    if (!event.masterRowID) ++masters;
  }
  EXPECT_EQ(entry.eventCount, masters);

  // Staging gives a database file in the temporary folder that the caller has to remove. Its
  // fingerprint equals the live one only if the log was folded in before the restore point was
  // written.
  const fs::path staged = CalendarArchive::stage(archive.fileURL(entry));
  EXPECT_EQ(fingerprintOf(staged), liveFingerprint) << "the main file alone holds the logged rows";
  BackupLocator::removeStagedCopy(staged);

  ASSERT_EQ(index().size(), 1u);
  EXPECT_EQ(index()[0].date, iso("2025-06-10T08:00:00Z")) << "the index keeps whole seconds";
  EXPECT_TRUE(stagedFolders().empty());
}

TEST_F(Snapshots, RepeatsAreNotWrittenAndOnlyTheNewestIsCompared) {
  buildLive();
  // The times in this test are whole seconds, so an entry returned by a take equals the same entry
  // read back from the index.
  const Entry first = savedEntry(take(iso("2025-06-10T08:00:00Z")));

  // An old restore point that a pruning take would drop: an unchanged take must leave it alone.
  const Entry old = entry("2023-01-01-100000", iso("2023-01-01T09:00:00Z"));
  writeText(archive.fileURL(old), "old");
  // The old entry is about 890 days before the takes and thus past the 730 days of the retention
  // rule. It is slipped into the index by hand, since a take that writes would drop it at once.
  CalendarArchive::writeIndex({old, first}, archive.indexURL());
  const std::string indexText = testsupport::readText(archive.indexURL());
  const auto filesBefore = namesIn(archive.directory());

  // An unchanged take ends before any write: no file, no new index text and no pruning.
  EXPECT_EQ(unchangedSince(take(iso("2025-06-10T09:00:00Z"))), first);
  EXPECT_EQ(namesIn(archive.directory()), filesBefore);
  EXPECT_EQ(testsupport::readText(archive.indexURL()), indexText);

  executeSQL(live(), kAddLocation);
  const Entry changed = savedEntry(take(iso("2025-06-10T10:00:00Z")));
  EXPECT_NE(changed.fingerprint, first.fingerprint);
  EXPECT_FALSE(fs::exists(archive.directory() / old.fileName())) << "a take that writes prunes";

  // The content is now that of the first restore point again, but the newest one differs, and only
  // the newest is compared. Skipping the write would leave the archive showing the added row as
  // its latest state.
  executeSQL(live(), kRemoveLocation);
  const Entry undone = savedEntry(take(iso("2025-06-10T11:00:00Z")));
  EXPECT_EQ(undone.fingerprint, first.fingerprint) << "a change undone is written again";
  EXPECT_EQ(index(), (std::vector<Entry>{first, changed, undone}));
  EXPECT_TRUE(stagedFolders().empty());
  EXPECT_TRUE(env.sleeps().empty());
}

// The events are the same, but the two kinds of fingerprint never match, so the first EventKit
// take after a database one is always written. The next one finds an EventKit entry as the newest
// and is a repeat. It still has to ask for the store, because the fingerprint is made from its
// events.
TEST_F(Snapshots, AnEventKitRestorePointFollowsADatabaseOneWithTheSameEvents) {
  buildLive();
  database->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
  const Entry fromDatabase = savedEntry(take(iso("2025-06-10T08:00:00Z")));
  EXPECT_EQ(supplied, 0);

  fs::remove_all(liveFolder());  // Full Disk Access withdrawn
  const Entry fromEventKit = savedEntry(take(iso("2025-06-10T09:00:00Z")));
  EXPECT_EQ(supplied, 1);
  EXPECT_EQ(fromEventKit.fingerprint.str().substr(0, 3), "ek:");
  EXPECT_EQ(fromEventKit.format, platform::Text("eventkit"));
  EXPECT_EQ(fromEventKit.eventCount, 1);
  EXPECT_EQ(fromEventKit.fileName(), "2025-06-10-110000.calevents");
  EventKitStore reopened(archive.fileURL(fromEventKit));
  EXPECT_EQ(reopened.loadEvents().size(), 1u);

  EXPECT_EQ(unchangedSince(take(iso("2025-06-10T10:00:00Z"))), fromEventKit);
  EXPECT_EQ(supplied, 2) << "each EventKit take asks for the store once";
  EXPECT_EQ(index(), (std::vector<Entry>{fromDatabase, fromEventKit}));
}

// Four tries with a pause of two seconds between them make three pauses. When all fail, the error
// of the last try is reported: in the second case the first three copies fail their check, the
// table is dropped during the third pause, and the fourth copy fails for its schema.
TEST_F(Snapshots, EveryAttemptFailingIsRetriedFourTimesOnFreshCopies) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> onThirdPause;  // what happens to the live database then
    std::string error;
  } cases[] = {
      {"each copy fails its check", {}, "Database copy failed its integrity check: NULL value in Junk.x"},
      {"the last copy is no calendar database",
       [](const fs::path& file) { executeSQL(file, "DROP TABLE Alarm"); },
       "Unsupported Calendar.sqlitedb schema: Alarm (table missing)"},
  };
  for (const auto& row : cases) {
    // No failure is set up here. The hook serves to record which folders are made.
    testsupport::FileFault directories(platform::FileOperation::createDirectory);
    testsupport::TestEnvironment world([&](platform::Environment& e) {
      e.timeZoneIdentifier = "Europe/Berlin";
      e.fileFault = directories.hook();
    });
    const fs::path file =
        testsupport::buildCalendarDatabase(world.home() / "Library/Group Containers/group.com.apple.calendar");
    executeSQL(file, kBreakIntegrity);
    if (row.onThirdPause) {
      // This wrapper keeps the recording sleeper inside it, so the three pauses are still logged.
      // The third pause is the last moment before the fourth copy is made.
      world.reinstall([&](platform::Environment& e) {
        auto recorder = e.sleeper;
        e.sleeper = [recorder, &row, file, count = std::make_shared<int>(0)](double seconds) {
          recorder(seconds);
          if (++*count == 3) row.onThirdPause(file);
        };
      });
    }
    CalendarArchive local(world.root() / "Snapshots");
    const std::string message = caughtText([&] { local.takeSnapshot(iso("2025-06-10T08:00:00Z"), supplier()); });
    if (row.onThirdPause) {
      EXPECT_EQ(message.rfind("Unsupported Calendar.sqlitedb schema:", 0), 0u) << row.name << ": " << message;
    } else {
      EXPECT_EQ(message, row.error) << row.name;
    }
    EXPECT_EQ(world.sleeps(), (std::vector<double>{2.0, 2.0, 2.0})) << row.name;
    // Every try makes one folder directly inside the temporary folder. Four of them prove that a
    // copy that failed its check is never used again.
    int stagings = 0;
    for (const fs::path& made : directories.paths()) {
      if (made.parent_path() == world.temporaryDirectory()) ++stagings;
    }
    EXPECT_EQ(stagings, 4) << row.name;
    for (const std::string& name : namesIn(world.temporaryDirectory())) {
      EXPECT_NE(name.rfind("dayloom-", 0), 0u) << row.name << ": " << name;
    }
    EXPECT_EQ(namesIn(local.directory()), std::vector<std::string>{}) << row.name;
    EXPECT_EQ(supplied, 0);
  }
}

TEST_F(Snapshots, AFailedRestagingEndsTheTakeWithItsOwnError) {
  const fs::path file = buildLive();
  executeSQL(file, kBreakIntegrity);
  // The first copy can be made but fails its check. During the pause the live file gives way to a
  // folder, so the second copy fails outright. That error ends the take after one pause and
  // replaces the integrity error of the first try.
  onPause([&](int) {
    fs::remove(file);
    fs::create_directories(file);  // the next copy cannot be made
  });
  const std::string message = caughtText([&] { take(iso("2025-06-10T08:00:00Z")); });
  EXPECT_EQ(message.rfind("Copy failed: ", 0), 0u) << message;
  EXPECT_EQ(env.sleeps(), std::vector<double>{2.0});
  EXPECT_TRUE(stagedFolders().empty());
  EXPECT_TRUE(fs::is_directory(archive.directory()));
  EXPECT_FALSE(fs::exists(archive.indexURL()));
}

TEST_F(Snapshots, AFailedFirstStagingIsNotRetried) {
  // A folder at the live path exists but cannot be copied as a database. The take has already
  // chosen the database road by then, and a copy that fails at the very start brings neither a
  // pause nor a change to EventKit, although full access would allow it.
  fs::create_directories(live());
  database->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
  try {
    take(iso("2025-06-10T08:00:00Z"));
    ADD_FAILURE() << "nothing thrown";
  } catch (const BackupLocatorError& error) {
    EXPECT_EQ(error.kind(), BackupLocatorError::Case::copyFailed);
  }
  EXPECT_TRUE(env.sleeps().empty());
  EXPECT_EQ(supplied, 0) << "no EventKit road after a failed database road";
  EXPECT_TRUE(stagedFolders().empty());
}

// Stamps are local time in whole seconds, so two different moments can share one. On 26 October
// 2025 Berlin's clocks go back at 01:00 UTC: 00:30 and 01:30 UTC both read 02:30 and give
// 2025-10-26-023000. The second take must fail rather than write over the first file, and must do
// so at once, since waiting two seconds is no remedy.
TEST_F(Snapshots, AStampIsNeverReused) {
  const struct {
    const char* name;
    const char* first;
    const char* second;
    bool eventKit;
    double fraction;  // added to the second date
  } cases[] = {
      {"two takes in one second", "2025-06-10T08:00:00Z", "2025-06-10T08:00:00Z", false, 0.6},
      {"02:30 CEST, then 02:30 CET", "2025-10-26T00:30:00Z", "2025-10-26T01:30:00Z", false, 0},
      {"the same through EventKit", "2025-10-26T00:30:00Z", "2025-10-26T01:30:00Z", true, 0},
  };
  for (const auto& row : cases) {
    testsupport::TestEnvironment world([&](platform::Environment& e) {
      e.timeZoneIdentifier = "Europe/Berlin";
    });
    platform::eventkit::CalendarStoreDatabase::prepare(platform::Environment::current(), database);
    const fs::path folder = world.home() / "Library/Group Containers/group.com.apple.calendar";
    if (!row.eventKit) testsupport::buildCalendarDatabase(folder);
    database->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
    CalendarArchive local(world.root() / "Snapshots");

    const Entry first = savedEntry(local.takeSnapshot(iso(row.first), supplier()));
    const std::string firstFile = testsupport::readText(local.fileURL(first));
    const std::string indexText = testsupport::readText(local.indexURL());
    // The content changes between the takes; with the same content the second would simply count
    // as a repeat and not need the stamp.
    if (row.eventKit) {
      database->addEvent(seed("Added", testsupport::wallTime("Europe/Berlin", 2025, 10, 20, 9)));
    } else {
      executeSQL(folder / testsupport::kCalendarDatabaseName, kAddLocation);
    }
    EXPECT_EQ(caughtText([&] { local.takeSnapshot(iso(row.second).addingTimeInterval(row.fraction), supplier()); }),
              "A restore point named " + first.stamp.str() + " already exists.")
        << row.name;
    // File, index and folder are compared with what the first take left, to show that the refused
    // one changed none of them.
    EXPECT_EQ(testsupport::readText(local.fileURL(first)), firstFile) << row.name;
    EXPECT_EQ(testsupport::readText(local.indexURL()), indexText) << row.name;
    EXPECT_EQ(namesIn(local.directory()), (std::vector<std::string>{first.fileName(), "index.json"})) << row.name;
    EXPECT_TRUE(world.sleeps().empty()) << row.name << ": not retried";
    for (const std::string& name : namesIn(world.temporaryDirectory())) {
      EXPECT_NE(name.rfind("dayloom-", 0), 0u) << row.name << ": " << name;
    }
  }
}

// Going on with an index that cannot be read would replace it and lose the entries it may hold.
// Both ways of adding a restore point therefore stop before they write, and a take does not try
// again.
TEST_F(Snapshots, AnUnreadableIndexStopsATakeAndAnImport) {
  buildLive();
  fs::create_directories(archive.indexURL());  // a folder where the index should be
  const std::string expected = "Couldn't read " + archive.indexURL().string() + ".";
  EXPECT_EQ(caughtText([&] { take(iso("2025-06-10T08:00:00Z")); }), expected);
  EXPECT_TRUE(env.sleeps().empty()) << "not retried";
  EXPECT_EQ(caughtText([&] { import(backupCopy("day1"), iso("2025-06-01T12:00:00Z")); }), expected);
  EXPECT_EQ(namesIn(archive.directory()), std::vector<std::string>{"index.json"});
  EXPECT_TRUE(stagedFolders().empty());
}

// An import is compared with the entry just before its own date, not with the newest, because
// backups can arrive in any order. Day 3 is measured against day 1, as day 2 was a repeat and
// never written. Day 0 has nothing before it and is saved although day 1 holds the same content.
TEST_F(Snapshots, ImportsCompareWithTheirPredecessorAndNeverRemoveFiles) {
  const fs::path same = backupCopy("same");
  const fs::path other = backupCopy("other", kAddLocation);
  const Entry day1 = savedEntry(import(same, iso("2020-03-01T12:00:00Z")));
  EXPECT_EQ(unchangedSince(import(same, iso("2020-03-02T12:00:00Z"))), day1);
  EXPECT_EQ(unchangedSince(import(same, iso("2020-03-03T12:00:00Z"))), day1);
  const Entry day0 = savedEntry(import(same, iso("2020-02-29T12:00:00Z")));
  EXPECT_EQ(day0.fingerprint, day1.fingerprint) << "nothing before day 0 to compare with";

  // A stamp already listed is the same restore point, whatever the content.
  EXPECT_EQ(unchangedSince(import(other, iso("2020-03-01T12:00:00Z"))), day1);

  // A later entry with other content: a backup between is compared only with what precedes it.
  const Entry day9 = savedEntry(import(other, iso("2020-03-09T12:00:00Z")));
  // Day 5 repeats day 1 and is left out. Day 6 differs from day 1 and is saved, even though the
  // later day 9 already holds the same content: what follows is not looked at.
  EXPECT_EQ(unchangedSince(import(same, iso("2020-03-05T12:00:00Z"))), day1);
  const Entry day6 = savedEntry(import(other, iso("2020-03-06T12:00:00Z")));
  EXPECT_EQ(day6.fingerprint, day9.fingerprint);

  EXPECT_EQ(index(), (std::vector<Entry>{day0, day1, day6, day9})) << "five years old, never pruned";
  EXPECT_EQ(namesIn(archive.directory()),
            (std::vector<std::string>{day0.fileName(), day1.fileName(), day6.fileName(), day9.fileName(),
                                      "index.json"}));
  for (const Entry& written : index()) {
    EXPECT_EQ(written.bytes, static_cast<std::int64_t>(fs::file_size(archive.fileURL(written))));
  }
  EXPECT_TRUE(fs::exists(same)) << "the caller's copy stays";
}

// The caller's database stays open during the import and usable after it, although the row that
// was only in its log has to be moved into the main file for the restore point. The staged copy
// then has the same fingerprint as the open database had before.
TEST_F(Snapshots, AnImportLeavesTheDatabaseOpenAndFoldsInItsLog) {
  const fs::path built = testsupport::buildCalendarDatabase(env.root() / "built");
  const fs::path copy = testsupport::copyWithPendingLog(built, env.root() / "backup", kAddLocation);
  CalendarDatabase opened(copy);
  const std::string fingerprint = contentFingerprint(opened);
  const Entry entry = savedEntry(archive.importDatabase(opened, copy, iso("2024-01-05T10:00:00Z")));
  EXPECT_EQ(entry.fingerprint.str(), fingerprint);
  EXPECT_FALSE(opened.events(std::nullopt).empty()) << "still open";
  EXPECT_TRUE(fs::exists(copy));
  const fs::path staged = CalendarArchive::stage(archive.fileURL(entry));
  EXPECT_EQ(fingerprintOf(staged), fingerprint);
  BackupLocator::removeStagedCopy(staged);
}

// The broken copy can be opened, so the failure comes from the import's own check. By then the
// archive's folder exists, but no file and no index has been written.
TEST_F(Snapshots, AFailedImportCheckWritesNothing) {
  const fs::path broken = backupCopy("broken", kBreakIntegrity);
  EXPECT_THROW(import(broken, iso("2024-01-05T10:00:00Z")), SQLiteError);
  EXPECT_TRUE(fs::is_directory(archive.directory()));
  EXPECT_TRUE(namesIn(archive.directory()).empty());
}

// --- Injected faults: nothing lost, nothing left behind ---

// Names in the archive that no index entry or restore point explains (atomic writes' leftovers).
std::vector<std::string> strayNames(const CalendarArchive& archive) {
  std::vector<std::string> stray;
  for (const std::string& name : namesIn(archive.directory())) {
    if (name == "index.json") continue;
    const auto dot = name.rfind('.');
    // A name is explained only if it has one of the two restore point extensions and no leading
    // dot. A hidden temporary file is therefore stray even if it ends in .calsnap.
    if (dot == std::string::npos || !Entry::fileExtensions().count(name.substr(dot + 1)) || name[0] == '.') {
      stray.push_back(name);
    }
  }
  return stray;
}

// For every kind of operation the first call fails, then the second and so on, each time in a new
// environment. The loop ends with the first run in which the fault never fires, so it covers as
// many calls as a take makes without anyone having to state the number, and it closes with an
// undisturbed run.
TEST_F(Snapshots, TakesSurviveTheNthFailingFileOperation) {
  const platform::FileOperation kinds[] = {platform::FileOperation::write, platform::FileOperation::rename,
                                           platform::FileOperation::copy, platform::FileOperation::remove};
  const char* kindNames[] = {"write", "rename", "copy", "remove"};
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    for (int nth = 1;; ++nth) {
      const std::string name = std::string(kindNames[k]) + " #" + std::to_string(nth);
      // Zero means that nothing fails yet: the live database, the two files and the index have to
      // be laid down first. The fault is armed just before the take.
      testsupport::FileFault fault(kinds[k], 0);
      testsupport::TestEnvironment world([&](platform::Environment& e) {
        e.timeZoneIdentifier = "Europe/Berlin";
        e.fileFault = fault.hook();
      });
      const fs::path file =
          testsupport::buildCalendarDatabase(world.home() / "Library/Group Containers/group.com.apple.calendar");
      CalendarArchive local(world.root() / "Snapshots");
      // A recent restore point that must survive, and an old one that a successful take prunes.
      const platform::Date now = iso("2025-06-10T08:00:00Z");
      const Entry recent = entry("2025-06-01-100000", iso("2025-06-01T08:00:00Z"));
      // Three years old, so a take that succeeds prunes it, while the nine-day-old one has to
      // survive whatever happens.
      const Entry old = entry("2022-06-01-100000", iso("2022-06-01T08:00:00Z"));
      fs::create_directories(local.directory());
      writeText(local.fileURL(recent), "recent");
      writeText(local.fileURL(old), "old");
      CalendarArchive::writeIndex({old, recent}, local.indexURL());

      fault.failAt(nth);
      std::optional<Entry> saved;
      std::string error;
      try {
        saved = savedEntry(local.takeSnapshot(now, supplier()));
      } catch (const std::exception& thrown) {
        error = thrown.what();
      }
      // Read straight after the take, before the fault is disarmed, so that it speaks of the take
      // alone.
      const bool fired = fault.fired();
      fault.failAt(0);  // the checks below write too

      EXPECT_EQ(testsupport::readText(local.fileURL(recent)), "recent") << name;
      EXPECT_TRUE(strayNames(local).empty()) << name;
      for (const std::string& staged : namesIn(world.temporaryDirectory())) {
        // A refused removal may leave a copy; every other path removes it.
        if (kinds[k] != platform::FileOperation::remove) {
          EXPECT_NE(staged.rfind("dayloom-", 0), 0u) << name;
        }
      }
      const std::vector<Entry> listed = CalendarArchive::readIndex(local.indexURL()).value();
      // A failure after the first staging costs one attempt; a refused removal costs nothing.
      const bool retried = saved && fired && kinds[k] != platform::FileOperation::remove;
      // A take that was disturbed and still saved must show exactly one pause, and an undisturbed
      // one none. A take that failed shows none either, since a first copy that cannot be made is
      // not tried again.
      EXPECT_EQ(world.sleeps(), retried ? std::vector<double>{2.0} : std::vector<double>{}) << name;
      if (saved) {
        // The old entry must be gone from the index in every successful run. Its file is not
        // checked here, because a refused removal may leave it in the folder.
        EXPECT_EQ(listed, (std::vector<Entry>{recent, *saved})) << name;
        EXPECT_EQ(saved->bytes, static_cast<std::int64_t>(fs::file_size(local.fileURL(*saved)))) << name;
        // The saved file is unpacked and compared with the live database: a restore point written
        // after a failure must be complete and not just listed.
        const fs::path staged = CalendarArchive::stage(local.fileURL(*saved));
        EXPECT_EQ(fingerprintOf(staged), fingerprintOf(file)) << name;
        BackupLocator::removeStagedCopy(staged);
      } else {
        // Only a failed first staging ends a take: nothing was written.
        EXPECT_EQ(error.rfind("Copy failed: ", 0), 0u) << name << ": " << error;
        EXPECT_EQ(listed, (std::vector<Entry>{old, recent})) << name;
        EXPECT_EQ(testsupport::readText(local.fileURL(old)), "old") << name;
      }
      if (!fired) break;
    }
  }
}

// These two ways in have no retries, so the rule is simpler than for the database road: a restore
// point is saved exactly when the fault did not fire. After a failure the index lists what it
// listed before, and no half-written file remains.
TEST_F(Snapshots, ImportsAndEventKitTakesSurviveTheNthFailingWrite) {
  for (const bool eventKit : {false, true}) {
    for (const auto kind : {platform::FileOperation::write, platform::FileOperation::rename}) {
      for (int nth = 1;; ++nth) {
        const std::string name = std::string(eventKit ? "eventkit" : "import") +
                                 (kind == platform::FileOperation::write ? " write #" : " rename #") +
                                 std::to_string(nth);
        testsupport::FileFault fault(kind, 0);
        testsupport::TestEnvironment world([&](platform::Environment& e) {
          e.timeZoneIdentifier = "Europe/Berlin";
          e.fileFault = fault.hook();
        });
        platform::eventkit::CalendarStoreDatabase::prepare(platform::Environment::current(), database);
        // Since no live database is built in this environment, full access sends the take down the
        // EventKit road. The database made below is only the source for the imports.
        database->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
        const fs::path copy = testsupport::buildCalendarDatabase(world.root() / "backup");
        CalendarArchive local(world.root() / "Snapshots");
        const Entry recent = entry("2025-06-01-100000", iso("2025-06-01T08:00:00Z"));
        fs::create_directories(local.directory());
        writeText(local.fileURL(recent), "recent");
        CalendarArchive::writeIndex({recent}, local.indexURL());

        fault.failAt(nth);
        std::optional<Entry> saved;
        try {
          if (eventKit) {
            saved = savedEntry(local.takeSnapshot(iso("2025-06-10T08:00:00Z"), supplier()));
          } else {
            CalendarDatabase opened(copy);
            // The date lies after the recent entry, so that entry is the one compared. Its fixture
            // fingerprint matches no real content, and the import is never a repeat.
            saved = savedEntry(local.importDatabase(opened, copy, iso("2025-06-05T08:00:00Z")));
          }
        } catch (const std::exception&) {
        }
        // The error itself is dropped above. What counts is whether the fault fired and the state
        // it left, which the checks below read from the disk.
        const bool fired = fault.fired();
        EXPECT_EQ(saved.has_value(), !fired) << name << ": one attempt, nothing retried";
        EXPECT_TRUE(world.sleeps().empty()) << name;
        EXPECT_EQ(testsupport::readText(local.fileURL(recent)), "recent") << name;
        EXPECT_TRUE(strayNames(local).empty()) << name;
        const std::vector<Entry> listed = CalendarArchive::readIndex(local.indexURL()).value();
        EXPECT_EQ(listed.front(), recent) << name;
        if (saved) {
          EXPECT_EQ(listed, (std::vector<Entry>{recent, *saved})) << name;
        } else {
          EXPECT_EQ(listed, std::vector<Entry>{recent}) << name;
        }
        EXPECT_TRUE(fs::exists(copy)) << name;
        // As in the test before, the run without a fault is the last for this kind of operation,
        // and the next kind starts again at the first call.
        if (!fired) break;
      }
    }
  }
}

}  // namespace
}  // namespace dayloom::archive_test
