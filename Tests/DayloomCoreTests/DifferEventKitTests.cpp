// The comparison against the live calendars through EventKit, in a zone with daylight saving
// time: the layer's occurrence keys of zoned and floating series must meet the backup's, and
// the calls made on the store show which questions the comparison asked.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/Differ.hpp"
#include "DayloomCoreTests/BackupRows.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using namespace testsupport::rows;
using platform::Date;
using platform::EKCalendarType;
using platform::TimeZone;
using platform::eventkit::StoreCall;

constexpr const char* kZone = "America/New_York";

TimeZone newYork() { return testsupport::zone(kZone); }

// A wall-clock time in New York, and the same reading as a floating value (written as UTC).
Date newYorkAt(int month, int day, int hour, int minute = 0) { return newYork().instant({2024, month, day, hour, minute, 0}); }
Date floatingAt(int month, int day, int hour, int minute = 0) {
  return TimeZone::gmt().instant({2024, month, day, hour, minute, 0});
}
std::int64_t keyOf(Date date) { return *occurrenceKey(date); }

BackupEvent titled(BackupEvent event, const std::string& title) {
  event.snapshot.title = title;
  return event;
}

// Eight Mondays 09:00 in New York from 26 February, across the change to daylight time on
// 10 March; eight Tuesdays 07:30 on the wall clock wherever the user is.
constexpr int kMondays[8][2] = {{2, 26}, {3, 4}, {3, 11}, {3, 18}, {3, 25}, {4, 1}, {4, 8}, {4, 15}};
Date standupWeek(int i) { return newYorkAt(kMondays[i][0], kMondays[i][1], 9); }
Date yogaWeek(int i) {
  return floatingAt(kMondays[i][0], kMondays[i][1], 7, 30).addingTimeInterval(kDay);
}

class DifferEventKitTest : public ::testing::Test {
 protected:
  DifferEventKitTest() {
    database->addCalendar({homeCalendar().uuid->str(), "Home", EKCalendarType::local, "On My Mac", std::nullopt, true}, true);
    database->addCalendar(
        {holidayCalendar().uuid->str(), "Holidays", EKCalendarType::subscription, "Subscribed Calendars", std::nullopt, false});
  }

  // A zoned event of New York, or a floating one, in the home calendar.
  static BackupEvent zoned(BackupEvent event, Date start, double hours = 1) {
    event.snapshot.start = start;
    event.snapshot.end = start.addingTimeInterval(hours * kHour);
    event.snapshot.timeZone = platform::Text(kZone);
    return event;
  }
  static BackupEvent floating(BackupEvent event, Date wallClock, double hours = 1) {
    event = zoned(std::move(event), wallClock, hours);
    event.snapshot.timeZone.reset();
    return event;
  }

  // The instant a backup event's stored start or end stands for now.
  static Date instantOf(const BackupEvent& event, Date stored) {
    return event.snapshot.isFloating() ? newYork().instant(TimeZone::gmt().wallClock(stored)) : stored;
  }

  static platform::eventkit::ItemContent contentOf(const BackupEvent& event) {
    platform::eventkit::ItemContent content;
    content.title = event.snapshot.title.str();
    if (event.snapshot.location) content.location = event.snapshot.location->str();
    content.start = instantOf(event, event.snapshot.start);
    content.end = instantOf(event, event.snapshot.end);
    content.isAllDay = event.snapshot.isAllDay;
    if (!event.snapshot.isFloating()) content.timeZone = newYork();
    return content;
  }

