// Stores as views of one database: read-your-writes, commits, resets, look-ups and order.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <thread>

#include "StoreFixture.hpp"

namespace eventkit_test {
namespace {

using namespace platform;

using StoreViews = StoreTest;

// An upper-case random (version 4) UUID.
bool isUpperCaseUUID(const std::string& text) {
  // Comes first because the last line reads positions 14 and 19 without a check of its own.
  if (text.size() != 36) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    // These positions split the text into groups of 8, 4, 4, 4 and 12 characters.
    const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
    // A dash position takes nothing but a dash, and the rest takes digits and A to F. Lower-case
    // letters fail.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Position 14 opens the third group and holds the version. Position 19 opens the fourth and
  // holds the variant, whose top two bits are 10, which leaves 8, 9, A or B.
  return text[14] == '4' && std::string("89AB").find(text[19]) != std::string::npos;
}

TEST_F(StoreViews, UncommittedChangesAreSeenOnlyByTheirOwnStore) {
  EKEventStore writer;
  EKEventStore reader;
  auto created = newEvent(writer, "Dentist", {2024, 2, 1, 8});
  // The last argument is false, so the change waits in this store until commit().
  writer.save(*created, EKSpan::futureEvents, false);
  EXPECT_EQ(describe(query(writer, {2024, 2, 1}, {2024, 2, 2})), (std::vector<std::string>{"Dentist@2024-02-01 08:00"}));
  // Look-up by identifier has to agree with the window query: both see the pending event here, and
  // neither does in the reader.
  EXPECT_TRUE(writer.calendarItemWithIdentifier(created->calendarItemIdentifier()));
  EXPECT_TRUE(query(reader, {2024, 2, 1}, {2024, 2, 2}).empty());
  EXPECT_FALSE(reader.calendarItemWithIdentifier(created->calendarItemIdentifier()));

  writer.commit();
  // The reader was created before the commit and still sees its result, so a store may not hold on
  // to an old picture of the database.
  EXPECT_EQ(describe(query(reader, {2024, 2, 1}, {2024, 2, 2})), (std::vector<std::string>{"Dentist@2024-02-01 08:00"}));

  // And the other way round: the reader's removal stays its own until it commits.
  auto fetched = std::dynamic_pointer_cast<EKEvent>(reader.calendarItemWithIdentifier(created->calendarItemIdentifier()));
  // Removes through the reader an event that the writer created; the item belongs to the store
  // that fetched it.
  reader.remove(*fetched, EKSpan::thisEvent, false);
  EXPECT_TRUE(query(reader, {2024, 2, 1}, {2024, 2, 2}).empty());
  EXPECT_EQ(query(writer, {2024, 2, 1}, {2024, 2, 2}).size(), 1u);
  reader.commit();
  EXPECT_TRUE(query(writer, {2024, 2, 1}, {2024, 2, 2}).empty());
}

TEST_F(StoreViews, WindowsFindLongEventsMovedEventsAndFloatingOnesNearTheirEdges) {
  // Many events far from the window, so that a query that only looks near it is exercised.
  for (int day = 1; day <= 28; ++day) database()->addEvent(event("Far " + std::to_string(day), {2020, 1, day, 9}));
  // Lasts 70 days, from 1 January 09:00 to 11 March 09:00, so it covers the window of 1 March
  // although it starts two months earlier. A search by start date alone would miss it.
  database()->addEvent(event("Retreat", {2024, 1, 1, 9}, std::nullopt, "CAL-WORK", 24 * 70));
  auto floating = event("Floating", {2024, 3, 1, 23, 30}, std::nullopt, "CAL-HOME", 1);
  // Without a zone the event floats: its 23:30 is read in the current zone, which the fixture sets
  // to its own. It runs past midnight but starts inside the window.
  floating.content.timeZone.reset();
  database()->addEvent(floating);
  const std::string moved = database()->addEvent(event("Moved", {2024, 3, 1, 12}));

  EKEventStore store;
  auto item = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(moved));
  item->setStartDate(at({2030, 1, 1, 12}));
  item->setEndDate(at({2030, 1, 1, 13}));
  // Stays uncommitted, so the store has to lay its own version over the database's row: the event
  // leaves its old window and appears in the new one.
  store.save(*item, EKSpan::thisEvent, false);

