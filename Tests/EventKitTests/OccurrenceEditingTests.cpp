// Detaching, moving and removing occurrences of a series through the store.
#include <gtest/gtest.h>

#include "StoreFixture.hpp"

namespace eventkit_test {
namespace {

using namespace platform;

// A daily series of ten occurrences, 1 to 10 January 2024 at 9:00, is seeded before each test of
// the first fixture. Tests fetch an occurrence through a one-day query or the series through its
// identifier, change or remove it with a span, and query again to see which dates are left.
// Occurrences share the series' identifier, so a detached one is told apart by its original date
// and by the key in its external identifier. The second fixture does the same with events that
// have no time zone.
class OccurrenceEditing : public StoreTest {
 protected:
  void SetUp() override {
    seriesID = database()->addEvent(event("Standup", {2024, 1, 1, 9}, daily(EKRecurrenceEnd(10))));
    // The temporary store is gone after this statement, while the event lives on through its
    // shared pointer. The cast gives null if the item is missing, and the assertion then keeps the
    // test body from running.
    master = std::dynamic_pointer_cast<EKEvent>(EKEventStore().calendarItemWithIdentifier(seriesID));
    ASSERT_TRUE(master);
  }

  // Looks through one day and returns null when the series has nothing there, for example after
  // its occurrence was moved to another day.
  std::shared_ptr<EKEvent> occurrenceOn(EKEventStore& store, int day) {
    for (const auto& found : query(store, {2024, 1, day}, {2024, 1, day + 1})) {
      if (found->calendarItemIdentifier() == seriesID) return found;
    }
    return nullptr;
  }

  std::string seriesID;
  // The series as it was read before the test's changes, used to compare identifiers afterwards.
  std::shared_ptr<EKEvent> master;
};

TEST_F(OccurrenceEditing, EveryOccurrenceCarriesTheSeriesIdentityAndRules) {
  EKEventStore store;
  const auto events = query(store, {2024, 1, 1}, {2024, 1, 4});
  ASSERT_EQ(describe(events), (std::vector<std::string>{"Standup@2024-01-01 09:00", "Standup@2024-01-02 09:00",
                                                        "Standup@2024-01-03 09:00"}));
  for (const auto& occurrence : events) {
    EXPECT_EQ(occurrence->calendarItemIdentifier(), seriesID);
    EXPECT_EQ(occurrence->eventIdentifier(), master->eventIdentifier());
    EXPECT_EQ(occurrence->calendarItemExternalIdentifier(), master->calendarItemExternalIdentifier());
    EXPECT_TRUE(occurrence->hasRecurrenceRules());
    EXPECT_FALSE(occurrence->isDetached());
    // An occurrence is an object of its own, so editing it does not edit the series object.
    EXPECT_NE(occurrence, master);
  }
}

TEST_F(OccurrenceEditing, AMovedOccurrenceAppearsAtItsNewRangeOnly) {
  EKEventStore store;
  auto third = occurrenceOn(store, 3);
  ASSERT_TRUE(third);
  third->setTitle("Moved standup");
  third->setStartDate(at({2024, 1, 20, 14}));
  third->setEndDate(at({2024, 1, 20, 15}));
  store.save(*third, EKSpan::thisEvent, false);
  store.commit();

  // A second store shows that the move was committed and is not just pending in the first.
  EKEventStore reader;
  EXPECT_EQ(describe(query(reader, {2024, 1, 1}, {2024, 1, 5})),
            (std::vector<std::string>{"Standup@2024-01-01 09:00", "Standup@2024-01-02 09:00", "Standup@2024-01-04 09:00"}));
  const auto moved = query(reader, {2024, 1, 20}, {2024, 1, 21});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]->title(), "Moved standup");
  EXPECT_TRUE(moved[0]->isDetached());
  // The event now starts on 20 January at 14:00, but its occurrence date stays on 3 January at
  // 9:00. That original date ties it to its place in the series and keeps the rule from filling
  // the gap again.
  EXPECT_EQ(moved[0]->occurrenceDate(), at({2024, 1, 3, 9}));
  EXPECT_EQ(moved[0]->calendarItemIdentifier(), seriesID);
  EXPECT_TRUE(moved[0]->hasRecurrenceRules());
  // The key is the original start in whole seconds since the reference date, so it does not depend
  // on where the occurrence was moved.
  const std::string key = std::to_string(static_cast<long long>(at({2024, 1, 3, 9}).timeIntervalSinceReferenceDate));
  EXPECT_EQ(moved[0]->calendarItemExternalIdentifier(), *master->calendarItemExternalIdentifier() + "/RID=" + key);

