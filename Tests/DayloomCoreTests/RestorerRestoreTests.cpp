// Restores through the in-process calendar store: what is written, in which calls, what any
// other reader sees afterwards, and the message of every failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/Restorer.hpp"
#include "RestorerFixture.hpp"
#include "Support/Caught.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"

namespace dayloom {
namespace {

using namespace restoretest;
using Kind = StoreCall::Kind;
using platform::EKSpan;
using testsupport::caught;
using testsupport::caughtText;

// One of these two endings is added to a failure that comes after a series was first saved. Up to
// then nothing is in the calendar, and the message stands alone.
constexpr const char* kRemoved = " \u2014 the partially restored event was removed";
constexpr const char* kNotRemoved = " \u2014 the partially restored event couldn't be removed";

class RestoreTest : public RestorerTest {
 protected:
  // Without `into` the plan goes to the calendar whose uuid the backup names.
  RestorePlan planFor(const BackupEvent& event, std::vector<BackupEvent> detached = {}, std::vector<Date> exceptions = {},
                      std::shared_ptr<platform::EKCalendar> into = nullptr) {
    return restorer.plan(event, std::move(detached), std::move(exceptions), std::move(into));
  }

  // Saves and removals with their span and commit flag, commits and resets, in order.
  std::vector<std::string> writes() const {
    // The log covers the whole test, since nothing here clears the recorded calls. Tests that
    // restore more than once must look at its end or at the state of the calendar.
    std::vector<std::string> lines;
    for (const auto& call : database->calls()) {
      const std::string span = call.span == EKSpan::futureEvents ? "future" : "this";
      const std::string commit = call.commit ? "+commit" : "";
      switch (call.kind) {
        case Kind::save: lines.push_back("save " + span + commit); break;
        case Kind::remove: lines.push_back("remove " + span + commit); break;
        case Kind::commit: lines.push_back("commit"); break;
        case Kind::reset: lines.push_back("reset"); break;
        // Reads such as window queries are left out, so a test of the writes doesn't depend on how
        // often the restorer looks something up.
        default: break;
      }
    }
    return lines;
  }

