// The index of the calendars as they were: identity, recreated copies, series content and the
// occurrence window, built from events given in code and from a database copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::DateInterval;
using platform::Text;

// Filled by position, so the field order matters: each row in the tests gives the first five
// values, and the rest fall back to store type 0, calendar CAL-1 and no master. Putting a new
// field in the middle would shift the values of the existing rows.
struct Item {
  std::int64_t rowID;
  std::string uniqueIdentifier;
  std::optional<std::string> uuid;
  std::string title;
  double start;
  std::int64_t storeType = 0;
  std::optional<std::string> calendarUUID = std::string("CAL-1");
  std::optional<std::int64_t> masterRowID = std::nullopt;
  std::optional<double> originalDate = std::nullopt;
};

// Every event gets a calendar, even when the item has no calendar UUID; then only the UUID inside
// it is absent. The end is always one hour after the start.
BackupEvent make(const Item& item) {
  BackupEvent event;
  event.rowID = item.rowID;
  event.uniqueIdentifier = Text(item.uniqueIdentifier);
  if (item.uuid) event.uuid = Text(*item.uuid);
  event.masterRowID = item.masterRowID;
  if (item.originalDate) event.originalDate = Date(*item.originalDate);
  BackupCalendar calendar;
  calendar.storeType = item.storeType;
  if (item.calendarUUID) calendar.uuid = Text(*item.calendarUUID);
  event.calendar = std::move(calendar);
  event.snapshot.title = Text(item.title);
  event.snapshot.start = Date(item.start);
  event.snapshot.end = Date(item.start + 3600);
  return event;
}

// A probe for lookups by identity. Row 99, the title "Asked" and start 0 match no indexed row, so
// a hit can only come from the identifier or the UUIDs. Without a calendar argument the UUID is
// absent, not the CAL-1 that Item would supply.
BackupEvent asked(const std::string& uniqueIdentifier, std::optional<std::string> uuid = std::nullopt,
                  std::optional<std::string> calendarUUID = std::nullopt) {
  return make({99, uniqueIdentifier, std::move(uuid), "Asked", 0, 0, std::move(calendarUUID)});
}

const DateInterval kRecorded(Date(1000), Date(2000));

class DatabaseSourceTest : public ::testing::Test {
 protected:
  // The expectations below depend on these rows together. Rows 2 and 3 share a series key in two
  // calendars, rows 4 and 5 have original dates that both round to 600, and row 6 names a master,
  // 77, that is not in the list. Row 10 names row 2 as its master but has no original date, and it
  // must not show up among the detached occurrences of "series".
  DatabaseSource source{
      std::vector<BackupEvent>{
          make({1, "single", "UUID-1", " Lunch\n", 100.4}),
          make({2, "series", "UUID-2", "Standup", 500, 2, std::string("CAL-1")}),
          make({3, "series", "UUID-3", "Standup elsewhere", 500, 2, std::string("CAL-2")}),
          make({4, "series/RID=600", std::nullopt, "Moved standup", 700, 2, std::string("CAL-1"), 2, 600.0}),
          make({5, "series/RID=600", std::nullopt, "Moved again", 800, 2, std::string("CAL-1"), 2, 600.2}),
          make({6, "only-detached/RID=900", "UUID-6", "Orphan", 900, 0, std::string("CAL-1"), 77, 900.0}),
          make({7, "holiday", "UUID-7", "Holiday", 100, 4}),
          make({8, "birthday", "UUID-8", "Birthday", 100, 5}),
          make({9, "no-calendar-uuid", std::nullopt, "Floating", 300, 1, std::nullopt}),
          make({10, "detached-without-date/RID=1", "UUID-10", "Dateless", 300, 0, std::string("CAL-1"), 2}),
      },
      OccurrenceSet{kRecorded, {{Text("series"), {500, 600, 5000}}, {Text("other"), {1}}}}};
};