  // Seeds a backup event as the calendars hold it now: under its series key and item UUID
  // (unless others are given), weekly when it repeats, without the occurrences listed.
  std::string seed(const BackupEvent& event, std::vector<Date> exceptions = {},
                   std::optional<std::string> externalIdentifier = std::nullopt,
                   std::optional<std::string> calendar = std::nullopt) {
    platform::eventkit::EventSeed seed;
    seed.calendarItemIdentifier = event.uuid->str() + (externalIdentifier ? "-COPY" : "");
    seed.externalIdentifier = externalIdentifier.value_or(event.externalIdentifier().str());
    seed.calendarIdentifier = calendar.value_or(event.calendar->uuid->str());
    seed.content = contentOf(event);
    if (event.hasRecurrences) seed.recurrenceRules.emplace_back(platform::EKRecurrenceFrequency::weekly, 1);
    for (Date& date : exceptions) date = instantOf(event, date);
    seed.exceptionDates = std::move(exceptions);
    return database->addEvent(std::move(seed));
  }

  // Seeds a detached occurrence of a seeded series with the content of a backup row.
  void seedDetached(const std::string& master, const BackupEvent& series, Date originalDate, const BackupEvent& content) {
    platform::eventkit::DetachedSeed seed;
    seed.masterIdentifier = master;
    seed.originalDate = instantOf(series, originalDate);
    seed.content = contentOf(content);
    database->addDetachedOccurrence(std::move(seed));
  }

  std::vector<StoreCall> windowQueries() const {
    std::vector<StoreCall> queries;
    for (const StoreCall& call : database->calls()) {
      if (call.kind == StoreCall::Kind::windowQuery) queries.push_back(call);
    }
    return queries;
  }

  testsupport::TestEnvironment world{[](platform::Environment& e) { e.timeZoneIdentifier = kZone; }};
  std::shared_ptr<platform::eventkit::CalendarStoreDatabase> database = platform::eventkit::CalendarStoreDatabase::current();
  EventKitSource source{std::make_shared<platform::EKEventStore>()};
};

TEST_F(DifferEventKitTest, MissingEventsAreAskedForEquivalentsOnlyWhenNotHeld) {
  const BackupEvent kept = zoned(single(1, "KEPT@example.com", "Kept", 0), newYorkAt(3, 9, 10));
  const BackupEvent keptByUUID = zoned(single(2, "RENAMED@example.com", "Renamed", 0), newYorkAt(3, 9, 11));
  const BackupEvent series = zoned(master(3, "SERIES@example.com", "Series", 0), newYorkAt(3, 4, 9));
  const BackupEvent seriesMoved = zoned(detached(4, series, 0, "Series (moved)"), newYorkAt(3, 11, 9));
  const BackupEvent recreated = zoned(single(5, "RECREATED@example.com", "Recreated", 0), newYorkAt(3, 10, 3, 30));
  const BackupEvent recreatedFloating = floating(single(6, "FLOAT@example.com", "Gym", 0), floatingAt(3, 10, 8));
  const BackupEvent readOnlyTwin = zoned(single(7, "TWIN@example.com", "Labour Day", 0), newYorkAt(5, 1, 0), 24);
  const BackupEvent gone = zoned(master(8, "GONE@example.com", "Gone", 0), newYorkAt(3, 5, 9));
  BackupEvent goneMoved = zoned(detached(9, gone, 0, "Gone (moved)"), newYorkAt(3, 12, 10));
  goneMoved.originalDate = newYorkAt(3, 12, 9);

  seed(kept);
  database->addEvent({keptByUUID.uuid->str(), "ANOTHER@example.com", std::nullopt, homeCalendar().uuid->str(),
                      contentOf(keptByUUID), {}, {}});
  seed(series);
  // Recreated under new identifiers, with blanks around the title; the floating one at the
  // same wall clock on the day the clocks change.
  seed(titled(recreated, " Recreated\n"), {}, "NEW-1@example.com");
  seed(titled(recreatedFloating, "Gym "), {}, "NEW-2@example.com");
  // A twin that cannot take a restore does not count.
  seed(readOnlyTwin, {}, "HOLIDAY@example.com", holidayCalendar().uuid->str());

  const std::vector<BackupEvent> backup{kept, keptByUUID, series, seriesMoved, recreated, recreatedFloating, readOnlyTwin,
                                        gone, goneMoved};
  const MissingReport report = Differ::missing(backup, source);
  EXPECT_EQ(rowIDs(report.missing()), (std::vector<std::int64_t>{8, 7}));
  EXPECT_EQ(rowIDs(report.restoredCopies()), (std::vector<std::int64_t>{5, 6}));
  ASSERT_EQ(report.detachedOccurrences().size(), 1u);
  EXPECT_EQ(rowIDs(report.detachedOccurrences().at(8)), (std::vector<std::int64_t>{9}));
  EXPECT_EQ(report.backupEventCount(), backup.size());

  // Each equivalence test is a query of the minute around the event's start: one for each event
  // not held, in backup order, and none for the others.
  std::vector<Date> asked;
  for (const StoreCall& query : windowQueries()) asked.push_back(query.startDate.addingTimeInterval(60));
  EXPECT_EQ(asked, (std::vector<Date>{newYorkAt(3, 10, 3, 30), newYorkAt(3, 10, 8), newYorkAt(5, 1, 0),
                                      newYorkAt(3, 5, 9)}));
}

