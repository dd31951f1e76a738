// The timeline of backup rows (values) against the seeded live store: pairing by match key,
// moved occurrences, recreated copies, deletions with and without a restore id, the calendars
// considered, the order of items and the queries made.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/Timeline.hpp"
#include "DayloomCoreTests/LiveCalendarsFixture.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Support/Time.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::DateInterval;
using platform::Text;
using platform::eventkit::DetachedSeed;
using platform::eventkit::EventSeed;
using platform::eventkit::StoreCall;

constexpr double kHour = 3600;
constexpr double kDay = 86400;
// 2024-03-04 00:00 UTC, a Monday in Berlin's winter time: the range is that day.
constexpr double kDay0 = 731203200;

class TimelineTest : public livetest::LiveCalendarsTest {
 protected:
  TimelineTest() {
    database->addCalendar({"CAL-BIRTHDAYS", "Birthdays", platform::EKCalendarType::birthday, "Other", std::nullopt, true});
  }

  // A live event of an hour in Berlin's zone with the given external identifier.
  std::string live(const std::string& uid, const std::string& title, double start, const std::string& calendar = "CAL-WORK",
                   double length = kHour) {
    EventSeed s = seed(title, Date(start), calendar);
    s.content.end = Date(start + length);
    s.externalIdentifier = uid;
    return database->addEvent(std::move(s));
  }

  // A backup event that matches what live() seeds, in the backup's calendar `calendar`.
  BackupEvent backup(const std::string& uid, const std::string& title, double start, const std::string& calendar = "CAL-WORK",
                     double length = kHour) {
    BackupEvent event;
    event.rowID = ++nextRow;
    event.uniqueIdentifier = Text(uid);
    BackupCalendar stored;
    stored.rowID = 1;
    stored.uuid = Text(calendar);
    stored.title = "Work";
    stored.storeName = "iCloud";
    stored.colorHex = Text("#0088FF");
    event.calendar = stored;
    event.snapshot.title = Text(title);
    event.snapshot.start = Date(start);
    event.snapshot.end = Date(start + length);
    event.snapshot.timeZone = Text("Europe/Berlin");
    event.snapshot.calendarUUID = Text(calendar);
    event.snapshot.calendarName = Text(calendar == "CAL-WORK" ? "Work (iCloud)" : calendar);
    return event;
  }

  // A live daily series "MASTER" in the work calendar, and one of its occurrences detached to
  // [start, end) in Berlin's zone (in `calendar` when given).
  void liveDaily(const std::string& uid, const std::string& title, double start) {
    EventSeed series = seed(title, Date(start));
    series.externalIdentifier = uid;
    series.calendarItemIdentifier = "MASTER";
    series.recurrenceRules = {livetest::daily()};
    database->addEvent(series);
  }
  void detach(double original, const std::string& title, double start, double end,
              std::optional<std::string> calendar = std::nullopt) {
    DetachedSeed detached;
    detached.masterIdentifier = "MASTER";
    detached.originalDate = Date(original);
    detached.calendarIdentifier = std::move(calendar);
    detached.content.title = title;
    detached.content.start = Date(start);
    detached.content.end = Date(end);
    detached.content.timeZone = testsupport::zone("Europe/Berlin");
    database->addDetachedOccurrence(detached);
  }

  BackupEvent backupSeries(const std::string& uid, const std::string& title, double start) {
    BackupEvent event = backup(uid, title, start);
    event.hasRecurrences = true;
    event.snapshot.recurrence = RecurrenceRule::make(RecurrenceRule::Frequency::daily, 1);
    return event;
  }

  std::vector<TimelineItem> run(const DateInterval& range, const EventKitSource& source) const {
    return Timeline::timeline(range, Timeline::Inputs{events, occurrences, detached, source});
  }
  std::vector<TimelineItem> run(const DateInterval& range = DateInterval(Date(kDay0), Date(kDay0 + kDay))) const {
    return run(range, ek);
  }

  // "id state" with " moved" and " restore=N" when they apply, and " @HH:MM" of the start (UTC).
  static std::vector<std::string> describe(const std::vector<TimelineItem>& items) {
    static const char* kStates[] = {"unchanged", "deleted", "changed", "added"};
    std::vector<std::string> lines;
    for (const TimelineItem& item : items) {
      std::string line = item.id().str() + " " + kStates[static_cast<int>(item.state())];
      if (item.moved()) line += " moved";
      if (item.restoreID()) line += " restore=" + std::to_string(*item.restoreID());
      lines.push_back(std::move(line));
    }
    return lines;
  }

