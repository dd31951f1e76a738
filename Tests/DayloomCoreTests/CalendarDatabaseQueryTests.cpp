// The store queries over the standard fixture: each row of it stands for one fault of a reader.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

namespace standard = testsupport::standard;
using platform::Date;
using platform::Text;

// GoogleTest builds a new fixture object for each test, so buildCalendarDatabase runs before every
// body and a test may change its database with executeSQL. Tests that need several altered
// databases build further ones under env.root().
class CalendarDatabaseQueryTest : public ::testing::Test {
 protected:
  // The current zone differs from the cache's, so a reader that takes the wrong one is seen.
  testsupport::TestEnvironment env{[](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; }};
  // Declared after env because members are initialised in declaration order and this initialiser
  // calls env.root(). Swapping the two would use env before it is constructed.
  std::filesystem::path path = testsupport::buildCalendarDatabase(env.root());

  // Opens its own connection on each call, so it sees whatever executeSQL wrote before. The
  // optional is passed on as it is: nullopt asks for every store, while an empty span asks for
  // none. A row id that comes twice fails the test, and the map keeps the first event.
  std::map<std::int64_t, BackupEvent> eventsByRow(std::optional<std::span<const StoreType>> types) {
    CalendarDatabase database(path);
    std::map<std::int64_t, BackupEvent> byRow;
    for (auto& event : database.events(types)) {
      // Copied first because the failure message is written after event has been moved from.
      const auto rowID = event.rowID;
      EXPECT_TRUE(byRow.emplace(rowID, std::move(event)).second) << "row " << rowID << " twice";
    }
    return byRow;
  }

  // Reduces the events to their row ids, so that a mismatch prints a short set of numbers rather
  // than whole events.
  static std::set<std::int64_t> rowsOf(const std::map<std::int64_t, BackupEvent>& events) {
    std::set<std::int64_t> rows;
    for (const auto& [rowID, event] : events) rows.insert(rowID);
    return rows;
  }

};

// Thirteen rows, the expected answer when no store list is given. An event added to the standard
// database belongs here too, and in those lists of the next test whose stores cover it.
const std::set<std::int64_t> kEveryEvent = {
    standard::kZonedAcrossDST,     standard::kFloatingAllDay,  standard::kSeriesMaster,
    standard::kDetachedOccurrence, standard::kMonthlySeries,   standard::kSubscribedEvent,
    standard::kBirthday,           standard::kCancelledEvent,  standard::kExchangeEvent,
    standard::kZeroMaster,         standard::kOfficeLocation,  standard::kHomesteadLocation,
    standard::kNullZone};

// Runs the same five store lists through events and through eventCountWithoutDetached. The first
// and last cases mark the difference that is easiest to lose: nullopt reads all thirteen events,
// an empty list reads none.
TEST_F(CalendarDatabaseQueryTest, StoreListsChooseTheStoresWhoseEventsAreRead) {
  // Named arrays rather than temporaries, because the case table holds spans, which only point at
  // their elements. The arrays must live as long as the loop that uses them.
  const StoreType localOnly[] = {StoreType::local};
  const StoreType birthdaysAndSubscribed[] = {StoreType::birthdays, StoreType::subscribed};
  const struct {
    const char* name;
    std::optional<std::span<const StoreType>> types;
    std::set<std::int64_t> rows;
  } cases[] = {
      {"every store", std::nullopt, kEveryEvent},
      {"restorable", restorableStoreTypes,
       {standard::kZonedAcrossDST, standard::kFloatingAllDay, standard::kSeriesMaster,
        standard::kDetachedOccurrence, standard::kMonthlySeries, standard::kCancelledEvent,
        standard::kExchangeEvent, standard::kZeroMaster, standard::kOfficeLocation,
        standard::kHomesteadLocation, standard::kNullZone}},
      {"local", localOnly,
       {standard::kZonedAcrossDST, standard::kFloatingAllDay, standard::kCancelledEvent,
        standard::kZeroMaster, standard::kHomesteadLocation, standard::kNullZone}},
      {"birthdays and subscribed", birthdaysAndSubscribed,
       {standard::kSubscribedEvent, standard::kBirthday}},
      {"empty list", std::span<const StoreType>(), {}},
  };
  CalendarDatabase database(path);
  for (const auto& c : cases) {
    const auto events = eventsByRow(c.types);
    EXPECT_EQ(rowsOf(events), c.rows) << c.name;
    // The count that restore points record agrees with the records, the zero master included.
    const auto withoutDetached = std::count_if(events.begin(), events.end(),
                                               [](const auto& entry) { return !entry.second.isDetachedOccurrence(); });
    // For the empty list no events are read, so the store must count 0 there as well and must not
    // take an empty list for no filter.
    EXPECT_EQ(database.eventCountWithoutDetached(c.types), withoutDetached) << c.name;
  }
}

