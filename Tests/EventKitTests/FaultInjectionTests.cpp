// Failures that tests inject into the store, and the errors of saves that cannot be kept.
#include <gtest/gtest.h>

#include <ostream>

#include "StoreFixture.hpp"
#include "Support/Caught.hpp"

namespace eventkit_test {
namespace {

using namespace platform;

using testsupport::caughtText;

// Faults are armed on the shared database, then a store call is made and its error text compared,
// with an empty text standing for success. What was really kept is counted by `stored`, which
// opens a store of its own and so does not see another store's uncommitted changes. A fault has to
// be armed before the call it should hit, and the tests repeat the call to show that it strikes
// once. RuleValidation reuses the same helpers for recurrence rules that a save must refuse.
class StoreFaults : public StoreTest {
 protected:
  std::shared_ptr<EKEvent> newEvent(EKEventStore& store) {
    auto created = StoreTest::newEvent(store, "Lost", {2024, 1, 1, 9}, 60);
    // The alarm, 600 seconds before the start, gives AReadBackCanDiffer something to strip.
    created->setAlarms(std::vector{EKAlarm::withRelativeOffset(-600)});
    return created;
  }

  // Counts occurrences between 2023 and 2025 rather than series, so a recurring event can add more
  // than one.
  std::size_t stored() {
    EKEventStore fresh;
    return query(fresh, {2023, 1, 1}, {2025, 1, 1}).size();
  }
};

TEST_F(StoreFaults, TheNextSaveFailsOnceAndKeepsNothing) {
  EKEventStore store;
  auto created = newEvent(store);
  database()->failNextSave("The disk is full.");
  EXPECT_EQ(caughtText<EKError>([&] { store.save(*created, EKSpan::futureEvents, true); }), "The disk is full.");
  // A failed save must leave the object without an identifier, so that saving the same object
  // again below still creates a new event.
  EXPECT_EQ(created->calendarItemIdentifier(), "");
  EXPECT_EQ(stored(), 0u);
  store.save(*created, EKSpan::futureEvents, true);
  EXPECT_EQ(stored(), 1u);
}

TEST_F(StoreFaults, TheNextRemoveFailsOnce) {
  EKEventStore store;
  auto created = newEvent(store);
  store.save(*created, EKSpan::futureEvents, true);
  database()->failNextRemove("Removal refused.");
  EXPECT_EQ(caughtText<EKError>([&] { store.remove(*created, EKSpan::futureEvents, true); }), "Removal refused.");
  // The refused removal leaves the event in place, and the same object can then be removed by a
  // second attempt.
  EXPECT_EQ(stored(), 1u);
  store.remove(*created, EKSpan::futureEvents, true);
  EXPECT_EQ(stored(), 0u);
}

TEST_F(StoreFaults, TheNthSaveOrRemovalFailsAndThoseBeforeItSucceed) {
  EKEventStore store;
  // The count starts with the next save: i = 0 and i = 1 succeed, i = 2 fails, and i = 3 succeeds
  // again because the fault is used up.
  database()->failNthNextSave(3, "The third save fails.");
  std::vector<std::string> results;
  std::vector<std::shared_ptr<EKEvent>> saved;
  for (int i = 0; i < 4; ++i) {
    auto created = newEvent(store);
    results.push_back(caughtText<EKError>([&] { store.save(*created, EKSpan::futureEvents, true); }));
    // Keeps the three events that were stored; the one whose save failed could not be removed
    // later.
    if (results.back() == "") saved.push_back(created);
  }
  EXPECT_EQ(results, (std::vector<std::string>{"", "", "The third save fails.", ""}));
  EXPECT_EQ(stored(), 3u);

  database()->failNthNextRemove(2, "The second removal fails.");
  results.clear();
  for (const auto& event : saved) results.push_back(caughtText<EKError>([&] { store.remove(*event, EKSpan::thisEvent, true); }));
  EXPECT_EQ(results, (std::vector<std::string>{"", "The second removal fails.", ""}));
  // Three removals were tried and the second failed, so one of the three events is left.
  EXPECT_EQ(stored(), 1u);
  const auto calls = database()->calls();
  // Failed calls are recorded as well: four saves although three were kept, and three removals
  // although two took effect. Counting by kind leaves out the queries that `stored` made in
  // between.
  EXPECT_EQ(database()->callCount(eventkit::StoreCall::Kind::save), 4u);
  EXPECT_EQ(database()->callCount(eventkit::StoreCall::Kind::remove), 3u);
  EXPECT_EQ(calls.front().span, EKSpan::futureEvents);
  EXPECT_TRUE(calls.front().commit);
}

TEST_F(StoreFaults, TheRecordOfCallsHoldsEveryKindInOrder) {
  EKEventStore store;
  auto created = newEvent(store);
  store.save(*created, EKSpan::thisEvent, false);
  store.commit();
  query(store, {2024, 1, 1}, {2024, 2, 1}, std::vector{work});
  store.reset();
  store.refreshSourcesIfNecessary();
  std::vector<eventkit::StoreCall::Kind> kinds;
  for (const auto& call : database()->calls()) kinds.push_back(call.kind);
  using Kind = eventkit::StoreCall::Kind;
  // The list is compared as a whole, so creating a store or an event must not add an entry of its
  // own.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::save, Kind::commit, Kind::windowQuery, Kind::reset, Kind::refreshSources}));
  const auto windowQuery = database()->calls()[2];
  EXPECT_EQ(windowQuery.startDate, at({2024, 1, 1}));
  EXPECT_EQ(windowQuery.endDate, at({2024, 2, 1}));
  // A query records the identifiers of its calendars, not the calendar objects.
  EXPECT_EQ(windowQuery.calendars, (std::vector<std::string>{"CAL-WORK"}));
  EXPECT_FALSE(database()->calls()[0].commit);
}

TEST_F(StoreFaults, ACalendarChangedOrRemovedAfterSeeding) {
  const std::string id = database()->addEvent(event("Standup", {2024, 1, 1, 9}, std::nullopt, "CAL-HOME"));
  // Holds on to the calendar object from before the change. Changing the calendar produces a new
  // object, so this one keeps the title "Home" while look-ups return the new one.
  auto before = home;
  auto changed = database()->changeCalendar({"CAL-HOME", "Home (renamed)", EKCalendarType::local, std::nullopt,
                                             std::nullopt, false});
  EXPECT_EQ(before->title(), "Home");
  EKEventStore store;
  EXPECT_EQ(store.calendarWithIdentifier("CAL-HOME"), changed);
  const auto item = store.calendarItemWithIdentifier(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->calendar()->title(), "Home (renamed)");
  auto edited = std::dynamic_pointer_cast<EKEvent>(item);
  // The last field of the changed calendar is false, which makes it read-only; an event that was
  // already in it can still be read but no longer saved.
  EXPECT_EQ(caughtText<EKError>([&] { store.save(*edited, EKSpan::thisEvent, true); }), "The calendar is read-only.");

  database()->removeCalendar("CAL-HOME");
  EXPECT_FALSE(store.calendarWithIdentifier("CAL-HOME"));
  // Removing a calendar takes its events with it.
  EXPECT_FALSE(store.calendarItemWithIdentifier(id));
  EXPECT_EQ(store.calendars(EKEntityType::event), (std::vector{work}));
  EXPECT_EQ(caughtText<EKError>([&] { database()->removeCalendar("CAL-HOME"); }), "No calendar has the identifier CAL-HOME.");
}

TEST_F(StoreFaults, AFailedCommitKeepsTheChangesPending) {
  EKEventStore store;
  auto created = newEvent(store);
  store.save(*created, EKSpan::futureEvents, false);
  database()->failNextCommit("Commit refused.");
  EXPECT_EQ(caughtText<EKError>([&] { store.commit(); }), "Commit refused.");
  // The save was made without commit and the commit failed, so a fresh store finds nothing.
  EXPECT_EQ(stored(), 0u);
  // The reset drops the uncommitted save. The commit after it no longer fails, but has nothing
  // left to write.
  store.reset();
  store.commit();
  EXPECT_EQ(stored(), 0u);
}

TEST_F(StoreFaults, ASaveCanGiveNoEventIdentifier) {
  EKEventStore store;
  auto created = newEvent(store);
  database()->omitEventIdentifierOnNextSave();
  store.save(*created, EKSpan::futureEvents, true);
  EXPECT_FALSE(created->eventIdentifier());
  // The event is stored and has its item identifier; the event identifier alone is missing, so
  // callers cannot take one as proof of the other.
  EXPECT_FALSE(created->calendarItemIdentifier().empty());
  EXPECT_EQ(stored(), 1u);
}

TEST_F(StoreFaults, ASavedEventCanBeUnreadable) {
  EKEventStore store;
  auto created = newEvent(store);
  database()->hideNextSavedEventFromLookUps();
  store.save(*created, EKSpan::thisEvent, true);
  store.reset();
  // The save itself succeeded without an error; the event just cannot be found by its identifier
  // afterwards.
  EXPECT_FALSE(store.calendarItemWithIdentifier(created->calendarItemIdentifier()));
  // The setting covers one saved event: the next one is found as usual.
  auto next = newEvent(store);
  store.save(*next, EKSpan::thisEvent, true);
  EXPECT_TRUE(store.calendarItemWithIdentifier(next->calendarItemIdentifier()));
}

TEST_F(StoreFaults, AReadBackCanDiffer) {
  // Changes the event as the database keeps it, so what is read back has no alarms and sits in
  // another calendar. The lambda captures the fixture to reach `home`.
  database()->setSaveTransform([this](EKEvent& event) {
    event.setAlarms(std::nullopt);
    event.setCalendar(home);
  });
  EKEventStore store;
  auto created = newEvent(store);
  store.save(*created, EKSpan::thisEvent, true);
  store.reset();
  const auto reread = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier(created->calendarItemIdentifier()));
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->alarms());
  EXPECT_EQ(reread->calendar(), home);
  EXPECT_TRUE(created->alarms());  // the caller's object is not touched
}