// The part from "/RID=" on is not in the series key, so "series/RID=123" is found through "series"
// although no row has that suffix. The UUID decides only when the series key is unknown.
TEST_F(DatabaseSourceTest, ContainsBySeriesKeyThenByAnyItemsUUID) {
  const struct {
    const char* name;
    BackupEvent event;
    bool present;
  } cases[] = {
      {"master by series key, unknown uuid", asked("series", "NOT-INDEXED"), true},
      {"detached backup occurrence of a current series", asked("series/RID=123"), true},
      {"series that exists only as detached occurrences", asked("only-detached/RID=1"), true},
      {"unknown series, uuid of a detached occurrence", asked("gone", "UUID-6"), true},
      {"unknown series, unknown uuid", asked("gone", "UUID-404"), false},
      {"unknown series, no uuid", asked("gone"), false},
      {"subscribed items are indexed too", asked("holiday"), true},
  };
  for (const auto& row : cases) EXPECT_EQ(source.contains(row.event), row.present) << row.name;
}

// Two events are equivalent when the trimmed title and the start rounded to a whole second agree.
// Row 1 starts at 100.4, giving key 100: 100.49 meets it, while 100.6 rounds to 101 and does not.
TEST_F(DatabaseSourceTest, EquivalentsAreMastersAndSinglesOfRestorableStores) {
  const struct {
    const char* title;
    double start;
    bool expected;
  } cases[] = {
      {"Lunch", 100.0, true},            // trimmed both sides, key 100
      {"Lunch ", 100.49, true},
      {"Lunch", 100.6, false},           // key 101
      {"lunch", 100.0, false},           // titles compare case-sensitively
      {"Standup", 500, true},            // CalDAV master
      {"Moved standup", 700, false},     // only a detached occurrence
      {"Holiday", 100, false},           // subscribed
      {"Birthday", 100, false},          // birthdays
      {"Floating", 300, true},           // Exchange
  };
  for (const auto& row : cases) {
    EXPECT_EQ(source.hasEquivalent(Text(row.title), Date(row.start)), row.expected) << row.title << "@" << row.start;
    // The probe has store type 0 even for "Holiday" and "Birthday", so it is the indexed row's
    // store that rules those out, not the store of the event asked about.
    EXPECT_EQ(source.hasEquivalent(make({1, "x", std::nullopt, row.title, row.start})), row.expected) << row.title;
  }
  EXPECT_EQ(DatabaseSource::titleStartKey(make({1, "x", std::nullopt, " Lunch\n", 100.4})), Text("Lunch|100"));
  // A half is rounded away from zero, so -100.5 gives -101 and not -100.
  EXPECT_EQ(DatabaseSource::titleStartKey(make({1, "x", std::nullopt, "Lunch", -100.5})), Text("Lunch|-101"));
  // A start too large for a 64-bit integer gives no key at all.
  EXPECT_FALSE(DatabaseSource::titleStartKey(make({1, "x", std::nullopt, "Lunch", 1e300})));
}

// Unlike contains, this lookup has no UUID fallback: "gone" with the indexed UUID-1 finds nothing.
// When several masters share the key, the calendar UUID picks one, and without a match the first
// in the list wins, here row 2.
TEST_F(DatabaseSourceTest, SnapshotIsAMastersContentPreferringTheBackupEventsCalendar) {
  const struct {
    const char* name;
    BackupEvent event;
    std::optional<std::string> title;
  } cases[] = {
      {"in its calendar", asked("series", std::nullopt, "CAL-2"), "Standup elsewhere"},
      {"no calendar matches: the first given", asked("series", std::nullopt, "CAL-9"), "Standup"},
      {"a detached backup occurrence gets its master", asked("series/RID=600", std::nullopt, "CAL-1"), "Standup"},
      {"two absent calendar uuids match", asked("no-calendar-uuid"), "Floating"},
      {"a series known only by detached occurrences has no master", asked("only-detached"), std::nullopt},
      {"unknown, and no fallback", asked("gone", "UUID-1"), std::nullopt},
  };
  for (const auto& row : cases) {
    const auto found = source.snapshot(row.event);
    EXPECT_EQ(found ? std::optional<std::string>(found->title.str()) : std::nullopt, row.title) << row.name;
  }
}