  // Saving the detached occurrence again updates it in place.
  moved[0]->setTitle("Moved again");
  // Had the save detached a second copy, the query would list two events for that day.
  reader.save(*moved[0], EKSpan::thisEvent, true);
  EXPECT_EQ(describe(query(reader, {2024, 1, 20}, {2024, 1, 21})),
            (std::vector<std::string>{"Moved again@2024-01-20 14:00"}));
}

TEST_F(OccurrenceEditing, RemovingTheFirstOccurrenceKeepsTheSeries) {
  EKEventStore store;
  // Fetching by the series' identifier gives an object that stands for the first occurrence, so
  // with `thisEvent` the removal takes 1 January alone.
  auto fetched = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(seriesID));
  store.remove(*fetched, EKSpan::thisEvent, true);
  EXPECT_EQ(describe(query(store, {2024, 1, 1}, {2024, 1, 3})), (std::vector<std::string>{"Standup@2024-01-02 09:00"}));
  // The series is still found by its identifier although its first date is gone.
  ASSERT_TRUE(store.calendarItemWithIdentifier(seriesID));

  // The same through the first occurrence of a query.
  auto second = occurrenceOn(store, 2);
  store.remove(*second, EKSpan::thisEvent, true);
  EXPECT_EQ(describe(query(store, {2024, 1, 1}, {2024, 1, 4})), (std::vector<std::string>{"Standup@2024-01-03 09:00"}));
}

TEST_F(OccurrenceEditing, SavingTheFirstOccurrenceDetachesOnlyIt) {
  EKEventStore store;
  auto fetched = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(seriesID));
  fetched->setTitle("Kick-off");
  store.save(*fetched, EKSpan::thisEvent, true);
  EXPECT_EQ(describe(query(store, {2024, 1, 1}, {2024, 1, 3})),
            (std::vector<std::string>{"Kick-off@2024-01-01 09:00", "Standup@2024-01-02 09:00"}));
  // The new title went to the detached occurrence. The series itself keeps its title and its start
  // on 1 January, from which the later dates are counted.
  const auto reread = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(seriesID));
  EXPECT_EQ(reread->title(), "Standup");
  EXPECT_EQ(reread->startDate(), at({2024, 1, 1, 9}));
  EXPECT_FALSE(reread->isDetached());
}

TEST_F(OccurrenceEditing, RemovingADetachedOccurrenceLeavesNothingAtEitherDate) {
  EKEventStore store;
  auto fourth = occurrenceOn(store, 4);
  // Moves the occurrence within its day, so one query for 4 January covers both the old time and
  // the new.
  fourth->setStartDate(at({2024, 1, 4, 18}));
  fourth->setEndDate(at({2024, 1, 4, 19}));
  store.save(*fourth, EKSpan::thisEvent, true);
  store.remove(*fourth, EKSpan::thisEvent, true);
  // Removing the detached occurrence must not bring back the one at 9:00 that it had replaced.
  EXPECT_TRUE(query(store, {2024, 1, 4}, {2024, 1, 5}).empty());
}

TEST_F(OccurrenceEditing, RemovingTheMasterWithFutureEventsRemovesTheWholeSeries) {
  EKEventStore store;
  auto fifth = occurrenceOn(store, 5);
  // 1 February lies beyond the last regular date, 10 January. The query up to March thus shows
  // that detached occurrences go with their series.
  fifth->setStartDate(at({2024, 2, 1, 9}));
  fifth->setEndDate(at({2024, 2, 1, 10}));
  store.save(*fifth, EKSpan::thisEvent, true);
  auto fetched = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(seriesID));
  store.remove(*fetched, EKSpan::futureEvents, true);
  EXPECT_TRUE(query(store, {2024, 1, 1}, {2024, 3, 1}).empty());
  EXPECT_FALSE(store.calendarItemWithIdentifier(seriesID));
  EXPECT_TRUE(store.calendarItemsWithExternalIdentifier(*master->calendarItemExternalIdentifier()).empty());
}

TEST_F(OccurrenceEditing, FutureEventsOnALaterOccurrenceOrAnExistingSeriesIsRefused) {
  EKEventStore store;
  auto third = occurrenceOn(store, 3);
  EXPECT_THROW(store.remove(*third, EKSpan::futureEvents, true), EKError);
  third->setTitle("Changed");
  EXPECT_THROW(store.save(*third, EKSpan::futureEvents, true), EKError);
  master->setTitle("Changed");
  // Even the series object is refused with `futureEvents` once the series is stored; that span is
  // accepted here for removing the whole series.
  EXPECT_THROW(store.save(*master, EKSpan::futureEvents, true), EKError);
  // All ten dates are intact, and the next line shows that the title set on the refused object did
  // not leak into the store.
  EXPECT_EQ(query(store, {2024, 1, 1}, {2024, 2, 1}).size(), 10u);
  EXPECT_EQ(describe(query(store, {2024, 1, 3}, {2024, 1, 4})), (std::vector<std::string>{"Standup@2024-01-03 09:00"}));
}

