// The restore engine end to end: its load states, the live index it keeps, plans with their
// problems, restores with one outcome each, the EventKit restore point's kept occurrences, and
// the engine as an actor: destroyed mid-operation and driven from several threads at once (run
// under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "Platform/Concurrency/Future.hpp"
#include "Platform/EventKit/EKRecurrenceRule.hpp"
#include "RestoreEngineFixture.hpp"
#include "Support/Together.hpp"

namespace enginetest {
namespace {

using dayloom::Comparison;
using dayloom::PlanSummary;
using dayloom::RestoreOutcome;
using platform::eventkit::StoreCall;

// The engine's own wording, compared in full by the tests below, so a changed text in the engine
// must be changed here too.
constexpr const char* kNoBackupLoaded = "No backup loaded.";
constexpr const char* kStillExists = "Still exists.";
constexpr const char* kRecreated = "An event with the same title and start already exists (restored before?).";

// Keeps order and duplicates, so one comparison checks which events came back, in what order and
// how often.
std::vector<std::int64_t> idsOf(const std::vector<PlanSummary>& summaries) {
  std::vector<std::int64_t> ids;
  for (const auto& summary : summaries) ids.push_back(summary.id);
  return ids;
}

std::vector<std::int64_t> idsOf(const std::vector<RestoreOutcome>& outcomes) {
  std::vector<std::int64_t> ids;
  for (const auto& outcome : outcomes) ids.push_back(outcome.id);
  return ids;
}

// Returns a reference into the given vector, which must outlive it: do not pass a temporary. Where
// an id occurs twice the first entry is returned. A missing id throws, which fails the test
// instead of reading past the end.
const PlanSummary& summaryFor(const std::vector<PlanSummary>& summaries, std::int64_t id) {
  const auto found = std::find_if(summaries.begin(), summaries.end(), [&](const auto& s) { return s.id == id; });
  if (found == summaries.end()) throw std::runtime_error("no summary for " + std::to_string(id));
  return *found;
}

TEST_F(RestoreEngineTest, ANewEngineHasNothingLoaded) {
  EXPECT_EQ(caughtText([&] { engine->plans({standard::kZonedAcrossDST}, std::nullopt).get(); }), kNoBackupLoaded);
  EXPECT_EQ(caughtText([&] { engine->restore({standard::kZonedAcrossDST}, std::nullopt).get(); }), kNoBackupLoaded);
  // recompare refreshes and resets the store even with nothing loaded.
  EXPECT_EQ(caughtText([&] { engine->recompare(false).get(); }), kNoBackupLoaded);
  // The counts are exact, so they also show that the refused plans() and restore() above left the
  // store alone.
  EXPECT_EQ(live->callCount(StoreCall::Kind::refreshSources), 1u);
  EXPECT_EQ(live->callCount(StoreCall::Kind::reset), 1u);
  EXPECT_NO_THROW(engine->close().get());
  EXPECT_NO_THROW(engine->calendarsChanged().get());
  // Even an empty list of ids is refused: a backup has to be open before the ids matter.
  EXPECT_EQ(caughtText([&] { engine->plans({}, std::nullopt).get(); }), kNoBackupLoaded);
  EXPECT_EQ(live->accessRequestCount(), 0);
}

// A load can stop at three depths. If access or opening fails, nothing is open afterwards. If
// opening works but reading the events fails, the backup stays open without events. Otherwise it
// is fully loaded. The calls after each load tell these states apart.
TEST_F(RestoreEngineTest, EachLoadStateByWhereTheLoadStops) {
  enum class State { closed, openedOnly, loaded };
  // A sound copy with one table damaged afterwards, so that the file still opens and only reading
  // its events fails.
  const fs::path damaged = testsupport::buildCalendarDatabase(world.root() / "damaged");
  testsupport::damageTable(damaged, "CalendarItem");
  const struct {
    const char* name;
    EKAuthorizationStatus status;
    BackupSource source;
    std::string error;  // a prefix of the load's error; empty = none
    State state;
  } cases[] = {
      {"access refused", EKAuthorizationStatus::denied, backup(), kNoAccess, State::closed},
      {"open failing", EKAuthorizationStatus::fullAccess, picked(world.root() / "nothing"),
       "No Calendar.sqlitedb found under ", State::closed},
      {"events unreadable", EKAuthorizationStatus::fullAccess, picked(damaged), "Step failed: ", State::openedOnly},
      {"loaded", EKAuthorizationStatus::fullAccess, backup(), "", State::loaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Something is open before: every load closes it first.
    live->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);
    engine->load(backup()).get();
    // One staging folder means one open backup. This count is the starting point for the checks in
    // the switch below.
    ASSERT_EQ(stagedFolders().size(), 1u);

    // The case's status applies to its load alone. Full access is put back right after it, so that
    // a later error comes from the load state and not from missing access.
    live->setAuthorizationStatus(c.status);
    const std::string error = caughtText([&] { engine->load(c.source).get(); });
    // Only the start is compared, since the rest of a message can vary. An empty expectation
    // matches any text here, so the next check is the one that catches an unexpected error.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_EQ(error.empty(), c.error.empty()) << error;
    live->setAuthorizationStatus(EKAuthorizationStatus::fullAccess);

    const std::vector<std::int64_t> ids = {standard::kZonedAcrossDST, standard::kSeriesMaster};
    switch (c.state) {
      case State::closed:
        // The folder of the first load is gone as well: a failed load does not fall back to the
        // backup that was open before it.
        EXPECT_TRUE(stagedFolders().empty());
        EXPECT_EQ(caughtText([&] { engine->plans(ids, std::nullopt).get(); }), kNoBackupLoaded);
        EXPECT_EQ(caughtText([&] { engine->restore(ids, std::nullopt).get(); }), kNoBackupLoaded);
        break;
      case State::openedOnly:
        EXPECT_EQ(stagedFolders().size(), 1u) << "the copy stays until close()";
        // No error here, unlike the closed state: a backup is open, but it has no events for these
        // ids to match.
        EXPECT_TRUE(engine->plans(ids, std::nullopt).get().empty());
        EXPECT_TRUE(engine->restore(ids, std::nullopt).get().empty());
        break;
      case State::loaded:
        EXPECT_EQ(stagedFolders().size(), 1u);
        EXPECT_EQ(idsOf(engine->plans(ids, std::nullopt).get()), ids);
        break;
    }
    const std::string recompared = caughtText([&] { engine->recompare(false).get(); });
    // recompare() asks for more than plans() does: with a backup that is open but has no events it
    // still reports that none is loaded.
    EXPECT_EQ(recompared, c.state == State::loaded ? "" : kNoBackupLoaded);
    engine->close().get();
    EXPECT_TRUE(stagedFolders().empty());
    EXPECT_EQ(caughtText([&] { engine->plans(ids, std::nullopt).get(); }), kNoBackupLoaded);
  }
}

TEST_F(RestoreEngineTest, ALoadComparesTheBackupWithTheCalendarsNow) {
  // Reads the backup file directly, apart from the engine, so that the expected count does not
  // come from the code under test.
  dayloom::CalendarDatabase reader(backupFile);
  const auto events = reader.loadEvents();

  const Comparison comparison = engine->load(backup()).get();
  EXPECT_EQ(comparison.source, backup());
  // The path reported is that of the picked file, not of the staged copy.
  EXPECT_EQ(comparison.databasePath, backupFile.string());
  EXPECT_EQ(comparison.backupEventCount, static_cast<std::int64_t>(events.size()));
  EXPECT_EQ(comparison.missing.backupEventCount(), events.size());
  // The live store holds none of the backup's events: every master and single event is missing.
  const auto titles = missingTitles(comparison);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Flight to Berlin"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Team sync"), titles.end());
  // An edited occurrence is not listed as missing on its own; it belongs to its series, "Team
  // sync".
  EXPECT_EQ(std::find(titles.begin(), titles.end(), "Team sync (moved)"), titles.end());
  EXPECT_EQ(live->accessRequestCount(), 0) << "full access needs no request";
}

