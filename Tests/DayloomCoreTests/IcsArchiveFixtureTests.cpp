// Archives in the shapes real producers leave on disk (Tests/fixtures/ics-archives), each with
// every event it must give, and the fixture database's series written as .ics by hand, which
// must read as the database reader reads it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCoreTests/IcsArchiveFixture.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"

namespace dayloom::ics_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixture folders are read where they lie in the source tree, through a path set at build
// time, so a test must not write to them.
fs::path fixture(const std::string& name) { return fs::path(DAYLOOM_FIXTURES_DIR) / "ics-archives" / name; }

class ProducerArchives : public ::testing::Test {
 protected:
  testsupport::TestEnvironment world_;
  // Declared after world_ because its initializer asks world_ for a root, and members are
  // initialized in the order of their declaration.
  fs::path database_ = testsupport::buildCalendarDatabase(world_.root() / "db");
};

TEST_F(ProducerArchives, ACalDAVCollectionSyncedToDisk) {
  CalendarDatabase database(database_);
  // The resolver built from the database gives a folder its stored title, account and UUID. A
  // folder it does not know keeps its own name, the store name "archive" and no UUID, as Family
  // does below.
  IcsArchive archive(fixture("caldav-sync"), calendarDirectory(database));
  const std::string work = " | calendar 2 \"Work (iCloud)\" uuid=C0A8E1F2-0002-4000-8000-000000000002";
  // Row ids run on through the whole archive, from Family's event 1 to Work's 2, 3 and 4. The
  // detached occurrence has its original start in its identifier as seconds since 2001-01-01 UTC:
  // 728406000 is 2024-01-31T15:00:00Z, the same instant as its "original" field. Alarms are
  // seconds from the start, so -600 is ten minutes before, or a fixed instant after "@".
  EXPECT_THAT(eventLines(archive),
              ElementsAre("#1 F00D-BIRTHDAY master=- original=- series=yes modified=- | \"Grandma's birthday\" "
                          "2024-04-20T00:00:00Z .. 2024-04-20T23:59:59Z all-day tz=- location=- notes=- url=- "
                          "rule=FREQ=YEARLY alarms=[] | calendar 1 \"Family (archive)\" uuid=-",
                          "#2 0B6F1E7A-REVIEW master=- original=- series=no modified=- | \"Design review\" "
                          "2024-03-12T19:00:00Z .. 2024-03-12T19:45:00Z tz=America/New_York location=Room 4, "
                          "second floor notes=- url=https://meet.example/r?id=7&x=1 rule=- alarms=[]" + work,
                          "#3 SERIES-1@example.com master=- original=- series=yes modified=2023-12-10T09:00:00Z | "
                          "\"Team sync\" 2024-01-03T15:00:00Z .. 2024-01-03T16:00:00Z tz=America/New_York "
                          "location=- notes=Agenda in the wiki url=- rule=FREQ=WEEKLY;INTERVAL=2;BYDAY=WE;COUNT=6 "
                          "alarms=[-600,@2024-01-03T14:30:00Z]" + work,
                          "#4 SERIES-1@example.com/RID=728406000 master=3 original=2024-01-31T15:00:00Z series=no "
                          "modified=2024-01-30T12:00:00Z | \"Team sync (moved)\" 2024-02-01T16:00:00Z .. "
                          "2024-02-01T17:00:00Z tz=America/New_York location=- notes=- url=- rule=- alarms=[]" + work));
  // The id 3 is the master's row above. Every second Wednesday from 3 January gives 17 and 31
  // January, then 14 and 28 February, so the exceptions are the second and fifth dates of the
  // series. The moved date, 31 January, is not among them, as the detached occurrence stands for
  // it.
  EXPECT_THAT(archive.exceptionDates(3), ElementsAre(iso("2024-01-17T15:00:00Z"), iso("2024-02-28T15:00:00Z")));
  EXPECT_THAT(archive.unreadableFiles(), IsEmpty());
}

TEST_F(ProducerArchives, ACalendarAppsOneFileExport) {
  // With an empty resolver no calendar can be matched, so its name is marked "(archive)" and its
  // UUID is absent.
  IcsArchive archive(fixture("calendar-app-export"), {});
  const std::string home = " | calendar 1 \"Home (archive)\" uuid=-";
  // All-day events end on the last second of their last day: the trip from 17 to 19 May ends at
  // 23:59:59 on the 19th, not at midnight on the 20th. The alarm of -86400 seconds is one day
  // before the start.
  EXPECT_THAT(eventLines(archive),
              ElementsAre("#1 3C1D0A2E-HOLIDAY master=- original=- series=no modified=- | \"Company holiday\" "
                          "2024-05-01T00:00:00Z .. 2024-05-01T23:59:59Z all-day tz=- location=- notes=- url=- rule=- "
                          "alarms=[]" + home,
                          "#2 3C1D0A2E-TRIP master=- original=- series=no modified=- | \"Trip to the coast\" "
                          "2024-05-17T00:00:00Z .. 2024-05-19T23:59:59Z all-day tz=- location=- notes=- url=- rule=- "
                          "alarms=[]" + home,
                          "#3 3C1D0A2E-DENTIST master=- original=- series=no modified=- | \"Dentist\" "
                          "2024-05-22T07:30:00Z .. 2024-05-22T09:00:00Z tz=UTC location=- notes=- url=- rule=- "
                          "alarms=[-86400]" + home));
}

