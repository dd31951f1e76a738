// What a backup shows of one event inside a window (its occurrence set, never an expansion of
// its rule), and the search for a live counterpart that moved elsewhere.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/Timeline.hpp"
#include "DayloomCore/YearChunks.hpp"
#include "DayloomCoreTests/BackupRows.hpp"
#include "DayloomCoreTests/LiveCalendarsFixture.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using namespace testsupport::rows;
using platform::Date;
using platform::DateInterval;
using platform::Text;
using platform::eventkit::DetachedSeed;

// Checks which occurrences Timeline::backupOccurrences gives for one backup event and a window,
// and which live event Timeline::movedElsewhere or a Timeline::MovedSearch finds for a key. The
// first tests build rows and occurrence sets by hand and compare the result as text lines, so
// order counts as well as content. The later ones seed one live store through the fixture, detach
// occurrences by the master's fixed identifier, and then ask for them by series and key. Because
// the store records its window queries, those tests also pin how often and over which range it is
// read, so a look-up added between two checks changes the counts.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "key:title@start-end" per pair, "-" for a single event's absent key.
std::vector<std::string> describe(const std::vector<Timeline::OccurrencePair>& pairs) {
  std::vector<std::string> lines;
  for (const auto& pair : pairs) {
    // Both dates are cut to whole seconds, so two results that differ by a fraction of a second
    // read the same here.
    lines.push_back((pair.key ? std::to_string(*pair.key) : std::string("-")) + ":" + pair.snapshot.title.str() + "@" +
                    std::to_string(static_cast<std::int64_t>(pair.snapshot.start.timeIntervalSinceReferenceDate)) + "-" +
                    std::to_string(static_cast<std::int64_t>(pair.snapshot.end.timeIntervalSinceReferenceDate)));
  }
  return lines;
}

// Builds the expected side in the format of describe(), with the same cut to whole seconds. A
// change to one format must be made in the other too.
std::string pair(std::optional<std::int64_t> key, const std::string& title, double start, double end) {
  return (key ? std::to_string(*key) : std::string("-")) + ":" + title + "@" + std::to_string(static_cast<std::int64_t>(start)) +
         "-" + std::to_string(static_cast<std::int64_t>(end));
}