TEST_F(RestoreEngineTest, TheLiveIndexIsKeptAcrossLoadsUntilTheCalendarsChange) {
  // The live copy is built exactly like the backup, so nothing is missing at first, although the
  // EventKit store holds no events. That difference shows below which of the two an index was
  // built from.
  const fs::path liveCopy = makeLiveCopy();
  EXPECT_TRUE(missingTitles(engine->load(backup()).get()).empty());

  // The live calendars change behind the engine's back: the kept index does not see it.
  testsupport::executeSQL(liveCopy, "DELETE FROM CalendarItem WHERE ROWID = " + std::to_string(standard::kHomesteadLocation));
  // Closing drops the backup but not the live index, so the deletion above still goes unnoticed by
  // the next load.
  engine->close().get();
  EXPECT_TRUE(missingTitles(engine->load(backup()).get()).empty());

  engine->calendarsChanged().get();
  // Only now is the index rebuilt from the copy, and the one deleted row turns up as missing.
  EXPECT_EQ(missingTitles(engine->load(backup()).get()), std::vector<std::string>{"Dinner at home"});

  // Right after a restore live EventKit is asked, which holds none of the backup's events.
  const auto queriesBefore = live->callCount(StoreCall::Kind::windowQuery);
  const auto afterRestore = missingTitles(engine->recompare(true).get());
  EXPECT_GT(afterRestore.size(), 1u);
  EXPECT_NE(std::find(afterRestore.begin(), afterRestore.end(), "Flight to Berlin"), afterRestore.end());
  EXPECT_GT(live->callCount(StoreCall::Kind::windowQuery), queriesBefore);

  // The next comparison builds a new index from the live copy again.
  testsupport::executeSQL(liveCopy, "DELETE FROM CalendarItem WHERE ROWID = " + std::to_string(standard::kOfficeLocation));
  // Both deletions show, though calendarsChanged() was not called after the second, and the events
  // that only EventKit lacked are no longer reported.
  EXPECT_EQ(missingTitles(engine->recompare(false).get()), (std::vector<std::string>{"Design review", "Dinner at home"}));
  // One refresh and one reset for each of the two recompare() calls; the three loads and
  // calendarsChanged() added none.
  EXPECT_EQ(live->callCount(StoreCall::Kind::refreshSources), 2u);
  EXPECT_EQ(live->callCount(StoreCall::Kind::reset), 2u);
}