  EXPECT_EQ(describe(query(store, {2024, 3, 1}, {2024, 3, 2})),
            (std::vector<std::string>{"Retreat@2024-01-01 09:00", "Floating@2024-03-01 23:30"}));
  EXPECT_EQ(describe(query(store, {2030, 1, 1}, {2030, 1, 2})), (std::vector<std::string>{"Moved@2030-01-01 12:00"}));
  EKEventStore other;
  // Another store still finds the event at its old place, between the other two in order of start.
  EXPECT_EQ(describe(query(other, {2024, 3, 1}, {2024, 3, 2})),
            (std::vector<std::string>{"Retreat@2024-01-01 09:00", "Moved@2024-03-01 12:00", "Floating@2024-03-01 23:30"}));
  store.commit();
  EXPECT_EQ(describe(query(other, {2024, 3, 1}, {2024, 3, 2})),
            (std::vector<std::string>{"Retreat@2024-01-01 09:00", "Floating@2024-03-01 23:30"}));
}

TEST_F(StoreViews, ResetDropsEveryUncommittedChange) {
  // Five occurrences, from 1 to 5 January.
  const std::string seriesID = database()->addEvent(event("Standup", {2024, 1, 1, 9}, daily(EKRecurrenceEnd(5))));
  EKEventStore store;
  const auto before = query(store, {2024, 1, 1}, {2024, 1, 6});
  ASSERT_EQ(before.size(), 5u);
  // Takes out 2 January, while the next lines rename 3 January only. With the added lunch that
  // makes three kinds of pending change: a removal, a detached occurrence and a new event.
  store.remove(*before[1], EKSpan::thisEvent, false);
  before[2]->setTitle("Detached");
  store.save(*before[2], EKSpan::thisEvent, false);
  auto created = newEvent(store, "Lunch", {2024, 1, 3, 12});
  store.save(*created, EKSpan::futureEvents, false);
  // Confirms that the changes were in effect before the reset; otherwise the checks after it would
  // prove nothing. Five starts less one removed plus one new make five again.
  ASSERT_EQ(describe(query(store, {2024, 1, 1}, {2024, 1, 6})),
            (std::vector<std::string>{"Standup@2024-01-01 09:00", "Detached@2024-01-03 09:00", "Lunch@2024-01-03 12:00",
                                      "Standup@2024-01-04 09:00", "Standup@2024-01-05 09:00"}));

  store.reset();
  EXPECT_EQ(describe(query(store, {2024, 1, 1}, {2024, 1, 6})),
            (std::vector<std::string>{"Standup@2024-01-01 09:00", "Standup@2024-01-02 09:00", "Standup@2024-01-03 09:00",
                                      "Standup@2024-01-04 09:00", "Standup@2024-01-05 09:00"}));
  // The new event was never committed, so its identifier leads nowhere once the pending work is
  // gone.
  EXPECT_FALSE(store.calendarItemWithIdentifier(created->calendarItemIdentifier()));
  // Nothing of the dropped work reaches the database through a later commit.
  store.commit();
  EXPECT_EQ(query(store, {2024, 1, 1}, {2024, 1, 6}).size(), 5u);
  // An event saved only before the reset no longer exists for the store.
  EXPECT_THROW(store.save(*created, EKSpan::thisEvent, true), EKError);
  // Calendars fetched before the reset still work.
  EXPECT_EQ(query(store, {2024, 1, 1}, {2024, 1, 6}, std::vector{work}).size(), 5u);
  // The series came from the database and not from the dropped work, so it can still be looked up.
  EXPECT_TRUE(store.calendarItemWithIdentifier(seriesID));
}

TEST_F(StoreViews, ANewEventGetsFreshIdentifiers) {
  EKEventStore store;
  auto first = newEvent(store, "One", {2024, 1, 1, 9});
  auto second = newEvent(store, "Two", {2024, 1, 1, 9});
  // The two events are saved with different spans, and either one has to work for a first save.
  store.save(*first, EKSpan::futureEvents, true);
  store.save(*second, EKSpan::thisEvent, true);
  EXPECT_TRUE(isUpperCaseUUID(first->calendarItemIdentifier())) << first->calendarItemIdentifier();
  EXPECT_TRUE(isUpperCaseUUID(first->calendarItemExternalIdentifier().value_or("")));
  EXPECT_TRUE(first->eventIdentifier().has_value());
  // Both events have the same start and calendar, so the identifiers cannot be derived from those
  // alone.
  EXPECT_NE(first->calendarItemIdentifier(), second->calendarItemIdentifier());
  EXPECT_NE(first->calendarItemExternalIdentifier(), second->calendarItemExternalIdentifier());
  EXPECT_NE(first->eventIdentifier(), second->eventIdentifier());
  // An event that does not repeat also has an occurrence date, equal to its start.
  EXPECT_EQ(first->occurrenceDate(), at({2024, 1, 1, 9}));

  // A second store shows that the identifiers were written to the database and are not just held
  // by the saved object.
  EKEventStore other;
  const auto reread = std::dynamic_pointer_cast<EKEvent>(other.calendarItemWithIdentifier(first->calendarItemIdentifier()));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->title(), "One");
  EXPECT_EQ(reread->eventIdentifier(), first->eventIdentifier());
  EXPECT_EQ(reread->calendar(), work);
}

