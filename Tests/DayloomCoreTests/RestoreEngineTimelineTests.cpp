// The timeline and the restore of one timeline item through the restore engine: the standard
// backup picked as a database file and loaded, the live calendars as the layer's seeded store in
// Berlin (a zone with daylight saving), and every write read back through a second store.
// Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "DayloomCore/RestoreEngine.hpp"
#include "DayloomCore/Timeline.hpp"
#include "Platform/EventKit/EKEvent.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "RestoreEngineFixture.hpp"

namespace enginetest {
namespace {

using dayloom::RestoreOutcome;
using dayloom::TimelineItem;
using platform::DateInterval;
using platform::Text;
using platform::eventkit::StoreCall;

constexpr const char* kReadOnlyCalendar = "C0A8E1F2-0009-4000-8000-000000000009";
constexpr const char* kNotInBackup = "That event isn't in this backup.";
constexpr const char* kNoCalendar = "No calendar to restore into.";
constexpr const char* kDuplicate = "An event with the same title and time is already in your calendars.";
constexpr double kDay = 86400;
// The start of Design review, Dinner at home, Stray original date and Cancelled dinner.
constexpr double kEvening = 739735200;

class RestoreEngineTimelineTest : public RestoreEngineTest {
 protected:
  RestoreEngineTimelineTest() {
    // The engine's store keeps viewing the same calendars in the new environment.
    world.reinstall([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
    CalendarStoreDatabase::prepare(platform::Environment::current(), live);
    live->addCalendar({kReadOnlyCalendar, "Shared", EKCalendarType::calDAV, "iCloud", std::nullopt, false});
  }

  void loadBackup() { engine->load(backup()).get(); }

  RestoreOutcome restore(const std::string& id, std::optional<std::string> into = std::nullopt) {
    return engine->restoreAsSingleEvent(id, std::move(into)).get();
  }

  // "id title ok", or "id title failed: message".
  static std::string describe(const RestoreOutcome& outcome) {
    return std::to_string(outcome.id) + " " + outcome.title.str() + " " + (outcome.succeeded ? "ok" : "failed") +
           (outcome.message ? ": " + *outcome.message : std::string());
  }

  // "title@start in calendar", with " all-day", " floating" and " repeats" where they apply.
  static std::string line(const std::string& title, double start, const std::string& calendar, bool allDay = false,
                          bool floating = false) {
    return title + "@" + std::to_string(static_cast<std::int64_t>(start)) + " in " + calendar + (allDay ? " all-day" : "") +
           (floating ? " floating" : "");
  }

  // The committed events of the two days around `at`, as another store reads them.
  std::vector<std::string> committedNear(double at) const {
    platform::EKEventStore reader(live);
    std::vector<std::string> lines;
    for (const auto& event :
         reader.eventsMatchingPredicate(reader.predicateForEvents(Date(at - 2 * kDay), Date(at + 2 * kDay), std::nullopt))) {
      lines.push_back(line(event->title().value_or(""), event->startDate().timeIntervalSinceReferenceDate,
                           event->calendar() ? event->calendar()->calendarIdentifier() : "?", event->isAllDay(),
                           !event->timeZone()) +
                      (event->hasRecurrenceRules() || event->isDetached() ? " repeats" : ""));
    }
    return lines;
  }

  static bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  }

  std::size_t saves() const { return live->callCount(StoreCall::Kind::save); }

  // "id state", with " restore=N" when the item carries a restore id.
  static std::vector<std::string> describe(const std::vector<TimelineItem>& items) {
    static const char* kStates[] = {"unchanged", "deleted", "changed", "added"};
    std::vector<std::string> lines;
    for (const TimelineItem& item : items) {
      std::string text = item.id().str() + " " + kStates[static_cast<int>(item.state())];
      if (item.restoreID()) text += " restore=" + std::to_string(*item.restoreID());
      lines.push_back(std::move(text));
    }
    return lines;
  }
};

TEST_F(RestoreEngineTimelineTest, AnItemIDNamesAWholeEventOrOneOccurrence) {
  // A master whose own identifier carries a "/RID=" part: found by the text before it.
  testsupport::executeSQL(backupFile, R"SQL(
    INSERT INTO CalendarItem (ROWID, summary, start_date, start_tz, end_date, end_tz, all_day, calendar_id,
        status, unique_identifier, hidden, has_recurrences, has_attendees, UUID, entity_type)
      VALUES (17, 'Renamed series', 740000000, 'Europe/Berlin', 740001800, 'Europe/Berlin', 0, 1, 1,
        'RENAMED-1@example.com/RID=739000000', 0, 0, 0, 'E0000000-0017-4000-8000-000000000017', 2);
  )SQL");
  loadBackup();
  struct Case {
    const char* id;
    std::string outcome;
    // The one event written, as committedNear() reads it; absent when nothing may be written.
    std::optional<double> start;
    std::string written;
  };
  const std::string notInBackup = std::string("-1  failed: ") + kNotInBackup;
  const Case cases[] = {
      // No number after the "|": the whole event at its own start.
      {"FLIGHT-1@example.com", "1 Flight to Berlin ok", standard::kFlightStart,
       line("Flight to Berlin", standard::kFlightStart, kHomeCalendar)},
      {"||HOME-1@example.com|ab", "15 Dinner at home ok", kEvening, line("Dinner at home", kEvening, kHomeCalendar)},
      {"REVIEW-1@example.com|12|34", "14 Design review ok", kEvening, line("Design review", kEvening, kWorkCalendar)},
      {"SERIES-1@example.com|9223372036854775808", "3 Team sync ok", standard::kSeriesStart,
       line("Team sync", standard::kSeriesStart, kWorkCalendar)},
      {"RENAMED-1@example.com", "17 Renamed series ok", 740000000, line("Renamed series", 740000000, kHomeCalendar)},
      // The key of an occurrence edited in the backup: that occurrence as edited, not the master.
      {"SERIES-1@example.com|728406000", "3 Team sync (moved) ok", standard::kDetachedStart,
       line("Team sync (moved)", standard::kDetachedStart, kWorkCalendar)},
      // A key no edited occurrence has: the master's content there, with its own length; a single
      // event too.
      {"SERIES-1@example.com|+729615600", "3 Team sync ok", standard::kSeriesFeb14,
       line("Team sync", standard::kSeriesFeb14, kWorkCalendar)},
      {"SERIES-1@example.com|-86400", "3 Team sync ok", -kDay, line("Team sync", -kDay, kWorkCalendar)},
      {"STRAY-1@example.com|739821600", "13 Stray original date ok", kEvening + kDay,
       line("Stray original date", kEvening + kDay, kHomeCalendar)},
      // Detached rows are never matched by their own identifier; empty ids name nothing.
      {"SERIES-1@example.com/RID=728406000", notInBackup, std::nullopt, ""},
      {"RENAMED-1@example.com/RID=739000000", notInBackup, std::nullopt, ""},
      {"", notInBackup, std::nullopt, ""},
      {"|||", notInBackup, std::nullopt, ""},
      {"NOPE@example.com|728406000", notInBackup, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t before = saves();
    const RestoreOutcome outcome = restore(c.id);
    EXPECT_EQ(describe(outcome), c.outcome);
    if (!c.start) {
      EXPECT_EQ(saves(), before);
      continue;
    }
    EXPECT_TRUE(outcome.differences.empty()) << testing::PrintToString(outcome.differences);
    EXPECT_EQ(saves(), before + 1);
    const auto lines = committedNear(*c.start);
    EXPECT_TRUE(contains(lines, c.written)) << testing::PrintToString(lines);
  }
  // Each an hour long, as its master; the edited occurrence and the half-hour master as stored.
  platform::EKEventStore reader(live);
  for (const auto& [start, length] : std::vector<std::pair<double, double>>{
           {standard::kSeriesFeb14, 3600}, {-kDay, 3600}, {standard::kDetachedStart, 3600}, {740000000, 1800}}) {
    const auto events =
        reader.eventsMatchingPredicate(reader.predicateForEvents(Date(start - 60), Date(start + 60), std::nullopt));
    ASSERT_EQ(events.size(), 1u) << start;
    EXPECT_EQ(events[0]->endDate(), Date(start + length)) << start;
  }
}

TEST_F(RestoreEngineTimelineTest, AnAllDayMasterMovedToAKeyKeepsItsFlagAndLength) {
  loadBackup();
  // The floating all-day holiday of 2024-05-01, restored on the day after.
  const double next = standard::kHolidayStart + kDay;
  EXPECT_EQ(describe(restore("HOLIDAY-1@example.com|" + std::to_string(static_cast<std::int64_t>(next)))),
            "2 Company holiday ok");
  // Midnight of 2024-05-02 in Berlin (summer time), a day long, still floating.
  EXPECT_EQ(committedNear(next), (std::vector<std::string>{line("Company holiday", next - 7200, kHomeCalendar, true, true)}));
  platform::EKEventStore reader(live);
  const auto events = reader.eventsMatchingPredicate(reader.predicateForEvents(Date(next - kDay), Date(next + kDay), std::nullopt));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->endDate(), Date(next - 7200 + kDay));
}

TEST_F(RestoreEngineTimelineTest, TheTargetIsIntoThenTheEventsCalendarThenTheDefault) {
  loadBackup();
  struct Case {
    const char* id;
    std::optional<std::string> into;
    double start;
    std::string written;
  };
  const Case cases[] = {
      // Not writable, or no calendar at all: passed over for the event's own calendar.
      {"FLIGHT-1@example.com", kReadOnlyCalendar, standard::kFlightStart,
       line("Flight to Berlin", standard::kFlightStart, kHomeCalendar)},
      {"REVIEW-1@example.com", "NO-SUCH-CALENDAR", kEvening, line("Design review", kEvening, kWorkCalendar)},
      // A writable target is taken.
      {"HOME-1@example.com", kTeamCalendar, kEvening, line("Dinner at home", kEvening, kTeamCalendar)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(restore(c.id, c.into).succeeded);
    EXPECT_TRUE(contains(committedNear(c.start), c.written)) << testing::PrintToString(committedNear(c.start));
  }
  // The event's own calendar is gone: the default calendar.
  live->removeCalendar(kWorkCalendar);
  EXPECT_EQ(describe(restore("SERIES-1@example.com|729615600", std::string(kReadOnlyCalendar))), "3 Team sync ok");
  EXPECT_TRUE(contains(committedNear(standard::kSeriesFeb14), line("Team sync", standard::kSeriesFeb14, kHomeCalendar)));

  // The event's own calendar, which is the default, can no longer be written: only `into` is left.
  live->changeCalendar({kHomeCalendar, "Calendar", EKCalendarType::local, "On My Mac", std::nullopt, false});
  const std::size_t before = saves();
  EXPECT_EQ(describe(restore("STRAY-1@example.com")), "13 Stray original date failed: " + std::string(kNoCalendar));
  EXPECT_EQ(describe(restore("STRAY-1@example.com", std::string(kReadOnlyCalendar))),
            "13 Stray original date failed: " + std::string(kNoCalendar));
  EXPECT_EQ(saves(), before);
  EXPECT_EQ(describe(restore("STRAY-1@example.com", std::string(kTeamCalendar))), "13 Stray original date ok");
  EXPECT_TRUE(contains(committedNear(kEvening), line("Stray original date", kEvening, kTeamCalendar)));
}

TEST_F(RestoreEngineTimelineTest, AChangedEventIsRestoredBesideItsLiveFormUnlessTheSameTitleStartsThen) {
  // What the calendars hold now of each backup event (all single, in writable calendars).
  struct Case {
    const char* id;
    std::string liveTitle;
    double liveStart;
    const char* liveCalendar;
    std::optional<std::string> liveIdentity;
    std::string outcome;
  };
  const Case cases[] = {
      // The event itself, moved an hour or retitled: the backup's version goes beside it.
      {"FLIGHT-1@example.com", "Flight to Berlin", standard::kFlightStart + 3600, kHomeCalendar, "FLIGHT-1@example.com",
       "1 Flight to Berlin ok"},
      {"HOME-1@example.com", "Dinner with guests", kEvening, kHomeCalendar, "HOME-1@example.com", "15 Dinner at home ok"},
      // Another event of that title at that second, its title trimmed of blanks and newlines.
      {"REVIEW-1@example.com", "Design review", kEvening, kTeamCalendar, std::nullopt,
       "14 Design review failed: " + std::string(kDuplicate)},
      {"DINNER-1@example.com", "  Cancelled dinner\n", kEvening, kWorkCalendar, std::nullopt,
       "8 Cancelled dinner failed: " + std::string(kDuplicate)},
      // Only a writable calendar counts.
      {"STRAY-1@example.com", "Stray original date", kEvening, kReadOnlyCalendar, std::nullopt,
       "13 Stray original date ok"},
  };
  for (const Case& c : cases) seedLive(c.liveTitle, c.liveStart, c.liveCalendar, c.liveIdentity);
  loadBackup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t before = saves();
    EXPECT_EQ(describe(restore(c.id)), c.outcome);
    EXPECT_EQ(saves(), before + (c.outcome.ends_with(" ok") ? 1 : 0));
  }
  const auto flights = committedNear(standard::kFlightStart);
  EXPECT_EQ(std::count_if(flights.begin(), flights.end(), [](const std::string& l) { return l.starts_with("Flight to Berlin@"); }),
            2);
}

TEST_F(RestoreEngineTimelineTest, RestoringAnItemTwiceStopsAtTheDuplicateTest) {
  loadBackup();
  // Zoned, and floating all-day (found by its wall clock in the current zone).
  for (const auto& [id, title, at] : {std::tuple<std::string, std::string, double>{"SERIES-1@example.com|728406000",
                                                                                  "3 Team sync (moved)", standard::kDetachedStart},
                                      {"HOLIDAY-1@example.com", "2 Company holiday", standard::kHolidayStart}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(describe(restore(id)), title + " ok");
    EXPECT_EQ(describe(restore(id)), title + " failed: " + kDuplicate);
    EXPECT_EQ(committedNear(at).size(), 1u);
  }
}

TEST_F(RestoreEngineTimelineTest, WithoutALoadedBackupNoItemIsKnown) {
  const auto unknownEverywhere = [&] {
    for (const char* id : {"FLIGHT-1@example.com", "SERIES-1@example.com|728406000", ""}) {
      EXPECT_EQ(describe(restore(id)), std::string("-1  failed: ") + kNotInBackup) << id;
    }
  };
  unknownEverywhere();
  // Access refused: the load fails before anything is opened.
  live->setAuthorizationStatus(EKAuthorizationStatus::denied);
  EXPECT_EQ(caughtText([&] { loadBackup(); }), kNoAccess);
  unknownEverywhere();
  live->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
  loadBackup();
  engine->close().get();
  unknownEverywhere();
  EXPECT_EQ(saves(), 0u);
}

TEST_F(RestoreEngineTimelineTest, FaultsOfTheWriteBecomeTheOutcome) {
  loadBackup();
  struct Case {
    const char* name;
    std::function<void()> inject;
    const char* id;
    double start;
    std::string outcome;
    // The events the write left behind.
    std::size_t left;
    // Whether a second call stops at the duplicate test.
    bool repeatIsDuplicate;
  };
  const Case cases[] = {
      {"a refused save", [&] { live->failNextSave("The calendar is full."); }, "FLIGHT-1@example.com",
       standard::kFlightStart, "1 Flight to Berlin failed: The calendar is full.", 0, false},
      // Saved, then not proven: the event stays, so a repeat finds it.
      {"no identifier", [&] { live->omitEventIdentifierOnNextSave(); }, "HOME-1@example.com", kEvening,
       "15 Dinner at home failed: EventKit saved the event but returned no identifier", 1, true},
      {"a hidden read-back", [&] { live->hideNextSavedEventFromLookUps(); }, "STRAY-1@example.com", kEvening,
       "13 Stray original date failed: restored event can't be read back", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = committedNear(c.start).size();
    c.inject();
    const RestoreOutcome outcome = restore(c.id);
    EXPECT_EQ(describe(outcome), c.outcome);
    EXPECT_TRUE(outcome.differences.empty());
    EXPECT_EQ(committedNear(c.start).size(), before + c.left);
    const RestoreOutcome again = restore(c.id);
    EXPECT_EQ(again.message == std::optional<std::string>(kDuplicate), c.repeatIsDuplicate) << describe(again);
  }

  // Read back changed: a success that names the difference.
  live->setSaveTransform([](platform::EKEvent& event) { event.setLocation(std::string("Elsewhere")); });
  const RestoreOutcome changed = restore("REVIEW-1@example.com");
  live->setSaveTransform({});
  EXPECT_TRUE(changed.succeeded);
  EXPECT_FALSE(changed.message);
  ASSERT_EQ(changed.differences.size(), 1u);
  EXPECT_NE(changed.differences[0].find("Elsewhere"), std::string::npos) << changed.differences[0];
}

TEST_F(RestoreEngineTimelineTest, TheTimelineShowsTheLoadedBackupAndARestoredItemAsItsCopy) {
  loadBackup();
  struct Case {
    const char* name;
    double at;
    std::string id;
  };
  // Nothing of the backup is live: each occurrence is deleted, with its event's row id.
  const Case cases[] = {
      {"a single event across the spring change", standard::kFlightStart, "FLIGHT-1@example.com"},
      {"an occurrence of a series", standard::kSeriesFeb14, "SERIES-1@example.com|729615600"},
      {"an edited occurrence, at its edited place", standard::kDetachedStart, "SERIES-1@example.com|728406000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DateInterval around(Date(c.at - 3 * 3600), Date(c.at + 3 * 3600));
    auto items = engine->timeline(around).get();
    const std::string restoreID = c.id.starts_with("FLIGHT") ? "1" : "3";
    ASSERT_EQ(describe(items), std::vector<std::string>{c.id + " deleted restore=" + restoreID});
    const RestoreOutcome outcome = restore(items[0].id().str());
    EXPECT_TRUE(outcome.succeeded) << describe(outcome);

    // The new event stands in for the backup's occurrence, under its own identity.
    items = engine->timeline(around).get();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].state(), TimelineItem::State::unchanged);
    EXPECT_NE(items[0].id().str(), c.id);
    EXPECT_FALSE(items[0].restoreID());
    EXPECT_FALSE(items[0].isRepeating());
    EXPECT_EQ(items[0].start(), Date(c.at));
  }
}

TEST_F(RestoreEngineTimelineTest, WithoutABackupLiveEventsAreAddedAndUnboundedRangesReadNothing) {
  seedLive("Standup", standard::kFlightStart, kWorkCalendar, std::string("LIVE-1"));
  const DateInterval day(Date(standard::kFlightStart - 3600), Date(standard::kFlightStart + 3600));
  const auto items = engine->timeline(day).get();
  EXPECT_EQ(describe(items), std::vector<std::string>{"LIVE-1 added"});
  EXPECT_EQ(items[0].colorHex(), std::optional<Text>("#FF0000"));
  EXPECT_EQ(items[0].calendarName().str(), "Work (iCloud)");

  const std::size_t queries = live->callCount(StoreCall::Kind::windowQuery);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(engine->timeline(DateInterval(Date(-inf), Date(inf))).get().empty());
  EXPECT_TRUE(engine->timeline(DateInterval(Date(0), Date(inf))).get().empty());
  EXPECT_EQ(live->callCount(StoreCall::Kind::windowQuery), queries);
}

TEST_F(RestoreEngineTimelineTest, TimelinesAndSingleRestoresServeSeveralThreadsAtOnce) {
  loadBackup();
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  const DateInterval night(Date(standard::kFlightStart - 3 * 3600), Date(standard::kFlightStart + 3 * 3600));
  const std::set<std::string> allowed = {"1 Flight to Berlin ok", std::string("1 Flight to Berlin failed: ") + kDuplicate,
                                         std::string("-1  failed: ") + kNotInBackup};
  std::atomic<int> unexpected{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        switch ((t + round) % 4) {
          case 0:
            if (engine->timeline(night).get().size() > 1) ++unexpected;
            break;
          case 1:
            if (allowed.count(describe(restore("FLIGHT-1@example.com"))) == 0) ++unexpected;
            break;
          case 2:
            engine->load(backup()).get();
            break;
          case 3:
            engine->close().get();
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected, 0);
  // However the calls interleaved, the flight was written at most once.
  EXPECT_LE(committedNear(standard::kFlightStart).size(), 1u);
  engine->close().get();
  EXPECT_TRUE(stagedFolders().empty());
}

}  // namespace
}  // namespace enginetest