// The live events are seeded before the load, because the problems come from comparing the backup
// with the calendars as that load finds them.
TEST_F(RestoreEngineTest, PlansFollowTheIdsWithTheLiveProblemsFirst) {
  // Row 15 still exists (its series key); row 14 has a same-title, same-start twin; row 1 has both.
  seedLive("Dinner at home", 0, kHomeCalendar, "HOME-1@example.com");
  // Title and start match the backup's event but the identifier does not, so this counts as a
  // recreated copy and not as the event itself. "Dinner at home" above is the opposite: its
  // identifier alone makes it still exist, wherever it now starts.
  seedLive("Design review", 739735200, kWorkCalendar, "SOMEONE-ELSES@example.com");
  seedLive("Flight to Berlin", standard::kFlightStart, kHomeCalendar, "FLIGHT-1@example.com");
  engine->load(backup()).get();

  // Seven ids give five plans: 999 and the detached occurrence are skipped without an error, and
  // the id given twice is planned twice, each time in its own place.
  const std::vector<std::int64_t> asked = {999,
                                           standard::kDetachedOccurrence,
                                           standard::kHomesteadLocation,
                                           standard::kOfficeLocation,
                                           standard::kZonedAcrossDST,
                                           standard::kSeriesMaster,
                                           standard::kHomesteadLocation};
  const auto summaries = engine->plans(asked, std::nullopt).get();
  EXPECT_EQ(idsOf(summaries), (std::vector<std::int64_t>{standard::kHomesteadLocation, standard::kOfficeLocation,
                                                         standard::kZonedAcrossDST, standard::kSeriesMaster,
                                                         standard::kHomesteadLocation}));

  // This id has two summaries, of which the lookup returns the first.
  const auto& home = summaryFor(summaries, standard::kHomesteadLocation);
  EXPECT_EQ(home.problems, std::vector<std::string>{kStillExists});
  EXPECT_FALSE(home.isReady());
  EXPECT_EQ(summaryFor(summaries, standard::kOfficeLocation).problems, std::vector<std::string>{kRecreated});
  const auto& flight = summaryFor(summaries, standard::kZonedAcrossDST);
  EXPECT_EQ(flight.problems, std::vector<std::string>{kStillExists}) << "never both";
  EXPECT_EQ(flight.title, "Flight to Berlin");
  EXPECT_EQ(flight.startText, "2024-03-31 00:30");
  EXPECT_EQ(flight.targetName, "Calendar (On My Mac)");
  EXPECT_EQ(flight.recurrence, std::nullopt);
  EXPECT_EQ(flight.deletedOccurrences, 0);
  EXPECT_EQ(flight.editedOccurrences, 0);

  const auto& series = summaryFor(summaries, standard::kSeriesMaster);
  EXPECT_TRUE(series.isReady());
  EXPECT_EQ(series.title, "Team sync");
  EXPECT_TRUE(series.recurrence.has_value());
  EXPECT_EQ(series.deletedOccurrences, 2);  // the exception dates that have a date
  EXPECT_EQ(series.editedOccurrences, 1);   // the moved occurrence
  EXPECT_EQ(series.targetName, "Work (iCloud)");
  ASSERT_FALSE(series.warnings.empty());
  EXPECT_EQ(series.warnings.back(),
            "gets a new UID; links to the original (e.g. from Mail or other invitees' copies) won't follow");

  // A target that names no calendar plans as if none had been given; another target warns.
  const auto unknownTarget = engine->plans({standard::kSeriesMaster}, std::string("NO-SUCH-CALENDAR")).get();
  ASSERT_EQ(unknownTarget.size(), 1u);
  EXPECT_EQ(unknownTarget[0].targetName, "Work (iCloud)");
  // Equal warnings mean that the unknown target was dropped silently, with no warning about a
  // changed calendar.
  EXPECT_EQ(unknownTarget[0].warnings, series.warnings);
  const auto intoTeam = engine->plans({standard::kSeriesMaster}, std::string(kTeamCalendar)).get();
  ASSERT_EQ(intoTeam.size(), 1u);
  EXPECT_EQ(intoTeam[0].targetName, "Team (Exchange)");
  // The warning about the target comes first, ahead of the one about the new UID, which was last
  // in the list above.
  EXPECT_EQ(intoTeam[0].warnings.front(), "restoring into Team (Exchange) instead of Work (iCloud)");

  // Plans with problems are never restored.
  EXPECT_TRUE(engine->restore({standard::kHomesteadLocation, standard::kZonedAcrossDST}, std::nullopt).get().empty());
}

