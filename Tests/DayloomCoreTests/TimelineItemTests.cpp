// Timeline items and the rules the timeline shares: match keys, title-start keys, display
// instants of floating dates across both clock changes, the item builder with and without a live
// event, and item equality and hashing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/Differ.hpp"
#include "DayloomCore/RestoreEngine.hpp"
#include "DayloomCore/Timeline.hpp"
#include "DayloomCoreTests/BackupRows.hpp"
#include "DayloomCoreTests/LiveCalendarsFixture.hpp"
#include "Platform/EventKit/EKEventStore.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::DateInterval;
using platform::Text;
using State = TimelineItem::State;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// 2024-03-31 and 2024-10-27 00:00 UTC: Berlin turns its clocks at 01:00 UTC on both days.
constexpr double kSpringDay = 733536000;
// Both constants count seconds from 2001-01-01 00:00 UTC. Here 751680000 / 86400 is 8700 days:
// 8400 up to 2024-01-01 and 300 more to 27 October.
constexpr double kAutumnDay = 751680000;
constexpr double kH = 3600;

// A snapshot of the given times; floating unless a zone is given.
EventSnapshot snapshotAt(const char* title, double start, double end, std::optional<Text> zone = std::nullopt) {
  // Without a zone the dates stand for wall-clock time written as if it were UTC, so the instant
  // shown depends on the current zone.
  EventSnapshot snapshot;
  snapshot.title = title;
  snapshot.start = Date(start);
  snapshot.end = Date(end);
  snapshot.timeZone = std::move(zone);
  return snapshot;
}