TEST_F(StoreViews, SavedContentReadsBackUnchanged) {
  EKEventStore store;
  auto created = newEvent(store, "Review", {2024, 5, 6, 10});
  created->setLocation("Room 4");
  created->setNotes("Bring slides");
  created->setURL("https://example.com/review");
  // One alarm is relative and one absolute, to cover both forms. The fraction in the offset must
  // survive without being rounded to whole seconds.
  created->setAlarms(std::vector{EKAlarm::withRelativeOffset(-900.75), EKAlarm::withAbsoluteDate(at({2024, 5, 6, 8}))});
  // Weekday 2 is Monday, and 6 May 2024 is a Monday, so the start fits the rule.
  const EKRecurrenceRule weekly(EKRecurrenceFrequency::weekly, 1, std::vector{EKRecurrenceDayOfWeek(2)});
  created->setRecurrenceRules(std::vector{weekly});
  store.save(*created, EKSpan::futureEvents, true);
  // Everything was committed, so the reset loses nothing and the next look-up has to go back to
  // the database.
  store.reset();
  const auto reread = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(created->calendarItemIdentifier()));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->location(), "Room 4");
  EXPECT_EQ(reread->notes(), "Bring slides");
  EXPECT_EQ(reread->URL(), "https://example.com/review");
  EXPECT_EQ(reread->alarms(), created->alarms());
  EXPECT_EQ(reread->alarms()->at(0).relativeOffset(), -900.75);
  EXPECT_EQ(reread->recurrenceRules(), std::optional(std::vector{weekly}));
  EXPECT_EQ(reread->timeZone()->identifier(), zone());
  // newEvent gives 30 minutes when no length is passed, which is 1800 seconds.
  EXPECT_EQ(reread->endDate().timeIntervalSince(reread->startDate()), 1800);

  // Clearing the alarms and the location reads back as absent.
  EKEventStore writer;
  auto single = newEvent(writer, "Single", {2024, 5, 7, 10});
  single->setAlarms(std::vector{EKAlarm::withRelativeOffset(-60)});
  writer.save(*single, EKSpan::thisEvent, true);
  // An empty list and no list are the same once stored: the alarms read back as absent and not as
  // an empty vector.
  single->setAlarms(std::vector<EKAlarm>{});
  single->setLocation(std::nullopt);
  writer.save(*single, EKSpan::thisEvent, true);
  // The store is a temporary that is gone after this statement, so the event must remain readable
  // without it.
  const auto cleared = std::dynamic_pointer_cast<EKEvent>(EKEventStore().calendarItemWithIdentifier(single->calendarItemIdentifier()));
  EXPECT_FALSE(cleared->alarms());
  EXPECT_FALSE(cleared->location());
}