  std::int64_t nextRow = 0;
  std::vector<BackupEvent> events;
  std::optional<OccurrenceSet> occurrences;
  Timeline::DetachedByMaster detached;
  EventKitSource ek{store};
};

TEST_F(TimelineTest, PairsByMatchKeyAndFindsMovedEvents) {
  live("LUNCH", "Lunch", kDay0 + 12 * kHour);
  events.push_back(backup("LUNCH", "Lunch", kDay0 + 12 * kHour));
  live("CALL", "Call Bob", kDay0 + 14 * kHour);
  events.push_back(backup("CALL", "Call", kDay0 + 14 * kHour));
  // Moved within the day, and from the evening before into the day.
  live("REVIEW", "Review", kDay0 + 16 * kHour);
  events.push_back(backup("REVIEW", "Review", kDay0 + 10 * kHour));
  live("LATE", "Late", kDay0 + 8 * kHour);
  events.push_back(backup("LATE", "Late", kDay0 - 4 * kHour));
  // Moved a month later: found by its identity, shown while its old place lies in the day.
  live("TRIP", "Trip", kDay0 + 31 * kDay);
  events.push_back(backup("TRIP", "Trip", kDay0 + 15 * kHour));
  // Ends exactly where the day starts.
  live("EARLY", "Early", kDay0 - kHour);
  events.push_back(backup("EARLY", "Early", kDay0 - kHour));
  live("FRESH", "Fresh", kDay0 + 18 * kHour);

  const auto items = run();
  EXPECT_EQ(describe(items), (std::vector<std::string>{"LATE changed moved", "LUNCH unchanged", "CALL changed",
                                                       "REVIEW changed moved", "FRESH added", "TRIP changed moved"}));
  const TimelineItem& trip = items[5];
  EXPECT_EQ(trip.start(), Date(kDay0 + 31 * kDay));
  EXPECT_EQ(trip.previousStart(), Date(kDay0 + 15 * kHour));
  EXPECT_EQ(trip.previousEnd(), Date(kDay0 + 16 * kHour));
  EXPECT_EQ(trip.calendarName().str(), "Work (iCloud)");
  EXPECT_EQ(trip.colorHex(), std::optional<Text>("#FF7F00"));
  const TimelineItem& call = items[2];
  ASSERT_EQ(call.changes().size(), 1u);
  EXPECT_EQ(call.changes()[0].field.str(), "title");
  EXPECT_EQ(call.title().str(), "Call Bob");
  EXPECT_FALSE(items[1].isRepeating());
}

TEST_F(TimelineTest, AMoveFromBeyondTheSearchWindowShowsAsAdded) {
  // Two days before the range, so the backup's occurrence claims nothing.
  live("OLD", "Old", kDay0 + 9 * kHour);
  events.push_back(backup("OLD", "Old", kDay0 - 2 * kDay));
  EXPECT_EQ(describe(run()), (std::vector<std::string>{"OLD added"}));
}

TEST_F(TimelineTest, ARecreatedCopyStandsInForOneBackupOccurrence) {
  live("DENTIST-NEW", "Dentist", kDay0 + 11 * kHour);
  events.push_back(backup("DENTIST-OLD", "Dentist", kDay0 + 11 * kHour));
  // Two identical backup occurrences and one copy: one item, nothing deleted.
  live("YOGA-NEW", "Yoga", kDay0 + 13 * kHour, "CAL-HOME");
  events.push_back(backup("YOGA-1", "Yoga", kDay0 + 13 * kHour));
  events.push_back(backup("YOGA-2", "  Yoga\n", kDay0 + 13 * kHour));
  const auto items = run();
  EXPECT_EQ(describe(items), (std::vector<std::string>{"DENTIST-NEW unchanged", "YOGA-NEW unchanged"}));
  EXPECT_EQ(items[1].calendarID(), std::optional<Text>("CAL-HOME"));
  EXPECT_TRUE(items[1].changes().empty());
}