// The key is the uid alone when there is no number, and uid, bar and decimal number when there is
// one. Zero is a real number here and must not read as absent. The smallest 64-bit value has no
// positive counterpart, so printing it by negating first would overflow.
TEST(TimelineKeys, MatchKeys) {
  struct Case {
    const char* uid;
    std::optional<std::int64_t> key;
    const char* expected;
  };
  const Case cases[] = {
      {"E1", std::nullopt, "E1"},
      {"E1", 0, "E1|0"},
      {"E1", -5, "E1|-5"},
      {"E1", kMax, "E1|9223372036854775807"},
      {"E1", kMin, "E1|-9223372036854775808"},
      {"", 7, "|7"},
      {"caf\u00e9@example.com", 42, "caf\u00e9@example.com|42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(RestoreEngine::matchKey(Text(c.uid), c.key).str(), c.expected);
  }
}

TEST(TimelineKeys, TitleStartKeysTrimNewlinesAndUseTheStoredStart) {
  struct Case {
    const char* name;
    const char* title;
    double start;
    bool floating;
    std::optional<std::string> expected;
  };
  // Rounding halves to even would turn 100.5 into 100 and -0.5 into 0, which the two half-second
  // rows rule out. NaN and 1e300 have no 64-bit value, and converting them anyway would be
  // undefined behaviour.
  const Case cases[] = {
      {"blanks and a newline", "  Lunch \n", 100, false, "Lunch|100"},
      {"tabs", "\tTea\t", 100, false, "Tea|100"},
      {"half a second rounds away from zero", "A", 100.5, false, "A|101"},
      {"negative half second", "A", -0.5, false, "A|-1"},
      // A floating start is keyed as stored (wall clock written as UTC), not by its instant.
      {"floating", "A", kAutumnDay + 9 * kH, true, "A|" + std::to_string(static_cast<std::int64_t>(kAutumnDay + 9 * kH))},
      {"NaN start has no key", "A", kNaN, false, std::nullopt},
      {"start beyond 64 bits has no key", "A", 1e300, false, std::nullopt},
  };
  // A zone away from UTC, so that the floating row proves something: 09:00 on 27 October is the
  // instant 751708800 in Berlin, while the stored value is 751712400. The key must hold the second
  // number.
  testsupport::TestEnvironment berlin([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventSnapshot snapshot = snapshotAt(c.title, c.start, c.start + kH);
    if (!c.floating) snapshot.timeZone = Text("Europe/Berlin");
    const auto key = RestoreEngine::titleStart(snapshot);
    // Leaves the test when only one side has a key, so the expected text is dereferenced only when
    // it is there.
    ASSERT_EQ(key.has_value(), c.expected.has_value());
    if (key) {
      EXPECT_EQ(key->str(), *c.expected);
    }
  }
}

TEST(TimelineKeys, DisplayInstantsAcrossBothClockChanges) {
  testsupport::TestEnvironment berlin([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  struct Case {
    const char* name;
    double stored;
    bool floating;
    double expected;
  };
  // The floating rows fit two offset look-ups: one at the stored value read as UTC, one at the
  // result. For autumn 01:30 the first finds one hour, giving 00:30 UTC. The offset there is still
  // two hours, and 01:30 minus two hours is 23:30 UTC the day before, half an hour before
  // kAutumnDay. A single look-up would be an hour off.
  const Case cases[] = {
      {"winter 09:00 is 08:00 UTC", kSpringDay - 20 * 86400 + 9 * kH, true, kSpringDay - 20 * 86400 + 8 * kH},
      {"summer 09:00 is 07:00 UTC", kSpringDay + 9 * kH, true, kSpringDay + 7 * kH},
      // 02:30 does not exist in spring: the two look-ups land on 03:30 summer time.
      {"spring gap 02:30", kSpringDay + 2.5 * kH, true, kSpringDay + 1.5 * kH},
      // 02:30 happens twice in autumn: the two look-ups give the second, winter-time one,
      // where a wall-clock conversion would take the first (00:30 UTC).
      {"repeated autumn 02:30", kAutumnDay + 2.5 * kH, true, kAutumnDay + 1.5 * kH},
      {"autumn 01:30 before the repeat", kAutumnDay + 1.5 * kH, true, kAutumnDay - 0.5 * kH},
      {"zoned dates are instants already", kAutumnDay + 2.5 * kH, false, kAutumnDay + 2.5 * kH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventSnapshot snapshot = snapshotAt("A", c.stored, c.stored + kH);
    // New York is neither UTC nor the current zone, so a zoned date that was wrongly shifted by
    // either offset would show up.
    if (!c.floating) snapshot.timeZone = Text("America/New_York");
    EXPECT_EQ(displayStart(snapshot), Date(c.expected));
    const auto range = RestoreEngine::displayRange(snapshot);
    EXPECT_EQ(range.start, Date(c.expected));
    // The end is converted by itself and not as start plus duration. In the spring gap, stored
    // 02:30 and 03:30 both become 01:30 UTC, so that range is empty.
    EXPECT_EQ(range.end, displayStart(snapshotAt("A", c.stored + kH, c.stored + kH, snapshot.timeZone)));
  }
  // The repeated hour is where the formula and the zone layer's wall-clock reading part ways.
  const auto wallClock = platform::TimeZone::current().instant({2024, 10, 27, 2, 30, 0});
  EXPECT_EQ(wallClock, Date(kAutumnDay + 0.5 * kH));
}

TEST(TimelineKeys, DisplayInstantInAZoneAnHourAheadAllYear) {
  // A fixed offset on the day Berlin changes its clocks. Start and end both shift by one hour, so
  // the shift has to come from the zone's own rules and not from the date.
  testsupport::TestEnvironment ahead([](platform::Environment& e) { e.timeZoneIdentifier = "GMT+0100"; });
  const EventSnapshot snapshot = snapshotAt("A", kSpringDay + 9 * kH, kSpringDay + 10 * kH);
  EXPECT_EQ(displayStart(snapshot), Date(kSpringDay + 8 * kH));
  const auto range = RestoreEngine::displayRange(snapshot);
  EXPECT_EQ(range.end, Date(kSpringDay + 9 * kH));
}

TEST(TimelineKeys, DisplayDateOfAnOccurrenceChangeFollowsTheMaster) {
  using namespace testsupport::rows;
  testsupport::TestEnvironment berlin([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  const double start = kJan1 + 9 * kHour;
  for (const bool floating : {true, false}) {
    SCOPED_TRACE(floating ? "floating" : "zoned");
    BackupEvent series = master(2, "SERIES", "Standup", start);
    // Only the master loses its zone; the occurrence keys are the same numbers in both rounds. The
    // hour between the two results can therefore come only from the master.
    if (floating) series.snapshot.timeZone.reset();
    // The second occurrence is gone now.
    const DatabaseSource now({series}, occurrenceSet(kJan1 - kWeek, kJan1 + 11 * kWeek, {{"SERIES", weeklyKeys(start, 10, {1})}}));
    const ChangeReport report =
        Differ::changes({series}, occurrenceSet(kJan1 - kWeek, kJan1 + 11 * kWeek, {{"SERIES", weeklyKeys(start, 10)}}), now);
    ASSERT_EQ(report.occurrenceChanges().size(), 1u);
    const OccurrenceChange& change = report.occurrenceChanges().front();
    // The key keeps the stored start in both rounds, wall clock or not; displayDate is what turns
    // it into an instant.
    EXPECT_EQ(change.occurrenceKey(), static_cast<std::int64_t>(start + kWeek));
    // 09:00 wall clock in Berlin winter time is 08:00 UTC.
    EXPECT_EQ(displayDate(change), Date(start + kWeek - (floating ? kHour : 0)));
  }
}

// Adds calendars whose colours have two, three and four components, and puts one event into each
// calendar at the same hour, so that the builder test varies only the calendar.
class TimelineItemTest : public livetest::LiveCalendarsTest {
 protected:
  TimelineItemTest() {
    database->addCalendar({"CAL-GREY", "Grey", platform::EKCalendarType::local, "Mac", std::vector<double>{0.5, 1}, true});
    database->addCalendar({"CAL-VIOLET", "Violet", platform::EKCalendarType::local, "Mac", std::vector<double>{0.5, 0.25, 1.0}, true});
    database->addCalendar({"CAL-NAN", "Broken", platform::EKCalendarType::local, "Mac", std::vector<double>{kNaN, 0, 0, 1}, true});
    for (const char* calendar : {"CAL-WORK", "CAL-HOME", "CAL-GREY", "CAL-VIOLET", "CAL-NAN"}) {
      auto s = seed(std::string("In ") + calendar, Date(kSpringDay + 10 * kH), calendar);
      s.externalIdentifier = std::string("EXT-") + calendar;
      database->addEvent(std::move(s));
    }
  }

  // Searches the whole day and picks by calendar, since the seeded events share their start. A
  // missing event throws, because a null pointer passed to Timeline::item means that there is no
  // live event and would quietly test the other branch.
  std::shared_ptr<platform::EKEvent> liveEvent(const std::string& calendar) const {
    for (auto& event : store->eventsMatchingPredicate(
             store->predicateForEvents(Date(kSpringDay), Date(kSpringDay + 86400), std::nullopt))) {
      if (event->calendar()->calendarIdentifier() == calendar) return event;
    }
    throw std::runtime_error("no event in " + calendar);
  }

  static EventSnapshot backupSnapshot(const std::string& title) {
    // Runs from 09:00 to 09:30 where the seeded live events run from 10:00 to 11:00, so an
    // expected date shows which side it came from. With no zone set, these times are floating.
    EventSnapshot snapshot = snapshotAt("", kSpringDay + 9 * kH, kSpringDay + 9.5 * kH);
    snapshot.title = Text(title);
    snapshot.location = Text("Room 4");
    snapshot.calendarUUID = Text("CAL-BACKUP");
    snapshot.calendarName = "Old (On My Mac)";
    return snapshot;
  }
};

TEST_F(TimelineItemTest, BuilderWithALiveEventTakesItsDatesAndCalendar) {
  struct Case {
    const char* calendar;
    const char* label;
    std::optional<std::string> color;
  };
  // A colour component is multiplied by 255 and loses its fraction: 0.5 gives 127.5 and so 7F,
  // 0.25 gives 63.75 and so 3F. Rounding would give 80 and 40.
  const Case cases[] = {
      {"CAL-WORK", "Work (iCloud)", "#FF7F00"},  // four components: alpha ignored
      {"CAL-HOME", "Home (?)", std::nullopt},    // no source, no colour
      {"CAL-GREY", "Grey (Mac)", std::nullopt},  // two components
      {"CAL-VIOLET", "Violet (Mac)", "#7F3FFF"},
      {"CAL-NAN", "Broken (Mac)", std::nullopt},  // a component that is not a number
  };
  BackupCalendar stored;
  // Must not appear in a result: an item with a live calendar takes that calendar's colour or
  // none, and does not fall back on the backup's.
  stored.colorHex = Text("#ABCDEF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calendar);
    const auto event = liveEvent(c.calendar);
    const TimelineItem item = Timeline::item("ID", backupSnapshot("  Lunch \n"), event.get(), State::changed,
                                             Timeline::Range{Date(1), Date(2)}, {FieldChange{"title", "a", "b"}}, 17, true,
                                             &stored);
    EXPECT_EQ(item.id().str(), "ID");
    // A newline is not trimmed here, so trimming from the right stops at once and the blank before
    // it stays too. The title-start key of the same title is trimmed further, to Lunch.
    EXPECT_EQ(item.title().str(), "Lunch \n");
    EXPECT_EQ(item.start(), Date(kSpringDay + 10 * kH));
    EXPECT_EQ(item.end(), Date(kSpringDay + 11 * kH));
    // The location still comes from the snapshot, although the dates and the calendar are the live
    // event's.
    EXPECT_EQ(item.location(), std::optional<Text>("Room 4"));
    EXPECT_EQ(item.calendarName().str(), c.label);
    EXPECT_EQ(item.calendarID(), std::optional<Text>(c.calendar));
    EXPECT_EQ(item.colorHex() ? std::optional<std::string>(item.colorHex()->str()) : std::nullopt, c.color);
    EXPECT_EQ(item.state(), State::changed);
    EXPECT_EQ(item.previousStart(), Date(1));
    EXPECT_EQ(item.previousEnd(), Date(2));
    EXPECT_TRUE(item.moved());
    EXPECT_EQ(item.changes().size(), 1u);
    EXPECT_EQ(item.restoreID(), std::optional<std::int64_t>(17));
    EXPECT_TRUE(item.isRepeating());
  }
}

TEST_F(TimelineItemTest, BuilderWithoutALiveEventShowsTheBackupAtItsDisplayInstants) {
  BackupCalendar stored;
  stored.colorHex = Text("#1BADF8FF");  // a database keeps its own colour text
  // The no-break space, the em space and the tab all count as blanks and are trimmed.
  EventSnapshot floating = backupSnapshot("\u00a0Caf\u00e9\u2003\t");
  // An all-day item is not widened to whole days: below it still runs from 07:00 to 07:30 UTC.
  floating.isAllDay = true;
  const TimelineItem item =
      Timeline::item("SERIES|5", floating, nullptr, State::deleted, std::nullopt, {}, std::nullopt, false, &stored);
  EXPECT_EQ(item.title().str(), "Caf\u00e9");
  // 09:00 wall clock on the day summer time begins in Berlin is 07:00 UTC.
  EXPECT_EQ(item.start(), Date(kSpringDay + 7 * kH));
  EXPECT_EQ(item.end(), Date(kSpringDay + 7.5 * kH));
  EXPECT_TRUE(item.isAllDay());
  EXPECT_EQ(item.calendarName().str(), "Old (On My Mac)");
  EXPECT_EQ(item.calendarID(), std::optional<Text>("CAL-BACKUP"));
  EXPECT_EQ(item.colorHex(), std::optional<Text>("#1BADF8FF"));
  EXPECT_FALSE(item.moved());

  const TimelineItem withoutCalendar =
      Timeline::item("X", floating, nullptr, State::deleted, std::nullopt, {}, std::nullopt, false, nullptr);
  EXPECT_FALSE(withoutCalendar.colorHex());

  // A live event without a calendar takes the snapshot's names and has no colour, whatever the
  // backup's calendar says.
  platform::EKEvent unsaved(*store);
  // This event gets dates but no calendar. The dates 5 and 6 are far from the snapshot's, so the
  // item's start shows that the live event is still used.
  unsaved.setStartDate(Date(5));
  unsaved.setEndDate(Date(6));
  const TimelineItem loose =
      Timeline::item("X", floating, &unsaved, State::added, std::nullopt, {}, std::nullopt, false, &stored);
  EXPECT_EQ(loose.start(), Date(5));
  EXPECT_EQ(loose.calendarName().str(), "Old (On My Mac)");
  EXPECT_EQ(loose.calendarID(), std::optional<Text>("CAL-BACKUP"));
  EXPECT_FALSE(loose.colorHex());
}

TEST(TimelineItemEquality, MemberwiseReflexiveAndHashedAlike) {
  testsupport::TestEnvironment utc;
  const auto make = [](double start, std::vector<FieldChange> changes, State state = State::changed,
                       std::optional<std::int64_t> restoreID = std::nullopt, bool repeating = false,
                       std::optional<Timeline::Range> previous = std::nullopt, const char* id = "A") {
    // The UTC zone makes the stored dates instants, and with no live event the item takes its
    // dates from here. The NaN and zero values below thus reach the item through the snapshot.
    const EventSnapshot snapshot = snapshotAt("Lunch", start, start + 60, Text("UTC"));
    return Timeline::item(id, snapshot, nullptr, state, previous, std::move(changes), restoreID, repeating, nullptr);
  };
  const FieldChange title{"title", "Lunch", "Brunch"};
  const FieldChange place{"location", "", "Cafe"};

  const TimelineItem base = make(100, {title, place});
  EXPECT_EQ(base, make(100, {title, place}));
  EXPECT_EQ(base.hash(), make(100, {title, place}).hash());

  // Each differs from base in one argument of make, so a member left out of the comparison shows
  // up as a failing row. The later start also brings a later end.
  const TimelineItem others[] = {
      make(100, {place, title}),  // the same changes in another order
      make(100, {title}),
      make(101, {title, place}),
      make(100, {title, place}, State::unchanged),
      make(100, {title, place}, State::changed, 3),
      make(100, {title, place}, State::changed, std::nullopt, true),
      make(100, {title, place}, State::changed, std::nullopt, false, Timeline::Range{Date(1), Date(2)}),
      make(100, {title, place}, State::changed, std::nullopt, false, std::nullopt, "B"),
  };
  std::unordered_set<TimelineItem> set{base};
  for (const TimelineItem& other : others) {
    EXPECT_NE(base, other);
    set.insert(other);
  }
  // That makes nine: base and eight others. An insert is dropped only when an equal item is
  // already there, so the others must differ from one another too, while a mere hash collision
  // would do no harm.
  EXPECT_EQ(set.size(), 1 + std::size(others));

  // A NaN date equals itself; 0 and -0 are one date and hash alike.
  const TimelineItem broken = make(kNaN, {});
  EXPECT_EQ(broken, make(kNaN, {}));
  // Negating a NaN changes only its sign bit. A hash of the raw bits would differ between two
  // items that count as equal, and an unordered_set could then keep both.
  EXPECT_EQ(broken.hash(), make(-kNaN, {}).hash());
  EXPECT_EQ(make(0.0, {}), make(-0.0, {}));
  EXPECT_EQ(make(0.0, {}).hash(), make(-0.0, {}).hash());
  EXPECT_NE(make(kNaN, {}), make(0, {}));
}

TEST(TimelineItemEquality, MovedExactlyWhenAPreviousRangeIsCarried) {
  testsupport::TestEnvironment utc;
  const EventSnapshot snapshot = snapshotAt("A", 0, 1, Text("UTC"));
  // The state plays no part: an unchanged item that carries a previous range counts as moved, and
  // a changed one without it does not.
  for (const State state : {State::unchanged, State::deleted, State::changed, State::added}) {
    EXPECT_FALSE(Timeline::item("A", snapshot, nullptr, state, std::nullopt, {}, std::nullopt, false, nullptr).moved());
    const auto moved =
        Timeline::item("A", snapshot, nullptr, state, Timeline::Range{Date(5), Date(6)}, {}, std::nullopt, false, nullptr);
    EXPECT_TRUE(moved.moved());
    EXPECT_EQ(moved.previousEnd(), Date(6));
  }
}

TEST(FieldChangeHashing, EqualChangesHashAlikeAndFieldsCount) {
  const FieldChange a{"title", "x", "y"};
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(a, (FieldChange{"title", "x", "y"}));
  EXPECT_EQ(a.hash(), (FieldChange{"title", "x", "y"}).hash());
  // Canonically equivalent texts are one text.
  EXPECT_EQ((FieldChange{"title", "caf\u00e9", "y"}).hash(), (FieldChange{"title", "cafe\u0301", "y"}).hash());
  // Swapping the old and the new value makes another change, so a comparison that ignored their
  // order would fail here.
  EXPECT_NE(a, (FieldChange{"title", "y", "x"}));
  EXPECT_NE(a, (FieldChange{"notes", "x", "y"}));
}

}  // namespace
}  // namespace dayloom