TEST_F(ProducerArchives, AMailClientsExport) {
  IcsArchive archive(fixture("mail-client-export"), {});
  const std::string calendar = " | calendar 1 \"Calendar (archive)\" uuid=-";
  // The long identifiers must come through whole. The first event starts at 13:00Z, which is 09:00
  // in New York in June, with an alarm 900 seconds, or 15 minutes, before. The second has no time
  // zone, shown as "-", but its start and end are still exact instants.
  EXPECT_THAT(eventLines(archive),
              ElementsAre("#1 040000008200E00074C5B7101A82E00800000000D0F1A2B3C4D5DA01000000000000000010000000A1B2C3D4E5F60718293A4B5C6D7E8F "
                          "master=- original=- series=no modified=- | \"Quarterly planning\" 2024-06-10T13:00:00Z .. "
                          "2024-06-10T14:00:00Z tz=America/New_York location=Board room notes=- url=- rule=- "
                          "alarms=[-900] attendees attachment" + calendar,
                          "#2 040000008200E00074C5B7101A82E00800000000E1F2A3B4C5D6DA01000000000000000010000000B2C3D4E5F60718293A4B5C6D7E8F90 "
                          "master=- original=- series=no modified=- | \"Call with Berlin\" 2024-06-11T14:00:00Z .. "
                          "2024-06-11T15:00:00Z tz=- location=- notes=- url=- rule=- alarms=[]" + calendar));
}

TEST_F(ProducerArchives, DamagedFiles) {
  IcsArchive archive(fixture("damaged"), {});
  std::vector<std::string> uids;
  // Identifier and title are enough here, since the question is which events survive and in what
  // order.
  for (const BackupEvent& event : archive.loadEvents()) uids.push_back(event.uniqueIdentifier.str() + " " + event.title().str());
  // A byte-order mark is no damage; an empty file and a calendar without its END add nothing.
  EXPECT_THAT(uids, ElementsAre("BOM-1 After a byte-order mark", "GOOD-1 Still read"));
  // Only the Latin-1 file counts as unreadable. The files that merely yield no event are not
  // listed, so an empty result and a failed read stay apart.
  EXPECT_THAT(texts(archive.unreadableFiles()), ElementsAre(fixture("damaged").string() + "/Broken/3-latin1.ics"));
}

TEST_F(ProducerArchives, TheDatabasesSeriesReadsAsTheDatabaseReaderReadsIt) {
  CalendarDatabase database(database_);
  const std::vector<BackupEvent> stored = database.events(std::nullopt);
  // Finds a stored event by row id. The id must be among the stored rows, because the iterator is
  // dereferenced without a check.
  auto row = [&](std::int64_t id) {
    return *std::find_if(stored.begin(), stored.end(), [&](const BackupEvent& e) { return e.rowID == id; });
  };
  const BackupEvent storedMaster = row(testsupport::standard::kSeriesMaster);
  const BackupEvent storedOccurrence = row(testsupport::standard::kDetachedOccurrence);

  IcsArchive archive(fixture("caldav-sync"), calendarDirectory(database));
  const std::vector<BackupEvent> events = archive.loadEvents();
  // An assertion that stops the test, since the fixed positions below would otherwise reach past
  // the end. The series comes third and fourth, after the birthday and the review.
  ASSERT_EQ(events.size(), 4u);
  const BackupEvent& master = events[2];
  const BackupEvent& occurrence = events[3];
  // Pointers are paired so that one loop can check both events without copying them.
  for (const auto& [read, expected] : {std::pair{&master, &storedMaster}, std::pair{&occurrence, &storedOccurrence}}) {
    SCOPED_TRACE(expected->uniqueIdentifier.str());
    EXPECT_EQ(read->uniqueIdentifier, expected->uniqueIdentifier);
    EXPECT_EQ(read->externalIdentifier(), expected->externalIdentifier());
    EXPECT_EQ(read->hasRecurrences, expected->hasRecurrences);
    // Only the presence of a master is compared here. The archive numbers its own rows, so the ids
    // differ from those of the database, and the link is checked after the loop.
    EXPECT_EQ(read->masterRowID.has_value(), expected->masterRowID.has_value());
    EXPECT_EQ(read->originalDate, expected->originalDate);
    EXPECT_EQ(read->snapshot.title, expected->snapshot.title);
    EXPECT_EQ(read->snapshot.start, expected->snapshot.start);
    EXPECT_EQ(read->snapshot.end, expected->snapshot.end);
    EXPECT_EQ(read->snapshot.timeZone, expected->snapshot.timeZone);
    EXPECT_EQ(read->snapshot.recurrence, expected->snapshot.recurrence);
    // These two can agree only because the resolver was built from the same database; an
    // unresolved calendar would have no UUID.
    EXPECT_EQ(read->snapshot.calendarUUID, expected->snapshot.calendarUUID);
    EXPECT_EQ(read->snapshot.calendarName, expected->snapshot.calendarName);
  }
  EXPECT_EQ(occurrence.masterRowID, std::optional<std::int64_t>(master.rowID));
  // Each reader is asked with its own row id for the same master.
  EXPECT_EQ(archive.exceptionDates(master.rowID), database.exceptionDates(testsupport::standard::kSeriesMaster));
}

}  // namespace
}  // namespace dayloom::ics_test