TEST_F(CalendarDatabaseQueryTest, LoadEventsOffersOnlyRestorableStores) {
  CalendarDatabase database(path);
  std::set<std::int64_t> loaded;
  for (const auto& event : database.loadEvents()) {
    loaded.insert(event.rowID);
    EXPECT_TRUE(event.calendar->storeType >= 0 && event.calendar->storeType <= 2) << event.rowID;
  }
  // This alone would still hold if restorableStoreTypes itself grew too wide, since both sides
  // would grow together. The range check on storeType in the loop and the two named rows below do
  // not depend on that list.
  EXPECT_EQ(loaded, rowsOf(eventsByRow(restorableStoreTypes)));
  EXPECT_FALSE(loaded.contains(standard::kBirthday));
  EXPECT_FALSE(loaded.contains(standard::kSubscribedEvent));
}

// The flight carries the full set of fields. The later events check only what it cannot show:
// other store types, attendees, absent texts, a recurring item and a date long before 2001.
TEST_F(CalendarDatabaseQueryTest, ItemsAreReadFieldByField) {
  const auto events = eventsByRow(std::nullopt);
  const BackupEvent& flight = events.at(standard::kZonedAcrossDST);
  EXPECT_EQ(flight.uniqueIdentifier.str(), "FLIGHT-1@example.com");
  EXPECT_EQ(flight.uuid, Text("E0000000-0001-4000-8000-000000000001"));
  EXPECT_FALSE(flight.hasRecurrences);
  EXPECT_EQ(flight.masterRowID, std::nullopt);
  EXPECT_EQ(flight.originalDate, std::nullopt);
  // The quarter second is exactly representable in a double, so equality is fair here, and a
  // reader that passed the value through an integer would lose it.
  EXPECT_EQ(flight.lastModified, Date(733400000.25));
  EXPECT_FALSE(flight.hasAttendees);
  EXPECT_FALSE(flight.hasAttachment);
  const EventSnapshot& snapshot = flight.snapshot;
  EXPECT_EQ(snapshot.title.str(), "Flight to Berlin");
  // Stored instants are kept: across the change to summer time the hour is one real hour.
  EXPECT_EQ(snapshot.start, Date(standard::kFlightStart));
  EXPECT_EQ(snapshot.end, Date(standard::kFlightEnd));
  EXPECT_FALSE(snapshot.isAllDay);
  EXPECT_EQ(snapshot.timeZone, Text("Europe/Berlin"));
  EXPECT_EQ(snapshot.location, Text("BER Airport"));
  EXPECT_EQ(snapshot.notes, Text("Seat 12A"));
  EXPECT_EQ(snapshot.url, Text("https://air.example/booking/XY12"));
  EXPECT_EQ(snapshot.calendarUUID, Text("C0A8E1F2-0001-4000-8000-000000000001"));
  // The display name is the title with the store in brackets. For this calendar both parts are
  // replaced by readable words, while the BackupCalendar compared below keeps the stored
  // DEFAULT_CALENDAR_NAME and Default.
  EXPECT_EQ(snapshot.calendarName.str(), "Calendar (On My Mac)");
  EXPECT_FALSE(snapshot.recurrence.has_value());
  // The whole value is compared, so one wrong field is enough to fail. The outer parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(flight.calendar, (BackupCalendar{.rowID = standard::kHomeCalendar,
                                             .uuid = "C0A8E1F2-0001-4000-8000-000000000001",
                                             .title = "DEFAULT_CALENDAR_NAME",
                                             .externalID = "local-home",
                                             .storeName = "Default",
                                             .storeType = 0,
                                             .colorHex = "#1BADF8"}));

  const BackupEvent& planning = events.at(standard::kExchangeEvent);
  EXPECT_TRUE(planning.hasAttendees);
  EXPECT_EQ(planning.calendar->storeType, 1);
  EXPECT_EQ(planning.snapshot.calendarName.str(), "Team (Exchange)");
  // An item without a location or notes gives nullopt, not an empty text, unlike a NULL title,
  // which reads as "".
  EXPECT_EQ(planning.snapshot.location, std::nullopt);
  EXPECT_EQ(planning.snapshot.notes, std::nullopt);

  const BackupEvent& work = events.at(standard::kSeriesMaster);
  // Eight digits here against six for the home calendar: the text is passed on without being cut
  // or normalised.
  EXPECT_EQ(work.calendar->colorHex, Text("#FF2968FF")) << "the store's own colour text";
  EXPECT_EQ(work.snapshot.calendarName.str(), "Work (iCloud)");
  EXPECT_TRUE(work.hasRecurrences);

  const BackupEvent& birthday = events.at(standard::kBirthday);
  // Dates count seconds from the start of 2001 in UTC, so earlier ones are negative. This one is
  // 144993 days before that, midnight on 10 January 1604.
  EXPECT_EQ(birthday.snapshot.start, Date(-12527395200)) << "the year 1604 stays as stored";
  EXPECT_EQ(birthday.calendar->storeType, 5);
  EXPECT_EQ(birthday.snapshot.calendarName.str(), "Birthdays (Other)");
  EXPECT_EQ(events.at(standard::kSubscribedEvent).snapshot.calendarName.str(),
            "Holidays (Subscribed Calendars)");
}