// Four separate events are used, so that one refusal cannot influence the next, and the final
// count shows that none of them left a trace.
TEST_F(StoreFaults, SavesThatCannotBeKeptAreRefused) {
  EKEventStore store;
  auto noCalendar = newEvent(store);
  noCalendar->setCalendar(nullptr);
  EXPECT_THROW(store.save(*noCalendar, EKSpan::thisEvent, true), EKError);
  auto reversed = newEvent(store);
  // The event starts at 9:00, so an end at 8:00 gives it a negative length.
  reversed->setEndDate(at({2024, 1, 1, 8}));
  EXPECT_THROW(store.save(*reversed, EKSpan::thisEvent, true), EKError);
  auto readOnly = newEvent(store);
  readOnly->setCalendar(database()->addCalendar({"CAL-RO", "Holidays", EKCalendarType::subscription, "Subscribed",
                                                 std::vector<double>{0.5, 1}, false}));
  EXPECT_THROW(store.save(*readOnly, EKSpan::thisEvent, true), EKError);
  auto unsaved = newEvent(store);
  // An event that was not saved has nothing in the store to remove, which is an error and not a
  // silent success.
  EXPECT_THROW(store.remove(*unsaved, EKSpan::thisEvent, true), EKError);
  EXPECT_EQ(stored(), 0u);
}