TEST_F(OccurrenceEditing, EditingAnOccurrenceObjectChangesNothingUntilSaved) {
  EKEventStore store;
  occurrenceOn(store, 2)->setTitle("Not saved");
  EXPECT_EQ(describe(query(store, {2024, 1, 2}, {2024, 1, 3})), (std::vector<std::string>{"Standup@2024-01-02 09:00"}));
}

// Floating series keep their wall clock whatever the zone, and their keys count it as UTC.
class FloatingSeries : public StoreTest {
 protected:
  FloatingSeries() : StoreTest("America/New_York") {}
};

TEST_F(FloatingSeries, KeepsItsWallClockWhenTheZoneChanges) {
  auto seed = event("Gym", {2024, 1, 1, 9}, daily(EKRecurrenceEnd(3)));
  // Without a time zone the start is a wall-clock time and not a fixed instant.
  seed.content.timeZone = std::nullopt;
  seed.externalIdentifier = "gym-series";
  const std::string id = database()->addEvent(seed);
  {
    EKEventStore store;
    auto second = query(store, {2024, 1, 2}, {2024, 1, 3}).at(0);
    EXPECT_FALSE(second->timeZone());
    second->setStartDate(at({2024, 1, 2, 11}));
    second->setEndDate(at({2024, 1, 2, 12}));
    // 2 January 2024 is 8,401 days after 1 January 2001, so the key is 8,401 × 86,400 + 32,400 =
    // 725,878,800. The real instant in New York, five hours behind UTC, would give 18,000 more.
    // The move to 11:00 does not enter into it.
    store.save(*second, EKSpan::thisEvent, true);
    // The key of a floating occurrence is its wall clock read as UTC: 2024-01-02 09:00.
    EXPECT_EQ(second->calendarItemExternalIdentifier(), "gym-series/RID=725878800");
  }
  testsupport::TestEnvironment tokyo([](Environment& environment) { environment.timeZoneIdentifier = "Asia/Tokyo"; });
  // The new environment has to be given the same database before a store is created in it, so that
  // the store finds the series seeded under New York.
  eventkit::CalendarStoreDatabase::prepare(Environment::current(), database());
  EKEventStore store;
  const auto events = store.eventsMatchingPredicate(
      store.predicateForEvents(eventkit_test::at({2024, 1, 1}, "Asia/Tokyo"), eventkit_test::at({2024, 1, 4}, "Asia/Tokyo"),
                               std::nullopt));
  std::vector<std::string> starts;
  for (const auto& found : events) starts.push_back(wallText(found->startDate(), "Asia/Tokyo"));
  // The regular dates stay at 9:00 and the moved one at 11:00, now in Tokyo time; the next line
  // shows that the original date of the moved one floats as well.
  EXPECT_EQ(starts, (std::vector<std::string>{"2024-01-01 09:00", "2024-01-02 11:00", "2024-01-03 09:00"}));
  EXPECT_EQ(wallText(events[1]->occurrenceDate().value(), "Asia/Tokyo"), "2024-01-02 09:00");
  EXPECT_EQ(id, events[0]->calendarItemIdentifier());
}

TEST_F(FloatingSeries, AllDayOccurrencesLastAWallClockDay) {
  auto seed = event("Holiday", {2024, 3, 9, 0}, daily(EKRecurrenceEnd(3)), "CAL-WORK", 24);
  seed.content.timeZone = std::nullopt;
  seed.content.isAllDay = true;
  database()->addEvent(seed);
  EKEventStore store;
  const auto events = query(store, {2024, 3, 9}, {2024, 3, 12});
  ASSERT_EQ(events.size(), 3u);
  for (const auto& found : events) {
    EXPECT_TRUE(found->isAllDay());
    // Skips the ten characters of the date and the space, leaving the time. An end reckoned as 24
    // hours after the start would read 01:00 for the day the clocks change.
    EXPECT_EQ(text(found->endDate()).substr(11), "00:00") << text(found->startDate());
  }
  // New York moves its clocks on 10 March: that day lasts 23 hours.
  EXPECT_EQ(events[1]->endDate().timeIntervalSince(events[1]->startDate()), 23 * 3600);
}

}  // namespace
}  // namespace eventkit_test