TEST_F(StoreViews, LooksItemsUpByIdentifierOfAnyKind) {
  const std::string single = database()->addEvent(event("Single", {2024, 1, 1, 9}));
  const std::string series = database()->addEvent(event("Series", {2024, 1, 1, 9}, daily()));
  const std::string reminder = database()->addReminder({"REM-1", "shared-uid", "CAL-HOME", "Buy milk"});
  EKEventStore store;
  EXPECT_EQ(store.calendarItemWithIdentifier(single)->title(), "Single");
  // The identifier of a series leads to the series itself, with its rules, and not to a detached
  // occurrence.
  const auto master = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(series));
  ASSERT_TRUE(master);
  EXPECT_TRUE(master->hasRecurrenceRules());
  EXPECT_FALSE(master->isDetached());
  const auto item = store.calendarItemWithIdentifier(reminder);
  ASSERT_TRUE(item);
  // The failed cast shows that a reminder comes back as a calendar item that is not an event.
  EXPECT_FALSE(std::dynamic_pointer_cast<EKEvent>(item));
  EXPECT_EQ(item->title(), "Buy milk");
  EXPECT_FALSE(store.calendarItemWithIdentifier("nothing"));
  // Reminders never show in event queries.
  EXPECT_EQ(query(store, {2024, 1, 1}, {2024, 1, 2}).size(), 2u);
}

TEST_F(StoreViews, LooksItemsUpByExternalIdentifierAcrossCalendars) {
  auto inWork = event("Invitation", {2024, 1, 1, 9}, daily());
  inWork.externalIdentifier = "shared-uid";
  auto inHome = event("Invitation", {2024, 1, 1, 9}, daily(), "CAL-HOME");
  inHome.externalIdentifier = "shared-uid";
  const std::string workID = database()->addEvent(inWork);
  const std::string homeID = database()->addEvent(inHome);
  eventkit::DetachedSeed moved;
  moved.masterIdentifier = workID;
  // Names the occurrence being replaced by its date in the series, which is why it stays at 09:00
  // while the content below starts at 11:00.
  moved.originalDate = at({2024, 1, 2, 9});
  moved.externalIdentifier = "shared-uid";  // an occurrence whose identifier carries no "/RID="
  moved.content.start = at({2024, 1, 2, 11});
  moved.content.end = at({2024, 1, 2, 12});
  moved.content.timeZone = testsupport::zone(zone());
  database()->addDetachedOccurrence(moved);
  database()->addReminder({std::nullopt, "shared-uid", "CAL-HOME", "Reminder"});
  // Has no shared identifier and must not turn up in the result.
  database()->addEvent(event("Other", {2024, 1, 1, 9}));

  EKEventStore store;
  const auto items = store.calendarItemsWithExternalIdentifier("shared-uid");
  // The order is fixed as well: the two series as they were added, then the moved occurrence, then
  // the reminder.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]->calendarItemIdentifier(), workID);
  EXPECT_EQ(items[1]->calendarItemIdentifier(), homeID);
  const auto detached = std::dynamic_pointer_cast<EKEvent>(items[2]);
  ASSERT_TRUE(detached);
  EXPECT_TRUE(detached->isDetached());
  // A detached occurrence keeps the item identifier of its series, so that identifier alone does
  // not tell the two apart.
  EXPECT_EQ(detached->calendarItemIdentifier(), workID);
  EXPECT_EQ(detached->occurrenceDate(), at({2024, 1, 2, 9}));
  EXPECT_FALSE(std::dynamic_pointer_cast<EKEvent>(items[3]));
  EXPECT_TRUE(store.calendarItemsWithExternalIdentifier("unknown").empty());
}

TEST_F(StoreViews, ListsCalendarsWithTheirAttributes) {
  EKEventStore store;
  const auto calendars = store.calendars(EKEntityType::event);
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[0], work);
  EXPECT_EQ(calendars[1], home);
  EXPECT_EQ(store.defaultCalendarForNewEvents(), work);
  EXPECT_EQ(store.calendarWithIdentifier("CAL-HOME"), home);
  // An unknown identifier gives no calendar and does not throw.
  EXPECT_FALSE(store.calendarWithIdentifier("CAL-NONE"));
  EXPECT_EQ(work->source()->title(), "iCloud");
  // Home was seeded without a source title and without a colour, and both must read as absent and
  // not as empty values.
  EXPECT_FALSE(home->source());
  EXPECT_EQ(work->type(), EKCalendarType::calDAV);
  EXPECT_EQ(work->colorComponents(), (std::vector<double>{1, 0, 0, 1}));
  EXPECT_FALSE(home->colorComponents());
}