TEST_F(TimelineTest, DeletedItemsCarryARestoreIDOnlyWhenTheWholeEventIsGone) {
  events.push_back(backup("GONE", "Gone", kDay0 + 10 * kHour));  // row 1

  // A daily series whose occurrence of the day was deleted; the others remain.
  EventSeed daily = seed("Daily", Date(kDay0 - 5 * kDay + 9 * kHour));
  daily.externalIdentifier = "DAILY";
  daily.recurrenceRules = {livetest::daily()};
  daily.exceptionDates = {Date(kDay0 + 9 * kHour)};
  database->addEvent(daily);
  events.push_back(backupSeries("DAILY", "Daily", kDay0 - 5 * kDay + 9 * kHour));  // row 2

  // A series that lives on only far from the day: not in the search window, not moved, but
  // still there.
  live("SPARSE", "Sparse", kDay0 + 200 * kDay);
  events.push_back(backupSeries("SPARSE", "Sparse", kDay0 - 30 * kDay + 11 * kHour));  // row 3

  // A series whose own first start has a same-title copy now.
  live("COPY-OF-FIRST", "Weekly", kDay0 - 100 * kDay + 12 * kHour);
  events.push_back(backupSeries("WEEKLY", "Weekly", kDay0 - 100 * kDay + 12 * kHour));  // row 4

  const auto key = [](double at) { return static_cast<std::int64_t>(at); };
  occurrences = OccurrenceSet{DateInterval(Date(kDay0 - 365 * kDay), Date(kDay0 + 365 * kDay)),
                              {{"DAILY", {key(kDay0 - kDay + 9 * kHour), key(kDay0 + 9 * kHour), key(kDay0 + kDay + 9 * kHour)}},
                               {"SPARSE", {key(kDay0 + 11 * kHour)}},
                               {"WEEKLY", {key(kDay0 + 12 * kHour)}}}};

  const auto items = run();
  EXPECT_EQ(describe(items),
            (std::vector<std::string>{"DAILY|" + std::to_string(key(kDay0 + 9 * kHour)) + " deleted",
                                      "GONE deleted restore=1",
                                      "SPARSE|" + std::to_string(key(kDay0 + 11 * kHour)) + " deleted",
                                      "WEEKLY|" + std::to_string(key(kDay0 + 12 * kHour)) + " deleted"}));
  // A deleted item shows the backup's side: its calendar's colour as stored and its names.
  EXPECT_EQ(items[1].colorHex(), std::optional<Text>("#0088FF"));
  EXPECT_EQ(items[1].calendarName().str(), "Work (iCloud)");
  EXPECT_FALSE(items[1].isRepeating());
  EXPECT_TRUE(items[0].isRepeating());
}

TEST_F(TimelineTest, AnOccurrenceMovedIntoACalendarLeftUnreadIsFoundOverShortAndLongRanges) {
  // A daily series whose occurrence of the day now lies two days later in the subscribed
  // calendar, which the live read leaves out (the backup has nothing there).
  liveDaily("DAILY", "Daily", kDay0 - 7 * kDay + 9 * kHour);
  detach(kDay0 + 9 * kHour, "Daily", kDay0 + 2 * kDay + 9 * kHour, kDay0 + 2 * kDay + 10 * kHour, "CAL-HOLIDAYS");
  events.push_back(backupSeries("DAILY", "Daily", kDay0 - 7 * kDay + 9 * kHour));
  const std::int64_t key = static_cast<std::int64_t>(kDay0 + 9 * kHour);
  occurrences = OccurrenceSet{DateInterval(Date(kDay0 - 365 * kDay), Date(kDay0 + 365 * kDay)), {{"DAILY", {key}}}};

  const std::string id = "DAILY|" + std::to_string(key);
  for (const double days : {1.0, 365.0}) {
    SCOPED_TRACE(days);
    const auto items = run(DateInterval(Date(kDay0), Date(kDay0 + days * kDay)));
    const auto found = std::find_if(items.begin(), items.end(), [&](const TimelineItem& item) { return item.id().str() == id; });
    ASSERT_NE(found, items.end());
    EXPECT_EQ(describe({*found}), (std::vector<std::string>{id + " changed moved"}));
    EXPECT_EQ(found->calendarID(), std::optional<Text>("CAL-HOLIDAYS"));
    EXPECT_EQ(found->start(), Date(kDay0 + 2 * kDay + 9 * kHour));
  }
}