TEST_F(RestoreEngineTest, RestoresReportOneOutcomePerEventInPlanOrder) {
  engine->load(backup()).get();
  const std::vector<std::int64_t> ids = {standard::kZonedAcrossDST, standard::kFloatingAllDay, standard::kNullZone};
  // Counted from here, the second save fails. Saves follow the order of the ids, so the failure
  // falls on the all-day event, between two that succeed.
  live->failNthNextSave(2, "The calendar store is full.");
  const auto outcomes = engine->restore(ids, std::nullopt).get();
  EXPECT_EQ(idsOf(outcomes), ids);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].succeeded);
  EXPECT_EQ(outcomes[0].title, "Flight to Berlin");
  EXPECT_EQ(outcomes[0].message, std::nullopt);
  EXPECT_FALSE(outcomes[1].succeeded);
  EXPECT_EQ(outcomes[1].title, "Company holiday");
  EXPECT_EQ(outcomes[1].message, std::optional<std::string>("The calendar store is full."));
  EXPECT_TRUE(outcomes[1].differences.empty());
  // A failed save neither stops the events after it nor undoes those before it.
  EXPECT_TRUE(outcomes[2].succeeded);

  // The same ids again: the two restored ones are refused as recreated copies, the failed one
  // is restored now.
  const auto again = engine->restore(ids, std::nullopt).get();
  EXPECT_EQ(idsOf(again), std::vector<std::int64_t>{standard::kFloatingAllDay});
  EXPECT_TRUE(again[0].succeeded);
  // No load or recompare lies between the restores and these plans, so the engine must take its
  // own restores into account. By now all three events have a copy.
  for (const auto& summary : engine->plans(ids, std::nullopt).get()) {
    ASSERT_FALSE(summary.problems.empty());
    EXPECT_EQ(summary.problems.front(), kRecreated) << summary.id;
  }
}

TEST_F(RestoreEngineTest, AnIdGivenTwiceIsRestoredOnce) {
  engine->load(backup()).get();
  // Read after the load and just before the restore, so the difference below counts the restore's
  // saves alone.
  const auto savesBefore = live->callCount(StoreCall::Kind::save);
  const auto outcomes =
      engine->restore({standard::kOfficeLocation, standard::kOfficeLocation, standard::kNullZone}, std::nullopt).get();
  EXPECT_EQ(idsOf(outcomes), (std::vector<std::int64_t>{standard::kOfficeLocation, standard::kNullZone}));
  // Three ids, two saves: the repeated id is dropped before anything is written. A second save
  // would leave a duplicate in the calendar.
  EXPECT_EQ(live->callCount(StoreCall::Kind::save), savesBefore + 2);
  // plans() still lists what it was given.
  EXPECT_EQ(engine->plans({standard::kOfficeLocation, standard::kOfficeLocation}, std::nullopt).get().size(), 2u);
}

