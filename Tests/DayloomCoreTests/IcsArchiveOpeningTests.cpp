// The live calendars as the resolver of an opened .ics archive: read from a staged copy of the
// live database (its write-ahead log included), answering nothing when that cannot be had, and
// leaving no staged copy behind on any path.
#include <filesystem>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/OpenedBackup.hpp"
#include "DayloomCoreTests/IcsArchiveFixture.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/FileFaults.hpp"

namespace dayloom::ics_test {
namespace {

using ::testing::IsEmpty;

// A calendar that the live database holds only in its write-ahead log.
constexpr const char* kPendingCalendar = R"SQL(
INSERT INTO Calendar (ROWID, store_id, title, flags, color, type, supported_entity_types,
                      external_id, display_order, UUID, subcal_url) VALUES
  (30, 2, 'Pending', 0, NULL, 'caldav', 4, '/calendars/pending/', 30, 'UUID-PENDING', NULL);
)SQL";

// Lays a live calendar database under the test world's home and watches the temporary folder, so a
// test can check both what a resolver answers and that its staging left no trace.
class LiveCalendarResolver : public IcsArchiveTest {
 protected:
  // Built on the home of the test world, so the calendars of the machine running the tests are not
  // involved.
  fs::path liveFolder() const { return world_.home() / "Library/Group Containers/group.com.apple.calendar"; }