// Starts must come out exactly as stored, whatever the current zone is. The row with 739735200 has
// no zone and stands for 18:00 on 10 June 2024; a reader that applied Europe/Berlin to it would be
// 7200 seconds off.
TEST_F(CalendarDatabaseQueryTest, FloatingItemsKeepTheirStoredWallClock) {
  const auto events = eventsByRow(std::nullopt);
  // Zone and all-day flag vary independently: kNullZone floats without being all-day, and
  // kSubscribedEvent is all-day yet names a zone. Neither field may be derived from the other.
  const struct {
    std::int64_t rowID;
    std::optional<Text> timeZone;
    bool allDay;
    double start;
  } cases[] = {
      {standard::kFloatingAllDay, std::nullopt, true, standard::kHolidayStart},
      {standard::kNullZone, std::nullopt, false, 739735200},
      {standard::kBirthday, std::nullopt, true, -12527395200},
      {standard::kSubscribedEvent, Text("Europe/Berlin"), true, standard::kHolidayStart},
      {standard::kSeriesMaster, Text("America/New_York"), false, standard::kSeriesStart},
  };
  for (const auto& c : cases) {
    const auto& snapshot = events.at(c.rowID).snapshot;
    EXPECT_EQ(snapshot.timeZone, c.timeZone) << c.rowID;
    EXPECT_EQ(snapshot.isAllDay, c.allDay) << c.rowID;
    EXPECT_EQ(snapshot.start, Date(c.start)) << c.rowID;
  }
  EXPECT_EQ(events.at(standard::kFloatingAllDay).snapshot.end, Date(standard::kHolidayEnd));
}

TEST_F(CalendarDatabaseQueryTest, DetachedOccurrencesNameTheirMasterAndOnlyThenAnOriginalDate) {
  const auto events = eventsByRow(std::nullopt);
  const BackupEvent& detached = events.at(standard::kDetachedOccurrence);
  EXPECT_TRUE(detached.isDetachedOccurrence());
  EXPECT_EQ(detached.masterRowID, standard::kSeriesMaster);
  EXPECT_EQ(detached.originalDate, Date(standard::kSeriesJan31));
  // The occurrence's unique identifier ends in "/RID=728406000", and externalIdentifier leaves
  // that suffix out, which is how an occurrence and its master come to share one key.
  // occurrences() groups its dates under the same key.
  EXPECT_EQ(detached.externalIdentifier(), events.at(standard::kSeriesMaster).externalIdentifier());
  EXPECT_EQ(detached.uniqueIdentifier.str(), "SERIES-1@example.com/RID=728406000");

  // Without a master both fields must be nullopt together. A master id of 0 counts as no master,
  // as row 61 in UnusableCacheRowsAddNothing also shows.
  for (const auto rowID : {standard::kZeroMaster, standard::kMonthlySeries}) {
    EXPECT_EQ(events.at(rowID).masterRowID, std::nullopt) << rowID;
    EXPECT_EQ(events.at(rowID).originalDate, std::nullopt) << rowID;
  }
}

// Four more events of the flight's calendar must carry an equal value, and the series, which lies
// in Work, a different one. The last check is needed because a reader that gave every event the
// same calendar would pass the loop.
TEST_F(CalendarDatabaseQueryTest, EventsOfOneCalendarShareOneCalendarValue) {
  const auto events = eventsByRow(std::nullopt);
  const auto& first = events.at(standard::kZonedAcrossDST).calendar;
  for (const auto rowID : {standard::kFloatingAllDay, standard::kCancelledEvent,
                           standard::kZeroMaster, standard::kHomesteadLocation}) {
    EXPECT_EQ(events.at(rowID).calendar, first) << rowID;
  }
  EXPECT_NE(events.at(standard::kSeriesMaster).calendar, first);
}