// Only the window is cut to the recorded 1000 to 2000; a request for 500 to 1500 gives 1000 to
// 1500. A request that ends up with no overlap gives an empty window at its own start, such as
// 3000 to 3000. The keys 500, 600 and 5000 come back each time, though they lie outside the
// recorded window.
TEST_F(DatabaseSourceTest, OccurrencesKeepTheirKeysWhateverTheWindow) {
  const struct {
    const char* name;
    DateInterval requested;
    DateInterval window;
  } cases[] = {
      {"inside", DateInterval(Date(1200), Date(1500)), DateInterval(Date(1200), Date(1500))},
      {"overlapping the start", DateInterval(Date(500), Date(1500)), DateInterval(Date(1000), Date(1500))},
      {"overlapping the end", DateInterval(Date(1500), Date(2500)), DateInterval(Date(1500), Date(2000))},
      {"touching", DateInterval(Date(2000), Date(2500)), DateInterval(Date(2000), Date(2000))},
      {"outside", DateInterval(Date(3000), Date(4000)), DateInterval(Date(3000), Date(3000))},
  };
  for (const auto& row : cases) {
    const auto found = source.occurrences({Text("series"), Text("unknown"), Text("only-detached")}, row.requested);
    EXPECT_EQ(found.window, row.window) << row.name;
    // A key without recorded occurrences gets no entry rather than an empty set, and "other" is
    // left out because it was not asked for.
    EXPECT_EQ(found.dates, (std::map<Text, std::set<std::int64_t>>{{Text("series"), {500, 600, 5000}}})) << row.name;
    ASSERT_EQ(found.detached.size(), 2u) << row.name;
    // The later of two occurrences with one original key replaces the earlier.
    ASSERT_EQ(found.detached.at(Text("series")).size(), 1u);
    EXPECT_EQ(found.detached.at(Text("series")).at(600).title, Text("Moved again"));
    // Detached occurrences are grouped by series key, so this one is found although its master is
    // not indexed.
    EXPECT_EQ(found.detached.at(Text("only-detached")).at(900).title, Text("Orphan"));
  }
  EXPECT_TRUE(source.occurrences({}, kRecorded).dates.empty());
}

TEST(DatabaseSourceFromDatabase, IndexesEveryStoreOfACopy) {
  testsupport::TestEnvironment env([](platform::Environment& e) { e.timeZoneIdentifier = "America/New_York"; });
  CalendarDatabase database(testsupport::buildCalendarDatabase(env.root()));
  const auto events = database.events(std::nullopt);
  const DatabaseSource source(database);
  // Events of every store must be found, the subscribed one included, which the equivalence check
  // further down then refuses.
  for (const BackupEvent& event : events) EXPECT_TRUE(source.contains(event)) << event.rowID;
  const auto subscribed = std::find_if(events.begin(), events.end(), [](const BackupEvent& event) {
    return event.rowID == testsupport::standard::kSubscribedEvent;
  });
  ASSERT_NE(subscribed, events.end());
  EXPECT_FALSE(source.hasEquivalent(*subscribed)) << "only restorable stores count";
  // The request spans the fixture's whole cache, so cutting it to the recorded window must leave
  // exactly the window the database reports.
  const auto found = source.occurrences({seriesKey(subscribed->uniqueIdentifier)},
                                        DateInterval(Date(testsupport::standard::kCacheStart), Date(testsupport::standard::kCacheEnd)));
  EXPECT_EQ(found.window, database.occurrences().window);
}

TEST(DatabaseSourceFromDatabase, PassesTheReadersErrorOn) {
  testsupport::TestEnvironment env;
  const auto path = testsupport::buildCalendarDatabase(env.root());
  // This removes the record of the window before the copy is opened. Opening still works; the
  // error comes when the source reads the occurrences.
  testsupport::executeSQL(path, "DELETE FROM _SqliteDatabaseProperties WHERE key LIKE 'OccurrenceCache%'");
  CalendarDatabase database(path);
  try {
    DatabaseSource source(database);
    // FAIL returns from the test, so a constructor that does not throw is reported here. The catch
    // block is used instead of EXPECT_THROW so that the description can be compared too.
    FAIL() << "no error";
  } catch (const SQLiteError& error) {
    EXPECT_EQ(error.description(), "OccurrenceCache window not recorded in this database.");
  }
}

}  // namespace
}  // namespace dayloom
