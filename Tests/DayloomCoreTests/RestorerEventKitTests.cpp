// The EventKit operations a restore rests on: the rule conversion, copying a snapshot onto an
// event, finding a calendar by text, and finding the occurrences of a series again.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/Restorer.hpp"
#include "RestorerFixture.hpp"

namespace dayloom {
namespace {

using namespace restoretest;
using platform::EKEvent;
using platform::EKRecurrenceFrequency;
using Frequency = RecurrenceRule::Frequency;

// Returns the message of the `RestoreError` that converting the rule throws. The placeholder text
// for a successful conversion matches no expected message, so a rule that is wrongly accepted
// fails the comparison. Exceptions of other types pass through and fail the test.
std::string ekRuleError(const RecurrenceRule& rule) {
  try {
    ekRule(rule);
  } catch (const RestoreError& error) {
    return error.description();
  }
  return "(no error)";
}

TEST(EkRuleTest, RefusesWhatEventKitCannotHoldWithTheFirstBadPart) {
  // One past the largest int, 2147483648. The sum is done in 64 bits, as in int it would overflow.
  constexpr std::int64_t kTooBig = std::int64_t{std::numeric_limits<int>::max()} + 1;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(RecurrenceRule&);
    std::string error;
  };
  // The conversion stops at the first bad part. Unparsed text is checked before weekdays, so "A"
  // is reported although weekday 9 is bad too, and within a list the order of the entries decides:
  // {2, 9, 0} names 9 and not 0. Numbers beyond int are refused with their full 64-bit value
  // instead of being cut down, which would turn 4294967296 into month 0.
  const std::vector<Case> cases = {
      {"unparsed", [](RecurrenceRule& r) { r.unparsed = Text("X-FOO=1"); }, "unsupported recurrence part X-FOO=1"},
      {"unparsed empty", [](RecurrenceRule& r) { r.unparsed = Text(""); }, "unsupported recurrence part "},
      {"unparsed before weekdays",
       [](RecurrenceRule& r) {
         r.unparsed = Text("A");
         r.daysOfWeek = {{9, 0}};
       },
       "unsupported recurrence part A"},
      {"weekday 9 after Monday", [](RecurrenceRule& r) { r.daysOfWeek = {{2, 0}, {9, 0}, {0, 0}}; }, "bad weekday 9"},
      {"weekday 0", [](RecurrenceRule& r) { r.daysOfWeek = {{0, 1}}; }, "bad weekday 0"},
      {"week number beyond int", [](RecurrenceRule& r) { r.daysOfWeek = {{2, kTooBig}}; }, "bad week number 2147483648"},
      {"day of month beyond int", [](RecurrenceRule& r) { r.daysOfMonth = {1, -kTooBig - 1}; },
       "bad day of month -2147483649"},
      {"month beyond int", [](RecurrenceRule& r) { r.monthsOfYear = {kTooBig * 2}; }, "bad month 4294967296"},
      {"week of year", [](RecurrenceRule& r) { r.weeksOfYear = {kTooBig}; }, "bad week of year 2147483648"},
      {"day of year", [](RecurrenceRule& r) { r.daysOfYear = {kTooBig}; }, "bad day of year 2147483648"},
      {"set position", [](RecurrenceRule& r) { r.setPositions = {kTooBig}; }, "bad set position 2147483648"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid rule, so the error can only come from its own change.
    RecurrenceRule rule = RecurrenceRule::make(Frequency::weekly, 1);
    c.change(rule);
    EXPECT_EQ(ekRuleError(rule), c.error) << c.name;
  }
}

TEST(EkRuleTest, CarriesEveryPartOverWithEventKitsNumbering) {
  const std::vector<std::pair<Frequency, EKRecurrenceFrequency>> frequencies = {
      {Frequency::daily, EKRecurrenceFrequency::daily},
      {Frequency::weekly, EKRecurrenceFrequency::weekly},
      {Frequency::monthly, EKRecurrenceFrequency::monthly},
      {Frequency::yearly, EKRecurrenceFrequency::yearly}};
  for (const auto& [ours, theirs] : frequencies) {
    EXPECT_EQ(ekRule(RecurrenceRule::make(ours, 3)).frequency(), theirs);
  }

  // The parts are set together without regard to whether they make sense in one yearly rule: the
  // conversion carries them over and doesn't judge the combination.
  RecurrenceRule rule = RecurrenceRule::make(Frequency::yearly, 1);
  rule.interval = 0;  // passed unchanged; the store refuses it on save
  rule.daysOfWeek = {{2, 0}, {6, -1}};
  rule.daysOfMonth = {1, -1};
  rule.monthsOfYear = {3};
  rule.weeksOfYear = {10};
  rule.daysOfYear = {-1};
  rule.setPositions = {2};
  rule.end = RecurrenceRule::End::count(10);
  const auto ek = ekRule(rule);
  EXPECT_EQ(ek.interval(), 0);
  // Stops the test here if the list is absent, because the next check dereferences it.
  ASSERT_TRUE(ek.daysOfTheWeek());
  EXPECT_EQ(*ek.daysOfTheWeek(),
            (std::vector<platform::EKRecurrenceDayOfWeek>{platform::EKRecurrenceDayOfWeek(2, 0),
                                                           platform::EKRecurrenceDayOfWeek(6, -1)}));
  EXPECT_EQ(ek.daysOfTheMonth(), (std::vector<int>{1, -1}));
  EXPECT_EQ(ek.monthsOfTheYear(), (std::vector<int>{3}));
  EXPECT_EQ(ek.weeksOfTheYear(), (std::vector<int>{10}));
  EXPECT_EQ(ek.daysOfTheYear(), (std::vector<int>{-1}));
  EXPECT_EQ(ek.setPositions(), (std::vector<int>{2}));
  EXPECT_EQ(ek.recurrenceEnd(), platform::EKRecurrenceEnd::withOccurrenceCount(10));

  // Empty lists in our rule must come out as absent parts, not as empty lists, and an end by date
  // takes the other form of `EKRecurrenceEnd`.
  RecurrenceRule plain = RecurrenceRule::make(Frequency::daily, 1);
  plain.end = RecurrenceRule::End::until(Date(kMonday));
  const auto bare = ekRule(plain);
  EXPECT_FALSE(bare.daysOfTheWeek());
  EXPECT_FALSE(bare.daysOfTheMonth());
  EXPECT_FALSE(bare.monthsOfTheYear());
  EXPECT_FALSE(bare.weeksOfTheYear());
  EXPECT_FALSE(bare.daysOfTheYear());
  EXPECT_FALSE(bare.setPositions());
  EXPECT_EQ(bare.recurrenceEnd(), platform::EKRecurrenceEnd::withEnd(Date(kMonday)));
  // A rule without an end repeats for ever, so no end object may be made for it.
  EXPECT_FALSE(ekRule(RecurrenceRule::make(Frequency::daily, 1)).recurrenceEnd());
}

class ApplyTest : public RestorerTest {};

TEST_F(ApplyTest, CopiesEveryFieldAndClearsWhatTheSnapshotLacks) {
  // The event starts with values the snapshot lacks. If `apply` only copied what is present, the
  // old place, notes and link would survive and be saved with the restored event.
  EKEvent event(store);
  event.setLocation("Old place");
  event.setNotes("Old notes");
  event.setURL("https://old.example");
  event.setAlarms(std::vector<platform::EKAlarm>{platform::EKAlarm::withRelativeOffset(-60)});

  auto zoned = backupEvent("Review", Date(kMonday)).snapshot;
  // One alarm of each kind: 15 minutes before the start, and at a fixed instant two hours before
  // it.
  zoned.alarms = {AlarmSpec::relative(-900), AlarmSpec::absolute(Date(kMonday - 7200))};
  Restorer::apply(zoned, event);
  EXPECT_EQ(event.title(), "Review");
  ASSERT_TRUE(event.timeZone());
  EXPECT_EQ(event.timeZone()->identifier(), "Europe/Berlin");
  EXPECT_EQ(event.startDate(), Date(kMonday));
  EXPECT_EQ(event.endDate(), Date(kMonday + 3600));
  EXPECT_FALSE(event.location());
  EXPECT_FALSE(event.notes());
  EXPECT_FALSE(event.URL());
  EXPECT_EQ(event.alarms(), (std::vector<platform::EKAlarm>{platform::EKAlarm::withRelativeOffset(-900),
                                                             platform::EKAlarm::withAbsoluteDate(Date(kMonday - 7200))}));

  // Applying again to the same event shows that an empty alarm list removes the two alarms set
  // before and leaves the property absent.
  zoned.alarms.clear();
  Restorer::apply(zoned, event);
  EXPECT_FALSE(event.alarms());
}

TEST_F(ApplyTest, ConvertsFloatingTimesAndKeepsUnknownZonesUnconverted) {
  EKEvent event(store);
  // Floating all-day 2024-03-04 in Berlin (UTC+1): the instant is 23:00 UTC the day before.
  auto floating = backupEvent("Holiday", Date(kMonday - 9 * 3600), kWork, std::nullopt).snapshot;
  floating.isAllDay = true;
  // The end is converted by the same rule as the start, so the event still lasts one day after
  // both have moved by the hour of Berlin's offset.
  floating.end = floating.start.addingTimeInterval(kDay);
  Restorer::apply(floating, event);
  EXPECT_TRUE(event.isAllDay());
  EXPECT_FALSE(event.timeZone());
  // A floating time is stored as its wall clock read as UTC. Midnight is kMonday less 9 hours, and
  // Berlin's hour takes it to kMonday less 10 hours.
  EXPECT_EQ(event.startDate(), Date(kMonday - 10 * 3600));
  EXPECT_EQ(event.endDate(), Date(kMonday - 10 * 3600 + kDay));

  // Wall clock 2024-03-31 02:30 does not exist in Berlin: the second offset look-up moves it to
  // 03:30 summer time (01:30 UTC).
  auto summer = backupEvent("Night", Date(733541400 + 3600), kWork, std::nullopt).snapshot;
  // The snapshot holds 02:30 as if it were UTC. With the summer offset of two hours that would be
  // 00:30 UTC, when Berlin is still one hour ahead. Taking that one hour instead gives 01:30 UTC,
  // which is the expected 733541400.
  Restorer::apply(summer, event);
  EXPECT_EQ(event.startDate(), Date(733541400));

  // A zone name that can't be resolved still marks the start as an instant, so it must not be
  // shifted like a floating time. The event just ends up without a zone.
  auto unknown = backupEvent("Somewhere", Date(kMonday), kWork, "Mars/Olympus").snapshot;
  Restorer::apply(unknown, event);
  EXPECT_FALSE(event.timeZone());
  EXPECT_EQ(event.startDate(), Date(kMonday));
}

TEST_F(ApplyTest, TakesOnlyValidURLs) {
  // Text without a scheme is accepted, as a relative reference is a valid URL. A space, an
  // unclosed bracket and a lone percent sign are not valid, and empty text counts as no link.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"mailto:ada@example.com", "mailto:ada@example.com"},
      {"example.com/page", "example.com/page"},
      {"", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"http://[::1", std::nullopt},
      {"100%", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EKEvent event(store);
    // A link is set beforehand so that a refused text must clear it, not merely leave it alone.
    event.setURL("https://before.example");
    auto snapshot = backupEvent("Link", Date(kMonday)).snapshot;
    snapshot.url = Text(text);
    Restorer::apply(snapshot, event);
    EXPECT_EQ(event.URL(), expected) << text;
  }
}

class CalendarMatchingTest : public RestorerTest {};

TEST_F(CalendarMatchingTest, IdentifierThenLabelThenTheOnlyTitle) {
  // An earlier calendar whose label is the identifier of a later one.
  database->addCalendar({"Team (Office)", "Team", EKCalendarType::calDAV, "Elsewhere", std::nullopt, true});
  // These two share the label "Team (Office)" as well as their title. The first calendar has that
  // text as its identifier, so asking for it must return that one and neither of these.
  auto office = database->addCalendar({"CAL-TEAM", "Team", EKCalendarType::calDAV, "Office", std::nullopt, true});
  auto byLabel = database->addCalendar({"CAL-X", "Team", EKCalendarType::calDAV, "Office", std::nullopt, true});
  (void)byLabel;
  struct Case {
    std::string text;
    std::optional<std::string> found;
  };
  // Text is compared exactly, with no trimming or change of case, so "work" and " Work" find
  // nothing. A title alone counts only if one calendar has it: "Home" is found, while "Team"
  // belongs to three calendars and is refused as ambiguous.
  const std::vector<Case> cases = {
      {"CAL-WORK", kWork},
      {"Team (Office)", "Team (Office)"},  // the identifier wins over the earlier label
      {"Team (Elsewhere)", "Team (Office)"},
      {"Work (iCloud)", kWork},
      {"Home ()", kHome},
      {"Home (?)", std::nullopt},
      {"Home", kHome},
      {"Team", std::nullopt},  // shared title
      {"work", std::nullopt},
      {" Work", std::nullopt},
      {"Nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = restorer.calendar(c.text);
    EXPECT_EQ(found ? std::optional(found->calendarIdentifier()) : std::nullopt, c.found) << c.text;
  }
  // The label shown for a calendar without a source has "?" in the brackets, whereas the look-up
  // above matches that calendar with the brackets empty.
  EXPECT_EQ(calendarLabel(*office), "Team (Office)");
  EXPECT_EQ(calendarLabel(*home), "Home (?)");
}

// A seeded daily series of half-hour occurrences, day 2 detached and day 4 removed: zoned in
// Berlin at 10:00 (09:00 UTC), or floating at 09:00 wall clock read in New York.
class OccurrenceLookUpTest : public RestorerTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The base class is built first, so New York is already the current zone when the seeds below
  // are stored. The body depends on that for the floating series.
  OccurrenceLookUpTest() : RestorerTest("America/New_York"), floating(GetParam()) {
    platform::eventkit::EventSeed seed;
    seed.calendarIdentifier = kWork;
    seed.calendarItemIdentifier = "SERIES";
    seed.externalIdentifier = "SERIES-UID";
    seed.content.title = "Standup";
    // Seeds are instants; a floating one keeps the wall clock they read as in the current zone.
    seed.content.start = floating ? Date(kMonday + 5 * 3600) : Date(kMonday);
    // The floating start is 14:00 UTC, which New York, five hours behind in early March, reads as
    // 09:00. Its key is therefore the same as that of the zoned series, which starts at 09:00 UTC.
    seed.content.end = seed.content.start.addingTimeInterval(1800);
    if (!floating) seed.content.timeZone = platform::TimeZone::named("Europe/Berlin");
    seed.recurrenceRules.push_back(ekRule(RecurrenceRule::make(RecurrenceRule::Frequency::daily, 1)));
    seed.exceptionDates.push_back(seed.content.start.addingTimeInterval(4 * kDay));
    database->addEvent(seed);
    platform::eventkit::DetachedSeed detached;
    detached.masterIdentifier = "SERIES";
    // The original date is the slot the occurrence replaces, day 2, while its content starts an
    // hour later. Look-ups go by the slot, so the move doesn't change the key.
    detached.originalDate = seed.content.start.addingTimeInterval(2 * kDay);
    detached.content = seed.content;
    detached.content.title = "Standup (moved)";
    detached.content.start = detached.originalDate.addingTimeInterval(3600);
    detached.content.end = detached.content.start.addingTimeInterval(1800);
    database->addDetachedOccurrence(detached);
    // The look-up returns a calendar item, so it has to be cast to an event. The result is null if
    // the item is missing or is no event, which tests using `master` must check first.
    master = std::dynamic_pointer_cast<EKEvent>(store.calendarItemWithIdentifier("SERIES"));
  }

  // The key of day n: 09:00 UTC for both, the floating one being 09:00 wall clock as UTC.
  static std::int64_t key(int day) { return static_cast<std::int64_t>(kMonday + day * kDay); }

  // Counts from the creation of the database, so tests compare it with an earlier reading.
  std::size_t queries() const { return database->callCount(StoreCall::Kind::windowQuery); }

  bool floating;
  std::shared_ptr<EKEvent> master;
};

// The window runs from a day before the series to the middle of day 5. Of days 0 to 5 it must
// return 0, 1, 3 and 5: the detached day 2 is left out just like the removed day 4.
TEST_P(OccurrenceLookUpTest, FindsPlainAndDetachedOccurrencesByKey) {
  ASSERT_TRUE(master);
  const auto keys = restorer.occurrences("SERIES", work, floating,
                                         platform::DateInterval(Date(kMonday - kDay), Date(kMonday + 5.5 * kDay)));
  EXPECT_EQ(keys, (std::vector<std::int64_t>{key(0), key(1), key(3), key(5)}));

  EXPECT_TRUE(restorer.occurrence("SERIES", work, key(3), floating));
  EXPECT_FALSE(restorer.occurrence("SERIES", work, key(3) + 1, floating)) << "exact key only";
  EXPECT_FALSE(restorer.occurrence("SERIES", work, key(2), floating)) << "detached";
  EXPECT_FALSE(restorer.occurrence("SERIES", work, key(4), floating)) << "removed";
  EXPECT_FALSE(restorer.occurrence("SERIES", home, key(3), floating)) << "other calendar";
  EXPECT_FALSE(restorer.occurrence("OTHER", work, key(3), floating));

  // The detached occurrence is asked for by the slot it replaced, not by its new start an hour
  // later. The counterpart is strict as well: it doesn't return the plain occurrence of day 3, nor
  // a match in another calendar.
  const auto detached = restorer.detachedOccurrence(*master, work, key(2));
  ASSERT_TRUE(detached);
  EXPECT_EQ(detached->title(), "Standup (moved)");
  EXPECT_FALSE(restorer.detachedOccurrence(*master, work, key(3)));
  EXPECT_FALSE(restorer.detachedOccurrence(*master, home, key(2)));
}

TEST_P(OccurrenceLookUpTest, AsksOneCalendarYearAtATimeAndListsBoundaryOccurrencesOnce) {
  const std::size_t before = queries();
  EXPECT_TRUE(restorer.occurrences("SERIES", work, floating, platform::DateInterval(Date(kMonday), Date(kMonday))).empty());
  EXPECT_EQ(queries(), before) << "an empty window asks nothing";

  // Starting a quarter hour into an occurrence: each year's boundary cuts one occurrence, which
  // both neighbouring queries return.
  const Date from = master->startDate().addingTimeInterval(900);
  // From 4 March 2024 the queries split at 4 March 2025 and 2026, after 365 and 730 days, and the
  // third covers the remaining 183 days. The occurrence of day 0 is still running at the start of
  // the window and therefore counts.
  const auto keys = restorer.occurrences("SERIES", work, floating, platform::DateInterval(from, from.addingTimeInterval(913 * kDay)));
  EXPECT_EQ(queries(), before + 3);
  const auto calls = database->calls();
  // The last query must stop at the requested end, not at the end of its full year, and must be
  // limited to the one calendar.
  EXPECT_EQ(calls.back().endDate, from.addingTimeInterval(913 * kDay));
  EXPECT_EQ(calls.back().calendars, (std::vector<std::string>{kWork}));
  ASSERT_FALSE(keys.empty());
  // Looks for a neighbour that is not greater than the key before it. Finding none proves both
  // ascending order and that the occurrences on the boundaries were listed once.
  EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), [](auto a, auto b) { return a >= b; }) == keys.end());
  EXPECT_EQ(keys.size(), 912u) << "days 0 to 913 but the detached day 2 and the removed day 4";
}

// Runs each test of the class for both kinds of series, with the kind in the test's name instead
// of an index.
INSTANTIATE_TEST_SUITE_P(ZonedAndFloating, OccurrenceLookUpTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Floating" : "Zoned"; });

}  // namespace
}  // namespace dayloom