TEST_F(CalendarDatabaseQueryTest, ACalendarWithoutTitleOrStoreFactsIsQuestionMarked) {
  // Item 90 points to calendar 9 and that to store 9, each with NULL wherever a default is
  // expected. Columns left out of an INSERT, such as start_tz and UUID of the item, are NULL too.
  testsupport::executeSQL(path,
                   "INSERT INTO Store (ROWID, name, type) VALUES (9, NULL, NULL);"
                   "INSERT INTO Calendar (ROWID, store_id, title, UUID, color) VALUES (9, 9, NULL, NULL, NULL);"
                   "INSERT INTO CalendarItem (ROWID, summary, start_date, end_date, calendar_id,"
                   " unique_identifier, entity_type) VALUES (90, NULL, NULL, NULL, 9, 'BARE-1', 2);");
  const auto events = eventsByRow(std::nullopt);
  const BackupEvent& bare = events.at(90);
  // A NULL store type becomes -1 because 0 is a real type, the one the home calendar has. Title
  // and store name become "?", but uuid, externalID and colorHex stay nullopt, so their absence
  // remains visible.
  EXPECT_EQ(bare.calendar, (BackupCalendar{.rowID = 9, .uuid = std::nullopt, .title = "?",
                                           .externalID = std::nullopt, .storeName = "?",
                                           .storeType = -1, .colorHex = std::nullopt}));
  EXPECT_EQ(bare.snapshot.calendarName.str(), "? (?)");
  EXPECT_EQ(bare.snapshot.calendarUUID, std::nullopt);
  EXPECT_EQ(bare.snapshot.title.str(), "");
  // NULL dates read as 0, the start of 2001, since start and end are not optional.
  EXPECT_EQ(bare.snapshot.start, Date(0));
  EXPECT_EQ(bare.snapshot.end, Date(0));
  EXPECT_EQ(bare.uuid, std::nullopt);
  EXPECT_TRUE(bare.snapshot.alarms.empty());
  // The item has no start_tz, and that alone makes it floating; it is not marked all-day.
  EXPECT_TRUE(bare.snapshot.isFloating());
}

// Default alarms take their offset from the item's store: all-day items use the all-day default
// and timed items the other. The Work store has neither, so a default alarm there is dropped
// instead of firing at some made-up time.
TEST_F(CalendarDatabaseQueryTest, AlarmsComeSortedWithStoreDefaultsAndWithoutDisabledOnes) {
  const auto events = eventsByRow(std::nullopt);
  const struct {
    const char* name;
    std::int64_t rowID;
    // Compared element by element, so the order counts: relative alarms first, ascending from the
    // earliest, then absolute ones. An offset of 0 is a real alarm at the start, not a missing
    // value.
    std::vector<AlarmSpec> alarms;
  } cases[] = {
      {"sorted, disabled one left out", standard::kZonedAcrossDST,
       {AlarmSpec::relative(-3600), AlarmSpec::relative(-900), AlarmSpec::absolute(Date(733500000))}},
      {"all-day store default", standard::kFloatingAllDay,
       {AlarmSpec::relative(standard::kLocalDefaultAllDayAlarm)}},
      {"timed store default", standard::kNullZone, {AlarmSpec::relative(standard::kLocalDefaultAlarm)}},
      {"default without store offset dropped, flag 2 read as given", standard::kSeriesMaster,
       {AlarmSpec::relative(-600)}},
      {"alarm at the start", standard::kExchangeEvent, {AlarmSpec::relative(0)}},
      {"none", standard::kCancelledEvent, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events.at(c.rowID).snapshot.alarms, c.alarms) << c.name;
  }
}