TEST_F(RestoreEngineTest, AnEventThatCannotBeReadBackIsNoSuccess) {
  engine->load(backup()).get();
  // The save itself goes through, but the event cannot be found afterwards. Success therefore
  // depends on reading the event back, not on the save alone.
  live->hideNextSavedEventFromLookUps();
  const auto outcomes = engine->restore({standard::kCancelledEvent}, std::nullopt).get();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].succeeded);
  EXPECT_EQ(outcomes[0].message, std::optional<std::string>("restored event can't be read back"));
  // With nothing read back there was nothing to compare, so the reason is in the message and not
  // in the differences.
  EXPECT_TRUE(outcomes[0].differences.empty());
}

// A daily series loses one occurrence and is captured, its calendar is removed, and the series is
// restored into another calendar. The restored series must have the same gap, although the restore
// point stores occurrences and no exception dates.
TEST_F(RestoreEngineTest, AnEventKitRestorePointRestoresOnlyTheOccurrencesItKept) {
  live->addCalendar({"CAL-TEAM-LIVE", "Standups", EKCalendarType::calDAV, "iCloud", std::nullopt, true});
  const double monday = 738997200;  // 2024-06-03 07:00 UTC
  EventSeed seed;
  seed.calendarIdentifier = "CAL-TEAM-LIVE";
  seed.content.title = "Standup";
  seed.content.start = Date(monday);
  seed.content.end = Date(monday + 900);
  seed.content.timeZone = platform::TimeZone::named("Europe/Berlin");
  // Every day, five times, so the rule alone would give days 0 to 4.
  seed.recurrenceRules = {platform::EKRecurrenceRule(platform::EKRecurrenceFrequency::daily, 1, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt, platform::EKRecurrenceEnd::withOccurrenceCount(5))};
  // Takes out day 2, leaving days 0, 1, 3 and 4.
  seed.exceptionDates = {Date(monday + 2 * 86400)};
  live->addEvent(seed);

  dayloom::CalendarArchive archive(world.root() / "points");
  const auto taken = archive.takeSnapshot(platform::Date::now(), [] { return std::make_shared<platform::EKEventStore>(); });
  // Has to stop the test on failure, since std::get on the next line would throw for another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<dayloom::CalendarArchive::Saved>(taken));
  const auto entry = std::get<dayloom::CalendarArchive::Saved>(taken).entry;
  ASSERT_TRUE(entry.isEventKit());
  // Only after the snapshot, so the restore point has the series while the live store no longer
  // does.
  live->removeCalendar("CAL-TEAM-LIVE");  // the series is lost

  const BackupSource point(BackupSource::Kind::appSnapshot(platform::Text(archive.fileURL(entry).string())), entry.date,
                           false);
  const Comparison comparison = engine->load(point).get();
  EXPECT_EQ(comparison.databasePath, archive.fileURL(entry).string());
  const auto& missing = comparison.missing.missing();
  // Found by title, because the row id is one the test cannot know beforehand; the plan and the
  // restore below then use that id.
  const auto standup = std::find_if(missing.begin(), missing.end(), [](const auto& e) { return e.snapshot.title == "Standup"; });
  ASSERT_NE(standup, missing.end());

  const auto summaries = engine->plans({standup->rowID}, std::nullopt).get();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].deletedOccurrences, 0) << "an EventKit restore point holds no exception dates";
  // With no target given, the plan depends on the removed calendar. Naming a writable target in
  // the restore below is what makes the same event restorable.
  EXPECT_FALSE(summaries[0].isReady()) << "its own calendar is gone";

  const auto outcomes = engine->restore({standup->rowID}, std::string(kWorkCalendar)).get();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].succeeded) << outcomes[0].message.value_or("");

  // A second store over the same database, so the result is read independently of the engine's own
  // store.
  platform::EKEventStore reader(live);
  std::vector<double> starts;
  // The window runs from a day before the first occurrence to ten days after it, wide enough to
  // show a series that starts early or does not stop after day 4.
  for (const auto& event : reader.eventsMatchingPredicate(
           reader.predicateForEvents(Date(monday - 86400), Date(monday + 10 * 86400), std::nullopt))) {
    starts.push_back(event->startDate().timeIntervalSinceReferenceDate);
  }
  // Day 2 is absent, so the gap was carried over, and the series still ends on day 4 instead of
  // running on to make up for it.
  EXPECT_EQ(starts, (std::vector<double>{monday, monday + 86400, monday + 3 * 86400, monday + 4 * 86400}));
}

