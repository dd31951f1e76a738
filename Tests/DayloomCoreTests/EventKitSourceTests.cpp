// The live source over the in-process calendar store: access, identity look-ups, the recreated
// copy test, the one mapping of an EventKit event and the occurrences of series in a window.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "LiveCalendarsFixture.hpp"

namespace livetest {
namespace {

using dayloom::AlarmSpec;
using dayloom::CalendarAccess::isGranted;
using dayloom::EventKitSource;
using platform::EKAuthorizationStatus;
using platform::eventkit::AccessAnswer;
using platform::eventkit::StoreCall;

// Expected when the status already rules access out and no prompt is made. kDenied below is for a
// prompt that was shown and answered with no.
constexpr const char* kNotGranted =
    "Calendar full access not granted. Enable it in System Settings \u2192 Privacy & Security \u2192 Calendars.";
constexpr const char* kDenied =
    "Calendar access denied. Run from Terminal.app (or an app that can request Calendar access) and allow the prompt.";

// Access

struct AccessCase {
  const char* name;
  EKAuthorizationStatus status;
  bool grantedBefore;  // a granted request earlier in this environment
  AccessAnswer answer;
  const char* error;  // null = the request succeeds
  int prompts;        // requests made by the call under test
  bool grantedAfter;
};

// Leaves the other members at their defaults, so the answer carries no error; the failing case
// spells out its own AccessAnswer.
AccessAnswer answer(bool granted) {
  AccessAnswer answer;
  answer.granted = granted;
  return answer;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AccessCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const AccessCase& row, std::ostream* out) { *out << row.name; }

class RequestAccess : public LiveCalendarsTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(RequestAccess, AsksOnlyWhenUndecidedAndReportsEachRefusal) {
  const AccessCase& row = GetParam();
  EventKitSource source(store);
  // The earlier grant is made before the row's status is set and before the requests are counted,
  // so its own prompt does not show up in row.prompts.
  if (row.grantedBefore) {
    database->setAccessAnswer({true, std::nullopt, std::nullopt});
    source.requestAccess();
  }
  database->setAuthorizationStatus(row.status);
  database->setAccessAnswer(row.answer);
  // The count runs over the whole life of the database, so only the difference belongs to the call
  // under test.
  const int before = database->accessRequestCount();
  // Stays empty when the request succeeds. Refusals arrive as SQLiteError with their text
  // unchanged, while a failure of the request itself arrives as EKError and gets a prefix, so the
  // comparison also checks which type was thrown.
  std::optional<std::string> error;
  try {
    source.requestAccess();
  } catch (const dayloom::SQLiteError& failure) {
    error = failure.description();
  } catch (const platform::EKError& failure) {
    error = std::string("EKError: ") + failure.what();
  }
  EXPECT_EQ(error, row.error ? std::optional<std::string>(row.error) : std::nullopt);
  EXPECT_EQ(database->accessRequestCount() - before, row.prompts);
  EXPECT_EQ(isGranted(), row.grantedAfter);
  // A grant made in this run counts as full access only while the reported status is still
  // undecided. Once the system reports denied, that wins over the earlier grant, as in
  // DeniedAfterAnEarlierGrant.
  EXPECT_EQ(dayloom::CalendarAccess::status(),
            row.grantedAfter && row.status == EKAuthorizationStatus::notDetermined ? EKAuthorizationStatus::fullAccess
                                                                                    : row.status);
}

// GrantedEarlierInThisRun is set up to answer no, so an unwanted second prompt would surface as
// kDenied. AskedAndFailed says granted and carries an error at once: the error wins and nothing is
// granted. The names become part of the test names, which is why they have no spaces.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RequestAccess,
    ::testing::Values(
        AccessCase{"FullAccess", EKAuthorizationStatus::fullAccess, false, {}, nullptr, 0, true},
        AccessCase{"GrantedEarlierInThisRun", EKAuthorizationStatus::notDetermined, true, answer(false), nullptr, 0, true},
        AccessCase{"Restricted", EKAuthorizationStatus::restricted, false, {}, kNotGranted, 0, false},
        AccessCase{"Denied", EKAuthorizationStatus::denied, false, {}, kNotGranted, 0, false},
        AccessCase{"WriteOnly", EKAuthorizationStatus::writeOnly, false, {}, kNotGranted, 0, false},
        AccessCase{"DeniedAfterAnEarlierGrant", EKAuthorizationStatus::denied, true, {}, kNotGranted, 0, false},
        AccessCase{"AskedAndGranted", EKAuthorizationStatus::notDetermined, false, answer(true), nullptr, 1, true},
        AccessCase{"AskedAndRefused", EKAuthorizationStatus::notDetermined, false, answer(false), kDenied, 1, false},
        AccessCase{"AskedAndFailed", EKAuthorizationStatus::notDetermined, false,
                   {true, std::string("The request timed out."), std::nullopt}, "EKError: The request timed out.", 1,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveCalendarsTest, AGrantHoldsOnlyInTheEnvironmentWhereItWasMade) {
  EventKitSource(store).requestAccess();
  EXPECT_TRUE(isGranted());
  {
    // Becomes the current environment until the block ends. The grant is not visible inside it and
    // is back afterwards, so it belongs to the environment and not to a global of the process.
    testsupport::TestEnvironment fresh;
    EXPECT_FALSE(isGranted());
    EXPECT_FALSE(dayloom::CalendarAccess::grantedInThisProcess());
  }
  EXPECT_TRUE(dayloom::CalendarAccess::grantedInThisProcess());
}

TEST_F(LiveCalendarsTest, RequestsFromManyThreadsAllFinish) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // A new thread does not start out in the test's environment, so captureEnvironment wraps the
    // work to take it along. Each thread gets its own event store, and they share one database.
    threads.emplace_back(platform::captureEnvironment(
        [&] { EventKitSource(std::make_shared<platform::EKEventStore>(database)).requestAccess(); }));
  }
  for (auto& thread : threads) thread.join();
  // Only a lower limit can be checked: a thread that starts after another was granted access need
  // not ask, so the number of prompts depends on timing.
  EXPECT_GE(database->accessRequestCount(), 1);
}

// contains

class LiveLookups : public LiveCalendarsTest {
 protected:
  // Two series share the external identifier "series-uid" but differ in item identifier, calendar
  // and title, so a look-up by series key finds both and has to choose. The occurrence of 10 June
  // is moved from 9 to 11 o'clock, and the reminder has identifiers of both kinds.
  void SetUp() override {
    auto series = seed("Standup", berlin(2024, 6, 3, 9), "CAL-WORK");
    series.calendarItemIdentifier = "SERIES-WORK";
    series.externalIdentifier = "series-uid";
    series.recurrenceRules.push_back(weekly());
    database->addEvent(series);
    series.calendarItemIdentifier = "SERIES-HOME";
    series.calendarIdentifier = "CAL-HOME";
    series.content.title = "Standup at home";
    database->addEvent(series);
    database->addDetachedOccurrence({"SERIES-WORK", berlin(2024, 6, 10, 9), std::nullopt, std::nullopt,
                                     seed("Moved standup", berlin(2024, 6, 10, 11)).content});
    database->addReminder({"REMINDER-1", "reminder-uid", "CAL-HOME", "Buy milk"});
  }
};

// The series key is the unique identifier up to "/RID=", so "series-uid/RID=739609200" is looked
// up as "series-uid", while "series-uidRID=1" stays whole and finds nothing. Only when that fails
// is the uuid tried as an item identifier. That second step accepts reminders; the first does not.
TEST_F(LiveLookups, ContainsGoesBySeriesKeyThenByItemIdentifier) {
  EventKitSource source(store);
  const struct {
    const char* name;
    std::string uniqueIdentifier;
    std::optional<std::string> uuid;
    bool present;
  } cases[] = {
      {"series key", "series-uid", std::nullopt, true},
      {"detached occurrence by its series key", "series-uid/RID=739609200", std::nullopt, true},
      {"unknown identifier, uuid of a master", "gone", "SERIES-HOME", true},
      {"unknown identifier, uuid of a reminder", "gone", "REMINDER-1", true},
      {"external identifier of a reminder only", "reminder-uid", std::nullopt, false},
      {"unknown", "gone", "GONE", false},
      {"no marker cut without a slash", "series-uidRID=1", std::nullopt, false},
  };
  for (const auto& row : cases) {
    // Title and date match nothing seeded, so a positive answer can only come from the
    // identifiers.
    EXPECT_EQ(source.contains(backupEvent(row.uniqueIdentifier, row.uuid, "x", berlin(2024, 1, 1))), row.present)
        << row.name;
  }
}

// The backup event's calendar only breaks a tie between masters with the same key. Without a match
// the first one returned is used, so a calendar that has gone does not make the event count as
// missing. Unlike contains(), a reminder found by its identifier gives no result here.
TEST_F(LiveLookups, SnapshotPrefersTheMasterInTheBackupEventsCalendar) {
  EventKitSource source(store);
  const struct {
    const char* name;
    std::string uniqueIdentifier;
    std::optional<std::string> uuid;
    std::optional<std::string> calendarUUID;
    // Stands for the event found: its title tells the two masters apart, and nullopt means that
    // nothing was found.
    std::optional<std::string> title;
  } cases[] = {
      {"in its calendar", "series-uid", std::nullopt, "CAL-HOME", "Standup at home"},
      {"no match: the first returned", "series-uid", std::nullopt, "CAL-OTHER", "Standup"},
      {"absent calendar uuid matches no calendar", "series-uid", std::nullopt, std::nullopt, "Standup"},
      {"detached occurrence gives its master", "series-uid/RID=739609200", std::nullopt, "CAL-WORK", "Standup"},
      {"by item identifier", "gone", "SERIES-HOME", std::nullopt, "Standup at home"},
      {"a reminder is no event", "gone", "REMINDER-1", std::nullopt, std::nullopt},
      {"nothing", "gone", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : cases) {
    const auto found = source.snapshot(backupEvent(row.uniqueIdentifier, row.uuid, "x", berlin(2024, 1, 1), row.calendarUUID));
    EXPECT_EQ(found ? std::optional<std::string>(found->title.str()) : std::nullopt, row.title) << row.name;
  }
}

// hasEquivalent

TEST_F(LiveCalendarsTest, EquivalentNeedsAWritableCalendarTheTrimmedTitleAndTheStartKey) {
  // Start times are compared as whole-second keys rounded to the nearest second. Against 100.0,
  // the event at 100.4 has key 100 and matches, while the one at 100.6 has key 101 and does not.
  const Date reference(100.0);
  auto add = [&](const std::string& title, double start, const std::string& calendar, const std::string& zone = "UTC") {
    database->addEvent(seed(title, Date(start), calendar, zone));
  };
  add("Lunch \n", 100.4, "CAL-WORK");
  add("Late", 100.6, "CAL-WORK");
  add("Holiday", 100.0, "CAL-HOLIDAYS");
  add("Case", 100.0, "CAL-HOME");
  // Floating at 00:01:40 wall clock: Berlin is at UTC+1 in January 2001.
  add("Floating", 100.0 - 3600, "CAL-HOME", "");
  EventKitSource source(store);
  // Both titles are trimmed before comparing, so " Lunch" equals "Lunch \n", but letter case still
  // counts. "Holiday" agrees in title and time and fails on its calendar alone.
  const struct {
    const char* title;
    bool floating;
    bool expected;
  } cases[] = {
      {" Lunch", false, true},  {"Late", false, false},    {"Holiday", false, false},
      {"case", false, false},   {"Floating", true, true},
  };
  for (const auto& row : cases) {
    auto event = backupEvent("uid", std::nullopt, row.title, reference);
    // Without a zone the backup start is a wall-clock time written as UTC. The live event at -3500
    // is moved by Berlin's 3600 seconds to 100 before the keys are compared.
    if (row.floating) event.snapshot.timeZone.reset();
    EXPECT_EQ(source.hasEquivalent(event), row.expected) << row.title << (row.floating ? " floating" : "");
  }
}

// The mapping of one event

TEST(EventKitSnapshotMapping, FieldsDefaultsAlarmsAndTheFirstRule) {
  // Etc zone names have the sign reversed: "Etc/GMT-2" is two hours ahead of UTC. It has no clock
  // changes, so the shift expected below is a constant 7200 seconds.
  testsupport::TestEnvironment env([](platform::Environment& e) { e.timeZoneIdentifier = "Etc/GMT-2"; });
  platform::EKEventStore store;
  platform::EKEvent event(store);
  // 07:00 UTC is 09:00 at UTC+2.
  const Date start = Date::fromTimeIntervalSince1970(1717398000);  // 2024-06-03 07:00 UTC
  event.setStartDate(start);
  event.setEndDate(start.addingTimeInterval(1800));
  // Given out of order on purpose. The result lists relative alarms by offset and then the
  // absolute one, and -900.7 loses its fraction toward zero, giving -900.
  event.setAlarms(std::vector<platform::EKAlarm>{platform::EKAlarm::withAbsoluteDate(Date(5)),
                                                 platform::EKAlarm::withRelativeOffset(0),
                                                 platform::EKAlarm::withRelativeOffset(-900.7)});
  // A snapshot holds a single rule, so only the weekly one survives and the daily one is dropped.
  event.setRecurrenceRules(std::vector<platform::EKRecurrenceRule>{weekly(), daily()});

  // The event has no zone, so its start and end are stored as local wall-clock time read as UTC:
  // 07:00 UTC becomes 09:00. The duration is unchanged because both ends move by the same amount.
  const auto floating = EventKitSource::snapshot(event);
  // A missing title becomes empty text and a missing calendar the name "?", while place, notes,
  // link and calendar uuid stay absent.
  EXPECT_EQ(floating.title, Text(""));
  EXPECT_EQ(floating.start, start.addingTimeInterval(7200));
  EXPECT_EQ(floating.end, start.addingTimeInterval(7200 + 1800));
  EXPECT_FALSE(floating.timeZone);
  EXPECT_FALSE(floating.location);
  EXPECT_FALSE(floating.notes);
  EXPECT_FALSE(floating.url);
  EXPECT_FALSE(floating.calendarUUID);
  EXPECT_EQ(floating.calendarName, Text("?"));
  ASSERT_TRUE(floating.recurrence);
  EXPECT_EQ(floating.recurrence->frequency, dayloom::RecurrenceRule::Frequency::weekly);
  EXPECT_EQ(floating.alarms, (std::vector<AlarmSpec>{AlarmSpec::relative(-900), AlarmSpec::relative(0),
                                                     AlarmSpec::absolute(Date(5))}));

  auto calendar = std::make_shared<platform::EKCalendar>(
      platform::EKCalendar::Fields{"CAL-X", "Errands", EKCalendarType::local, std::nullopt, std::nullopt, true});
  event.setCalendar(calendar);
  event.setTimeZone(testsupport::zone("America/New_York"));
  event.setTitle("  Dentist ");
  event.setLocation(" Main St ");
  event.setNotes("");
  event.setURL("https://example.com/a?b");
  event.setAlarms(std::vector<platform::EKAlarm>{platform::EKAlarm::withRelativeOffset(1e300)});
  // With a zone set, the start stays the true instant and is not shifted. Text is taken over as it
  // is: spaces around title and place remain, and empty notes stay an empty text instead of
  // becoming absent.
  const auto zoned = EventKitSource::snapshot(event);
  EXPECT_EQ(zoned.title, Text("  Dentist "));
  EXPECT_EQ(zoned.start, start);
  EXPECT_EQ(zoned.timeZone, Text("America/New_York"));
  EXPECT_EQ(zoned.location, Text(" Main St "));
  EXPECT_EQ(zoned.notes, Text(""));
  EXPECT_EQ(zoned.url, Text("https://example.com/a?b"));
  EXPECT_EQ(zoned.calendarUUID, Text("CAL-X"));
  // The part in brackets is the place of the store's name, as in "Home (iCloud)"; with none given
  // it is filled with "?".
  EXPECT_EQ(zoned.calendarName, Text("Errands (?)"));
  EXPECT_TRUE(zoned.alarms.empty()) << "an offset beyond 64 bits is left out";
}

// occurrences(of:in:)

class LiveOccurrences : public LiveCalendarsTest {
 protected:
  // Four weekly occurrences fall on 1, 8, 15 and 22 January. The second and third are detached,
  // one moved in time and one with an identifier of its own. The second series lies in the same
  // window to show that results are limited to the keys asked for.
  void SetUp() override {
    auto series = seed("Standup", berlin(2024, 1, 1, 9));
    series.calendarItemIdentifier = "SERIES";
    series.externalIdentifier = "series-uid";
    series.recurrenceRules.push_back(weekly(platform::EKRecurrenceEnd(std::int64_t{4})));
    database->addEvent(series);
    // Moved to the afternoon; keyed by its original date.
    database->addDetachedOccurrence(
        {"SERIES", berlin(2024, 1, 8, 9), std::nullopt, std::nullopt, seed("Moved", berlin(2024, 1, 8, 15)).content});
    // Its identifier names another key than its original date.
    database->addDetachedOccurrence({"SERIES", berlin(2024, 1, 15, 9), std::string("series-uid/RID=12345.5"),
                                     std::nullopt, seed("Renumbered", berlin(2024, 1, 15, 9)).content});
    auto other = seed("Other", berlin(2024, 1, 2, 9));
    other.externalIdentifier = "other-uid";
    other.recurrenceRules.push_back(daily(platform::EKRecurrenceEnd(std::int64_t{2})));
    database->addEvent(other);
  }

  // Dereferences without a check, which is fine for the ordinary dates used here; occurrenceKey()
  // returns an optional.
  static std::int64_t key(Date date) { return *dayloom::occurrenceKey(date); }
};

TEST_F(LiveOccurrences, KeysOfTheRequestedSeriesWithTheirDetachedContent) {
  EventKitSource source(store);
  const platform::DateInterval window(berlin(2023, 12, 1), berlin(2024, 3, 1));
  // "missing" must leave no entry at all in the result, not an empty set, and "other-uid" must not
  // appear although its events lie in the window.
  const auto found = source.occurrences({Text("series-uid"), Text("missing")}, window);
  EXPECT_EQ(found.window, window);
  ASSERT_EQ(found.dates.size(), 1u);
  // The moved occurrence keeps the key of 8 January 9:00 and not its new time, 15:00. The one of
  // 15 January takes its key from its identifier: 12345.5 rounds to 12346, and the key of its
  // original date does not appear.
  EXPECT_EQ(found.dates.at(Text("series-uid")),
            (std::set<std::int64_t>{key(berlin(2024, 1, 1, 9)), key(berlin(2024, 1, 8, 9)), 12346,
                                    key(berlin(2024, 1, 22, 9))}));
  ASSERT_EQ(found.detached.size(), 1u);
  // Detached content uses the same keys as the dates above, so a caller can look up the changed
  // version of an occurrence directly by its key.
  const auto& detached = found.detached.at(Text("series-uid"));
  ASSERT_EQ(detached.size(), 2u);
  EXPECT_EQ(detached.at(key(berlin(2024, 1, 8, 9))).title, Text("Moved"));
  EXPECT_EQ(detached.at(12346).title, Text("Renumbered"));
}

// Neighbouring chunks share their boundary, and the last is cut off at the end of the window. The
// chunk for 2024 spans 366 days, so the step is a calendar year and not a fixed 365 days. An empty
// window sends no query.
TEST_F(LiveOccurrences, TheWindowIsAskedInChunksOfOneYear) {
  EventKitSource source(store);
  const struct {
    const char* name;
    Date start;
    Date end;
    std::vector<std::pair<Date, Date>> chunks;
  } cases[] = {
      {"empty", berlin(2024, 1, 1), berlin(2024, 1, 1), {}},
      {"two and a half years",
       berlin(2023, 1, 1),
       berlin(2025, 7, 1),
       {{berlin(2023, 1, 1), berlin(2024, 1, 1)},
        {berlin(2024, 1, 1), berlin(2025, 1, 1)},
        {berlin(2025, 1, 1), berlin(2025, 7, 1)}}},
  };
  for (const auto& row : cases) {
    // Remembers how many calls were logged already, so the loop below looks only at those made by
    // occurrences().
    const std::size_t before = database->calls().size();
    const auto found = source.occurrences({Text("series-uid")}, platform::DateInterval(row.start, row.end));
    const auto calls = database->calls();
    std::vector<std::pair<Date, Date>> chunks;
    for (std::size_t i = before; i < calls.size(); ++i) {
      ASSERT_EQ(calls[i].kind, StoreCall::Kind::windowQuery);
      // No calendar filter is passed, so the store returns events of other series too, and the
      // choice by series key has to happen afterwards.
      EXPECT_FALSE(calls[i].calendars) << "all calendars";
      chunks.emplace_back(calls[i].startDate, calls[i].endDate);
    }
    EXPECT_EQ(chunks, row.chunks) << row.name;
    if (row.chunks.empty()) {
      EXPECT_TRUE(found.dates.empty());
      EXPECT_TRUE(found.detached.empty());
    }
  }
}

class FloatingOccurrences : public LiveCalendarsTest {
 protected:
  // Runs the fixture in a zone whose clock changes on 10 March 2024, within the twenty days of the
  // series.
  FloatingOccurrences() : LiveCalendarsTest("America/Los_Angeles") {}
};

TEST_F(FloatingOccurrences, AFloatingSeriesIsKeyedByItsWallClockAsUTC) {
  // The empty zone makes the series floating. Its first start, 9:00 in Los Angeles, is the instant
  // 17:00 UTC, yet the expected key is that of 09:00 UTC.
  auto series = seed("Floating", testsupport::zone("America/Los_Angeles").instant({2024, 3, 1, 9, 0, 0}), "CAL-WORK", "");
  series.externalIdentifier = "floating-uid";
  series.recurrenceRules.push_back(daily(platform::EKRecurrenceEnd(std::int64_t{20})));
  database->addEvent(series);
  const auto found = EventKitSource(store).occurrences(
      {Text("floating-uid")}, platform::DateInterval(Date::fromTimeIntervalSince1970(1709251200),   // 2024-03-01 UTC
                                                     Date::fromTimeIntervalSince1970(1711929600)));  // 2024-04-01
  ASSERT_EQ(found.dates.count(Text("floating-uid")), 1u);
  const auto& keys = found.dates.at(Text("floating-uid"));
  // The loop below would pass on an empty set, so the number of keys has to be settled first.
  ASSERT_EQ(keys.size(), 20u);
  const Date utcNine = Date::fromTimeIntervalSince1970(1709283600);  // 2024-03-01 09:00 UTC
  std::int64_t day = 0;
  // The set runs in ascending order, so day counts along with the keys. Each step must be exactly
  // 86400: keys built from real instants would show one step of 82800 where the clock goes
  // forward.
  for (std::int64_t key : keys) EXPECT_EQ(key, *dayloom::occurrenceKey(utcNine) + 86400 * day++) << "across the clock change";
}

}  // namespace
}  // namespace livetest