TEST_F(CalendarDatabaseQueryTest, EqualAlarmKeysKeepTheOrderOfTheQuery) {
  // Two absolute alarms a few microseconds apart share one sort key; the later one comes first
  // in the table, and a stable sort keeps it first.
  testsupport::executeSQL(path,
                          "DELETE FROM Alarm WHERE calendaritem_owner_id = 8;"
                          "INSERT INTO Alarm (ROWID, trigger_date, trigger_interval, calendaritem_owner_id) VALUES"
                          " (50, 739000000.00005, NULL, 8), (51, NULL, -900, 8), (52, 739000000, NULL, 8),"
                          " (53, NULL, -1800, 8);");
  // Must be a copy. The map returned by eventsByRow is a temporary that is gone at the end of this
  // statement, and a reference to the alarms inside it would dangle.
  const auto alarms = eventsByRow(std::nullopt).at(standard::kCancelledEvent).snapshot.alarms;
  // The relative alarms are reordered, row 53 before row 51. The absolute ones stay as rows 50 and
  // 52 gave them, although plain numeric order would put 739000000 before 739000000.00005.
  const std::vector<AlarmSpec> expected = {
      AlarmSpec::relative(-1800), AlarmSpec::relative(-900),
      AlarmSpec::absolute(Date(739000000.00005)), AlarmSpec::absolute(Date(739000000))};
  EXPECT_EQ(alarms, expected);
}

TEST_F(CalendarDatabaseQueryTest, AlarmsFindTheirItemsInAnyRowOrder) {
  // Alarms are matched to items by row id; items that come out of row-id order (here through
  // an index the planner prefers) must still get exactly their own.
  const auto inTableOrder = eventsByRow(std::nullopt);
  testsupport::executeSQL(path, "CREATE INDEX by_title ON CalendarItem (entity_type, summary DESC)");
  CalendarDatabase database(path);
  const auto inIndexOrder = database.events(std::nullopt);
  std::vector<std::int64_t> rows;
  for (const auto& event : inIndexOrder) rows.push_back(event.rowID);
  // If the planner ignored the index, the comparison below would pass without testing anything, so
  // the test stops here instead.
  ASSERT_FALSE(std::is_sorted(rows.begin(), rows.end())) << "the index should change the order";
  // The loop walks only inIndexOrder, so an event lost from that read would otherwise go
  // unnoticed.
  ASSERT_EQ(inIndexOrder.size(), inTableOrder.size());
  for (const auto& event : inIndexOrder) {
    EXPECT_EQ(event.snapshot.alarms, inTableOrder.at(event.rowID).snapshot.alarms) << event.rowID;
  }
}

// One item may own several recurrence rows. They are tried from the lowest row id, and the first
// that makes a valid rule is taken; a rejected row does not end the search.
TEST_F(CalendarDatabaseQueryTest, EachItemTakesItsLowestRecurrenceRowThatTheReaderAccepts) {
  const auto events = eventsByRow(std::nullopt);
  const struct {
    const char* name;
    std::int64_t rowID;
    // Built by fromDatabase with its arguments in column order: frequency, interval, count, end
    // date, specifier. The expectation goes through the same parser as the reader, so this checks
    // which row and which columns were used, not how a specifier is parsed.
    std::optional<RecurrenceRule> rule;
  } cases[] = {
      {"lowest row wins", standard::kSeriesMaster,
       RecurrenceRule::fromDatabase(2, 2, 6, std::nullopt, Text("D=0WE"))},
      {"rejected row passed over", standard::kMonthlySeries,
       RecurrenceRule::fromDatabase(3, 1, 0, 757400340, Text("D=+1MO"))},
      {"yearly birthday", standard::kBirthday,
       RecurrenceRule::fromDatabase(4, 1, 0, std::nullopt, std::nullopt)},
      {"no rule", standard::kZonedAcrossDST, std::nullopt},
      {"detached occurrence has none", standard::kDetachedOccurrence, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events.at(c.rowID).snapshot.recurrence, c.rule) << c.name;
  }
}

TEST_F(CalendarDatabaseQueryTest, NullRuleColumnsReadAsTheirDefaults) {
  // Existing rules of item 8 go first, because a lower row would win over row 40. Row 40 then has
  // only a frequency: a NULL interval reads as 1, a NULL count as 0, and the end date and
  // specifier stay absent.
  testsupport::executeSQL(path,
                   "DELETE FROM Recurrence WHERE owner_id = 8;"
                   "INSERT INTO Recurrence (ROWID, frequency, interval, count, end_date, specifier,"
                   " owner_id) VALUES (40, 1, NULL, NULL, NULL, NULL, 8), (41, NULL, 1, 0, NULL, NULL, 13);");
  const auto events = eventsByRow(std::nullopt);
  EXPECT_EQ(events.at(standard::kCancelledEvent).snapshot.recurrence,
            RecurrenceRule::fromDatabase(1, 1, 0, std::nullopt, std::nullopt));
  EXPECT_EQ(events.at(standard::kZeroMaster).snapshot.recurrence, std::nullopt)
      << "a NULL frequency reads as 0, which no rule has";
}

