/*
 * Checks how an event snapshot is written as text and how two snapshots are compared. The
 * comparison reports its changes as those texts, so the date and alarm tests settle the wording
 * that the later tests expect as old and new values. Dates are fixed instants, and use() switches
 * the zone they are shown in. The comparison tests edit copies of one base event and pass the
 * older copy first, because that order decides which value is reported as old.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "DayloomCore/EventSnapshot.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::Text;

using testsupport::since1970;
// 2024-03-05 at 09:00, 10:00 and 14:30 UTC.
const Date k0900 = since1970(1709629200);
const Date k1000 = since1970(1709632800);
const Date k1430 = since1970(1709649000);

// Each test runs in its own environment; use() changes the current time zone.
class InZone : public ::testing::Test {
 protected:
  // Reinstalls the environment with the new zone, so a test can call this several times and later
  // texts follow the latest call.
  void use(const char* zone) {
    world_.reinstall([zone](platform::Environment& environment) { environment.timeZoneIdentifier = zone; });
  }

 private:
  testsupport::TestEnvironment world_;
};

// --- Date texts -----------------------------------------------------------------------------

using DateTextTest = InZone;

// A floating date is written from its UTC reading. Converted to the current zone instead, 09:00
// would show as 01:00 in Los Angeles and 23:00 in Kiritimati.
TEST_F(DateTextTest, FloatingDatesShowTheirWallClockInEveryZone) {
  for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Kiritimati"}) {
    use(zone);
    SCOPED_TRACE(zone);
    EXPECT_EQ(EventSnapshot::format(k0900, true, false), "2024-03-05 09:00");
    EXPECT_EQ(EventSnapshot::format(k0900, true, true), "2024-03-05 (all day)");
  }
}

// Dates that are not floating are converted before the day or minute is taken. 07:00 UTC on March
// 5 is 23:00 on March 4 in Los Angeles, so the all-day text names the 4th. Seconds are cut off,
// not rounded: 14:30:59.9 stays 14:30, and one second before 1970 falls back to 23:59 of the
// previous day.
TEST_F(DateTextTest, OtherDatesShowTheCurrentZone) {
  struct Case {
    const char* zone;
    Date date;
    bool allDay;
    const char* text;
  } cases[] = {
      {"UTC", k1430, false, "2024-03-05 14:30"},
      {"UTC", k1430.addingTimeInterval(59.9), false, "2024-03-05 14:30"},
      {"America/Los_Angeles", k1430, false, "2024-03-05 06:30"},
      {"America/Los_Angeles", k0900, true, "2024-03-05 (all day)"},
      {"America/Los_Angeles", k0900.addingTimeInterval(-2 * 3600), true, "2024-03-04 (all day)"},
      {"Asia/Kolkata", k1430, false, "2024-03-05 20:00"},
      {"Asia/Tokyo", k1430, true, "2024-03-05 (all day)"},
      {"Asia/Tokyo", k1430.addingTimeInterval(9.5 * 3600), true, "2024-03-06 (all day)"},
      {"UTC", since1970(0), false, "1970-01-01 00:00"},
      {"UTC", since1970(-1), false, "1969-12-31 23:59"},
  };
  for (const Case& c : cases) {
    use(c.zone);
    EXPECT_EQ(EventSnapshot::format(c.date, false, c.allDay), c.text) << c.zone << " " << c.text;
  }
}

// A NaN reads as the reference date; an infinite or far date as the first or last moment of the
// years kept (-25000 to 25000), the early one written as its era year.
TEST_F(DateTextTest, CorruptDatesGiveTheTextsOfTheDatesTheyReadAs) {
  // Date(seconds) counts from 2001-01-01 00:00 UTC, so a NaN, read as zero, shows 19:00 on the day
  // before in New York, five hours behind. The early limit is year -25000; with no year zero in
  // the era count, that is written as 25001.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    bool floating;
    bool allDay;
    const char* text;
  } cases[] = {
      {kNaN, false, false, "2000-12-31 19:00"},
      {kNaN, false, true, "2000-12-31 (all day)"},
      {kNaN, true, false, "2001-01-01 00:00"},
      {kNaN, true, true, "2001-01-01 (all day)"},
      {kInfinity, false, false, "25000-12-30 19:00"},
      {kInfinity, true, false, "25000-12-31 00:00"},
      {kInfinity, true, true, "25000-12-31 (all day)"},
      {1e300, false, false, "25000-12-30 19:00"},
      {1e300, true, true, "25000-12-31 (all day)"},
      {-kInfinity, true, false, "25001-01-01 00:00"},
      {-kInfinity, true, true, "25001-01-01 (all day)"},
      {-1e300, true, false, "25001-01-01 00:00"},
  };
  // A zone away from UTC is needed here, since in UTC the floating and the converted rows would
  // give the same texts.
  use("America/New_York");
  for (const Case& c : cases) {
    EXPECT_EQ(EventSnapshot::format(Date(c.seconds), c.floating, c.allDay), c.text)
        << c.seconds << (c.floating ? " floating" : "") << (c.allDay ? " all day" : "");
  }
}

// A snapshot without a time zone counts as floating, so 14:30 UTC stays 14:30 in New York. Setting
// Paris only ends the floating state: the text then follows the current zone and shows 09:30, not
// the 15:30 of a Paris clock.
TEST_F(DateTextTest, StartTextUsesTheSnapshotsOwnKind) {
  use("America/New_York");
  EventSnapshot snapshot{.title = "T", .start = k1430, .end = k1430, .isAllDay = false, .calendarName = "C", .alarms = {}};
  EXPECT_EQ(snapshot.startText(), "2024-03-05 14:30");
  snapshot.timeZone = Text("Europe/Paris");
  EXPECT_EQ(snapshot.startText(), "2024-03-05 09:30");
  snapshot.isAllDay = true;
  EXPECT_EQ(snapshot.startText(), "2024-03-05 (all day)");
}

// --- Alarm texts ----------------------------------------------------------------------------

using AlarmTextTest = InZone;

// The offset is cut to whole minutes, then written in the largest of days, hours and minutes that
// divides it evenly. So 90000 seconds are 1500 minutes, or 25h, and 5400 are 90m because 1.5 hours
// is not whole. Anything under a minute becomes zero, which days divide, giving "0d"; only an
// exact zero reads "at start". The smallest 64-bit value is included because its sign cannot be
// flipped without overflow.
TEST_F(AlarmTextTest, RelativeOffsets) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "at start"},
      {-900, "15m before"},
      {-3600, "1h before"},
      {-86400, "1d before"},
      {90000, "25h after"},
      {5400, "90m after"},
      {-90, "1m before"},
      {-30, "0d before"},
      {59, "0d after"},
      {-1, "0d before"},
      {-172800, "2d before"},
      {-86460, "1441m before"},
      {-86399, "1439m before"},
      {7200 + 59, "2h after"},
      {std::numeric_limits<std::int64_t>::max(), "153722867280912930m after"},
      {std::numeric_limits<std::int64_t>::min(), "153722867280912930m before"},
      {std::numeric_limits<std::int64_t>::min() + 8, "153722867280912930m before"},
  };
  for (auto [offset, text] : cases) EXPECT_EQ(AlarmSpec::relative(offset).description(), text) << offset;
}

// The first text is read in the environment's initial zone, where it has to match UTC; Berlin is
// one hour ahead in March.
TEST_F(AlarmTextTest, AbsoluteAlarmsShowTheDateInTheCurrentZone) {
  EXPECT_EQ(AlarmSpec::absolute(since1970(1709625600)).description(), "at 2024-03-05 08:00");
  use("Europe/Berlin");
  EXPECT_EQ(AlarmSpec::absolute(since1970(1709625600)).description(), "at 2024-03-05 09:00");
}

// --- Comparison -----------------------------------------------------------------------------

class ChangesTest : public InZone {
 protected:
  // Builds a new value on each call, so a test's edits cannot reach the other side of a
  // comparison. The optional fields are filled in, which lets a test remove one and see the
  // change.
  static EventSnapshot base() {
    return EventSnapshot{.title = "Planning",
                         .start = k1000,
                         .end = k1000.addingTimeInterval(3600),
                         .isAllDay = false,
                         .timeZone = Text("UTC"),
                         .location = Text("Room 1"),
                         .notes = Text("Agenda"),
                         .url = Text("https://example.org"),
                         .calendarUUID = Text("cal-1"),
                         .calendarName = "Work",
                         .recurrence = RecurrenceRule::make(RecurrenceRule::Frequency::weekly, 1),
                         .alarms = {AlarmSpec::relative(-900)}};
  }
  // Takes the older snapshot first; swapping the arguments would swap the old and new texts in the
  // result.
  static std::vector<FieldChange> compare(const EventSnapshot& old, const EventSnapshot& now,
                                          CompareOptions options = {}) {
    return old.changes(now, options);
  }
};

// The flags stand for recurrence, calendar and alarms, in that order. Other tests use this to keep
// those three fields out of the result.
const CompareOptions kAllOff{false, false, false};

// Runs the eight combinations of the options, as none of them may invent a change between equal
// snapshots.
TEST_F(ChangesTest, IdenticalCopiesNeverChange) {
  for (bool recurrence : {false, true}) {
    for (bool calendar : {false, true}) {
      for (bool alarms : {false, true}) {
        EXPECT_TRUE(compare(base(), base(), {recurrence, calendar, alarms}).empty());
      }
    }
  }
  // Canonically equivalent titles are the same title.
  EventSnapshot composed = base();
  // This title holds one code point for the accented letter and the next one a plain e with a
  // combining accent. Their bytes differ, so a bytewise comparison would report a change.
  composed.title = "Caf\u00e9";
  EventSnapshot decomposed = base();
  decomposed.title = "Cafe\u0301";
  EXPECT_TRUE(compare(composed, decomposed).empty());
}

// Each row edits a fresh copy and lists the complete result, so a side effect on another field
// fails too. Title and location are compared without surrounding blanks, and an absent or blank
// text reads as empty. A calendar change needs both the identifier and the name to differ, and its
// name is not trimmed: "Work " differs from "Work". The alarm at -930 seconds also reads "15m
// before", since 15.5 minutes are cut to 15, so it is no change.
TEST_F(ChangesTest, EachFieldOnItsOwn) {
  struct Case {
    const char* name;
    void (*edit)(EventSnapshot&);
    std::vector<FieldChange> expected;
  } cases[] = {
      {"title case", [](EventSnapshot& s) { s.title = "planning"; }, {{"title", "Planning", "planning"}}},
      {"title blanks", [](EventSnapshot& s) { s.title = " \tPlanning\n\u2028"; }, {}},
      {"title trimmed both sides", [](EventSnapshot& s) { s.title = "  Review "; }, {{"title", "Planning", "Review"}}},
      {"start 5 min", [](EventSnapshot& s) { s.start = s.start.addingTimeInterval(300); },
       {{"start", "2024-03-05 10:00", "2024-03-05 10:05"}}},
      {"start same minute", [](EventSnapshot& s) { s.start = s.start.addingTimeInterval(50); }, {}},
      {"end 1 h", [](EventSnapshot& s) { s.end = s.end.addingTimeInterval(3600); },
       {{"end", "2024-03-05 11:00", "2024-03-05 12:00"}}},
      {"location absent vs blanks", [](EventSnapshot& s) { s.location = Text("   "); },
       {{"location", "Room 1", ""}}},
      {"location trimmed", [](EventSnapshot& s) { s.location = Text(" Room 1\n"); }, {}},
      {"notes absent", [](EventSnapshot& s) { s.notes.reset(); }, {{"notes", "Agenda", ""}}},
      {"url", [](EventSnapshot& s) { s.url = Text("https://example.com"); },
       {{"url", "https://example.org", "https://example.com"}}},
      {"time zone alone", [](EventSnapshot& s) { s.timeZone = Text("Etc/UTC"); }, {}},
      {"calendar", [](EventSnapshot& s) { s.calendarUUID = Text("cal-2"); s.calendarName = "Home"; },
       {{"calendar", "Work", "Home"}}},
      {"calendar id alone", [](EventSnapshot& s) { s.calendarUUID = Text("cal-2"); }, {}},
      {"calendar name alone", [](EventSnapshot& s) { s.calendarName = "Home"; }, {}},
      {"calendar id absent", [](EventSnapshot& s) { s.calendarUUID.reset(); s.calendarName = "Work "; },
       {{"calendar", "Work", "Work "}}},
      {"recurrence removed", [](EventSnapshot& s) { s.recurrence.reset(); },
       {{"recurrence", "FREQ=WEEKLY", "none"}}},
      {"recurrence interval", [](EventSnapshot& s) { s.recurrence->interval = 2; },
       {{"recurrence", "FREQ=WEEKLY", "FREQ=WEEKLY;INTERVAL=2"}}},
      {"alarms", [](EventSnapshot& s) { s.alarms = {AlarmSpec::relative(-3600), AlarmSpec::relative(-900)}; },
       {{"alarms", "15m before", "1h before, 15m before"}}},
      {"alarms emptied", [](EventSnapshot& s) { s.alarms.clear(); }, {{"alarms", "15m before", ""}}},
      {"alarm same text", [](EventSnapshot& s) { s.alarms = {AlarmSpec::relative(-930)}; }, {}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, because the edit functions themselves cannot be printed.
    SCOPED_TRACE(c.name);
    EventSnapshot now = base();
    c.edit(now);
    EXPECT_EQ(compare(base(), now), c.expected);
  }
}

// The three optional fields are changed together, so a flag that hid the wrong field would show up
// as a missing or an extra entry.
TEST_F(ChangesTest, EachOptionOffHidesOnlyItsField) {
  EventSnapshot now = base();
  now.calendarUUID = Text("cal-2");
  now.calendarName = "Home";
  now.recurrence.reset();
  now.alarms = {AlarmSpec::relative(0)};
  const FieldChange calendar{"calendar", "Work", "Home"};
  const FieldChange recurrence{"recurrence", "FREQ=WEEKLY", "none"};
  const FieldChange alarms{"alarms", "15m before", "at start"};
  // The empty options in the first row take the defaults, which have to report the three fields.
  struct Case {
    CompareOptions options;
    std::vector<FieldChange> expected;
  } cases[] = {
      {{}, {calendar, recurrence, alarms}},
      {{false, true, true}, {calendar, alarms}},
      {{true, false, true}, {recurrence, alarms}},
      {{true, true, false}, {calendar, recurrence}},
      {{false, false, true}, {alarms}},
      {kAllOff, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare(base(), now, c.options), c.expected)
        << c.options.recurrence << c.options.calendar << c.options.alarms;
  }
}

// The result is a list and is compared in order, so code that sorts or regroups the fields breaks
// this test even when the changes are right.
TEST_F(ChangesTest, AllFieldsInFixedOrder) {
  EventSnapshot now = base();
  now.title = "Retro";
  now.isAllDay = true;
  // Start and end have to move as well as the all-day flag: with the dates unmoved, the flag alone
  // would not report them.
  now.start = k0900.addingTimeInterval(86400);
  now.end = k0900.addingTimeInterval(2 * 86400);
  now.location = Text("Room 2");
  now.notes = Text("None");
  now.url.reset();
  now.calendarUUID = Text("cal-9");
  now.calendarName = "Home";
  now.recurrence.reset();
  now.alarms.clear();
  std::vector<Text> fields;
  for (const FieldChange& change : compare(base(), now)) fields.push_back(change.field);
  EXPECT_EQ(fields, (std::vector<Text>{"title", "all-day", "start", "end", "location", "notes", "url", "calendar",
                                       "recurrence", "alarms"}));
  // With the options off, the last three names drop out and the order of the other seven stays.
  fields.clear();
  for (const FieldChange& change : compare(base(), now, kAllOff)) fields.push_back(change.field);
  EXPECT_EQ(fields, (std::vector<Text>{"title", "all-day", "start", "end", "location", "notes", "url"}));
}

// A date change needs two things: the dates are at least one second apart and their texts differ.
// Offsets 10 and 50 are 40 seconds apart but both read 10:00. Offsets 59.8 and 60.3 read 10:00 and
// 10:01 but are half a second apart. Only 59.5 to 60.5 and 0 to 300 meet both conditions.
TEST_F(ChangesTest, DatesUnderOneSecondApartNeverChange) {
  struct Case {
    double oldSeconds;
    double newSeconds;
    bool changed;
  } cases[] = {
      {10, 50, false},         // same minute
      {59.8, 60.3, false},     // across a minute boundary, but under a second apart
      {59.5, 60.5, true},      // exactly one second apart, across the boundary
      {0, 300, true},
      {0, 0.999, false},
  };
  for (const Case& c : cases) {
    EventSnapshot old = base();
    EventSnapshot now = base();
    old.start = k1000.addingTimeInterval(c.oldSeconds);
    now.start = k1000.addingTimeInterval(c.newSeconds);
    EXPECT_EQ(!compare(old, now, kAllOff).empty(), c.changed) << c.oldSeconds << " " << c.newSeconds;
  }
  EventSnapshot corrupt = base();
  // A NaN start gives no change, although as text it would read as the reference date and so
  // differ from the base event's start.
  corrupt.start = Date(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(compare(base(), corrupt, kAllOff).empty());
}

// Switching the flag changes the start's text from "(all day)" to a clock time, but the instant
// has not moved, so only the flag is reported.
TEST_F(ChangesTest, AllDayToTimed) {
  EventSnapshot old = base();
  old.isAllDay = true;
  old.start = since1970(1709596800);  // 2024-03-05 00:00 UTC
  EventSnapshot now = old;
  now.isAllDay = false;
  EXPECT_EQ(compare(old, now, kAllOff), (std::vector<FieldChange>{{"all-day", "yes", "no"}}));
  // Nine hours later the start has moved too, and each side is written by its own kind: the old
  // one as a day, the new one with its time.
  now.start = k0900;
  EXPECT_EQ(compare(old, now, kAllOff), (std::vector<FieldChange>{{"all-day", "yes", "no"},
                                                                   {"start", "2024-03-05 (all day)", "2024-03-05 09:00"}}));
  // All-day dates on the same day read the same.
  now.isAllDay = true;
  // The starts are still nine hours apart here, but both read as the same day, so the second
  // condition for a date change fails.
  EXPECT_TRUE(compare(old, now, kAllOff).empty());
}

// The zones differ, and so may the instants, yet the decision rests on what a reader in the
// current zone would see.
TEST_F(ChangesTest, EachSideIsWrittenInItsOwnZone) {
  use("America/New_York");
  // Floating 09:00 against 09:00 in New York: the same wall clock in the Mac's zone.
  EventSnapshot floating = base();
  floating.timeZone.reset();
  floating.start = k0900;
  EventSnapshot zoned = base();
  zoned.timeZone = Text("America/New_York");
  // This is 14:00 UTC, five hours after the floating start, and New York shows it as 09:00 as
  // well. The ends are left at one shared instant: they would read 11:00 floating and 06:00 zoned,
  // but dates that have not moved give no change.
  zoned.start = k0900.addingTimeInterval(5 * 3600);
  EXPECT_TRUE(compare(floating, zoned, kAllOff).empty());

  // The same wall clock in another real zone shows as a start change.
  EventSnapshot paris = base();
  paris.timeZone = Text("Europe/Paris");
  // This is 08:00 UTC, which is 09:00 in Paris but 03:00 in New York, the zone both texts are
  // written in.
  paris.start = k0900.addingTimeInterval(-3600);
  EXPECT_EQ(compare(zoned, paris, kAllOff),
            (std::vector<FieldChange>{{"start", "2024-03-05 09:00", "2024-03-05 03:00"}}));
}

// An absent identifier equals another absent one but not a present one. That is why the new name
// goes unreported at first and appears once one side has an identifier.
TEST_F(ChangesTest, CalendarIdentity) {
  EventSnapshot old = base();
  old.calendarUUID.reset();
  EventSnapshot now = old;
  now.calendarName = "Home";
  EXPECT_TRUE(compare(old, now).empty());  // two absent identifiers are the same calendar
  now.calendarUUID = Text("cal-1");
  EXPECT_EQ(compare(old, now), (std::vector<FieldChange>{{"calendar", "Work", "Home"}}));
  EXPECT_TRUE(compare(old, now, {true, false, true}).empty());
}

// A missing rule takes part as the text "none", so adding one and removing one are both reported.
TEST_F(ChangesTest, RecurrenceComparedByText) {
  EventSnapshot old = base();
  old.recurrence.reset();
  EventSnapshot now = base();
  EXPECT_EQ(compare(old, now), (std::vector<FieldChange>{{"recurrence", "none", "FREQ=WEEKLY"}}));
  EXPECT_TRUE(compare(old, now, {false, true, true}).empty());
  // Rules that differ but read the same count as unchanged.
  EventSnapshot a = base();
  EventSnapshot b = base();
  // Neither 9 nor 10 is a day of a seven-day week, and both rules have to give the same text.
  a.recurrence->daysOfWeek = {{9, 0}};
  b.recurrence->daysOfWeek = {{10, 0}};
  // Without this check, rules that compared equal would let the next expectation pass without
  // testing the comparison by text.
  ASSERT_NE(a.recurrence, b.recurrence);
  EXPECT_TRUE(compare(a, b).empty());
}

// Equal changes must have equal hashes for use in hashed containers. Unequal hashes are not
// demanded for unequal changes, since collisions are allowed.
TEST_F(ChangesTest, FieldChangeHashing) {
  const FieldChange a{"title", "x", "y"};
  EXPECT_EQ(a, (FieldChange{"title", "x", "y"}));
  EXPECT_NE(a, (FieldChange{"title", "y", "x"}));
  EXPECT_EQ(std::hash<FieldChange>{}(a), std::hash<FieldChange>{}(FieldChange{"title", "x", "y"}));
}

}  // namespace
}  // namespace dayloom