TEST_F(TimelineTest, SeriesOccurrencesPairByKeyAndCompareWithoutTheirRule) {
  liveDaily("STANDUP", "Standup", kDay0 - 7 * kDay + 9 * kHour);
  detach(kDay0 + kDay + 9 * kHour, "Standup (long)", kDay0 + kDay + 9 * kHour, kDay0 + kDay + 11 * kHour);
  BackupEvent master = backupSeries("STANDUP", "Standup", kDay0 - 7 * kDay + 9 * kHour);
  // Occurrences compare without their rule, so another rule in the backup changes nothing.
  master.snapshot.recurrence = RecurrenceRule::make(RecurrenceRule::Frequency::weekly, 2);
  events.push_back(master);
  const auto key = [](double at) { return static_cast<std::int64_t>(at); };
  occurrences = OccurrenceSet{DateInterval(Date(kDay0 - 365 * kDay), Date(kDay0 + 365 * kDay)),
                              {{"STANDUP", {key(kDay0 + 9 * kHour), key(kDay0 + kDay + 9 * kHour)}}}};

  // Two days: the plain occurrence unchanged, the edited one changed with its old range.
  const auto items = run(DateInterval(Date(kDay0), Date(kDay0 + 2 * kDay)));
  const std::string k0 = std::to_string(key(kDay0 + 9 * kHour)), k1 = std::to_string(key(kDay0 + kDay + 9 * kHour));
  EXPECT_EQ(describe(items), (std::vector<std::string>{"STANDUP|" + k0 + " unchanged", "STANDUP|" + k1 + " changed moved"}));
  EXPECT_TRUE(items[0].isRepeating());
  std::vector<std::string> fields;
  for (const auto& change : items[1].changes()) fields.push_back(change.field.str());
  EXPECT_EQ(fields, (std::vector<std::string>{"title", "end"}));
  EXPECT_EQ(items[1].previousEnd(), Date(kDay0 + kDay + 10 * kHour));
}

TEST_F(TimelineTest, OnlyTheBackupsCalendarsAndWritableOnesAreRead) {
  live("HOLIDAY", "Holiday", kDay0 + 9 * kHour, "CAL-HOLIDAYS");
  live("BIRTHDAY", "Birthday", kDay0 + 9 * kHour, "CAL-BIRTHDAYS");
  live("HOME", "Home", kDay0 + 9 * kHour, "CAL-HOME");
  EXPECT_EQ(describe(run()), (std::vector<std::string>{"HOME added"}));
  const auto calls = database->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].calendars, (std::optional<std::vector<std::string>>{{"CAL-WORK", "CAL-HOME"}}));
  EXPECT_EQ(calls[0].startDate, Date(kDay0 - kDay));
  EXPECT_EQ(calls[0].endDate, Date(kDay0 + 2 * kDay));

  // Once the backup holds events of those calendars, they are read too.
  events.push_back(backup("X", "Elsewhere", kDay0 + 300 * kDay, "CAL-HOLIDAYS"));
  events.push_back(backup("Y", "Elsewhere", kDay0 + 300 * kDay, "CAL-BIRTHDAYS"));
  EXPECT_EQ(describe(run()), (std::vector<std::string>{"BIRTHDAY added", "HOLIDAY added", "HOME added"}));
}

TEST_F(TimelineTest, ItemsSortByStartThenTitleByScalarValues) {
  live("E", "\u00c9clair", kDay0 + 9 * kHour);
  live("D2", "dentist", kDay0 + 9 * kHour);
  live("D1", "Dentist", kDay0 + 9 * kHour);
  live("A", "Zebra", kDay0 + 8 * kHour);
  // Equal start and title: the order in which they were produced (backup order first).
  events.push_back(backup("SAME-2", "Same", kDay0 + 9 * kHour, "CAL-HOME"));
  events.push_back(backup("SAME-1", "Same", kDay0 + 9 * kHour, "CAL-HOME"));
  EXPECT_EQ(describe(run()), (std::vector<std::string>{"A added", "D1 added", "SAME-2 deleted restore=1",
                                                       "SAME-1 deleted restore=2", "D2 added", "E added"}));
}

TEST_F(TimelineTest, FloatingEventsShowAtTheirDisplayInstants) {
  // 09:00 wall clock, 08:00 UTC in Berlin's winter.
  EventSeed floating = seed("Float", Date(kDay0 + 8 * kHour), "CAL-WORK", "");
  floating.externalIdentifier = "FLOAT";
  database->addEvent(floating);
  BackupEvent matched = backup("FLOAT", "Float", kDay0 + 9 * kHour);
  matched.snapshot.timeZone.reset();
  events.push_back(matched);
  BackupEvent gone = backup("SUNK", "Sunk", kDay0 + 9 * kHour);
  gone.snapshot.timeZone.reset();
  events.push_back(gone);
  const auto items = run();
  ASSERT_EQ(describe(items), (std::vector<std::string>{"FLOAT unchanged", "SUNK deleted restore=2"}));
  EXPECT_EQ(items[0].start(), Date(kDay0 + 8 * kHour));
  EXPECT_EQ(items[1].start(), Date(kDay0 + 8 * kHour));
  EXPECT_EQ(items[1].end(), Date(kDay0 + 9 * kHour));
}