TEST_F(StoreViews, OrdersByStartThenCalendarThenInsertion) {
  // Added first but expected third, so insertion order cannot decide before the calendar does.
  database()->addEvent(event("Home early", {2024, 1, 1, 9}, std::nullopt, "CAL-HOME"));
  database()->addEvent(event("Work late", {2024, 1, 1, 10}));
  // B goes in before A, so sorting ties by title would give a different result from sorting by
  // insertion.
  database()->addEvent(event("Work early B", {2024, 1, 1, 9}));
  database()->addEvent(event("Work early A", {2024, 1, 1, 9}));
  EKEventStore store;
  EXPECT_EQ(describe(query(store, {2024, 1, 1}, {2024, 1, 2})),
            (std::vector<std::string>{"Work early B@2024-01-01 09:00", "Work early A@2024-01-01 09:00",
                                      "Home early@2024-01-01 09:00", "Work late@2024-01-01 10:00"}));
  EXPECT_EQ(describe(query(store, {2024, 1, 1}, {2024, 1, 2}, std::vector{home})),
            (std::vector<std::string>{"Home early@2024-01-01 09:00"}));
  // An empty list is a filter that nothing passes; only a missing list stands for all calendars.
  EXPECT_TRUE(query(store, {2024, 1, 1}, {2024, 1, 2}, std::vector<std::shared_ptr<EKCalendar>>{}).empty());
}

struct WindowCase {
  const char* name;
  Wall start;
  // May be a fraction, or zero for an event without length.
  double hours;
  bool returned;
};

void PrintTo(const WindowCase& row, std::ostream* out) { *out << row.name; }

// StoreTest already derives from ::testing::Test, so the parameter comes in through the interface
// class. TestWithParam would bring in a second Test base.
class WindowEdges : public StoreTest, public ::testing::WithParamInterface<WindowCase> {};

// The window is [10:00, 12:00).
TEST_P(WindowEdges, ReturnsEventsThatOverlapTheHalfOpenWindow) {
  database()->addEvent(event("Event", GetParam().start, std::nullopt, "CAL-WORK", GetParam().hours));
  EKEventStore store;
  // Each test has a database of its own, so the single seeded event is the only thing the query
  // can return.
  EXPECT_EQ(query(store, {2024, 1, 1, 10}, {2024, 1, 1, 12}).size(), GetParam().returned ? 1u : 0u);
}

// Touching is not overlapping: 09:00 plus one hour ends at 10:00 and is left out, while 1.5 hours
// reach 10:30 and count. An event without length belongs to the window that contains its start, so
// 10:00 is in and 12:00 is out.
INSTANTIATE_TEST_SUITE_P(Edges, WindowEdges,
                         ::testing::Values(WindowCase{"EndsAtTheWindowStart", {2024, 1, 1, 9}, 1, false},
                                           WindowCase{"EndsInsideTheWindow", {2024, 1, 1, 9}, 1.5, true},
                                           WindowCase{"SpansTheWindow", {2024, 1, 1, 8}, 6, true},
                                           WindowCase{"StartsAtTheWindowEnd", {2024, 1, 1, 12}, 1, false},
                                           WindowCase{"NoLengthAtTheWindowStart", {2024, 1, 1, 10}, 0, true},
                                           WindowCase{"NoLengthAtTheWindowEnd", {2024, 1, 1, 12}, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreViews, AnEmptyOrReversedWindowIsEmpty) {
  database()->addEvent(event("Event", {2024, 1, 1, 10}));
  EKEventStore store;
  // The event starts at exactly this moment and runs for an hour, yet a window without length
  // returns nothing.
  EXPECT_TRUE(query(store, {2024, 1, 1, 10}, {2024, 1, 1, 10}).empty());
  EXPECT_TRUE(query(store, {2024, 1, 2}, {2024, 1, 1}).empty());
}

TEST(StoreDatabase, EachEnvironmentHasItsOwnDatabaseWhenItBringsNone) {
  // Held outside the block so that the first database outlives its environment. While it is alive,
  // the second one cannot get the same address, which keeps the comparison below meaningful.
  std::shared_ptr<eventkit::CalendarStoreDatabase> first;
  {
    testsupport::TestEnvironment world;
    first = eventkit::CalendarStoreDatabase::current();
    // Repeated calls within one environment return the same database, so stores created separately
    // share their data.
    EXPECT_EQ(eventkit::CalendarStoreDatabase::current(), first);
    first->addCalendar({"CAL", "Calendar", EKCalendarType::local, std::nullopt, std::nullopt, true});
    EXPECT_EQ(EKEventStore().calendars(EKEntityType::event).size(), 1u);
  }
  testsupport::TestEnvironment world;
  EXPECT_NE(eventkit::CalendarStoreDatabase::current(), first);
  // The calendar added above must not carry over into the new environment.
  EXPECT_TRUE(EKEventStore().calendars(EKEntityType::event).empty());
}

}  // namespace
}  // namespace eventkit_test