// Counts the statements a connection runs.
int countStatements(CalendarDatabase& database, const std::function<void()>& action) {
  int count = 0;
  // SQLITE_TRACE_STMT reports a statement when it starts to run, so one prepared once and run ten
  // times counts ten times. The callback is a plain C function pointer and the lambda cannot
  // capture, which is why the counter travels as the context argument.
  sqlite3_trace_v2(
      database.db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void*) {
        ++*static_cast<int*>(context);
        return 0;
      },
      &count);
  action();
  // The connection outlives this function but count does not, so tracing must be switched off
  // before the return; otherwise the next statement would write through a dangling pointer.
  sqlite3_trace_v2(database.db().handle(), 0, nullptr, nullptr);
  return count;
}

TEST_F(CalendarDatabaseQueryTest, QueriesRunAFixedNumberOfStatementsWhateverTheEventCount) {
  // Opened before tracing begins, so statements run while opening are not counted.
  CalendarDatabase database(path);
  // A reader that fetched alarms or rules separately for each event would run more than thirteen
  // statements here. A change that adds or joins a query has to adjust these numbers on purpose.
  EXPECT_EQ(countStatements(database, [&] { database.events(std::nullopt); }), 3);
  EXPECT_EQ(countStatements(database, [&] { database.occurrences(); }), 2);
  EXPECT_EQ(countStatements(database, [&] { database.exceptionDates(3); }), 1);
  EXPECT_EQ(countStatements(database, [&] { database.queryCalendars([](const auto&, const auto&) {}); }), 1);
}

TEST_F(CalendarDatabaseQueryTest, CalendarsWithAnExternalIdentifierReachTheCallback) {
  // Calendar 9 repeats the external identifier of the home calendar and lacks a title, and its
  // store lacks a name. Calendar 10 has no external identifier, so the callback must not see it.
  testsupport::executeSQL(path,
                   "INSERT INTO Store (ROWID, name, type) VALUES (9, NULL, 0);"
                   "INSERT INTO Calendar (ROWID, store_id, title, external_id) VALUES"
                   " (9, 9, NULL, 'local-home'), (10, 1, 'Spare', NULL);");
  CalendarDatabase database(path);
  // A multimap because external identifiers are not unique: two calendars arrive under local-home,
  // and a plain map would silently drop one.
  std::multimap<std::string, ArchiveCalendarInfo> calendars;
  database.queryCalendars([&](const Text& externalID, const ArchiveCalendarInfo& info) {
    calendars.emplace(externalID.str(), info);
  });
  const std::multimap<std::string, ArchiveCalendarInfo> expected = {
      {"local-home", {"C0A8E1F2-0001-4000-8000-000000000001", "DEFAULT_CALENDAR_NAME", "Default",
                      standard::kLocalDefaultAlarm, standard::kLocalDefaultAllDayAlarm}},
      {"local-home", {std::nullopt, "?", "?", std::nullopt, std::nullopt}},
      {"/calendars/work/", {"C0A8E1F2-0002-4000-8000-000000000002", "Work", "iCloud", std::nullopt,
                            std::nullopt}},
      {"AAMkAGI2-team", {"C0A8E1F2-0003-4000-8000-000000000003", "Team", "Exchange", -900,
                         std::nullopt}},
      {"webcal-holidays", {"C0A8E1F2-0004-4000-8000-000000000004", "Holidays",
                           "Subscribed Calendars", std::nullopt, std::nullopt}},
  };
  // The loop only looks for the wanted entries, so this size check is what catches an extra one
  // such as Spare.
  ASSERT_EQ(calendars.size(), expected.size());
  for (const auto& wanted : expected) {
    // Entries with equal keys sit in the order they were inserted, which follows the query.
    // Searching the range keeps the test independent of that order.
    const auto [first, last] = calendars.equal_range(wanted.first);
    EXPECT_TRUE(std::any_of(first, last, [&](const auto& entry) { return entry.second == wanted.second; }))
        << wanted.first << " / " << wanted.second.title.str();
  }
}

TEST_F(CalendarDatabaseQueryTest, ADatabaseKeepsNoOccurrencesOfItsOwnThroughTheStoreInterface) {
  CalendarDatabase database(path);
  BackupStore& store = database;
  // Called through BackupStore, as a user of the interface would. The answer is nullopt whatever
  // the id: a master, a detached occurrence, zero or a negative number. The last two are spelled
  // as std::int64_t because a braced list needs one element type.
  for (const auto master : {standard::kSeriesMaster, standard::kDetachedOccurrence, std::int64_t{0}, std::int64_t{-5}}) {
    EXPECT_EQ(store.keptOccurrences(master), std::nullopt) << master;
  }
}

