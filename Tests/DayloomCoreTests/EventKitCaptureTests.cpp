// Capturing the calendars through the in-process calendar store: calendars, row numbering,
// masters per calendar, detached occurrences, occurrence keys, chunked fetching, colour texts.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "LiveCalendarsFixture.hpp"
#include "Platform/Foundation/Calendar.hpp"

namespace livetest {
namespace {

using dayloom::EventKitSnapshot;
using platform::eventkit::DetachedSeed;
using platform::eventkit::StoreCall;

// Gives the occurrence key, in whole seconds from the reference date. It dereferences the optional
// result, so pass only dates that have a key.
std::int64_t key(Date date) { return *dayloom::occurrenceKey(date); }

const Date kNow = berlin(2024, 6, 15, 12, 30);

// Tests seed the database first and then call capture(), which reads it through the store at a
// fixed time. A snapshot does not follow later changes to the database.
class Capture : public LiveCalendarsTest {
 protected:
  // Adds a weekly series and returns the identifier that addDetached() takes as its master. The
  // uid becomes the external identifier. Without a count the rule has no end, and an empty zone
  // makes the series floating.
  std::string addSeries(const std::string& uid, Date start, const std::string& calendar, std::optional<std::int64_t> count,
                        const std::string& zone = "Europe/Berlin") {
    auto series = seed(uid + " series", start, calendar, zone);
    series.externalIdentifier = uid;
    series.recurrenceRules.push_back(weekly(count ? std::optional(platform::EKRecurrenceEnd(*count)) : std::nullopt));
    return database->addEvent(series);
  }
  // Adds a changed occurrence. The original date says which one it replaces, while its own start
  // lies two hours later, so a test can tell the two apart. Without a calendar it stays in the
  // master's one, and without an external identifier it is numbered from its original date.
  void addDetached(const std::string& master, Date original, const std::string& title,
                   std::optional<std::string> calendar = std::nullopt, std::optional<std::string> external = std::nullopt) {
    database->addDetachedOccurrence(DetachedSeed{master, original, std::move(external), std::move(calendar),
                                                 seed(title, original.addingTimeInterval(7200)).content});
  }
  EventKitSnapshot capture() { return EventKitSnapshot::capture(*store, kNow); }