TEST(BackupOccurrences, SingleEventsByTheirDisplayRangeWithStrictEnds) {
  testsupport::TestEnvironment berlin([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  const double start = kJan1 + 10 * kHour;
  const BackupEvent zoned = single(1, "S1", "Zoned", start);
  BackupEvent floating = single(2, "S2", "Floating", start);
  floating.snapshot.timeZone.reset();  // 10:00 wall clock = 09:00 UTC in Berlin's winter
  struct Case {
    const char* name;
    // Held by reference, so the events must outlive the table, and the floating one must have lost
    // its zone before it is used.
    const BackupEvent& event;
    double windowStart;
    double windowEnd;
    bool shown;
  };
  // A window must overlap the event by more than a shared instant. The floating event is stored at
  // 10:00 to 11:00 but shown in Berlin at 09:00 to 10:00 UTC, so a window from 10:00 to 11:00 UTC
  // misses it although the stored dates fill that window exactly.
  const Case cases[] = {
      {"overlapping", zoned, start + 1800, start + 7200, true},
      {"ends exactly at the window's start", zoned, start + kHour, start + 2 * kHour, false},
      {"starts exactly at the window's end", zoned, start - kHour, start, false},
      {"floating judged by display range: inside", floating, start - kHour - 60, start - kHour + 60, true},
      {"floating judged by display range: ends at the window's start", floating, start, start + kHour, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No occurrence set and no detached rows are passed: a single event is judged by its own
    // dates, whereas a series without a set shows nothing.
    const auto pairs =
        Timeline::backupOccurrences(c.event, DateInterval(Date(c.windowStart), Date(c.windowEnd)), std::nullopt, {});
    if (!c.shown) {
      EXPECT_TRUE(pairs.empty());
      continue;
    }
    // Returned with the stored dates, also when floating.
    EXPECT_EQ(describe(pairs), (std::vector<std::string>{pair(std::nullopt, c.event.snapshot.title.str(), start, start + kHour)}));
  }
}

TEST(BackupOccurrences, SeriesShowOnlyTheKeysOfTheOccurrenceSet) {
  testsupport::TestEnvironment utc;
  const double start = kJan1 + 9 * kHour;
  const BackupEvent series = master(3, "SERIES", "Standup", start);
  // The keys are the starts in whole seconds since the reference date, one week apart, so each
  // expected pair can use its key as its start.
  const std::int64_t k0 = static_cast<std::int64_t>(start), k1 = k0 + kWeek, k2 = k0 + 2 * kWeek;
  const DateInterval all(Date(kJan1 - kWeek), Date(kJan1 + 10 * kWeek));
  const auto set = occurrenceSet(kJan1 - kWeek, kJan1 + 10 * kWeek, {{"SERIES", {k0, k1, k2}}});

  struct Case {
    const char* name;
    std::vector<BackupEvent> detached;
    DateInterval window;
    std::optional<OccurrenceSet> set;
    std::vector<std::string> expected;
  };
  // Results come in key order, not by start: the row moved to a day after k2 keeps key k1 and is
  // listed before k2. A detached row is judged by its new dates, so it can enter a window its
  // original date lies outside of, and moving it away leaves no plain copy at its old key. The
  // last case has a window from the end of the first occurrence to the start of the second, and
  // neither touching end counts.
  const Case cases[] = {
      {"master-shaped copies at every key", {}, all, set,
       {pair(k0, "Standup", k0, k0 + kHour), pair(k1, "Standup", k1, k1 + kHour), pair(k2, "Standup", k2, k2 + kHour)}},
      {"a detached row replaces its key, moved into the window",
       {detached(10, series, k1, "Moved standup", k2 + kDay)},
       DateInterval(Date(k1 + kDay), Date(k2 + 2 * kDay)),
       set,
       {pair(k1, "Moved standup", k2 + kDay, k2 + kDay + kHour), pair(k2, "Standup", k2, k2 + kHour)}},
      {"a detached row moved out of the window is not returned",
       {detached(10, series, k1, "Moved standup", k2 + 30 * kDay)},
       DateInterval(Date(k0 - kDay), Date(k2 + 2 * kDay)),
       set,
       {pair(k0, "Standup", k0, k0 + kHour), pair(k2, "Standup", k2, k2 + kHour)}},
      {"of two rows with one original date the later wins",
       {detached(10, series, k1, "First"), detached(11, series, k1, "Second")},
       all,
       set,
       {pair(k0, "Standup", k0, k0 + kHour), pair(k1, "Second", k1, k1 + kHour), pair(k2, "Standup", k2, k2 + kHour)}},
      {"rows whose original date is not in the set, absent or NaN give nothing",
       {detached(10, series, k2 + kWeek, "Outside"),
        [&] {
          // Built on k0, which is in the set, so that a row wrongly matched by something other
          // than its original date would show up as a changed title at k0.
          auto row = detached(11, series, k0, "No original");
          row.originalDate.reset();
          return row;
        }(),
        [&] {
          auto row = detached(12, series, k0, "NaN original");
          // A NaN date has no whole-second value to use as a key, so the row must be passed over
          // before any conversion to an integer.
          row.originalDate = Date(kNaN);
          return row;
        }()},
       all,
       set,
       {pair(k0, "Standup", k0, k0 + kHour), pair(k1, "Standup", k1, k1 + kHour), pair(k2, "Standup", k2, k2 + kHour)}},
      {"a series missing from the set", {}, all, occurrenceSet(kJan1, kJan1 + kWeek, {{"OTHER", {k0}}}), {}},
      {"no occurrence set", {}, all, std::nullopt, {}},
      {"a window between two keys", {}, DateInterval(Date(k0 + kHour), Date(k1)), set, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same series is used in every case; the window, the set and the detached rows are what
    // vary.
    EXPECT_EQ(describe(Timeline::backupOccurrences(series, c.window, c.set, c.detached)), c.expected);
  }
}

TEST(BackupOccurrences, FloatingSeriesKeepTheirZoneAbsentAndAreJudgedByDisplayRange) {
  testsupport::TestEnvironment berlin([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  const double start = kJan1 + 9 * kHour;  // 09:00 wall clock = 08:00 UTC
  BackupEvent series = master(3, "FLOAT", "Yoga", start);
  series.snapshot.timeZone.reset();
  series.snapshot.alarms = {AlarmSpec::relative(-600)};
  // The key is the wall clock written as UTC, 09:00 one week after the start, and not the instant
  // 08:00 UTC at which Berlin shows it.
  const std::int64_t key = static_cast<std::int64_t>(start + kWeek);
  const auto set = occurrenceSet(kJan1, kJan1 + 10 * kWeek, {{"FLOAT", {key}}});

  // The display range ends at 09:00 UTC, so a window starting then shows nothing.
  EXPECT_TRUE(Timeline::backupOccurrences(series, DateInterval(Date(key), Date(key + kDay)), set, {}).empty());
  // The window ends one second after the displayed start, an hour before the key, so a single
  // second of overlap is enough. Judged by the stored dates the occurrence would be missed.
  const auto pairs = Timeline::backupOccurrences(series, DateInterval(Date(key - 2 * kHour), Date(key - kHour + 1)), set, {});
  // The dates returned are still the stored ones. This has to hold before the first pair is read
  // below.
  ASSERT_EQ(describe(pairs), (std::vector<std::string>{pair(key, "Yoga", key, key + kHour)}));
  // The copy made for a key takes over the series' other fields: the absent zone, the rule and the
  // alarms. Filling in the current zone would turn a floating occurrence into a fixed one.
  EXPECT_FALSE(pairs[0].snapshot.timeZone);
  ASSERT_TRUE(pairs[0].snapshot.recurrence);
  EXPECT_EQ(pairs[0].snapshot.alarms, series.snapshot.alarms);
}

// Seeds live series and asks for the counterpart of a backup event. The helpers share the item
// identifier "MASTER", so seedWeekly() must run before detach(), and once per test.
class MovedElsewhereTest : public livetest::LiveCalendarsTest {
 protected:
  // 2024-03-04 09:00 UTC.
  static constexpr double kStart = 731235600;

  // The store belongs to the base class and so exists before this member is built on it.
  MovedElsewhereTest() : ek(store) {}

  // A weekly series "MASTER" from kStart in the work calendar.
  void seedWeekly(const std::string& uid, const std::string& title, std::int64_t count) {
    auto series = seed(title, Date(kStart), "CAL-WORK");
    // The external identifier is what a backup event is matched by; the item identifier below
    // serves to attach detached occurrences.
    series.externalIdentifier = uid;
    series.calendarItemIdentifier = "MASTER";
    series.recurrenceRules = {livetest::weekly(platform::EKRecurrenceEnd::withOccurrenceCount(count))};
    database->addEvent(series);
  }

  // Detaches the occurrence of the given week to an hour from `to`.
  void detach(int week, double to, const std::string& title, std::optional<std::string> external = std::nullopt) {
    DetachedSeed detached;
    detached.masterIdentifier = "MASTER";
    // The original date is counted in whole weeks of seconds from the start, with no allowance for
    // a clock change. It names the slot that is replaced, while `to` is where the occurrence now
    // lies.
    detached.originalDate = Date(kStart + week * kWeek);
    detached.externalIdentifier = std::move(external);
    detached.content.title = title;
    detached.content.start = Date(to);
    detached.content.end = Date(to + 3600);
    detached.content.timeZone = testsupport::zone("Europe/Berlin");
    database->addDetachedOccurrence(detached);
  }

  // Gives the title and calendar of what was found, or nothing, so that a test can tell apart
  // events sharing one identifier.
  std::optional<std::string> found(const BackupEvent& event, std::optional<std::int64_t> key) const {
    const auto moved = Timeline::movedElsewhere(event, key, ek);
    if (!moved) return std::nullopt;
    return moved->snapshot.title.str() + " in " + moved->event->calendar()->calendarIdentifier();
  }

  dayloom::EventKitSource ek;
};

TEST_F(MovedElsewhereTest, ASingleEventIsFoundWhereverItLiesPreferringTheBackupsCalendar) {
  auto work = seed("Copy at work", Date(kStart + 400 * kDay), "CAL-WORK");
  work.externalIdentifier = "INVITE";
  database->addEvent(work);
  // The backup has neither the title nor the date of the live copies; the shared identifier alone
  // links them. Its calendar holds no copy yet, so the one at work is accepted.
  const auto backup = backupEvent("INVITE", std::nullopt, "Invite", Date(kStart), std::string("CAL-HOME"));
  EXPECT_EQ(found(backup, std::nullopt), "Copy at work in CAL-WORK");

  auto home = seed("Copy at home", Date(kStart - 400 * kDay), "CAL-HOME");
  home.externalIdentifier = "INVITE";
  database->addEvent(home);
  // The home copy was added second and lies 800 days earlier, yet it wins because its calendar is
  // the backup's.
  EXPECT_EQ(found(backup, std::nullopt), "Copy at home in CAL-HOME");
  // A backup calendar without a UUID matches no calendar: the first event is taken.
  EXPECT_EQ(found(backupEvent("INVITE", std::nullopt, "Invite", Date(kStart)), std::nullopt), "Copy at work in CAL-WORK");
  EXPECT_EQ(found(backupEvent("GONE", std::nullopt, "Gone", Date(kStart)), std::nullopt), std::nullopt);
  // Identifier look-ups only; no window was queried.
  EXPECT_EQ(windowQueries(), 0u);
}

TEST_F(MovedElsewhereTest, DetachedOccurrencesAreNeverTheSingleEventsCounterpart) {
  seedWeekly("SHARED", "Series", 3);
  // With the series' bare identifier, this occurrence can't be told from the series by the
  // identifier, so it has to be left out for being detached.
  detach(1, kStart + kWeek, "Detached", "SHARED");  // without "/RID="
  EXPECT_EQ(found(backupEvent("SHARED", std::nullopt, "Series", Date(kStart), std::string("CAL-WORK")), std::nullopt),
            "Series in CAL-WORK");
}

TEST_F(MovedElsewhereTest, AnOccurrenceIsFoundWithinSixtyDaysOfItsKey) {
  seedWeekly("WEEKLY", "Weekly", 10);
  const auto key = [](int week) { return static_cast<std::int64_t>(kStart + week * kWeek); };
  // The key stays that of week 1 after the move. The search looks around the key, and 30 days
  // later is within reach.
  detach(1, kStart + kWeek + 30 * kDay, "Month later");
  // Ends half an hour inside the 60 days.
  detach(2, kStart + 2 * kWeek - 60 * kDay - 1800, "Edge");
  // Starts a day beyond the upper bound of 60 days, so the query for week 3 doesn't reach it.
  detach(3, kStart + 3 * kWeek + 61 * kDay, "Too far");
  // Its "/RID=" names week 5, though it replaced week 4: the number wins over the date.
  detach(4, kStart + 4 * kWeek + 2 * kDay, "Renumbered", "WEEKLY/RID=" + std::to_string(key(5)) + ".4");

  const auto backup = backupEvent("WEEKLY", std::nullopt, "Weekly", Date(kStart), std::string("CAL-WORK"));
  // The number in "/RID=" is read despite the ".4" behind it, so week 5 finds the renumbered
  // occurrence and week 4, whose slot it took, finds nothing.
  EXPECT_EQ(found(backup, key(1)), "Month later in CAL-WORK");
  EXPECT_EQ(found(backup, key(2)), "Edge in CAL-WORK");
  EXPECT_EQ(found(backup, key(3)), std::nullopt);
  EXPECT_EQ(found(backup, key(5)), "Renumbered in CAL-WORK");
  EXPECT_EQ(found(backup, key(4)), std::nullopt);
  // A plain occurrence counts like a detached one.
  EXPECT_EQ(found(backup, key(0)), "Weekly in CAL-WORK");
  // Another series with the same occurrence keys is never taken.
  EXPECT_EQ(found(backupEvent("OTHER", std::nullopt, "Weekly", Date(kStart)), key(0)), std::nullopt);

  const auto calls = database->calls();
  // One window query for each of the seven look-ups with a key, including the three that found
  // nothing.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].startDate, Date(key(1) - 60 * kDay));
  EXPECT_EQ(calls[0].endDate, Date(key(1) + 60 * kDay));
  // No calendar filter is set, since an occurrence may have moved to another calendar.
  EXPECT_FALSE(calls[0].calendars);
}

TEST_F(MovedElsewhereTest, OneReadOfTheWidenedWindowAnswersAsEachQueryWould) {
  seedWeekly("WEEKLY", "Weekly", 30);
  const auto key = [](int week) { return static_cast<std::int64_t>(kStart + week * kWeek); };
  // Moved to each side of the 60 days: inside, just inside, touching, just outside; one of no
  // length on the lower edge.
  detach(1, kStart + kWeek + 60 * kDay - 3600 - 1, "Inside by a second");
  detach(2, kStart + 2 * kWeek + 60 * kDay, "Starts at the end");
  // An hour long, so it ends exactly on the lower bound for week 3; the next one ends half a
  // second past its own bound.
  detach(3, kStart + 3 * kWeek - 60 * kDay - 3600, "Ends at the start");
  detach(4, kStart + 4 * kWeek - 60 * kDay - 3600 + 0.5, "Half a second inside");
  detach(5, kStart + 5 * kWeek + 61 * kDay, "Too far");
  // Replaces week 6 but carries the key of week 8, so the two searches must index it by the number
  // as the direct query does.
  detach(6, kStart + 6 * kWeek + 10 * kDay, "Renumbered", "WEEKLY/RID=" + std::to_string(key(8)));
  // Before the search window (below) and across its start: found before the plain occurrences.
  detach(9, kStart - 20 * kDay, "Before the window", "WEEKLY/RID=" + std::to_string(key(0)));
  // Starts half an hour before the search window and ends half an hour inside it, so it overlaps
  // both the lower flank and the window itself.
  detach(10, kStart - 10 * kDay - 1800, "Across the window's start", "WEEKLY/RID=" + std::to_string(key(1)));
  platform::eventkit::DetachedSeed point;
  point.masterIdentifier = "MASTER";
  point.originalDate = Date(kStart + 7 * kWeek);
  point.content.title = "No length";
  point.content.start = Date(kStart + 7 * kWeek - 60 * kDay);
  point.content.end = point.content.start;
  point.content.timeZone = testsupport::zone("Europe/Berlin");
  database->addDetachedOccurrence(point);
  // The same series in another calendar, and a floating series.
  auto copy = seed("Weekly at home", Date(kStart + 1800), "CAL-HOME");
  // Starts half an hour after the work series, so its keys match none of those asked below. It
  // must not be taken for the work series just because the identifier is the same.
  copy.externalIdentifier = "WEEKLY";
  copy.recurrenceRules = {livetest::weekly(platform::EKRecurrenceEnd::withOccurrenceCount(30))};
  database->addEvent(copy);
  auto floating = seed("Floating", Date(kStart), "CAL-HOME", "");
  floating.externalIdentifier = "FLOATING";
  floating.recurrenceRules = {livetest::weekly(platform::EKRecurrenceEnd::withOccurrenceCount(30))};
  database->addEvent(floating);

  const DateInterval search(Date(kStart - 10 * kDay), Date(kStart + 20 * kWeek));
  // Adds the start to title and calendar, because the plain occurrences of a series share both and
  // a wrong week would otherwise pass.
  const auto describe = [](const std::optional<Timeline::Moved>& moved) -> std::string {
    if (!moved) return "none";
    return moved->snapshot.title.str() + " in " + moved->event->calendar()->calendarIdentifier() + "@" +
           std::to_string(moved->event->startDate().timeIntervalSinceReferenceDate);
  };
  std::vector<std::int64_t> keys;
  // Runs past both ends: the series covers weeks 0 to 29, and the search window runs from ten days
  // before week 0 to week 20. Keys outside that window are thus compared as well.
  for (int week = -3; week < 32; ++week) {
    keys.push_back(key(week));
    keys.push_back(key(week) - 3600);                  // the same week after the clocks went forward
    keys.push_back(key(week) + static_cast<std::int64_t>(kHour));  // a floating occurrence's wall clock
  }
  // Holds every pair asked below, also for the identifier that has no event, so a key inside the
  // window is never refused merely for being unannounced.
  std::set<std::pair<Text, std::int64_t>> wanted;
  for (const char* uid : {"WEEKLY", "FLOATING", "NONE"}) {
    for (const std::int64_t k : keys) wanted.emplace(uid, k);
  }
  Timeline::MovedSearch cached(ek, search, wanted);
  // The same given the window's events as a timeline reads them (a year chunk at a time over
  // every calendar): only the 60 days on each side are read.
  Timeline::MovedSearch::WindowEvents window;
  const auto calendars = store->calendars(platform::EKEntityType::event);
  dayloom::forEachYearChunk(search.start(), search.end(), [&](Date start, Date end) {
    for (auto& event : store->eventsMatchingPredicate(store->predicateForEvents(start, end, calendars))) {
      window.push_back(std::move(event));
    }
  });
  // The window's events are moved in, so `window` must not be used afterwards.
  Timeline::MovedSearch reused(ek, search, wanted, std::move(window));
  std::size_t answered = 0;
  for (const char* uid : {"WEEKLY", "FLOATING", "NONE"}) {
    const BackupEvent backup = backupEvent(uid, std::nullopt, "Weekly", Date(kStart), std::string("CAL-WORK"));
    for (const std::int64_t k : keys) {
      SCOPED_TRACE(std::string(uid) + " " + std::to_string(k));
      // The direct query is the reference; both searches must give the same event for each key, or
      // none where it gives none.
      const std::string expected = describe(Timeline::movedElsewhere(backup, k, ek));
      EXPECT_EQ(describe(cached.find(backup, k)), expected);
      EXPECT_EQ(describe(reused.find(backup, k)), expected);
      // Counts real finds, as the comparison would also hold if all three forms found nothing.
      if (expected != "none") ++answered;
    }
  }
  // The reused form read each flank once.
  const auto calls = database->calls();
  // Counts calls with exactly this range, since the list also holds the direct queries and the
  // other search's reads.
  const auto reads = [&](Date start, Date end) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const auto& call) { return call.startDate == start && call.endDate == end; });
  };
  EXPECT_EQ(reads(Date(kStart - 70 * kDay), search.start()), 1);
  EXPECT_EQ(reads(search.end(), Date(kStart + 20 * kWeek + 60 * kDay)), 1);
  EXPECT_GT(answered, 40u);
  // A single event is still found by its identity, without a window query.
  const std::size_t before = windowQueries();
  // Without a key the identifier decides and the backup's calendar picks the home copy. Both sides
  // format the start from a double, so the decimals agree.
  EXPECT_EQ(describe(cached.find(backupEvent("WEEKLY", std::nullopt, "W", Date(kStart), std::string("CAL-HOME")),
                                 std::nullopt)),
            "Weekly at home in CAL-HOME@" + std::to_string(kStart + 1800));
  EXPECT_EQ(windowQueries(), before);
}

TEST_F(MovedElsewhereTest, TheWidenedReadIsMadeOnceAndOnlyWhenNeeded) {
  seedWeekly("WEEKLY", "Weekly", 30);
  const DateInterval search(Date(kStart), Date(kStart + 20 * kWeek));
  // The weeks before the clocks go forward.
  const auto week = [](int n) { return static_cast<std::int64_t>(kStart + n * kWeek); };
  // Weeks 0 to 3 fall on 4, 11, 18 and 25 March. Berlin's clocks change on 31 March, after which
  // the same wall time is an hour earlier in UTC and whole weeks of seconds would miss it.
  Timeline::MovedSearch cached(ek, search, {{"WEEKLY", week(0)}, {"WEEKLY", week(1)}, {"WEEKLY", week(2)}, {"WEEKLY", week(3)}});
  const auto backup = backupEvent("WEEKLY", std::nullopt, "Weekly", Date(kStart), std::string("CAL-WORK"));
  // A look-up without a key needs no window, so it must not set off the widened read.
  EXPECT_TRUE(cached.find(backup, std::nullopt));
  EXPECT_EQ(windowQueries(), 0u);
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(cached.find(backup, week(n)));
  // The window and the 60 days on each side, in one read.
  const auto calls = database->calls();
  // Exactly one call, so the first and last checked below are the same one, holding both bounds.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.front().startDate, Date(kStart - 60 * kDay));
  EXPECT_EQ(calls.back().endDate, Date(kStart + 20 * kWeek + 60 * kDay));
  // An anchor outside the window, or an occurrence it was not told of, is asked of the store.
  EXPECT_FALSE(cached.find(backup, static_cast<std::int64_t>(kStart + 200 * kDay)));
  // The window ends after 140 days, so an anchor at 200 days can't be answered from what was read
  // and costs a query of its own.
  EXPECT_EQ(windowQueries(), 2u);
  // One second off week 0 lies inside the window but was not among the announced keys. The search
  // must ask the store before it may answer that there is none.
  EXPECT_FALSE(cached.find(backup, week(0) + 1));
  EXPECT_EQ(windowQueries(), 3u);
}

}  // namespace
}  // namespace dayloom