// An event without exceptions and ids that match no row, down to the smallest 64-bit value, give
// an empty list rather than an error.
TEST_F(CalendarDatabaseQueryTest, ExceptionDatesComeAscendingWithoutNulls) {
  CalendarDatabase database(path);
  const struct {
    std::int64_t master;
    std::vector<Date> dates;
  } cases[] = {
      {standard::kSeriesMaster, {Date(standard::kSeriesJan17), Date(standard::kSeriesFeb28)}},
      {standard::kMonthlySeries, {Date(757000000)}},
      {standard::kZonedAcrossDST, {}},
      {-1, {}},
      {std::numeric_limits<std::int64_t>::min(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(database.exceptionDates(c.master), c.dates) << c.master;
}

using Dates = std::map<Text, std::set<std::int64_t>>;

// Keys are external identifiers, values whole seconds since 2001. The series runs every two weeks
// from 3 January 2024, six times; 17 January and 28 February are its exception dates, which leaves
// four. The last gap is 28 days less 3600 seconds, because New York changes to summer time in
// between and the local hour stays the same.
const Dates kStandardOccurrences = {
    {"FLIGHT-1@example.com", {733537800}},
    // Floating items: the cache's instant in New York brought back to the wall clock.
    {"HOLIDAY-1@example.com", {736214400}},
    {"birthday-ada@contacts", {726537600}},
    // The detached occurrence counts at the start it replaced.
    {"SERIES-1@example.com", {725986800, 728406000, 729615600, 732031200}},
};

// The cache holds the holiday as 736228800, midnight in New York. Taking off the four hours of
// that zone in May gives 736214400, the floating wall clock. With the current zone, Berlin, the
// result would be 736236000.
TEST_F(CalendarDatabaseQueryTest, OccurrencesComeFromTheCacheInItsOwnZone) {
  CalendarDatabase database(path);
  const auto set = database.occurrences();
  EXPECT_EQ(set.window, platform::DateInterval(Date(standard::kCacheStart), Date(standard::kCacheEnd)));
  EXPECT_EQ(set.dates, kStandardOccurrences);
}

TEST_F(CalendarDatabaseQueryTest, TheCacheZoneFallsBackToTheCurrentZone) {
  // Europe/Berlin is the current zone: an hour east in January, two in May.
  const struct {
    const char* name;
    const char* change;
    // Each value is the cached instant plus the offset of the zone used. Berlin and Etc/GMT-2 both
    // give 7200 in May, so only the January birthday tells them apart: 3600 against 7200. The sign
    // in Etc names is reversed, so GMT-2 lies east of Greenwich.
    std::int64_t holiday;
    std::int64_t birthday;
  } cases[] = {
      {"two hours east", "UPDATE _SqliteDatabaseProperties SET value = 'Etc/GMT-2' WHERE key = 'OccurrenceCacheTimeZone'",
       736228800 + 7200, 726555600 + 7200},
      {"unknown zone", "UPDATE _SqliteDatabaseProperties SET value = 'Mars/Olympus' WHERE key = 'OccurrenceCacheTimeZone'",
       736228800 + 7200, 726555600 + 3600},
      {"no zone", "DELETE FROM _SqliteDatabaseProperties WHERE key = 'OccurrenceCacheTimeZone'",
       736228800 + 7200, 726555600 + 3600},
      {"NULL zone", "UPDATE _SqliteDatabaseProperties SET value = NULL WHERE key = 'OccurrenceCacheTimeZone'",
       736228800 + 7200, 726555600 + 3600},
  };
  for (const auto& c : cases) {
    // Every case gets a database in a folder of its own, named after the case, so one change to
    // the properties cannot affect the next.
    const auto copy = testsupport::buildCalendarDatabase(env.root() / c.name);
    testsupport::executeSQL(copy, c.change);
    const auto dates = CalendarDatabase(copy).occurrences().dates;
    EXPECT_EQ(dates.at("HOLIDAY-1@example.com"), std::set<std::int64_t>{c.holiday}) << c.name;
    EXPECT_EQ(dates.at("birthday-ada@contacts"), std::set<std::int64_t>{c.birthday}) << c.name;
    // The flight has a zone of its own, so its instant must not move with the cache's zone.
    EXPECT_EQ(dates.at("FLIGHT-1@example.com"), std::set<std::int64_t>{733537800}) << c.name;
  }
}

// Covers bounds that are absent or NULL, windows whose end does not lie after the start, and text
// that is not wholly a number: words, a leading space, a trailing letter, nothing at all. For nan
// every ordering comparison is false, so checking only for end <= start would let it through.
TEST_F(CalendarDatabaseQueryTest, AMissingOrEmptyWindowFailsTheOccurrences) {
  const char* const cases[] = {
      "DELETE FROM _SqliteDatabaseProperties WHERE key = 'OccurrenceCacheStart'",
      "DELETE FROM _SqliteDatabaseProperties WHERE key = 'OccurrenceCacheEnd'",
      "UPDATE _SqliteDatabaseProperties SET value = NULL WHERE key = 'OccurrenceCacheEnd'",
      "UPDATE _SqliteDatabaseProperties SET value = '694242000' WHERE key = 'OccurrenceCacheEnd'",
      "UPDATE _SqliteDatabaseProperties SET value = '600000000' WHERE key = 'OccurrenceCacheEnd'",
      "UPDATE _SqliteDatabaseProperties SET value = 'soon' WHERE key = 'OccurrenceCacheStart'",
      "UPDATE _SqliteDatabaseProperties SET value = ' 694242000' WHERE key = 'OccurrenceCacheStart'",
      "UPDATE _SqliteDatabaseProperties SET value = '694242000s' WHERE key = 'OccurrenceCacheStart'",
      "UPDATE _SqliteDatabaseProperties SET value = '' WHERE key = 'OccurrenceCacheStart'",
      "UPDATE _SqliteDatabaseProperties SET value = 'nan' WHERE key = 'OccurrenceCacheEnd'",
  };
  for (const char* change : cases) {
    const auto copy = testsupport::buildCalendarDatabase(env.root() / "window");
    testsupport::executeSQL(copy, change);
    CalendarDatabase database(copy);
    try {
      database.occurrences();
      // Reached only if occurrences() returned. An exception of another type is not caught here,
      // and GoogleTest reports it as a failure of the test.
      ADD_FAILURE() << "occurrences read after " << change;
    } catch (const SQLiteError& error) {
      EXPECT_EQ(error.description(), "OccurrenceCache window not recorded in this database.") << change;
    }
  }
}

// The counterpart to the strict parsing above: the whole text must be a number, but it need not be
// plain digits. 7.574004e8 is 757400400.
TEST_F(CalendarDatabaseQueryTest, AWindowInExponentFormIsANumber) {
  testsupport::executeSQL(path, "UPDATE _SqliteDatabaseProperties SET value = '7.574004e8' WHERE key = 'OccurrenceCacheEnd'");
  EXPECT_EQ(CalendarDatabase(path).occurrences().window.end(), Date(757400400));
}

TEST_F(CalendarDatabaseQueryTest, UnusableCacheRowsAddNothing) {
  // The instant 1e300 of event 60 does not fit a 64-bit count of seconds and must be skipped, not
  // converted. Event 61 shows rounding to the nearest second, 740000000.6 becoming 740000001, and
  // its orig_date of 1000 is ignored. The cache row for event 12 adds nothing either.
  testsupport::executeSQL(path,
                   "INSERT INTO CalendarItem (ROWID, summary, start_date, start_tz, calendar_id,"
                   " unique_identifier, orig_item_id, orig_date, entity_type) VALUES"
                   " (60, 'Corrupt', 1e300, '_float', 1, 'CORRUPT-1', NULL, NULL, 2),"
                   " (61, 'No master', 740000000, 'UTC', 1, 'NOMASTER-1', 0, 1000, 2),"
                   " (62, 'Detached without date', 740000000, 'UTC', 1, 'NODATE-1/RID=5', 3, NULL, 2);"
                   "INSERT INTO OccurrenceCache (day, event_id, occurrence_date) VALUES"
                   " (0, 60, 1e300), (0, 61, 740000000.6), (0, 62, 740003600),"
                   " (0, 12, 740000000);");
  // Starting from the standard set also proves that the unusable rows do not disturb the others.
  // The key NODATE-1 comes from 'NODATE-1/RID=5' with its suffix removed.
  auto expected = kStandardOccurrences;
  expected["NOMASTER-1"] = {740000001};  // orig_item_id 0: not a detached occurrence
  expected["NODATE-1"] = {740003600};    // no orig_date: counted at its occurrence date
  EXPECT_EQ(CalendarDatabase(path).occurrences().dates, expected);
}

}  // namespace
}  // namespace dayloom
