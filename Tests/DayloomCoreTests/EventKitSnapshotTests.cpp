// The .calevents form of an EventKit snapshot, its fingerprint, and the store that serves one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::Text;
using platform::json::Value;

// Title and store name are fixed so that they agree with the "Home (iCloud)" label event() writes.
// Tests vary the row id, the store type and the uuid, the parts that decide how a store links and
// filters events.
BackupCalendar calendar(std::int64_t rowID, std::int64_t storeType, const std::string& uuid) {
  return BackupCalendar{.rowID = rowID,
                        .uuid = Text(uuid),
                        .title = Text("Home"),
                        .externalID = std::nullopt,
                        .storeName = Text("iCloud"),
                        .storeType = storeType,
                        .colorHex = Text("#FF7F00")};
}

// Sets no uuid, modification date, master row or original date, so a test that needs one assigns
// it afterwards. The round-trip test relies on those gaps when it looks for keys that must not be
// written.
EventKitSnapshot::Event event(std::int64_t rowID, const std::string& uniqueIdentifier, std::int64_t calendarRowID) {
  EventKitSnapshot::Event event;
  event.rowID = rowID;
  event.uniqueIdentifier = Text(uniqueIdentifier);
  event.calendarRowID = calendarRowID;
  event.snapshot.title = Text("Event " + std::to_string(rowID));
  event.snapshot.start = Date(0);
  event.snapshot.end = Date(3600);
  event.snapshot.calendarName = Text("Home (iCloud)");
  return event;
}

// One calendar, one event with every optional member absent, occurrence keys of two series.
EventKitSnapshot small() {
  EventKitSnapshot snapshot;
  // A quarter second has an exact binary form, so the written number can be compared as text:
  // 978307200 + 100.25 gives 978307300.25.
  snapshot.taken = Date(100.25);
  snapshot.windowStart = Date(-1000);
  snapshot.windowEnd = Date(5000);
  snapshot.calendars = {calendar(1, 2, "CAL-1")};
  // The slash in the identifier, like the accent and quotes in the title below, makes the fixed
  // fingerprint depend on how such characters are written in JSON.
  auto single = event(1, "a/b", 1);
  single.uuid = Text("U-1");
  single.lastModified = Date(0.5);
  single.hasAttendees = true;
  single.snapshot.title = Text("Caf\u00e9 \"x\"");
  single.snapshot.timeZone = Text("Europe/Berlin");
  single.snapshot.alarms = {AlarmSpec::relative(-900)};
  snapshot.events = {single};
  // Listed with "s" before "r" on purpose: the file is expected to hold them in key order, r
  // first.
  snapshot.occurrences = {{Text("s"), {1, 2}}, {Text("r"), {-5}}};
  return snapshot;
}

// Undoes only the compression, so tests can look at the exact text, key order and number format
// included, without going through decode().
std::string jsonOf(const std::vector<std::uint8_t>& file) {
  const auto json = platform::lzfse::decompress(file);
  return std::string(json.begin(), json.end());
}