TEST_F(TimelineTest, WithoutABackupEveryLiveEventIsAdded) {
  live("ONE", "One", kDay0 + 9 * kHour);
  live("TWO", "Two", kDay0 + 10 * kHour, "CAL-HOME");
  live("RO", "Read-only", kDay0 + 11 * kHour, "CAL-HOLIDAYS");
  EXPECT_EQ(describe(run()), (std::vector<std::string>{"ONE added", "TWO added"}));
}

TEST_F(TimelineTest, WithoutAccessEveryBackupOccurrenceIsDeleted) {
  live("ONE", "One", kDay0 + 9 * kHour);
  events.push_back(backup("ONE", "One", kDay0 + 9 * kHour));
  events.push_back(backupSeries("SERIES", "Series", kDay0 - kDay + 10 * kHour));
  occurrences = OccurrenceSet{DateInterval(Date(kDay0 - 365 * kDay), Date(kDay0 + 365 * kDay)),
                              {{"SERIES", {static_cast<std::int64_t>(kDay0 + 10 * kHour)}}}};
  // A store that answers with no calendars and no events, as without access.
  const EventKitSource denied(std::make_shared<platform::EKEventStore>(
      std::make_shared<platform::eventkit::CalendarStoreDatabase>()));
  EXPECT_EQ(describe(run(DateInterval(Date(kDay0), Date(kDay0 + kDay)), denied)),
            (std::vector<std::string>{"ONE deleted restore=1",
                                      "SERIES|" + std::to_string(static_cast<std::int64_t>(kDay0 + 10 * kHour)) +
                                          " deleted restore=2"}));
}

TEST_F(TimelineTest, TwoMastersWithOneSeriesKeyGiveOneItemPerOccurrence) {
  // The same invitation in two calendars, in the backup and now. Of the live occurrences with
  // one match key the later in EventKit's order (the second calendar's) stays, and of the two
  // backup masters the first one's item.
  for (const char* calendar : {"CAL-HOME", "CAL-WORK"}) {
    EventSeed invite = seed("Invite", Date(kDay0 - kDay + 9 * kHour), calendar);
    invite.externalIdentifier = "INVITE";
    invite.recurrenceRules = {livetest::daily()};
    database->addEvent(invite);
    BackupEvent master = backupSeries("INVITE", "Invite", kDay0 - kDay + 9 * kHour);
    master.calendar = [&] {
      BackupCalendar stored = master.calendar;
      stored.uuid = Text(calendar);
      return stored;
    }();
    master.snapshot.calendarUUID = Text(calendar);
    events.push_back(master);
  }
  // And a series gone from both calendars.
  events.push_back(backupSeries("LOST", "Lost", kDay0 - kDay + 15 * kHour));
  events.push_back(backupSeries("LOST", "Lost", kDay0 - kDay + 15 * kHour));
  const std::int64_t invite = kDay0 + 9 * kHour, lost = kDay0 + 15 * kHour;
  occurrences = OccurrenceSet{DateInterval(Date(kDay0 - 365 * kDay), Date(kDay0 + 365 * kDay)),
                              {{"INVITE", {invite}}, {"LOST", {lost}}}};
  const auto items = run();
  EXPECT_EQ(describe(items), (std::vector<std::string>{"INVITE|" + std::to_string(invite) + " unchanged",
                                                       "LOST|" + std::to_string(lost) + " deleted restore=3"}));
}

TEST_F(TimelineTest, LongRangesAreReadAYearAtATimeAndUnboundedOnesNotAtAll) {
  live("ONE", "One", kDay0 + 9 * kHour);
  live("LATER", "Later", kDay0 + 4 * 365 * kDay);
  // Six years (plus the search margins) in seven chunks of a year.
  const auto items = run(DateInterval(Date(kDay0), Date(kDay0 + 6 * 365 * kDay)));
  EXPECT_EQ(describe(items), (std::vector<std::string>{"ONE added", "LATER added"}));
  EXPECT_EQ(windowQueries(), 7u);
  const auto calls = database->calls();
  EXPECT_EQ(calls.front().startDate, Date(kDay0 - kDay));
  EXPECT_EQ(calls.back().endDate, Date(kDay0 + 6 * 365 * kDay + kDay));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].startDate, calls[i - 1].endDate);

  const double inf = std::numeric_limits<double>::infinity();
  events.push_back(backup("ONE", "One", kDay0 + 9 * kHour));
  for (const auto& range : {DateInterval(Date(-inf), Date(kDay0)), DateInterval(Date(kDay0), Date(inf)),
                            DateInterval(Date(-inf), Date(inf))}) {
    EXPECT_TRUE(run(range).empty());
  }
  EXPECT_EQ(windowQueries(), 7u);
}

}  // namespace
}  // namespace dayloom