// Rules that cannot be expanded are refused on save, whatever else the event holds.
struct BadRule {
  const char* name;
  EKRecurrenceRule rule;
};

void PrintTo(const BadRule& row, std::ostream* out) { *out << row.name; }

using Frequency = EKRecurrenceFrequency;
using Numbers = std::vector<int>;
using Days = std::vector<EKRecurrenceDayOfWeek>;

// Builds 31 + 10 = 41 entries, from 1 to 31 and from -1 to -10. Each is a valid month day by
// itself, so it is their number that the save must refuse.
Numbers manyMonthDays() {
  Numbers days;
  for (int day = 1; day <= 31; ++day) days.push_back(day);
  for (int day = -1; day >= -10; --day) days.push_back(day);
  return days;
}

// After frequency and interval the arguments are weekdays, month days, months, weeks of the year,
// days of the year, set positions and the end. Some rows hold a number out of range, such as month
// 13 or year day 367; others hold a plausible number that the frequency does not allow, such as
// week 3 in a monthly rule. Constructing these rules must not throw: the array is filled before
// the tests start, where an exception would end the program.
const BadRule kBadRules[] = {
    {"IntervalZero", EKRecurrenceRule(Frequency::daily, 0)},
    {"IntervalNegative", EKRecurrenceRule(Frequency::weekly, -3)},
    {"IntervalHuge", EKRecurrenceRule(Frequency::daily, 1LL << 40)},
    {"Month13", EKRecurrenceRule(Frequency::yearly, 1, std::nullopt, std::nullopt, Numbers{13})},
    {"MonthZero", EKRecurrenceRule(Frequency::yearly, 1, std::nullopt, std::nullopt, Numbers{0})},
    {"MonthDay99", EKRecurrenceRule(Frequency::monthly, 1, std::nullopt, Numbers{99})},
    {"MonthDayZero", EKRecurrenceRule(Frequency::monthly, 1, std::nullopt, Numbers{0})},
    {"MonthDayMinus32", EKRecurrenceRule(Frequency::monthly, 1, std::nullopt, Numbers{-32})},
    {"TooManyMonthDays", EKRecurrenceRule(Frequency::monthly, 1, std::nullopt, manyMonthDays())},
    {"Weekday9", EKRecurrenceRule(Frequency::weekly, 1, Days{EKRecurrenceDayOfWeek(9)})},
    {"Weekday0", EKRecurrenceRule(Frequency::weekly, 1, Days{EKRecurrenceDayOfWeek(0)})},
    {"WeekNumber60", EKRecurrenceRule(Frequency::yearly, 1, Days{EKRecurrenceDayOfWeek(2, 60)})},
    {"NumberedDayInWeeklyRule", EKRecurrenceRule(Frequency::weekly, 1, Days{EKRecurrenceDayOfWeek(2, 1)})},
    {"Week54", EKRecurrenceRule(Frequency::yearly, 1, std::nullopt, std::nullopt, std::nullopt, Numbers{54})},
    {"WeeksInMonthlyRule", EKRecurrenceRule(Frequency::monthly, 1, std::nullopt, std::nullopt, std::nullopt, Numbers{3})},
    {"YearDay367", EKRecurrenceRule(Frequency::yearly, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Numbers{367})},
    {"YearDaysInDailyRule",
     EKRecurrenceRule(Frequency::daily, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Numbers{3})},
    {"MonthDaysInWeeklyRule", EKRecurrenceRule(Frequency::weekly, 1, std::nullopt, Numbers{3})},
    {"SetPositionAlone",
     EKRecurrenceRule(Frequency::monthly, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Numbers{1})},
    {"SetPosition400", EKRecurrenceRule(Frequency::monthly, 1, Days{EKRecurrenceDayOfWeek(2)}, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, Numbers{400})},
    {"CountZero", EKRecurrenceRule(Frequency::daily, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, EKRecurrenceEnd(std::int64_t{0}))},
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one StoreFaults already has.
class RuleValidation : public StoreFaults, public ::testing::WithParamInterface<BadRule> {};

TEST_P(RuleValidation, SaveThrowsAndKeepsNothing) {
  EKEventStore store;
  auto created = newEvent(store);
  created->setRecurrenceRules(std::vector{GetParam().rule});
  EXPECT_THROW(store.save(*created, EKSpan::futureEvents, true), EKError);
  EXPECT_TRUE(created->calendarItemIdentifier().empty());
  // Asks the store that refused the save, to show that it holds no pending copy; the next line
  // asks a fresh store.
  EXPECT_TRUE(query(store, {2023, 1, 1}, {2025, 1, 1}).empty());
  EXPECT_EQ(stored(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleValidation, ::testing::ValuesIn(kBadRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreFaults, ARuleAtTheLimitsIsKept) {
  EKEventStore store;
  auto created = newEvent(store);
  // The counterpart of the refused rows: weekday numbers of ±53, month days of ±31, months 1 and
  // 12 and year days of ±366 are the outermost values that must still be accepted.
  const EKRecurrenceRule rule(Frequency::yearly, 1, Days{EKRecurrenceDayOfWeek(2, -53), EKRecurrenceDayOfWeek(7, 53)},
                              Numbers{-31, 31}, Numbers{1, 12}, std::nullopt, Numbers{-366, 366}, Numbers{-1, 1});
  created->setRecurrenceRules(std::vector{rule});
  store.save(*created, EKSpan::futureEvents, true);
  // How many dates match is left open; the test is about the rule being accepted.
  EXPECT_GE(stored(), 1u);
}

}  // namespace
}  // namespace eventkit_test