// The reverse of jsonOf(): it wraps edited or broken text in valid compression, so that decode()
// gets past that layer and fails on the JSON itself.
std::vector<std::uint8_t> fileOf(const std::string& json) {
  return platform::lzfse::compress(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// Compares two snapshots by their JSON text. The fingerprint alone would not do for a round trip,
// because it leaves out the version, the taken date and the window.
std::string sameContent(const EventKitSnapshot& snapshot) {
  return platform::json::writeCompact(snapshot.encode(platform::json::DateCoding::secondsSince1970));
}

TEST(EventKitSnapshotFile, RoundTripsWithDatesFrom1970AndNoAbsentKeys) {
  EventKitSnapshot snapshot = small();
  auto master = event(2, "series", 1);
  master.uuid = Text("U-2");
  master.hasRecurrences = true;
  // The rule has to be assigned before the next line reaches through the optional to set its end.
  master.snapshot.recurrence = RecurrenceRule::make(RecurrenceRule::Frequency::weekly, 2);
  master.snapshot.recurrence->end = RecurrenceRule::End::until(Date(86400));
  master.snapshot.alarms = {AlarmSpec::absolute(Date(-60))};
  // Belongs to the series in row 2: the identifier carries the series name plus a marker, and
  // masterRowID points at the master's row.
  auto detached = event(3, "series/RID=604800", 1);
  detached.masterRowID = 2;
  detached.originalDate = Date(604800);
  snapshot.events.push_back(master);
  snapshot.events.push_back(detached);

  const auto file = snapshot.encoded();
  const EventKitSnapshot back = EventKitSnapshot::decode(file);
  EXPECT_EQ(sameContent(back), sameContent(snapshot));
  EXPECT_EQ(back.fingerprint(), snapshot.fingerprint());

  const Value json = platform::json::parse(jsonOf(file));
  const std::string text = jsonOf(file);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a "starts with" check. It pins
  // the key order and shows whole seconds without a fraction: -1000 becomes 978306200 and 5000
  // becomes 978312200.
  EXPECT_EQ(text.rfind("{\"version\":1,\"taken\":978307300.25,\"windowStart\":978306200,\"windowEnd\":978312200,", 0), 0u)
      << text.substr(0, 120);
  // Dates nested inside a rule or an alarm must move to the 1970 epoch as well, not just those at
  // the top level. The payload of such a case sits under "_0".
  EXPECT_EQ(json["events"][1]["snapshot"]["recurrence"]["end"]["until"]["_0"], 978307200.0 + 86400);
  EXPECT_EQ(json["events"][1]["snapshot"]["alarms"][0]["absolute"]["_0"], 978307200.0 - 60);
  EXPECT_EQ(json["events"][2]["originalDate"], 978307200.0 + 604800);
  // Absent values must leave their key out altogether; a null would still make contains() true.
  // The detached event has no uuid or modification date, and the master has no master row or
  // original date.
  const Value& bare = json["events"][2];
  for (const char* absent : {"uuid", "lastModified"}) EXPECT_FALSE(bare.contains(absent)) << absent;
  for (const char* absent : {"masterRowID", "originalDate"}) EXPECT_FALSE(json["events"][1].contains(absent)) << absent;
  EXPECT_EQ(json["occurrences"], Value::parse(R"({"r":[-5],"s":[1,2]})"));
}

TEST(EventKitSnapshotFile, VersionsUpToTheCurrentOneAreRead) {
  // There is no lower limit: zero and negative versions decode too, and the number comes back as
  // stored instead of being raised to 1.
  for (std::int64_t version : {-3, 0, 1}) {
    EventKitSnapshot snapshot = small();
    snapshot.version = version;
    EXPECT_EQ(EventKitSnapshot::decode(snapshot.encoded()).version, version);
  }
  // Encoding does not check the version, which is what lets a snapshot from the future be built
  // here. The refusal comes from decode().
  EventKitSnapshot newer = small();
  newer.version = 2;
  try {
    EventKitSnapshot::decode(newer.encoded());
    FAIL() << "version 2 read";
  } catch (const RestoreError& error) {
    EXPECT_EQ(error.description(), "This snapshot was made by a newer version of Dayloom.");
  }
}

TEST(EventKitSnapshotFile, DamagedFilesFailWithThePlatformsError) {
  const std::string good = jsonOf(small().encoded());
  // Edits a copy of the good text. If the searched part is gone, the expectation names it and
  // replace() then throws for the position npos, so a changed file format cannot leave a case
  // testing undamaged input.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    platform::json::DecodingError::Kind kind;
  } cases[] = {
      {"not JSON", fileOf("{\"version\":"), platform::json::DecodingError::Kind::dataCorrupted},
      {"a required key missing", fileOf(replaced("\"taken\":978307300.25,", "")),
       platform::json::DecodingError::Kind::keyNotFound},
      {"a value of the wrong kind", fileOf(replaced("\"s\":[1,2]", "\"s\":\"1\"")),
       platform::json::DecodingError::Kind::typeMismatch},
      // The version is looked at only once everything has decoded.
      {"newer and no longer decodable", fileOf(replaced("\"version\":1,\"taken\":978307300.25,", "\"version\":2,")),
       platform::json::DecodingError::Kind::keyNotFound},
  };
  // The kind is compared as well as the type, since one exception class covers broken syntax, a
  // missing key and a mismatched value.
  for (const auto& row : cases) {
    try {
      EventKitSnapshot::decode(row.file);
      ADD_FAILURE() << row.name << ": decoded";
    } catch (const platform::json::DecodingError& error) {
      EXPECT_EQ(error.kind(), row.kind) << row.name;
    }
  }
  // The same JSON without compression fails before parsing starts, so the error is a
  // CompressionError even though the text itself is valid.
  const std::vector<std::uint8_t> notCompressed(good.begin(), good.end());
  EXPECT_THROW(EventKitSnapshot::decode(notCompressed), platform::CompressionError);
  auto file = small().encoded();
  // Half of a compressed file must not be taken for a shorter but complete one.
  file.resize(file.size() / 2);
  EXPECT_THROW(EventKitSnapshot::decode(file), platform::CompressionError);
}

TEST(EventKitSnapshotFile, InconsistentFilesAreRefused) {
  // Each change is made on the struct and then encoded, which works because encoding does not
  // check consistency; decode() does. The window case starts at -1000 and ends at -1001. The
  // repeated rows carry another uuid or identifier, so it is the row id alone that has to be
  // unique.
  const struct {
    const char* name;
    std::function<void(EventKitSnapshot&)> change;
    const char* message;
  } cases[] = {
      {"reversed window", [](EventKitSnapshot& s) { s.windowEnd = Date(-1001); },
       "This snapshot's window ends before it starts."},
      {"calendar row twice", [](EventKitSnapshot& s) { s.calendars.push_back(calendar(1, 0, "CAL-2")); },
       "This snapshot has two calendars with the row id 1."},
      {"event row twice", [](EventKitSnapshot& s) { s.events.push_back(event(1, "other", 1)); },
       "This snapshot has two events with the row id 1."},
  };
  for (const auto& row : cases) {
    EventKitSnapshot snapshot = small();
    row.change(snapshot);
    try {
      EventKitSnapshot::decode(snapshot.encoded());
      ADD_FAILURE() << row.name << ": decoded";
    } catch (const RestoreError& error) {
      EXPECT_EQ(error.description(), row.message) << row.name;
    }
  }
}

TEST(EventKitSnapshotFingerprint, FixedBytesOfEventsOccurrencesAndCalendars) {
  // SHA-256 of the three sorted-key texts, computed apart from this code.
  EXPECT_EQ(small().fingerprint(), "0eabf4f3945f030ea97346f59ab60330d9731c480f5cacd71a596a068b9ca5be");

  const std::string base = small().fingerprint();
  // Each row alters a fresh small(), so one change cannot hide another. Two snapshots of the same
  // calendars taken at different times or over different windows keep one fingerprint; a change of
  // content gives a new one.
  const struct {
    const char* name;
    std::function<void(EventKitSnapshot&)> change;
    bool changes;
  } cases[] = {
      {"taken", [](EventKitSnapshot& s) { s.taken = Date(9e8); }, false},
      {"version", [](EventKitSnapshot& s) { s.version = 0; }, false},
      {"window", [](EventKitSnapshot& s) { s.windowStart = Date(-5e8); s.windowEnd = Date(5e8); }, false},
      {"an occurrence key", [](EventKitSnapshot& s) { s.occurrences[Text("s")].back() = 3; }, true},
      {"an event field", [](EventKitSnapshot& s) { s.events[0].hasAttendees = false; }, true},
      {"a snapshot field", [](EventKitSnapshot& s) { s.events[0].snapshot.end = Date(3601); }, true},
      {"a calendar field", [](EventKitSnapshot& s) { s.calendars[0].colorHex.reset(); }, true},
      {"a part that has no JSON form", [](EventKitSnapshot& s) { s.events[0].snapshot.start = Date(NAN); }, true},
  };
  for (const auto& row : cases) {
    EventKitSnapshot snapshot = small();
    row.change(snapshot);
    // For the NaN start date, fingerprint() must still return a value, and one that differs from
    // the base; an exception would fail the test.
    EXPECT_EQ(snapshot.fingerprint() != base, row.changes) << row.name;
  }
}

// EventKitStore

class EventKitStoreTest : public ::testing::Test {
 protected:
  // Covers six store types and one dangling link: event 15 names calendar row 99, which is not in
  // the list. Tests call this again when they need the store's input for comparison or as a base
  // to change.
  static EventKitSnapshot snapshot() {
    EventKitSnapshot snapshot;
    snapshot.windowStart = Date(0);
    snapshot.windowEnd = Date(1000);
    snapshot.calendars = {calendar(1, 2, "CAL-1"), calendar(2, 4, "CAL-SUB"), calendar(3, 5, "CAL-BDAY"),
                          calendar(4, -1, "CAL-ODD"), calendar(5, 0, "CAL-LOCAL"), calendar(6, 1, "CAL-EX")};
    auto master = event(10, "series", 1);
    master.hasRecurrences = true;
    auto detached = event(11, "series/RID=100", 1);
    detached.masterRowID = 10;
    detached.originalDate = Date(100);
    snapshot.events = {master, detached, event(12, "holiday", 2), event(13, "birthday", 3), event(14, "odd", 4),
                       event(15, "lost", 99), event(16, "single", 5), event(17, "exchange", 6)};
    // Keyed by the bare series identifier. Row 11, "series/RID=100", therefore reaches these keys
    // only after its marker has been cut off.
    snapshot.occurrences = {{Text("series"), {100, 200}}};
    return snapshot;
  }

  // Keeps the order of the events, so comparisons with it check the order too.
  static std::vector<std::int64_t> rows(const std::vector<BackupEvent>& events) {
    std::vector<std::int64_t> rows;
    for (const auto& event : events) rows.push_back(event.rowID);
    return rows;
  }

  EventKitStore store{snapshot()};
};

// Row 15 drops out of both lists because its calendar is unknown. Loading further leaves out rows
// 12, 13 and 14, whose calendars have store types 4, 5 and -1, and keeps those of types 0, 1 and
// 2.
TEST_F(EventKitStoreTest, EventsOfKnownCalendarsWithRestorableOnesLoaded) {
  EXPECT_EQ(rows(store.allEvents()), (std::vector<std::int64_t>{10, 11, 12, 13, 14, 16, 17}));
  EXPECT_EQ(rows(store.loadEvents()), (std::vector<std::int64_t>{10, 11, 16, 17}));
  const BackupEvent& detached = store.allEvents()[1];
  EXPECT_EQ(detached.calendar, snapshot().calendars[0]);
  EXPECT_EQ(detached.masterRowID, 10);
  EXPECT_EQ(detached.originalDate, Date(100));
  EXPECT_FALSE(detached.hasAttachment);
  EXPECT_EQ(detached.externalIdentifier(), Text("series"));
}

TEST_F(EventKitStoreTest, KeptOccurrencesOfAnyKnownRow) {
  // Goes through the base class because callers holding a BackupStore of either kind ask this
  // question; a database answers it with nothing for the rows tested further down.
  BackupStore& asStore = store;
  const platform::DateInterval window(Date(0), Date(1000));
  const struct {
    const char* name;
    std::int64_t row;
    // An empty set and nullopt differ: the first says the row is known and has no kept
    // occurrences, the second that the store can tell nothing about that row.
    std::optional<std::set<std::int64_t>> keys;
  } cases[] = {
      {"master", 10, std::set<std::int64_t>{100, 200}},
      {"detached occurrence: its series'", 11, std::set<std::int64_t>{100, 200}},
      {"single event: none", 16, std::set<std::int64_t>{}},
      {"event of an unknown calendar", 15, std::nullopt},
      {"no such row", 404, std::nullopt},
  };
  for (const auto& row : cases) {
    const auto kept = asStore.keptOccurrences(row.row);
    // Has to be an ASSERT: the block below dereferences row.keys whenever kept has a value, which
    // is valid only if both agree.
    ASSERT_EQ(kept.has_value(), row.keys.has_value()) << row.name;
    if (kept) {
      EXPECT_EQ(kept->window(), window) << row.name;
      EXPECT_EQ(kept->keys(), *row.keys) << row.name;
    }
    EXPECT_TRUE(store.exceptionDates(row.row).empty());
  }
  const OccurrenceSet occurrences = store.occurrences();
  EXPECT_EQ(occurrences, (OccurrenceSet{window, {{Text("series"), {100, 200}}}}));
}

TEST_F(EventKitStoreTest, AnEmptyOccurrenceMapGivesTheWindowAlone) {
  EventKitSnapshot empty = snapshot();
  empty.occurrences.clear();
  EXPECT_EQ(EventKitStore(empty).occurrences(), (OccurrenceSet{platform::DateInterval(Date(0), Date(1000)), {}}));
}

// decode() refuses repeated row ids, but a snapshot built in code never passes through it, so the
// store needs a rule of its own.
TEST_F(EventKitStoreTest, RepeatedRowIDsOfASnapshotMadeInCodeKeepTheFirst) {
  EventKitSnapshot repeated = snapshot();
  repeated.calendars.push_back(calendar(1, 4, "CAL-LATER"));
  // If this later event replaced the first row 10, its identifier "again" would find no occurrence
  // keys and the last expectation would see an empty set instead of 100 and 200.
  repeated.events.push_back(event(10, "again", 1));
  EventKitStore kept(repeated);
  EXPECT_EQ(rows(kept.allEvents()), (std::vector<std::int64_t>{10, 11, 12, 13, 14, 16, 17}));
  EXPECT_EQ(kept.allEvents()[0].calendar->uuid, Text("CAL-1"));
  EXPECT_EQ(kept.keptOccurrences(10)->keys(), (std::set<std::int64_t>{100, 200}));
}

TEST(EventKitStoreOfAFile, ReadsThroughTheCoordinatorAndPassesEachFailureOn) {
  // Captured by reference in the installed coordinator, so flipping it later changes the outcome
  // of reads without building a new environment.
  bool coordinatorRuns = true;
  testsupport::TestEnvironment env([&](platform::Environment& e) {
    e.fileCoordinator = [&](const std::filesystem::path&) { return coordinatorRuns; };
  });
  const std::filesystem::path file = env.root() / "2024-06-15-123000.calevents";
  const auto bytes = small().encoded();
  {
    // The inner block closes the stream, and so flushes it, before the store opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EventKitStore store(file);
  EXPECT_EQ(store.snapshot().fingerprint(), small().fingerprint());
  EXPECT_EQ(store.allEvents().size(), 1u);

  coordinatorRuns = false;
  try {
    EventKitStore unread(file);
    ADD_FAILURE() << "read without the coordinator";
  } catch (const RestoreError& error) {
    EXPECT_EQ(error.description(), "Couldn't read " + file.string() + ".");
  }
  // Must be true again, or the folder and the damaged file would fail at the coordinator and never
  // reach their own errors.
  coordinatorRuns = true;
  const std::filesystem::path folder = env.root() / "folder.calevents";
  std::filesystem::create_directories(folder);
  // Braces are needed here: with parentheses the statement would declare a variable named folder
  // instead of constructing a store from the path.
  EXPECT_THROW(EventKitStore{folder}, std::exception);
  const std::filesystem::path damaged = env.root() / "damaged.calevents";
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // the next line reads it.
  std::ofstream(damaged, std::ios::binary) << "not compressed";
  EXPECT_THROW(EventKitStore{damaged}, platform::CompressionError);
}

TEST(BackupStoreKeptOccurrences, ADatabaseStoreKeepsNone) {
  testsupport::TestEnvironment env;
  CalendarDatabase database(testsupport::buildCalendarDatabase(env.root()));
  BackupStore& store = database;
  // A series master, a detached occurrence and an unknown row get the same answer, so callers must
  // not read a missing value as "no such event".
  for (std::int64_t row : {testsupport::standard::kSeriesMaster, testsupport::standard::kDetachedOccurrence,
                           std::int64_t{404}}) {
    EXPECT_FALSE(store.keptOccurrences(row)) << row;
  }
}

}  // namespace
}  // namespace dayloom