// The running restore is held inside its save while another thread destroys the engine. That fixes
// the order of events: one operation is under way, two are queued behind it, and only then does
// destruction begin.
TEST_F(RestoreEngineTest, DestroyingTheEngineLetsTheRunningRestoreFinishAndClosesTheBackup) {
  engine->load(backup()).get();
  ASSERT_EQ(stagedFolders().size(), 1u);

  // The latch tells the test that the save has been reached; the promise keeps it there until the
  // test lets go.
  std::latch entered(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  live->setSaveTransform([&](platform::EKEvent&) {
    entered.count_down();
    released.wait();
  });
  auto restoring = engine->restore({standard::kZonedAcrossDST}, std::nullopt);
  // Without this wait the engine might be destroyed before the restore had started, and the
  // restore could be cancelled like the queued operations.
  entered.wait();
  auto queuedPlans = engine->plans({standard::kZonedAcrossDST}, std::nullopt);
  auto queuedLoad = engine->load(backup());

  // Needs its own thread: the destructor blocks until the restore ends, and the restore ends only
  // once this thread releases it.
  std::thread destroyer([&] { engine.reset(); });
  // The worker is held, so the queued operations end only by being cancelled: once they have,
  // the destructor is waiting for the running restore.
  while (queuedPlans.waitFor(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  // Releasing any earlier would let the worker take up the queued operations and finish them
  // before they were cancelled.
  release.set_value();
  destroyer.join();
  // The transform refers to locals of this test, while the store belongs to the fixture and lives
  // on after them.
  live->setSaveTransform({});

  // The futures are read after the engine is gone, so a result or a cancellation must not depend
  // on the engine still existing.
  const auto outcomes = restoring.get();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].succeeded);
  EXPECT_THROW(queuedPlans.get(), platform::CancellationError);
  EXPECT_THROW(queuedLoad.get(), platform::CancellationError);
  // close() was never called here: destroying the engine also removes the staged copy.
  EXPECT_TRUE(stagedFolders().empty()) << "the engine's copy of the calendars went with it";
}

TEST_F(RestoreEngineTest, TheEngineServesSeveralThreadsAtOnce) {
  // The live copy equals the backup, so the last load must find nothing missing, whatever the
  // threads did before it.
  makeLiveCopy();
  engine->load(backup()).get();
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  // Counted from several threads at once, so it has to be atomic; the total is checked once they
  // are done.
  std::atomic<int> unexpected{0};
  testsupport::runTogether(kThreads, [&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      try {
        // In each round the four threads take four different operations: in round 1, threads 0 to
        // 3 run cases 1, 2, 3 and 0. Over eight rounds each thread goes through all four twice.
        switch ((t + round) % 4) {
          case 0:
            engine->load(backup()).get();
            break;
          case 1:
            engine->plans({standard::kSeriesMaster, standard::kZonedAcrossDST}, std::nullopt).get();
            break;
          case 2:
            engine->calendarList().get();
            // Drops the live index while other threads may be loading, so loads have to cope with
            // rebuilding it at any time.
            engine->calendarsChanged().get();
            break;
          case 3:
            engine->close().get();
            break;
        }
      } catch (const platform::Error& error) {
        // A plan may find the backup closed by another thread; nothing else may fail.
        if (error.description() != kNoBackupLoaded) ++unexpected;
      }
    }
  });
  EXPECT_EQ(unexpected, 0);
  // After the contention the engine must still load and compare correctly, and the close below
  // must leave no staged folder from any of the overlapping loads.
  const Comparison last = engine->load(backup()).get();
  EXPECT_TRUE(missingTitles(last).empty());
  engine->close().get();
  EXPECT_TRUE(stagedFolders().empty());
}

}  // namespace
}  // namespace enginetest