  // The entries of the temporary folder: staged copies would show here.
  std::vector<std::string> temporaryEntries() const {
    std::vector<std::string> names;
    // With an error code the iterator does not throw: a temporary folder that does not exist gives
    // an empty list, which is as good as an empty folder here.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(world_.temporaryDirectory(), error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Turns an answer into text for comparison. An empty resolver and one that does not know the
  // folder both read as "nothing", so a test that must tell them apart has to look at the resolver
  // itself.
  static std::string answer(const IcsArchive::Resolver& resolver, const char* folder) {
    if (!resolver) return "nothing";
    const std::optional<ArchiveCalendarInfo> info = resolver(platform::Text(folder), std::nullopt);
    return info ? info->title.str() + " / " + info->storeName.str() : "nothing";
  }
};

TEST_F(LiveCalendarResolver, ReadsTheLiveDatabaseWithItsLogAndRemovesTheCopy) {
  const fs::path built = testsupport::buildCalendarDatabase(world_.root() / "built");
  testsupport::copyWithPendingLog(built, liveFolder(), kPendingCalendar);
  // Without a log the "pending" answer below would say nothing about reading it, so the test stops
  // here if the setup left none.
  ASSERT_TRUE(fs::exists(liveFolder() / "Calendar.sqlitedb-wal"));

  const IcsArchive::Resolver resolver = BackupCatalog::liveCalendarResolver();
  // The staged copy is already gone before the first question is put, so the answers come from
  // what was read while the resolver was made.
  EXPECT_THAT(temporaryEntries(), IsEmpty());
  // The pending row exists only in the log. Its store_id of 2 leads to the account name iCloud, so
  // both the row and its link to a store were read.
  EXPECT_EQ(answer(resolver, "pending"), "Pending / iCloud");
  EXPECT_EQ(answer(resolver, "work"), "Work / iCloud");
  EXPECT_EQ(answer(resolver, "elsewhere"), "nothing");
  // Nothing is left registered either: removing every staged copy finds nothing to remove.
  fs::create_directories(world_.temporaryDirectory() / "dayloom-untouched");
  BackupLocator::removeAllStagedCopies();
  EXPECT_THAT(temporaryEntries(), ::testing::ElementsAre("dayloom-untouched"));
}

TEST_F(LiveCalendarResolver, AnswersNothingWithoutAReadableLiveDatabase) {
  struct Case {
    const char* name;
    std::function<void()> lay;
  };
  // The cases stop the reader at different points: no file, a folder at the file's path, a file
  // that is not SQLite, and a valid database that lacks one table.
  const std::vector<Case> cases = {
      {"no live database", [] {}},
      {"a folder in its place", [&] { fs::create_directories(liveFolder() / "Calendar.sqlitedb/inner"); }},
      {"not a database", [&] { writeFile(liveFolder() / "Calendar.sqlitedb", "not a database at all"); }},
      {"another schema",
       [&] {
         testsupport::executeSQL(testsupport::buildCalendarDatabase(liveFolder(), testsupport::FixtureRows::schemaOnly),
                                 "DROP TABLE Store;");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty live folder; otherwise the folder laid by the second case
    // would block the file of the third.
    fs::remove_all(liveFolder());
    fs::create_directories(liveFolder());
    c.lay();
    const IcsArchive::Resolver resolver = BackupCatalog::liveCalendarResolver();
    EXPECT_EQ(answer(resolver, "work"), "nothing");
    EXPECT_THAT(temporaryEntries(), IsEmpty());
  }
}

// A plain test instead of a fixture one, because the fault has to be in place when the world is
// built and each round needs a fresh world.
TEST(LiveCalendarResolverFaults, AFailedStagingLeavesNothingBehind) {
  // The folder, the database file, then its log: each staging step fails once in turn.
  for (const auto& [operation, nth] : {std::pair{platform::FileOperation::createDirectory, 1},
                                       std::pair{platform::FileOperation::write, 1},
                                       std::pair{platform::FileOperation::write, 2}}) {
    // Declared before the world, whose environment holds the hook, so the fault is still alive
    // while the world is being torn down.
    testsupport::FileFault fault(operation, nth);
    testsupport::TestEnvironment world([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    const fs::path live = world.home() / "Library/Group Containers/group.com.apple.calendar";
    testsupport::copyWithPendingLog(testsupport::buildCalendarDatabase(world.root() / "built"), live, kPendingCalendar);
    // Set once the live database has been laid, so that the count applies to the steps of staging
    // and not to the files written for the setup. A second write, for example, is then the log.
    fault.failAt(nth);
    const IcsArchive::Resolver resolver = BackupCatalog::liveCalendarResolver();
    // Guards the checks that follow: if the step were no longer reached, they could pass without
    // any failure having happened.
    EXPECT_TRUE(fault.fired()) << nth;
    // A failed staging gives an empty resolver, not one that answers nothing, so callers must test
    // it before calling.
    EXPECT_FALSE(resolver) << nth;
    EXPECT_TRUE(fs::is_empty(world.temporaryDirectory())) << nth;
    // Cleaning up after the failure must remove the copy and leave the live log alone.
    EXPECT_TRUE(fs::exists(live / "Calendar.sqlitedb-wal")) << nth;
  }
}

// An .ics archive source opened by the catalog: the archive as the store, its calendars resolved
// against the live database, nothing staged or mounted, and close() a no-op.
class OpeningIcsArchives : public LiveCalendarResolver {
 protected:
  // Lays two calendar folders named after calendars of the live database: "pending", which exists
  // only in its log, and "work". Whether they resolve depends on what each test puts into the live
  // folder before opening.
  OpeningIcsArchives() {
    write("pending/p.ics", vcalendar(vevent("UID:P\nDTSTART:20240105T090000Z")));
    write("work/w.ics", vcalendar(vevent("UID:W\nDTSTART:20240105T090000Z")));
  }

  static BackupSource sourceFor(const fs::path& root) {
    return BackupSource(BackupSource::Kind::icsArchive(root.string()), std::nullopt, false);
  }

  // Each event's identifier with its calendar's title, store and UUID.
  std::vector<std::string> calendarsOf(OpenedBackup& opened) const {
    std::vector<std::string> lines;
    for (const BackupEvent& event : opened.store().loadEvents()) {
      lines.push_back(event.uniqueIdentifier.str() + " " + event.calendar->displayName().str() + " " +
                      (event.calendar->uuid ? event.calendar->uuid->str() : "-"));
    }
    return lines;
  }

  void expectNothingMadeFor(OpenedBackup& opened) const {
    // The store is the archive reader itself. Even when the live database was staged to resolve
    // calendars, that copy does not belong to the opened backup, so no staged copy or mount may
    // show here.
    EXPECT_NE(dynamic_cast<IcsArchive*>(&opened.store()), nullptr);
    EXPECT_EQ(opened.location(), root().string());
    EXPECT_EQ(opened.stagedCopy(), std::nullopt);
    EXPECT_EQ(opened.mount(), nullptr);
    EXPECT_THAT(temporaryEntries(), IsEmpty());
  }
};

TEST_F(OpeningIcsArchives, ResolvesItsCalendarsAgainstTheLiveDatabase) {
  testsupport::copyWithPendingLog(testsupport::buildCalendarDatabase(world_.root() / "built"), liveFolder(),
                                  kPendingCalendar);
  // The live database has to be in place before this call, since the calendars are resolved from
  // what is found on opening.
  const std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(sourceFor(root()));
  expectNothingMadeFor(*opened);
  EXPECT_THAT(calendarsOf(*opened), ::testing::ElementsAre("P Pending (iCloud) UUID-PENDING",
                                                           "W Work (iCloud) C0A8E1F2-0002-4000-8000-000000000002"));
  // Closing twice must do no harm, so an owner need not track whether it has already closed.
  opened->close();
  opened->close();
  // Closing touches neither the archive nor the store read from it.
  EXPECT_TRUE(fs::exists(root() / "work/w.ics"));
  // Events can still be loaded after closing, because the archive is read in place and there is no
  // copy that closing could take away.
  EXPECT_EQ(opened->store().loadEvents().size(), 2u);
  EXPECT_THAT(temporaryEntries(), IsEmpty());
}

TEST_F(OpeningIcsArchives, OpensWithoutTheLiveDatabase) {
  // An unresolved calendar keeps its folder name as the title, in lower case here, with "archive"
  // as its store and no UUID. Compare "P Pending (iCloud) UUID-PENDING" when the live database is
  // found.
  const std::vector<std::string> unresolved = {"P pending (archive) -", "W work (archive) -"};
  {
    SCOPED_TRACE("no live database");
    const std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(sourceFor(root()));
    expectNothingMadeFor(*opened);
    EXPECT_EQ(calendarsOf(*opened), unresolved);
  }
  {
    SCOPED_TRACE("a folder in its place");
    fs::create_directories(liveFolder() / "Calendar.sqlitedb");
    const std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(sourceFor(root()));
    expectNothingMadeFor(*opened);
    EXPECT_EQ(calendarsOf(*opened), unresolved);
  }
  {
    SCOPED_TRACE("no home");
    // The environment is replaced while the archive files stay in place, so only the lookup of the
    // live database loses its starting point.
    world_.reinstall([](platform::Environment& e) { e.home = std::nullopt; });
    const std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(sourceFor(root()));
    expectNothingMadeFor(*opened);
    EXPECT_EQ(calendarsOf(*opened), unresolved);
  }
}

TEST_F(OpeningIcsArchives, PassesOnTheListingErrorAndLeavesNothing) {
  // The live database is complete, so the missing archive folder is the only thing that can fail.
  testsupport::copyWithPendingLog(testsupport::buildCalendarDatabase(world_.root() / "built"), liveFolder(),
                                  kPendingCalendar);
  try {
    BackupCatalog::open(sourceFor(root() / "missing"));
    // FAIL returns from the test and does not throw, so the handler below cannot take it for the
    // expected error.
    FAIL() << "opened";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.path(), root() / "missing");
  }
  // The error leaves open without a backup to close, so the temporary folder must be empty without
  // any help from the caller.
  EXPECT_THAT(temporaryEntries(), IsEmpty());
}

TEST(LiveCalendarResolverWithoutHome, AnswersNothing) {
  testsupport::TestEnvironment world([](platform::Environment& e) { e.home = std::nullopt; });
  const IcsArchive::Resolver resolver = BackupCatalog::liveCalendarResolver();
  // Either form of having no answer is accepted. The resolver is tested first because an empty one
  // must not be called.
  EXPECT_FALSE(resolver && resolver(platform::Text("work"), std::nullopt));
}

}  // namespace
}  // namespace dayloom::ics_test