TEST_F(DifferEventKitTest, OccurrencesOfZonedAndFloatingSeriesMeetAcrossTheClockChange) {
  const BackupEvent standup = zoned(master(1, "STANDUP@example.com", "Standup", 0), standupWeek(0));
  const BackupEvent yoga = floating(master(2, "YOGA@example.com", "Yoga", 0), yogaWeek(0));
  auto movedRow = [](std::int64_t row, const BackupEvent& series, Date original, const char* title, double minutesLater) {
    BackupEvent event = detached(row, series, 0, title);
    const double length = series.snapshot.end.timeIntervalSince(series.snapshot.start);
    event.snapshot.start = original.addingTimeInterval(minutesLater * 60);
    event.snapshot.end = event.snapshot.start.addingTimeInterval(length);
    event.originalDate = original;
    return event;
  };
  const BackupEvent late = movedRow(10, standup, standupWeek(1), "Standup (late)", 60);
  const BackupEvent halfPast = movedRow(11, standup, standupWeek(3), "Standup (half past)", 30);
  const BackupEvent reverted = movedRow(12, standup, standupWeek(4), "Standup (moved)", 60);
  const BackupEvent removed = movedRow(13, standup, standupWeek(5), "Standup (moved)", 60);
  const BackupEvent yogaLater = movedRow(20, yoga, yogaWeek(2), "Yoga (later)", 90);

  // Now: the late standup was edited again, the half-past one is as it was, week 4 is a plain
  // occurrence again, weeks 5 and 6 were deleted; yoga lost week 6 and its week 2 moved rooms.
  const std::string standupNow = seed(standup, {standupWeek(5), standupWeek(6)});
  seedDetached(standupNow, standup, standupWeek(1), titled(late, "Standup (later)"));
  seedDetached(standupNow, standup, standupWeek(3), halfPast);
  const std::string yogaNow = seed(yoga, {yogaWeek(6)});
  BackupEvent yogaElsewhere = yogaLater;
  yogaElsewhere.snapshot.location = "Studio B";
  seedDetached(yogaNow, yoga, yogaWeek(2), yogaElsewhere);

  // The backup knew eight weeks of each.
  OccurrenceSet backupSet = occurrenceSet(floatingAt(2, 20, 0).timeIntervalSinceReferenceDate,
                                          floatingAt(4, 30, 0).timeIntervalSinceReferenceDate);
  for (int i = 0; i < 8; ++i) {
    backupSet.dates["STANDUP@example.com"].insert(keyOf(standupWeek(i)));
    backupSet.dates["YOGA@example.com"].insert(keyOf(yogaWeek(i)));
  }
  const ChangeReport report =
      Differ::changes({standup, yoga, late, halfPast, reverted, removed, yogaLater}, backupSet, source);

  EXPECT_TRUE(report.changed().empty());
  EXPECT_EQ(report.seriesSkipped(), 0u);
  std::vector<std::string> found;
  for (const OccurrenceChange& change : report.occurrenceChanges()) {
    found.push_back(change.kindText() + " " + change.dateText() + " " + change.master().title().str());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"edited 2024-03-04 09:00 Standup", "edited 2024-03-12 07:30 Yoga",
                                             "edit undone 2024-03-25 09:00 Standup", "deleted 2024-04-01 09:00 Standup",
                                             "deleted 2024-04-08 09:00 Standup", "deleted 2024-04-09 07:30 Yoga"}));
  ASSERT_EQ(report.occurrenceChanges().size(), 6u);
  EXPECT_EQ(report.occurrenceChanges()[0].kind().editedChanges(),
            (std::vector<FieldChange>{{"title", "Standup (late)", "Standup (later)"}}));
  EXPECT_EQ(report.occurrenceChanges()[1].kind().editedChanges(), (std::vector<FieldChange>{{"location", "", "Studio B"}}));
  EXPECT_EQ(report.occurrenceChanges()[1].id(), "2@" + std::to_string(keyOf(yogaWeek(2))));

  // One question for every series together, over the backup's window and two days more.
  const auto queries = windowQueries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].startDate, backupSet.window.start().addingTimeInterval(-Differ::kWindowMargin));
  EXPECT_EQ(queries[0].endDate, backupSet.window.end().addingTimeInterval(Differ::kWindowMargin));
  EXPECT_EQ(report.occurrenceWindow(), Differ::inset(backupSet.window, Differ::kWindowMargin));
}