  // Reaches from 30 days before the first Monday to 400 days after it, so a stray occurrence
  // outside the short series used here would show up too.
  std::vector<std::string> committedSeries() const { return committedAround(Date(kMonday)); }
};

TEST_F(RestoreTest, APlanWithProblemsIsRefusedWithItsProblemsAndWritesNothing) {
  auto plan = planFor(backupEvent("Review", Date(kMonday)));
  plan.setProblems({"Still exists."});
  // The problems become the error message, joined with "; " if there are several.
  EXPECT_EQ(caughtText([&] { restorer.restore(plan); }), "Still exists.");
  plan.setProblems({"Still exists.", "calendar Holidays (Subscribed) is read-only"});
  EXPECT_EQ(caughtText([&] { restorer.restore(plan); }), "Still exists.; calendar Holidays (Subscribed) is read-only");
  auto gone = planFor(backupEvent("Review", Date(kMonday), "CAL-GONE"));
  // Clearing the problems makes the plan ready but gives it no target. The restore must still
  // refuse, and its message is empty because no problem is left to name.
  gone.setProblems({});
  const auto noTarget = caught([&] { restorer.restore(gone); });
  ASSERT_TRUE(noTarget) << "no target";
  EXPECT_EQ(noTarget->description(), "");
  // Not even a query was recorded: the refusals come before the store is touched.
  EXPECT_TRUE(database->calls().empty());
}

TEST_F(RestoreTest, ASingleEventIsOneCommittedSaveAndVerifiesAgainstItsOwnCalendar) {
  auto event = backupEvent("Review", Date(kMonday));
  event.snapshot.alarms = {AlarmSpec::relative(-900)};
  event.snapshot.location = Text("Room 1");
  // Saving uses the "future" span even for a single event, and the commit is part of the save, so
  // no separate commit call follows.
  const auto result = restorer.restore(planFor(event));
  EXPECT_FALSE(result.eventIdentifier().empty());
  EXPECT_TRUE(result.verification().empty()) << testing::PrintToString(result.verification());
  EXPECT_EQ(writes(), (std::vector<std::string>{"save future+commit", "reset"}));
  EXPECT_EQ(committedSeries(), (std::vector<std::string>{"Review" + at(kMonday)}));

  // Into its own calendar a calendar of another identifier and name is reported; into another
  // calendar it is not.
  auto renamed = backupEvent("Renamed", Date(kMonday + kDay));
  // The plan finds its target by the uuid on the event's calendar, which is still that of Work.
  // Verification compares the identifier and name kept in the snapshot, which now differ from it.
  renamed.snapshot.calendarUUID = Text("CAL-BEFORE-MOVE");
  renamed.snapshot.calendarName = Text("Work (Office)");
  EXPECT_EQ(restorer.restore(planFor(renamed)).verification(),
            (std::vector<std::string>{"calendar: backup Work (Office) / restored Work (iCloud)"}));
  // Here the calendar differs because the caller chose another one, so the difference is expected
  // and not reported.
  EXPECT_TRUE(restorer.restore(planFor(renamed, {}, {}, home)).verification().empty());
}

TEST_F(RestoreTest, FailuresBeforeTheFirstSaveLeaveNothingAndCarryNoSuffix) {
  auto badWeekday = dailySeries("Series", Date(kMonday), 5);
  // `dailySeries` always sets a recurrence, so it can be dereferenced here. The rule is converted
  // before the first save, which is why the weekday stops the restore with nothing written.
  badWeekday.snapshot.recurrence->daysOfWeek = {{9, 0}};
  EXPECT_EQ(caughtText([&] { restorer.restore(planFor(badWeekday)); }), "bad weekday 9");

  auto zeroInterval = dailySeries("Series", Date(kMonday), 5);
  // An interval of 0 passes the conversion unchanged and is refused by the save itself. That first
  // save failed as a whole, so there is no partial series to mention.
  zeroInterval.snapshot.recurrence->interval = 0;
  const auto refused = caught([&] { restorer.restore(planFor(zeroInterval)); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->description().find("partially"), std::string::npos) << refused->description();

  // A read-only target whose problem the caller cleared: the store refuses the save.
  auto plan = planFor(backupEvent("Review", Date(kMonday)), {}, {}, holidays);
  plan.setProblems({});
  EXPECT_TRUE(caught([&] { restorer.restore(plan); }));

  database->failNextSave("The calendar is full.");
  EXPECT_EQ(caughtText([&] { restorer.restore(planFor(backupEvent("Review", Date(kMonday)))); }), "The calendar is full.");

  EXPECT_TRUE(committedSeries().empty());
  // No removal may be tried after these failures: there is nothing to roll back, and the missing
  // commit calls show that the rebuilding of a series was never reached.
  EXPECT_EQ(database->callCount(Kind::remove) + database->callCount(Kind::commit), 0u);
}

TEST_F(RestoreTest, ASeriesRemovesItsExceptionsAndRewritesItsDetachedRows) {
  const auto master = dailySeries("Series", Date(kMonday), 5);
  // The row replaces the occurrence of day 3 and moves it two hours later, with an alarm of its
  // own that verification has to find again.
  auto moved = detachedRow(master, Date(kMonday + 3 * kDay), Date(kMonday + 3 * kDay + 7200), "Series (moved)");
  moved.snapshot.alarms = {AlarmSpec::relative(-300)};
  const auto result = restorer.restore(planFor(master, {moved}, {Date(kMonday + kDay)}));
  EXPECT_TRUE(result.verification().empty()) << testing::PrintToString(result.verification());
  // The series is committed first, because its occurrences have to exist before they can be
  // changed. The removal and the rewritten occurrence stay uncommitted until one commit makes them
  // visible together, so a failure in between can be dropped by a reset.
  EXPECT_EQ(writes(), (std::vector<std::string>{"save future+commit", "remove this", "save this", "commit", "reset"}));
  // Of days 0 to 4, day 1 is removed, day 3 appears at its new time marked as detached, and the
  // other three are unchanged.
  EXPECT_EQ(committedSeries(), (std::vector<std::string>{"Series" + at(kMonday), "Series" + at(kMonday + 2 * kDay),
                                                         "Series (moved)*" + at(kMonday + 3 * kDay + 7200),
                                                         "Series" + at(kMonday + 4 * kDay)}));
}

TEST_F(RestoreTest, AFloatingSeriesIsRebuiltByItsWallClockKeys) {
  // 09:00 wall clock each day, which is 08:00 UTC in Berlin in March.
  const auto master = dailySeries("Floating", Date(kMonday), 4, std::nullopt);
  // The original date and the exception are wall clock times read as UTC, one hour away from the
  // instants in the store. Comparing them with start instants would find neither occurrence; they
  // have to be compared as keys.
  const auto moved = detachedRow(master, Date(kMonday + 2 * kDay), Date(kMonday + 2 * kDay + 3600), "Floating (moved)");
  const auto result = restorer.restore(planFor(master, {moved}, {Date(kMonday + kDay)}));
  EXPECT_TRUE(result.verification().empty()) << testing::PrintToString(result.verification());
  // The first occurrence as an instant: 09:00 in Berlin is 08:00 UTC. Day 1 is missing as an
  // exception and day 2 starts an hour late.
  const double utc = kMonday - 3600;
  EXPECT_EQ(committedSeries(), (std::vector<std::string>{"Floating" + at(utc), "Floating (moved)*" + at(utc + 2 * kDay + 3600),
                                                         "Floating" + at(utc + 3 * kDay)}));
}

TEST_F(RestoreTest, AnExceptionAtADetachedRowsDateIsLeftToTheRowsRewrite) {
  const auto master = dailySeries("Series", Date(kMonday), 3);
  const auto moved = detachedRow(master, Date(kMonday + kDay), Date(kMonday + kDay + 3600), "Series (moved)");
  // Removing the occurrence of day 1 as an exception would leave the row nothing to rewrite, and
  // the restore would fail with the row's slot missing. The date is therefore skipped as an
  // exception and the occurrence is changed in place.
  const auto result = restorer.restore(planFor(master, {moved}, {Date(kMonday + kDay)}));
  EXPECT_TRUE(result.verification().empty()) << testing::PrintToString(result.verification());
  EXPECT_EQ(committedSeries(), (std::vector<std::string>{"Series" + at(kMonday), "Series (moved)*" + at(kMonday + kDay + 3600),
                                                         "Series" + at(kMonday + 2 * kDay)}));
}

TEST_F(RestoreTest, ASeriesFromADatabaseBackup) {
  namespace standard = testsupport::standard;
  // The plan below is given no target, so a calendar with the uuid named in the backup has to
  // exist in the store.
  database->addCalendar({"C0A8E1F2-0002-4000-8000-000000000002", "Work", platform::EKCalendarType::calDAV, "iCloud",
                         std::nullopt, true});
  CalendarDatabase backup(testsupport::buildCalendarDatabase(env.root() / "backup"));
  const auto events = backup.loadEvents();
  // Returns a copy of the event with that row number. The row must exist, as the result of the
  // search is dereferenced without a check.
  const auto find = [&](std::int64_t row) {
    return *std::find_if(events.begin(), events.end(), [&](const BackupEvent& e) { return e.rowID == row; });
  };
  const BackupEvent master = find(standard::kSeriesMaster);
  const BackupEvent detached = find(standard::kDetachedOccurrence);
  const auto exceptions = backup.exceptionDates(standard::kSeriesMaster);

  const auto result = restorer.restore(restorer.plan(master, {detached}, exceptions, nullptr));
  EXPECT_TRUE(result.verification().empty()) << testing::PrintToString(result.verification());
  // No kept occurrences were set on the plan, so the exception dates read from the backup are used
  // as they are.
  EXPECT_EQ(result.plan().exceptionDates(), exceptions);
  EXPECT_EQ(committed(Date(standard::kCacheStart), Date(standard::kCacheEnd)),
            (std::vector<std::string>{"Team sync" + at(standard::kSeriesStart),
                                      "Team sync (moved)*" + at(standard::kDetachedStart),
                                      "Team sync" + at(standard::kSeriesFeb14), "Team sync" + at(standard::kSeriesMar13)}));
}

TEST_F(RestoreTest, KeptOccurrencesDecideTheExceptions) {
  // The kept window holds the new keys k1 < k2 < k3 < k4: k1 and k3 were kept, the row replaced
  // k4, so k2 alone is an exception; the dates passed in (k5) are replaced, k0 and k5 lie outside.
  const auto master = dailySeries("Series", Date(kMonday), 6);
  const auto moved = detachedRow(master, Date(kMonday + 4 * kDay), Date(kMonday + 4 * kDay + 3600), "Series (moved)");
  auto plan = planFor(master, {moved}, {Date(kMonday + 5 * kDay)});
  const auto k = [](int day) { return static_cast<std::int64_t>(kMonday + day * kDay); };
  // The window reaches a minute beyond k1 and k4, so both of these keys lie clearly inside it.
  plan.setKeptOccurrences(KeptOccurrences(platform::DateInterval(Date(kMonday + kDay - 60), Date(kMonday + 4 * kDay + 60)),
                                          {k(1), k(3)}));
  // The exceptions are worked out during the restore, because the new series must exist before its
  // keys can be compared with the kept ones. The result's plan therefore carries other dates than
  // the plan passed in.
  const auto result = restorer.restore(plan);
  EXPECT_EQ(result.plan().exceptionDates(), (std::vector<Date>{Date(static_cast<double>(k(2)))}));
  EXPECT_TRUE(result.verification().empty()) << testing::PrintToString(result.verification());
  // Six occurrences less k2 leave five. k0 stays because nothing is known about it outside the
  // window, and k5 stays although it was passed in as an exception.
  EXPECT_EQ(committedSeries(),
            (std::vector<std::string>{"Series" + at(kMonday), "Series" + at(kMonday + kDay), "Series" + at(kMonday + 3 * kDay),
                                      "Series (moved)*" + at(kMonday + 4 * kDay + 3600), "Series" + at(kMonday + 5 * kDay)}));
}

TEST_F(RestoreTest, EveryFailureWhileRebuildingRollsTheSeriesBack) {
  struct Case {
    const char* name;
    std::vector<Date> exceptions;
    std::optional<Date> original;  // of the one detached row
    // Set on the database just before the restore, so that the counting starts with the restore's
    // own calls.
    std::function<void(CalendarStoreDatabase&)> fault;
    std::string message;
  };
  const auto none = [](CalendarStoreDatabase&) {};
  // The keys must match to the second, but messages print minutes, so an exception one second off
  // still reads 10:00. A row without an original date is named by its new start, 11:00 UTC or
  // 12:00 in Berlin. The faults are counted in calls: the first save is the series and the second
  // the rewritten occurrence, while the first removal is that of the exception, so the rollback's
  // own removal after it succeeds.
  const std::vector<Case> cases = {
      {"exception the series lacks", {Date(kMonday + 10 * kDay)}, Date(kMonday + kDay), none,
       "deleted occurrence 2024-03-14 10:00 isn't part of the recreated series"},
      {"exception one second off", {Date(kMonday + 2 * kDay + 1)}, Date(kMonday + kDay), none,
       "deleted occurrence 2024-03-06 10:00 isn't part of the recreated series"},
      {"row without original date", {Date(kMonday + 2 * kDay)}, std::nullopt, none,
       "edited occurrence 2024-03-05 12:00 isn't part of the recreated series"},
      {"failed removal", {Date(kMonday + 2 * kDay)}, Date(kMonday + kDay),
       [](CalendarStoreDatabase& d) { d.failNthNextRemove(1, "Removal refused."); }, "Removal refused."},
      {"failed occurrence save", {Date(kMonday + 2 * kDay)}, Date(kMonday + kDay),
       [](CalendarStoreDatabase& d) { d.failNthNextSave(2, "Occurrence refused."); }, "Occurrence refused."},
      {"refused final commit", {Date(kMonday + 2 * kDay)}, Date(kMonday + kDay),
       [](CalendarStoreDatabase& d) { d.failNextCommit("Commit refused."); }, "Commit refused."},
  };
  // The cases share one database. Each has to leave it empty, or the next one would find the
  // remains of an earlier series.
  for (const auto& c : cases) {
    const auto master = dailySeries("Series", Date(kMonday), 4);
    const auto row = detachedRow(master, c.original, Date(kMonday + kDay + 7200), "Series (moved)");
    c.fault(*database);
    const std::size_t callsBefore = database->calls().size();
    EXPECT_EQ(caughtText([&] { restorer.restore(planFor(master, {row}, c.exceptions)); }), c.message + kRemoved) << c.name;
    EXPECT_TRUE(committedSeries().empty()) << c.name << ": " << testing::PrintToString(committedSeries());
    EXPECT_TRUE(committed(Date(kMonday), Date(kMonday + 4 * kDay)).empty()) << c.name;
    // Asks the store that did the restoring, which would also show changes it had made but not
    // committed.
    EXPECT_TRUE(store.eventsMatchingPredicate(store.predicateForEvents(Date(kMonday), Date(kMonday + 4 * kDay), std::nullopt)).empty())
        << c.name << ": nothing pending on the restoring store either";
    const auto calls = writes();
    ASSERT_GE(calls.size(), 2u);
    // The order matters: the reset first drops the uncommitted removals and rewrites, and then the
    // whole series is removed from its first occurrence on and committed at once.
    EXPECT_EQ(calls.back(), "remove future+commit") << c.name;
    EXPECT_EQ(calls[calls.size() - 2], "reset") << c.name;
    // The write log spans the earlier cases too, so this confirms that the present case reached
    // the store at all.
    EXPECT_GT(database->calls().size(), callsBefore);
  }
}

TEST_F(RestoreTest, ARollbackThatRemovesNothingSaysSo) {
  const auto master = dailySeries("Series", Date(kMonday), 4);
  // Day 10 lies beyond the four occurrences, so the restore fails at the exception before it has
  // removed anything.
  const std::vector<Date> missing = {Date(kMonday + 10 * kDay)};
  const std::string lacking = "deleted occurrence 2024-03-14 10:00 isn't part of the recreated series";

  // The rollback's removal fails: the series stays, and the message says it couldn't go.
  database->failNthNextRemove(1, "Removal refused.");
  // No removal comes before the rollback here, so the fault set for the next one hits the rollback
  // itself. The message keeps the original cause and only its ending changes.
  EXPECT_EQ(caughtText([&] { restorer.restore(planFor(master, {}, missing)); }), lacking + kNotRemoved);
  EXPECT_EQ(committedSeries().size(), 4u);
  // A store made without arguments views the same database in this environment. It clears away the
  // series that stayed, so that the second half starts from an empty calendar.
  platform::EKEventStore cleaner;
  for (const auto& event : cleaner.eventsMatchingPredicate(cleaner.predicateForEvents(Date(kMonday), Date(kMonday + 1), std::nullopt))) {
    // The one-second window returns just the first occurrence, and removing it with the future
    // ones takes the whole series.
    cleaner.remove(*event, EKSpan::futureEvents, true);
  }
  ASSERT_TRUE(committedSeries().empty());

  // The new series cannot be found again.
  database->hideNextSavedEventFromLookUps();
  // The exception fails as before. Now the rollback can't find the series it should remove, which
  // is reported in the same way as a failed removal.
  EXPECT_EQ(caughtText([&] { restorer.restore(planFor(master, {}, missing)); }), lacking + kNotRemoved);
}

TEST_F(RestoreTest, AMissingEventIdentifierKeepsASingleEventAndRollsASeriesBack) {
  database->omitEventIdentifierOnNextSave();
  // The event is complete once it is saved, so it is kept and the message has no ending about a
  // removal.
  EXPECT_EQ(caughtText([&] { restorer.restore(planFor(backupEvent("Review", Date(kMonday)))); }),
            "EventKit saved the event but returned no identifier");
  EXPECT_EQ(committedSeries(), (std::vector<std::string>{"Review" + at(kMonday)}));

  database->omitEventIdentifierOnNextSave();
  // A series isn't finished after its first save, so it is removed again. The text is wrapped in a
  // string because two character pointers can't be added.
  EXPECT_EQ(caughtText([&] { restorer.restore(planFor(dailySeries("Series", Date(kMonday + kDay), 3))); }),
            std::string("EventKit saved the event but returned no identifier") + kRemoved);
  // The series started a day later, so the one line left is the single event from the first half.
  EXPECT_EQ(committedSeries(), (std::vector<std::string>{"Review" + at(kMonday)}));
}

TEST_F(RestoreTest, VerificationReportsWhatTheStoreReadsBackDifferently) {
  auto event = backupEvent("Review", Date(kMonday));
  event.snapshot.alarms = {AlarmSpec::relative(-900)};
  // Changes the event as it is saved, as a calendar server might, so that what is read back
  // differs from the backup in two fields.
  database->setSaveTransform([](platform::EKEvent& saved) {
    saved.setAlarms(std::vector<platform::EKAlarm>{});
    saved.setTitle("Review (copy)");
  });
  const auto lines = restorer.restore(planFor(event)).verification();
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "title: backup Review / restored Review (copy)");
  // Checks only that the line begins this way, which leaves the wording of the alarms themselves
  // open.
  EXPECT_EQ(lines[1].rfind("alarms: backup ", 0), 0u) << lines[1];
  // Removed before the next restore, which would otherwise be altered as well.
  database->setSaveTransform({});

  database->hideNextSavedEventFromLookUps();
  // The removal of the exception still succeeds, so it doesn't depend on the look-up that is
  // hidden. Verification does: without the event there is nothing to compare, and it returns this
  // single line instead of failing the restore.
  EXPECT_EQ(restorer.restore(planFor(dailySeries("Hidden", Date(kMonday), 3), {}, {Date(kMonday + kDay)})).verification(),
            (std::vector<std::string>{"restored event can't be read back"}));
}

TEST_F(RestoreTest, VerificationOfASeriesChecksItsExceptionsAndRewrittenOccurrences) {
  const auto master = dailySeries("Series", Date(kMonday), 4);
  const auto moved = detachedRow(master, Date(kMonday + kDay), Date(kMonday + kDay + 7200), "Series (moved)");
  // Rewritten occurrences come back with another title.
  database->setSaveTransform([](platform::EKEvent& saved) {
    // The title is the condition because the transform also sees the save of the series itself,
    // which has to stay unchanged for the test.
    if (saved.title() == "Series (moved)") saved.setTitle("Series (renamed)");
  });
  const auto result = restorer.restore(planFor(master, {moved}, {Date(kMonday + 2 * kDay)}, home));
  // The difference is listed under the occurrence's new start, 12:00 in Berlin. The removed day 2
  // and the chosen other calendar add no lines.
  EXPECT_EQ(result.verification(),
            (std::vector<std::string>{"occurrence 2024-03-05 12:00 title: backup Series (moved) / restored Series (renamed)"}));

  // Against other exception dates and rows than were restored.
  auto other = result.plan();
  // Day 3 was restored as a plain occurrence, so claiming it as an exception must be reported as
  // one that still exists.
  other.setExceptionDates({Date(kMonday + 3 * kDay)});
  const auto elsewhere = detachedRow(master, Date(kMonday + 3 * kDay), Date(kMonday + 3 * kDay + 600), "Series (elsewhere)");
  // Without an original date this row can't be looked for. Verification passes over it, and the
  // expected list below has no line for it.
  const auto unkeyed = detachedRow(master, std::nullopt, Date(kMonday + 600), "Series (no date)");
  auto withRows = restorer.plan(master, {elsewhere, unkeyed}, other.exceptionDates(), home);
  // Reads the series through a store of its own to get the item identifier, which is what `verify`
  // takes. The window of one second holds only the first occurrence, and the restore above must
  // have succeeded for there to be one.
  const auto seriesID = [&] {
    platform::EKEventStore reader;
    return reader.eventsMatchingPredicate(reader.predicateForEvents(Date(kMonday), Date(kMonday + 1), std::nullopt))
        .front()
        ->calendarItemIdentifier();
  }();
  // Day 3 appears twice: it exists although it is listed as an exception, and as it isn't
  // detached, the row that claims to have replaced it is not found. Exceptions are reported before
  // rows.
  EXPECT_EQ(restorer.verify(withRows, seriesID),
            (std::vector<std::string>{"occurrence 2024-03-07 10:00 should be deleted but exists",
                                      "edited occurrence 2024-03-07 10:10 not found"}));
}

TEST_F(RestoreTest, RestoreSingleMakesAPlainEventOfARepeatingSnapshot) {
  auto snapshot = dailySeries("Series", Date(kMonday), 3).snapshot;
  // The snapshot names another calendar than the target. The empty verification below shows that
  // neither this nor the dropped recurrence counts as a difference.
  snapshot.calendarName = Text("Elsewhere (?)");
  const auto single = restorer.restoreSingle(snapshot, home);
  EXPECT_FALSE(single.eventID.empty());
  EXPECT_TRUE(single.verification.empty()) << testing::PrintToString(single.verification);
  // A single event is saved with the "this" span, unlike in `restore`, and needs no later commit.
  EXPECT_EQ(writes(), (std::vector<std::string>{"save this+commit", "reset"}));
  // The snapshot describes three daily occurrences, but only one event may appear.
  EXPECT_EQ(committedSeries(), (std::vector<std::string>{"Series" + at(kMonday)}));

  database->omitEventIdentifierOnNextSave();
  // The failure is noticed after the save has been committed, so it leaves a second event beside
  // the first instead of undoing the save.
  EXPECT_EQ(caughtText([&] { restorer.restoreSingle(snapshot, home); }), "EventKit saved the event but returned no identifier");
  EXPECT_EQ(committedSeries().size(), 2u) << "the saved event stays";
}

}  // namespace
}  // namespace dayloom