namespace eventkit_test {
namespace {

TEST_F(StoreViews, SeededDetailsReadBack) {
  auto seed = event("Party", {2024, 6, 1, 20});
  // Identifiers that are set in the seed are kept as given; events seeded without one get their
  // own.
  seed.calendarItemIdentifier = "ITEM-1";
  seed.externalIdentifier = "party-uid";
  seed.eventIdentifier = "CAL-WORK:party";
  seed.content.lastModifiedDate = at({2024, 5, 1, 12});
  seed.content.hasAttendees = true;
  database()->addEvent(seed);
  EXPECT_THROW(database()->addEvent(seed), EKError);  // the identifier is taken
  EKEventStore store;
  const auto found = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier("ITEM-1"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->calendarItemExternalIdentifier(), "party-uid");
  EXPECT_EQ(found->eventIdentifier(), "CAL-WORK:party");
  EXPECT_EQ(found->lastModifiedDate(), at({2024, 5, 1, 12}));
  EXPECT_TRUE(found->hasAttendees());
  // The calendar must exist when the event is seeded; an unknown one is refused with an error and
  // not created on the fly.
  EXPECT_THROW(database()->addEvent(event("Nowhere", {2024, 6, 1, 20}, std::nullopt, "CAL-NONE")), EKError);
}

// Stores on their own threads (a restore, a search and the summaries) share the database.
TEST_F(StoreViews, StoresOnSeveralThreadsSeeEachOthersCommits) {
  database()->addEvent(event("Series", {2024, 1, 1, 9}, daily()));
  constexpr int kThreads = 4;
  constexpr int kEventsEach = 25;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop changes the variable while the
    // threads run. Each thread creates its own store, and they share only the fixture and its
    // database.
    threads.emplace_back([this, thread] {
      EKEventStore store;
      for (int index = 0; index < kEventsEach; ++index) {
        // With 25 events per thread the days run from 1 to 25, so all of them stay inside the
        // February window counted at the end.
        auto created = newEvent(store, "T" + std::to_string(thread), {2024, 2, 1 + index % 28, 8});
        // Even indexes commit at once and odd ones do not, so commits interleave with pending
        // work. The commit() after the loop covers whatever is still waiting.
        store.save(*created, EKSpan::futureEvents, index % 2 == 0);
        // The result is dropped on purpose: the query is there to read while other threads are
        // writing.
        query(store, {2024, 1, 1}, {2024, 3, 1});
      }
      store.commit();
    });
  }
  // All threads must finish before the count, and a std::thread that is destroyed while still
  // joinable ends the program.
  for (auto& thread : threads) thread.join();
  EKEventStore reader;
  // Four threads with 25 events each make 100, and the daily series adds one for each of the 29
  // days of February 2024: 129 in all.
  EXPECT_EQ(query(reader, {2024, 2, 1}, {2024, 3, 1}).size(), std::size_t{kThreads * kEventsEach} + 29u);
}

}  // namespace
}  // namespace eventkit_test

namespace eventkit_test {
namespace {

TEST_F(StoreViews, AnUnboundedWindowIsEmpty) {
  // The series has no end, so a window without an end would never run out of occurrences to list.
  database()->addEvent(event("Series", {2024, 1, 1, 9}, daily()));
  EKEventStore store;
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(store.eventsMatchingPredicate(store.predicateForEvents(Date(-infinity), Date(infinity), std::nullopt)).empty());
  // NaN compares false with every number, so a plain test for an end before the start would not
  // catch it.
  EXPECT_TRUE(store.eventsMatchingPredicate(store.predicateForEvents(at({2024, 1, 1}), Date(std::nan("")), std::nullopt)).empty());
}

}  // namespace
}  // namespace eventkit_test