  // Writes each event as row, identifier and calendar row, plus the master's row for a detached
  // one, as in "5 s-uid/RID=... cal2 of 4". One comparison then covers order, numbering and links.
  static std::vector<std::string> lines(const EventKitSnapshot& snapshot) {
    std::vector<std::string> lines;
    for (const auto& event : snapshot.events) {
      lines.push_back(std::to_string(event.rowID) + " " + event.uniqueIdentifier.str() + " cal" +
                      std::to_string(event.calendarRowID) +
                      (event.masterRowID ? " of " + std::to_string(*event.masterRowID) : std::string()));
    }
    return lines;
  }
};

// The singles are added as c, a, b and the later occurrence before the earlier one, so the
// expected order cannot come from insertion. Calendar rows follow the identifiers: holidays 1,
// home 2, work 3.
TEST_F(Capture, SinglesFirstThenEachSeriesMasterWithItsDetachedOccurrences) {
  for (const char* uid : {"c-uid", "a-uid", "b-uid"}) {
    auto single = seed(std::string("Single ") + uid, berlin(2024, 6, 1, 10));
    single.externalIdentifier = uid;
    if (std::string(uid) == "a-uid") {
      single.content.lastModifiedDate = Date(5);
      single.content.hasAttendees = true;
    }
    database->addEvent(single);
  }
  const std::string master = addSeries("s-uid", berlin(2024, 5, 1, 9), "CAL-HOME", 10);
  addDetached(master, berlin(2024, 5, 15, 9), "Later");
  addDetached(master, berlin(2024, 5, 8, 9), "Earlier");

  const EventKitSnapshot snapshot = capture();
  const std::string k1 = std::to_string(key(berlin(2024, 5, 8, 9)));
  const std::string k2 = std::to_string(key(berlin(2024, 5, 15, 9)));
  EXPECT_EQ(lines(snapshot), (std::vector<std::string>{"1 a-uid cal3", "2 b-uid cal3", "3 c-uid cal3", "4 s-uid cal2",
                                                       "5 s-uid/RID=" + k1 + " cal2 of 4", "6 s-uid/RID=" + k2 + " cal2 of 4"}));
  // Row numbers start at 1 and indexes at 0, so events[0] is a-uid, the single given the
  // modification date and attendees above.
  const auto& single = snapshot.events[0];
  EXPECT_TRUE(single.uuid);
  EXPECT_FALSE(single.hasRecurrences);
  EXPECT_EQ(single.lastModified, Date(5));
  EXPECT_TRUE(single.hasAttendees);
  EXPECT_EQ(single.snapshot.calendarName, Text("Work (iCloud)"));
  const auto& series = snapshot.events[3];
  EXPECT_EQ(series.uuid, Text(master));
  EXPECT_TRUE(series.hasRecurrences);
  EXPECT_TRUE(series.snapshot.recurrence);
  EXPECT_EQ(series.snapshot.calendarName, Text("Home (?)"));
  const auto& detached = snapshot.events[4];
  EXPECT_FALSE(detached.uuid);
  EXPECT_TRUE(detached.hasRecurrences);
  EXPECT_EQ(detached.originalDate, berlin(2024, 5, 8, 9));
  EXPECT_EQ(detached.snapshot.title, Text("Earlier"));
  ASSERT_EQ(snapshot.occurrences.size(), 1u);
  // The two detached occurrences replace two of the ten dates, so the series still has ten keys,
  // not eight or twelve.
  EXPECT_EQ(snapshot.occurrences.at(Text("s-uid")).size(), 10u);
}

// Adding three calendars shifts the numbers: home is 4 here but 2 with the fixture's own
// calendars. A row number therefore holds only within one capture.
TEST_F(Capture, CalendarsAreNumberedByIdentifierWithTheirStores) {
  database->addCalendar({"CAL-BDAY", "Birthdays", EKCalendarType::birthday, "Other", std::vector<double>{0.5, 1}, false});
  // The value 9 is cast in to stand for a type the code does not know; it is stored as type 4,
  // like the subscribed calendar.
  database->addCalendar({"CAL-ODD", "Odd", static_cast<EKCalendarType>(9), "Somewhere", std::nullopt, true});
  database->addCalendar({"CAL-EX", "Team", EKCalendarType::exchange, "Exchange", std::vector<double>{0, 0, 1, 1}, true});
  database->addEvent(seed("Birthday", berlin(2024, 3, 3), "CAL-BDAY"));
  const EventKitSnapshot snapshot = capture();
  std::vector<std::string> calendars;
  for (const auto& calendar : snapshot.calendars) {
    // A missing colour is written as "-". No expected line ends in "external", so the external
    // identifiers have to be absent.
    calendars.push_back(std::to_string(calendar.rowID) + " " + calendar.uuid->str() + " " + calendar.title.str() + " " +
                        calendar.storeName.str() + " " + std::to_string(calendar.storeType) + " " +
                        calendar.colorHex.value_or(Text("-")).str() + (calendar.externalID ? " external" : ""));
  }
  EXPECT_EQ(calendars, (std::vector<std::string>{
                           "1 CAL-BDAY Birthdays Other 5 -",
                           "2 CAL-EX Team Exchange 1 #0000FF",
                           "3 CAL-HOLIDAYS Holidays Subscribed 4 -",
                           "4 CAL-HOME Home ? 0 -",
                           "5 CAL-ODD Odd Somewhere 4 -",
                           "6 CAL-WORK Work iCloud 2 #FF7F00",
                       }));
  EXPECT_EQ(lines(snapshot).size(), 1u) << "a birthday calendar's events are captured";
}

// The window runs from midnight 30 years before the capture day to midnight three years after it,
// and the time 12:30 is dropped. It is read in yearly pieces; EventKit itself cuts an event query
// down to its first four years, so one long query would lose events.
TEST_F(Capture, TheWindowIsReadInThirtyThreeYearlyQueries) {
  const EventKitSnapshot snapshot = capture();
  EXPECT_EQ(snapshot.windowStart, berlin(1994, 6, 15));
  EXPECT_EQ(snapshot.windowEnd, berlin(2027, 6, 15));
  EXPECT_EQ(snapshot.taken, kNow);
  EXPECT_EQ(snapshot.version, 1);
  std::vector<StoreCall> queries;
  for (const auto& call : database->calls()) {
    if (call.kind == StoreCall::Kind::windowQuery) queries.push_back(call);
  }
  ASSERT_EQ(queries.size(), 33u);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // The end of one query is the start of the next, so there is no gap. The bounds are built from
    // calendar dates, which keeps them on June 15 through leap years.
    EXPECT_EQ(queries[i].startDate, berlin(1994 + static_cast<int>(i), 6, 15)) << i;
    EXPECT_EQ(queries[i].endDate, berlin(1995 + static_cast<int>(i), 6, 15)) << i;
    EXPECT_FALSE(queries[i].calendars);
  }
}

// The event runs from 23:00 to 01:00 over midnight of June 15, where one yearly query ends and the
// next begins. It overlaps both, so the capture has to drop the second copy.
TEST_F(Capture, AnEventAcrossAChunkBoundaryIsCapturedOnce) {
  auto across = seed("Across", berlin(2024, 6, 14, 23));
  across.content.end = berlin(2024, 6, 15, 1);
  database->addEvent(across);
  EXPECT_EQ(capture().events.size(), 1u);
}

// The series begins ten years before the window and has no end. Its master must keep the 1984
// start, not take the first occurrence found in the window.
TEST_F(Capture, AnOldSeriesKeepsItsMasterAndOnlyTheKeysInTheWindow) {
  addSeries("old", berlin(1984, 1, 2, 9), "CAL-WORK", std::nullopt);
  const EventKitSnapshot snapshot = capture();
  ASSERT_EQ(lines(snapshot), (std::vector<std::string>{"1 old cal3"}));
  EXPECT_EQ(snapshot.events[0].snapshot.start, berlin(1984, 1, 2, 9));
  const auto& keys = snapshot.occurrences.at(Text("old"));
  // Stops the test here when there are no keys, because front() and back() need at least one.
  ASSERT_FALSE(keys.empty());
  EXPECT_GE(keys.front(), key(snapshot.windowStart));
  EXPECT_LT(keys.back(), key(snapshot.windowEnd));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // A year has about 52.18 weeks, so 33 years give about 1722 weekly keys; the tolerance covers
  // the window's edges.
  EXPECT_NEAR(static_cast<double>(keys.size()), 33 * 52.18, 2);
}

// Both masters share one identifier, so a detached occurrence must be matched to its master by
// calendar as well. Rows 2 and 4 show this by pointing to rows 1 and 3.
TEST_F(Capture, OneInvitationInTwoCalendarsGivesTwoMastersEachWithItsOwnOccurrences) {
  const std::string work = addSeries("invite", berlin(2024, 5, 1, 9), "CAL-WORK", 5);
  const std::string home = addSeries("invite", berlin(2024, 5, 1, 9), "CAL-HOME", 5);
  addDetached(work, berlin(2024, 5, 8, 9), "Work change");
  addDetached(home, berlin(2024, 5, 15, 9), "Home change");
  // Moved into another calendar than its master's: not captured, its key still is.
  addDetached(work, berlin(2024, 5, 22, 9), "Elsewhere", std::string("CAL-HOLIDAYS"));
  const EventKitSnapshot snapshot = capture();
  const std::string k8 = std::to_string(key(berlin(2024, 5, 8, 9)));
  const std::string k15 = std::to_string(key(berlin(2024, 5, 15, 9)));
  EXPECT_EQ(lines(snapshot), (std::vector<std::string>{"1 invite cal3", "2 invite/RID=" + k8 + " cal3 of 1",
                                                       "3 invite cal2", "4 invite/RID=" + k15 + " cal2 of 3"}));
  const auto& keys = snapshot.occurrences.at(Text("invite"));
  // The keys are kept per identifier, not per calendar. Both series fall on the same five dates,
  // which are stored once, so there are five keys and not ten.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key(berlin(2024, 5, 22, 9))));
}

// The number in the identifier wins over the original date of May 8. The fraction 12345.5 is
// rounded to 12346, and the row's identifier, its original date and the key list have to agree on
// that value.
TEST_F(Capture, ARecurrenceNumberInTheIdentifierIsTheKeyAndTheOriginalDate) {
  const std::string master = addSeries("rid", berlin(2024, 5, 1, 9), "CAL-WORK", 3);
  addDetached(master, berlin(2024, 5, 8, 9), "Renumbered", std::nullopt, std::string("rid/RID=12345.5"));
  const EventKitSnapshot snapshot = capture();
  EXPECT_EQ(lines(snapshot), (std::vector<std::string>{"1 rid cal3", "2 rid/RID=12346 cal3 of 1"}));
  EXPECT_EQ(snapshot.events[1].originalDate, Date(12346));
  EXPECT_TRUE(std::binary_search(snapshot.occurrences.at(Text("rid")).begin(), snapshot.occurrences.at(Text("rid")).end(),
                                 std::int64_t{12346}));
}

// The first start is 09:00 on a Berlin clock, which is 08:00 UTC, but the key is that of 09:00
// UTC. Berlin moves to summer time on March 31, so the real instants are an hour short of a week
// apart there, while the keys stay exactly 7 * 86400 seconds apart.
TEST_F(Capture, AFloatingSeriesIsKeyedByItsWallClockAsUTC) {
  addSeries("floating", berlin(2024, 3, 25, 9), "CAL-WORK", 3, "");
  const EventKitSnapshot snapshot = capture();
  const auto& keys = snapshot.occurrences.at(Text("floating"));
  const Date nineUTC = Date::fromTimeIntervalSince1970(1711357200);  // 2024-03-25 09:00 UTC
  EXPECT_EQ(keys, (std::vector<std::int64_t>{key(nineUTC), key(nineUTC) + 7 * 86400, key(nineUTC) + 14 * 86400}));
}

TEST_F(Capture, AnIndexOfACaptureAsksTheLiveSourceOnlyForWhatItDoesNotHold) {
  const std::string master = addSeries("series", berlin(2024, 5, 1, 9), "CAL-WORK", 3);
  addDetached(master, berlin(2024, 5, 8, 9), "Changed");
  // Both sources are built before the new event is added, so neither index holds it. Only the
  // first has a live source to ask; the null pointer leaves the second with its index alone.
  const dayloom::DatabaseSource withLookup(capture(), std::make_shared<dayloom::EventKitSource>(store));
  const dayloom::DatabaseSource alone(capture(), nullptr);
  auto later = seed("Added after the capture", berlin(2024, 6, 1, 9), "CAL-HOME");
  later.externalIdentifier = "later";
  later.calendarItemIdentifier = "LATER";
  database->addEvent(later);

  const auto laterEvent = backupEvent("later", std::string("LATER"), "Added after the capture", berlin(2024, 6, 1, 9));
  EXPECT_TRUE(withLookup.contains(laterEvent));
  EXPECT_FALSE(alone.contains(laterEvent));
  EXPECT_EQ(withLookup.snapshot(laterEvent)->title, Text("Added after the capture"));
  EXPECT_FALSE(alone.snapshot(laterEvent));
  EXPECT_FALSE(withLookup.hasEquivalent(laterEvent)) << "equivalents come from the index alone";

  // The count is taken after the lookups that may reach the live source. The answers below must
  // come from the index, so the count may not grow.
  const std::size_t queries = windowQueries();
  // The identifier alone is enough here, as the title and date given do not match the series.
  EXPECT_TRUE(withLookup.contains(backupEvent("series", std::nullopt, "x", berlin(2024, 1, 1))));
  // The identifier is unknown here, so the match has to come from the title and start.
  EXPECT_TRUE(withLookup.hasEquivalent(backupEvent("other", std::nullopt, "series series", berlin(2024, 5, 1, 9))));
  const auto found = withLookup.occurrences({Text("series")}, platform::DateInterval(berlin(2024, 1, 1), berlin(2025, 1, 1)));
  EXPECT_EQ(found.dates.at(Text("series")).size(), 3u);
  EXPECT_EQ(found.detached.at(Text("series")).begin()->second.title, Text("Changed"));
  EXPECT_EQ(windowQueries(), queries);
}

// Uses a store with no calendars instead of the fixture. The window does not depend on the
// content, and its bounds are midnights in the environment's zone, here UTC.
TEST(CaptureOfAnEmptyStore, GivesTheWindowAndNothingElse) {
  testsupport::TestEnvironment env([](platform::Environment& e) { e.timeZoneIdentifier = "UTC"; });
  platform::EKEventStore store;
  const Date now = Date::fromTimeIntervalSince1970(1718454600);  // 2024-06-15 12:30 UTC
  const EventKitSnapshot snapshot = EventKitSnapshot::capture(store, now);
  EXPECT_EQ(snapshot.version, 1);
  EXPECT_EQ(snapshot.windowStart, Date::fromTimeIntervalSince1970(771638400));   // 1994-06-15
  EXPECT_EQ(snapshot.windowEnd, Date::fromTimeIntervalSince1970(1813017600));    // 2027-06-15
  EXPECT_TRUE(snapshot.calendars.empty());
  EXPECT_TRUE(snapshot.events.empty());
  EXPECT_TRUE(snapshot.occurrences.empty());
}

// Each component is limited to 0 to 1, multiplied by 255 and cut to a whole number: 0.5 gives
// 127.5 and so 7F, and 0.999 gives 254.7 and so FE. A fourth component is ignored. Fewer than
// three, or one that is not finite, gives no colour at all.
TEST(CalendarColour, FirstThreeComponentsAsHexOrNone) {
  const struct {
    const char* name;
    std::optional<std::vector<double>> components;
    std::optional<std::string> text;
  } cases[] = {
      {"orange", std::vector<double>{1.0, 0.5, 0.0, 1.0}, "#FF7F00"},
      {"no alpha", std::vector<double>{0.2, 0.4, 0.6}, "#336699"},
      {"no colour", std::nullopt, std::nullopt},
      {"grey of two components", std::vector<double>{0.5, 1.0}, std::nullopt},
      {"extended range clamped", std::vector<double>{1.5, -0.25, 0.999, 1}, "#FF00FE"},
      {"not finite", std::vector<double>{NAN, 0, 0, 1}, std::nullopt},
      {"infinite", std::vector<double>{0, INFINITY, 0, 1}, std::nullopt},
  };
  for (const auto& row : cases) {
    const platform::EKCalendar calendar({"C", "T", EKCalendarType::local, std::nullopt, row.components, true});
    const auto text = EventKitSnapshot::colorHex(calendar);
    // Both sides are optional strings, so a missing colour matches only a row that expects none
    // and is not confused with an empty text.
    EXPECT_EQ(text ? std::optional<std::string>(text->str()) : std::nullopt, row.text) << row.name;
  }
}

}  // namespace
}  // namespace livetest