TEST_F(DifferEventKitTest, TheOccurrencesAreNotAskedForWhenNothingCanBeCompared) {
  const BackupEvent lunch = zoned(single(1, "LUNCH@example.com", "Lunch", 0), newYorkAt(3, 6, 12));
  const BackupEvent standup = zoned(master(2, "STANDUP@example.com", "Standup", 0), newYorkAt(3, 4, 9));
  BackupEvent moved = zoned(detached(3, standup, 0, "Standup (moved)"), newYorkAt(3, 11, 10));
  moved.originalDate = newYorkAt(3, 11, 9);
  const BackupEvent shifted = zoned(standup, newYorkAt(3, 4, 10));
  struct Case {
    const char* name;
    std::vector<BackupEvent> now;
    std::vector<BackupEvent> backup;
    std::optional<OccurrenceSet> backupOccurrences;
  } cases[] = {
      {"no repeating event", {titled(lunch, "Lunch at noon")}, {lunch}, occurrenceSet(kJan1, kJan1 + 52 * kWeek)},
      {"a series whose start moved", {shifted}, {standup, moved}, occurrenceSet(kJan1, kJan1 + 52 * kWeek)},
      {"a series the calendars no longer hold", {}, {standup, moved}, occurrenceSet(kJan1, kJan1 + 52 * kWeek)},
      {"no occurrence set and one detached row", {standup}, {standup, moved}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestEnvironment fresh([](platform::Environment& e) { e.timeZoneIdentifier = kZone; });
    database = platform::eventkit::CalendarStoreDatabase::current();
    database->addCalendar({homeCalendar().uuid->str(), "Home", EKCalendarType::local, "On My Mac", std::nullopt, true}, true);
    const EventKitSource now(std::make_shared<platform::EKEventStore>());
    for (const BackupEvent& event : c.now) seed(event);
    const ChangeReport report = Differ::changes(c.backup, c.backupOccurrences, now);
    EXPECT_TRUE(report.occurrenceChanges().empty());
    EXPECT_FALSE(report.occurrenceWindow());
    EXPECT_TRUE(windowQueries().empty());
  }
}

}  // namespace
}  // namespace dayloom
