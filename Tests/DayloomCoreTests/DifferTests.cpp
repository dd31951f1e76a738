// The comparison of backup rows with an index of the calendars now, both built as values: which
// events are missing, which were edited, and which occurrences changed inside the windows each
// side can vouch for.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/Differ.hpp"
#include "DayloomCoreTests/BackupRows.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

using namespace testsupport::rows;
using platform::Date;
using platform::DateInterval;
using platform::Text;

// Serves as a corrupted start, as an original date without a key and as a window margin. A NaN
// compares false with every number, so code that orders or subtracts dates has to settle its place
// explicitly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "<id> <kind>" and the backup's detached row, or "plain".
std::vector<std::string> describe(const std::vector<OccurrenceChange>& changes) {
  std::vector<std::string> lines;
  // The order of the report is kept rather than sorted, so comparing these lines also checks the
  // order of the changes.
  for (const OccurrenceChange& change : changes) {
    // A change without a backup detached row gives "plain", which tells an occurrence known only
    // by its key from one the backup had recorded as edited.
    lines.push_back(change.id() + " " + change.kindText() + " " +
                    (change.backupDetached() ? "row " + std::to_string(change.backupDetached()->rowID) : "plain"));
  }
  return lines;
}

// Builds one expected line in exactly the format describe writes, so the two must be changed
// together. The key is cut to its whole second, as the id shows it: master 2 and week(2) give
// "2@", the seconds, and then the kind and the row.
std::string line(std::int64_t master, double key, const std::string& kind, std::optional<std::int64_t> row) {
  return std::to_string(master) + "@" + std::to_string(static_cast<std::int64_t>(key)) + " " + kind + " " +
         (row ? "row " + std::to_string(*row) : "plain");
}

// Keeps only the field names, in report order. Old and new values are dropped, so a test that
// cares about them has to compare a whole FieldChange.
std::vector<std::string> fieldsOf(const std::vector<FieldChange>& changes) {
  std::vector<std::string> fields;
  for (const FieldChange& change : changes) fields.push_back(change.field.str());
  return fields;
}

// Edits its own copy and returns it, so the event passed in stays as it was and can still stand
// for the unedited side.
template <typename T>
BackupEvent with(BackupEvent event, T change) {
  change(event);
  return event;
}

// The environment is a member so that it exists before a test body builds its first event and
// lasts until the body ends. Tests written with plain TEST make their own.
class DifferTest : public ::testing::Test {
 protected:
  testsupport::TestEnvironment world;
};

// --- Missing events ------------------------------------------------------------------------

struct MissingCase {
  const char* name;
  std::vector<BackupEvent> backup;
  std::vector<BackupEvent> now;
  // Expected in order of start, not in backup order; rows with equal starts keep backup order.
  std::vector<std::int64_t> missing;
  // These are rows of the backup, not of the copies found now: when row 2 is recreated as row 60,
  // the list holds 2.
  std::vector<std::int64_t> restoredCopies;
  // Keyed by the row of the missing master. A missing event without detached rows must have no
  // entry at all, since an empty list would make the maps unequal.
  std::map<std::int64_t, std::vector<std::int64_t>> detached;
};

// An event counts as held when its identifier or its item UUID is found now. Failing that, a match
// on trimmed title and start second makes it a restored copy, and only what is left is missing.
// Detached rows are never listed as missing themselves; they follow their master or drop out.
TEST_F(DifferTest, MissingEventsAreThoseNeitherHeldNorRecreated) {
  const BackupEvent alpha = single(1, "ALPHA@example.com", "Alpha", kJan1 + 10 * kHour);
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", kJan1 + 9 * kHour);
  const BackupEvent moved1 = detached(3, standup, kJan1 + 9 * kHour + kWeek, "Standup (moved)");
  const BackupEvent moved2 = detached(4, standup, kJan1 + 9 * kHour + 2 * kWeek, "Standup (moved)");
  const BackupEvent moved3 = detached(5, standup, kJan1 + 9 * kHour + 3 * kWeek, "Standup (moved)");
  const BackupEvent beta = single(6, "BETA@example.com", "Beta", kJan1 + 8 * kHour);
  // Listed first but starting last; its detached rows come before it.
  const BackupEvent review = master(30, "REVIEW@example.com", "Review", kJan1 + 12 * kHour);
  const BackupEvent reviewMoved = detached(31, review, kJan1 + 12 * kHour + kWeek, "Review (moved)");
  // Master row 99 is built only to derive this row from and is put in no backup list, so the row
  // points at a series the backup does not hold.
  const BackupEvent orphan = detached(7, master(99, "GHOST@example.com", "Ghost", kJan1), kJan1 + kWeek, "Ghost");
  // Starts at 10:00 like the row after it, and beta at 08:00. A backup listing 10, 11, 6 must
  // therefore come out as 6, 10, 11.
  const BackupEvent sameStartFirst = single(10, "SAME-1@example.com", "Same 1", kJan1 + 10 * kHour);
  const BackupEvent sameStartSecond = single(11, "SAME-2@example.com", "Same 2", kJan1 + 10 * kHour);
  // The expected place is last: with alpha at 10:00 and beta at 08:00 the order is 6, 1, 12,
  // although the backup lists row 12 first.
  const BackupEvent corrupted = single(12, "CORRUPT@example.com", "Corrupt", kNaN);
  // The same title with blanks around it and the same start second, under a new identifier.
  auto copyOf = [](const BackupEvent& event, std::int64_t row) {
    // The extra 0.3 seconds stay within the same whole second, so the match has to be made on
    // seconds and not on the exact double. The blank in front and the line break behind do the
    // same for the title.
    return single(row, "COPY-" + std::to_string(row), " " + event.title().str() + "\n",
                  event.start().timeIntervalSinceReferenceDate + 0.3);
  };
  // Identifier, title and start all differ from alpha's, which leaves the item UUID as the only
  // thing that can make the two the same event.
  const BackupEvent alphaByUUID = with(single(50, "OTHER@example.com", "Other", kJan1), [](BackupEvent& e) { e.uuid = "ITEM-1"; });

  // Each row gives name, backup, present, missing, restored copies and detached rows by master. In
  // the interleaved case alpha is still held, so beta at 08:00, the standup at 09:00 and the
  // review at 12:00 remain, giving 6, 2, 30. Rows 3, 4 and 5 are gathered under 2 and row 31 under
  // 30, although they stand on both sides of their masters in the backup.
  const MissingCase cases[] = {
      {"an empty backup", {}, {alpha}, {}, {}, {}},
      {"only detached rows", {moved1, moved2, orphan}, {}, {}, {}, {}},
      {"a master still held, with its detached rows", {standup, moved1, moved2}, {standup}, {}, {}, {}},
      {"an event held under another identifier with its item UUID", {alpha}, {alphaByUUID}, {}, {}, {}},
      {"missing masters with detached rows, interleaved",
       {moved1, reviewMoved, alpha, standup, moved2, beta, review, moved3},
       {alpha},
       {6, 2, 30},
       {},
       {{2, {3, 4, 5}}, {30, {31}}}},
      {"a recreated master: its detached rows appear nowhere", {standup, moved1, moved2}, {copyOf(standup, 60)}, {}, {2}, {}},
      {"restored copies keep backup order", {alpha, beta, standup}, {copyOf(alpha, 60), copyOf(beta, 61)}, {2}, {1, 6}, {}},
      {"equal starts keep backup order; an earlier start moves ahead",
       {sameStartFirst, sameStartSecond, beta},
       {},
       {6, 10, 11},
       {},
       {}},
      {"a detached row of a master not in the backup", {alpha, orphan}, {}, {1}, {}, {}},
      {"a corrupted start sorts after every date", {corrupted, alpha, beta}, {}, {6, 1, 12}, {}, {}},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The set holds a window but no dates. Missing events are found from the rows alone, and the
    // tests below get theirs with a window of no length.
    const DatabaseSource now(c.now, occurrenceSet(kJan1, kJan1 + 52 * kWeek));
    const MissingReport report = Differ::missing(c.backup, now);
    EXPECT_EQ(rowIDs(report.missing()), c.missing);
    EXPECT_EQ(rowIDs(report.restoredCopies()), c.restoredCopies);
    std::map<std::int64_t, std::vector<std::int64_t>> detachedRows;
    // Reduces each list of events to row numbers in an ordered map, so that masters and rows are
    // compared together and a failure prints readable numbers.
    for (const auto& [masterRow, rows] : report.detachedOccurrences()) detachedRows[masterRow] = rowIDs(rows);
    EXPECT_EQ(detachedRows, c.detached);
    // Every backup row counts, detached ones and those still held included: the case with only
    // detached rows has a count of 3 and nothing missing.
    EXPECT_EQ(report.backupEventCount(), c.backup.size());
  }
}

TEST_F(DifferTest, ManyMissingEventsOnFewStartsKeepBackupOrderAmongEqualStarts) {
  // Enough rows that a sort which is not stable would reorder them.
  std::vector<BackupEvent> backup;
  std::vector<std::int64_t> early;
  std::vector<std::int64_t> late;
  // Rows are numbered downwards so that backup order is the reverse of row order. A tie broken by
  // row number instead of by position would then fail.
  for (std::int64_t row = 100; row > 0; --row) {
    // Multiples of three start at 01:00, the other rows at 02:00. That makes 33 early rows, 99
    // first, and 67 late ones, 100 first, mixed throughout the list.
    const bool isEarly = row % 3 == 0;
    backup.push_back(single(row, "EVENT-" + std::to_string(row), "Event", kJan1 + (isEarly ? 1 : 2) * kHour));
    (isEarly ? early : late).push_back(row);
  }
  // The expected result is the early rows followed by the late ones, each group in the order it
  // was pushed.
  early.insert(early.end(), late.begin(), late.end());
  const DatabaseSource now({}, occurrenceSet(kJan1, kJan1));
  EXPECT_EQ(rowIDs(Differ::missing(backup, now).missing()), early);
}

TEST_F(DifferTest, MissingReportsKeepTheRowsAsTheBackupHoldsThem) {
  const BackupEvent standup = with(master(2, "STANDUP@example.com", "Standup", kJan1 + 9 * kHour),
                                   [](BackupEvent& e) { e.snapshot.notes = "Agenda"; });
  // The occurrence was moved from 09:00 to 11:00, so its start and its original date differ and a
  // mix-up of the two would show below.
  const BackupEvent moved = detached(3, standup, kJan1 + 9 * kHour + kWeek, "Standup (moved)", kJan1 + 11 * kHour + kWeek);
  const DatabaseSource now({}, occurrenceSet(kJan1, kJan1 + kWeek));
  const MissingReport report = Differ::missing({standup, moved}, now);
  ASSERT_EQ(report.missing().size(), 1u);
  EXPECT_EQ(report.missing()[0].snapshot.notes, Text("Agenda"));
  // The lookup is by the master's row, 2. The size is asserted first because the next line takes
  // element 0.
  ASSERT_EQ(report.detachedOccurrences().at(2).size(), 1u);
  const BackupEvent& row = report.detachedOccurrences().at(2)[0];
  EXPECT_EQ(row.snapshot.start, at(kJan1 + 11 * kHour + kWeek));
  EXPECT_EQ(row.originalDate, at(kJan1 + 9 * kHour + kWeek));
  // A copy is an independent value.
  const MissingReport copy = report;
  EXPECT_EQ(rowIDs(copy.missing()), rowIDs(report.missing()));
}

// --- Changed events ------------------------------------------------------------------------

TEST_F(DifferTest, ChangedEventsAreSortedByTheBackupsStartInBackupOrder) {
  const BackupEvent late = single(1, "LATE@example.com", "Late", kJan1 + 12 * kHour);
  const BackupEvent early = single(2, "EARLY@example.com", "Early", kJan1 + 8 * kHour);
  const BackupEvent alsoEarly = single(3, "EARLY-2@example.com", "Also early", kJan1 + 8 * kHour);
  const BackupEvent unchanged = single(4, "SAME@example.com", "Same", kJan1 + 7 * kHour);
  const BackupEvent gone = single(5, "GONE@example.com", "Gone", kJan1 + 6 * kHour);
  // Takes the event by value, so the backup's event keeps the old title and the pair differs in
  // that one field.
  auto retitled = [](BackupEvent event) {
    event.snapshot.title = event.snapshot.title.str() + " (new)";
    return event;
  };
  const DatabaseSource now({retitled(late), retitled(early), retitled(alsoEarly), unchanged}, occurrenceSet(kJan1, kJan1));
  // No occurrence set is given and no row is detached, so there are no occurrences to compare; the
  // last three expectations rest on that.
  const ChangeReport report = Differ::changes({late, early, alsoEarly, unchanged, gone}, std::nullopt, now);
  EXPECT_EQ(rowIDs(report.changed(), [](const ChangedEvent& c) { return c.id(); }), (std::vector<std::int64_t>{2, 3, 1}));
  const ChangedEvent& first = report.changed()[0];
  EXPECT_EQ(first.backup().title(), Text("Early"));
  EXPECT_EQ(first.current().title, Text("Early (new)"));
  ASSERT_EQ(first.changes().size(), 1u);
  // The values are the field, then the backup's text, then the present one.
  EXPECT_EQ(first.changes()[0], (FieldChange{"title", "Early", "Early (new)"}));
  EXPECT_TRUE(report.occurrenceChanges().empty());
  EXPECT_FALSE(report.occurrenceWindow());
  EXPECT_EQ(report.seriesSkipped(), 0u);
}

// Occurrences are matched by their original dates, which mean the same on both sides only while
// start, all-day flag and rule are unchanged. A series that differs in one of these is still
// reported as a changed event, but its occurrences are left alone and it is counted as skipped.
TEST_F(DifferTest, ASeriesWhoseShapeChangedIsCountedAndNotComparedByOccurrence) {
  const double start = kJan1 + 9 * kHour;
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", start);
  const BackupEvent moved = detached(3, standup, start + 2 * kWeek, "Standup (moved)");
  const BackupEvent lunch = single(4, "LUNCH@example.com", "Lunch", kJan1 + 12 * kHour);
  // The edit is a plain function pointer, so the lambdas in the table must not capture anything.
  // The same edit is applied to the standup and to the lunch.
  struct Case {
    const char* name;
    void (*edit)(EventSnapshot&);
    std::vector<std::string> fields;
    std::size_t skipped;
  } cases[] = {
      {"start moved", [](EventSnapshot& s) { s.start = s.start.addingTimeInterval(kHour); s.end = s.end.addingTimeInterval(kHour); },
       {"start", "end"}, 1},
      {"all-day now", [](EventSnapshot& s) { s.isAllDay = true; }, {"all-day"}, 1},
      {"rule changed", [](EventSnapshot& s) { s.recurrence = RecurrenceRule::make(RecurrenceRule::Frequency::weekly, 2); },
       {"recurrence"}, 1},
      {"title alone changed", [](EventSnapshot& s) { s.title = "Daily standup"; }, {"title"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupEvent standupNow = standup;
    c.edit(standupNow.snapshot);
    BackupEvent lunchNow = lunch;
    // The lunch gets the same edit to show that the count is about series: it changes start or
    // all-day flag too, yet the expected count stays 1 and does not become 2.
    c.edit(lunchNow.snapshot);
    // The rule edit would turn the lunch into a series, so the rule is taken away again. The new
    // title then keeps the lunch a changed event in every case, including this one.
    lunchNow.snapshot.recurrence.reset();
    lunchNow.snapshot.title = "Lunch (moved)";
    // Now the detached occurrence is gone and so is the plain one of week 4.
    const DatabaseSource now({standupNow, lunchNow},
                             occurrenceSet(kJan1 - kWeek, kJan1 + 11 * kWeek,
                                           {{"STANDUP@example.com", weeklyKeys(start, 10, {2, 4})}}));
    const ChangeReport report = Differ::changes(
        {standup, moved, lunch}, occurrenceSet(kJan1, kJan1 + 10 * kWeek, {{"STANDUP@example.com", weeklyKeys(start, 10)}}),
        now);
    // The standup at 09:00 comes before the lunch at 12:00. The assertion guards the two element
    // accesses that follow.
    ASSERT_EQ(report.changed().size(), 2u);
    EXPECT_EQ(report.changed()[0].id(), 2);
    EXPECT_EQ(fieldsOf(report.changed()[0].changes()), c.fields);
    EXPECT_EQ(report.changed()[1].id(), 4);
    EXPECT_EQ(report.seriesSkipped(), c.skipped);
    // With the one series skipped nothing is left to compare, so there is no window either. When
    // only the title changed, weeks 2 and 4 are judged as usual: the first carries detached row 3,
    // the second is plain.
    if (c.skipped == 1) {
      EXPECT_TRUE(report.occurrenceChanges().empty());
      EXPECT_FALSE(report.occurrenceWindow());
    } else {
      EXPECT_EQ(describe(report.occurrenceChanges()),
                (std::vector<std::string>{line(2, start + 2 * kWeek, "deleted", 3), line(2, start + 4 * kWeek, "deleted", {})}));
    }
  }
}

// Only a series with a master on both sides can be compared or counted as skipped. The edited row
// 20 matches the date of row 3, but without a present master that pair is not reported as an edit.
TEST_F(DifferTest, ASeriesTheCalendarsNoLongerHoldIsNeitherChangedNorCounted) {
  const double start = kJan1 + 9 * kHour;
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", start);
  const BackupEvent moved = detached(3, standup, start + 2 * kWeek, "Standup (moved)");
  // Its detached occurrence is still there, edited, but the series has no master now.
  const DatabaseSource now({detached(20, standup, start + 2 * kWeek, "Standup (moved again)")},
                           occurrenceSet(kJan1 - kWeek, kJan1 + 11 * kWeek));
  const ChangeReport report = Differ::changes(
      {standup, moved}, occurrenceSet(kJan1, kJan1 + 10 * kWeek, {{"STANDUP@example.com", weeklyKeys(start, 10)}}), now);
  EXPECT_TRUE(report.changed().empty());
  EXPECT_EQ(report.seriesSkipped(), 0u);
  EXPECT_TRUE(report.occurrenceChanges().empty());
  EXPECT_FALSE(report.occurrenceWindow());
}

// --- Occurrences ---------------------------------------------------------------------------

// Week i of the standup series, 09:00 UTC from 2024-01-01.
double week(int i) { return kJan1 + 9 * kHour + i * kWeek; }

// Covers the outcomes for a recorded occurrence: still detached and different is edited, still
// detached and equal is no change, a plain occurrence again is an edit undone, and neither is
// deleted. A plain occurrence can only be reported as deleted.
TEST_F(DifferTest, DetachedAndPlainOccurrencesAreJudgedAgainstThePresent) {
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", week(0));
  const BackupEvent editedAgain = detached(3, standup, week(2), "Standup (moved)");
  const BackupEvent unchanged = detached(4, standup, week(3), "Standup (moved)");
  const BackupEvent reverted = detached(5, standup, week(4), "Standup (moved)");
  const BackupEvent removed = detached(6, standup, week(5), "Standup (moved)");
  const std::vector<BackupEvent> backup{standup, editedAgain, unchanged, reverted, removed};

  // Now: week 2 is edited again, week 3 as it was, week 4 a plain occurrence again, week 5 gone,
  // and so is the plain week 6; week 0 is missing too, but lies within two days of the backup's
  // window start.
  const BackupEvent editedNow = with(detached(20, standup, week(2), "Standup (moved again)"),
                                     [](BackupEvent& e) { e.snapshot.location = "Room 4"; });
  // The present detached rows are numbered 20 and 21 while the backup's are 3 and 4, so pairs have
  // to be found by series and original date, never by row number.
  const DatabaseSource now({standup, editedNow, detached(21, standup, week(3), "Standup (moved)")},
                           occurrenceSet(kJan1 - 4 * kWeek, kJan1 + 14 * kWeek,
                                         {{"STANDUP@example.com", weeklyKeys(week(0), 10, {0, 5, 6})}}));
  const ChangeReport report = Differ::changes(
      backup, occurrenceSet(kJan1, kJan1 + 10 * kWeek, {{"STANDUP@example.com", weeklyKeys(week(0), 10)}}), now);

  EXPECT_TRUE(report.changed().empty());
  // Only weeks 2, 4, 5 and 6 appear, in order of date. Week 3 is detached on both sides without a
  // difference, and weeks 1 and 7 to 9 are plain on both sides.
  EXPECT_EQ(describe(report.occurrenceChanges()),
            (std::vector<std::string>{line(2, week(2), "edited", 3), line(2, week(4), "edit undone", 5),
                                      line(2, week(5), "deleted", 6), line(2, week(6), "deleted", {})}));
  const OccurrenceChange& edited = report.occurrenceChanges()[0];
  // The list of field changes belongs to the edited kind alone, so the kind is asserted before the
  // list is read.
  ASSERT_TRUE(edited.kind().isEdited());
  EXPECT_EQ(fieldsOf(edited.kind().editedChanges()), (std::vector<std::string>{"title", "location"}));
  EXPECT_EQ(edited.master().rowID, 2);
  EXPECT_EQ(edited.originalDate(), at(week(2)));
  EXPECT_TRUE(report.occurrenceChanges()[1].kind().isEditReverted());
  EXPECT_TRUE(report.occurrenceChanges()[3].kind().isDeleted());
  // The trusted window of the answer is the query window inset by two days: exactly the
  // backup's window; W is that inset once more.
  EXPECT_EQ(report.occurrenceWindow(), DateInterval(at(kJan1 + 2 * kDay), at(kJan1 + 10 * kWeek - 2 * kDay)));
}

struct WindowCase {
  const char* name;
  std::vector<BackupEvent> backup;
  // Empty when the backup has no occurrence set. Its detached rows then provide the dates to
  // compare, and plain occurrences cannot be judged.
  std::optional<OccurrenceSet> backupOccurrences;
  std::vector<BackupEvent> now;
  OccurrenceSet nowOccurrences;
  std::vector<std::string> changes;
  // Empty does not mean that no change is expected: detached rows on several dates give four
  // changes and still no window.
  std::optional<DateInterval> occurrenceWindow;
};

// An occurrence may be called deleted or reverted only at a time that both sides cover, each
// window being shortened by two days at either end. An edit needs no such cover, because the
// differing row itself is the evidence.
TEST_F(DifferTest, OccurrencesAreOnlyJudgedWhereBothSidesKnowThem) {
  const Text uid = "STANDUP@example.com";
  const BackupEvent standup = master(2, uid.str(), "Standup", week(0));
  auto moved = [&](std::int64_t row, int i) { return detached(row, standup, week(i), "Standup (moved)"); };
  auto movedAgain = [&](std::int64_t row, int i) { return detached(row, standup, week(i), "Standup (moved again)"); };
  // Weeks 0 to 9 are all present. After the margin the backup vouches for day 2 to day 68, so week
  // 0, at 09:00 on the first day, falls outside.
  const OccurrenceSet tenWeeks = occurrenceSet(kJan1, kJan1 + 10 * kWeek, {{uid, weeklyKeys(week(0), 10)}});
  // Reaches well past the backup on both sides and lacks only week 4, so the present side is never
  // the limit where this set is used.
  const OccurrenceSet wideNow = occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek, {{uid, weeklyKeys(week(0), 10, {4})}});

  // Keys on W's edges and a second beyond each.
  OccurrenceSet edges = occurrenceSet(week(1) - 2 * kDay, week(8) + 2 * kDay,
                                      {{uid, weeklyKeys(week(0), 10)}});
  // With the margin taken off, W runs from week 1 to week 8. These two keys lie one second outside
  // it and are absent now, so they would be reported as deleted if either edge were too generous.
  edges.dates[uid].insert({static_cast<std::int64_t>(week(1)) - 1, static_cast<std::int64_t>(week(8)) + 1});

  // One detached date spans no time, so even the edit of week 2 goes unreported in the first two
  // cases. Where the windows only touch, W is the single instant of week 3: its length is zero,
  // but it counts, so week 3 is deleted while the missing week 4 is out of reach. A four-day
  // window shrinks to nothing, unlike that touching pair, and gives no W at all.
  const WindowCase cases[] = {
      {"no occurrence set, one detached row", {standup, moved(3, 2)}, std::nullopt, {standup, movedAgain(20, 2)}, wideNow,
       {}, std::nullopt},
      {"no occurrence set, detached rows on one date", {standup, moved(3, 2), moved(4, 2)}, std::nullopt,
       {standup, movedAgain(20, 2)}, wideNow, {}, std::nullopt},
      // The query spans weeks 2 to 5 and two days more on each side: the answer's trusted
      // window is weeks 2 to 5, both ends included.
      {"no occurrence set, detached rows on several dates",
       {standup, moved(3, 2), moved(4, 3), moved(5, 4), moved(6, 5)}, std::nullopt,
       {standup, movedAgain(20, 2)}, occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek, {{uid, weeklyKeys(week(0), 10, {4, 5})}}),
       {line(2, week(2), "edited", 3), line(2, week(3), "edit undone", 4), line(2, week(4), "deleted", 5),
        line(2, week(5), "deleted", 6)},
       std::nullopt},
      // The present knows only the four days around week 3: no occurrence is trusted to be gone
      // or back, but an edit shows wherever it lies.
      {"an answer of exactly four days", {standup, moved(3, 2), moved(4, 3)}, tenWeeks, {standup, movedAgain(20, 2)},
       occurrenceSet(week(3) - 2 * kDay, week(3) + 2 * kDay, {{uid, {}}}), {line(2, week(2), "edited", 3)}, std::nullopt},
      // The trusted part of the answer ends where the trusted part of the backup begins.
      {"windows that only touch", {standup}, occurrenceSet(week(3) - 2 * kDay, kJan1 + 10 * kWeek, {{uid, weeklyKeys(week(0), 10)}}),
       {standup}, occurrenceSet(kJan1 - 10 * kWeek, week(3) + 2 * kDay, {{uid, weeklyKeys(week(0), 10, {3, 4})}}),
       {line(2, week(3), "deleted", {})}, DateInterval(at(week(3)), 0.0)},
      {"plain deletions on the edges of W", {standup}, edges, {standup},
       occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek, {{uid, weeklyKeys(week(0), 10, {0, 1, 8, 9})}}),
       {line(2, week(1), "deleted", {}), line(2, week(8), "deleted", {})}, DateInterval(at(week(1)), at(week(8)))},
      {"a series with no present keys", {standup}, tenWeeks, {standup}, occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek),
       {line(2, week(1), "deleted", {}), line(2, week(2), "deleted", {}), line(2, week(3), "deleted", {}),
        line(2, week(4), "deleted", {}), line(2, week(5), "deleted", {}), line(2, week(6), "deleted", {}),
        line(2, week(7), "deleted", {}), line(2, week(8), "deleted", {}), line(2, week(9), "deleted", {})},
       DateInterval(at(kJan1 + 2 * kDay), at(kJan1 + 10 * kWeek - 2 * kDay))},
      {"a backup window of four days has no trusted part", {standup}, occurrenceSet(week(4) - 2 * kDay, week(4) + 2 * kDay, {{uid, {static_cast<std::int64_t>(week(4))}}}),
       {standup}, wideNow, {}, std::nullopt},
      {"present and backup windows apart", {standup}, tenWeeks, {standup}, occurrenceSet(kJan1 + 30 * kWeek, kJan1 + 40 * kWeek),
       {}, std::nullopt},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is built anew for each case because both the events and the range the present can
    // answer for vary.
    const DatabaseSource now(c.now, c.nowOccurrences);
    const ChangeReport report = Differ::changes(c.backup, c.backupOccurrences, now);
    EXPECT_EQ(describe(report.occurrenceChanges()), c.changes);
    EXPECT_EQ(report.occurrenceWindow(), c.occurrenceWindow);
  }
}

TEST_F(DifferTest, DetachedRowsAreTiedToTheirSeriesByIdentifier) {
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", week(0));
  const BackupEvent other = master(8, "OTHER@example.com", "Other", week(0) + kHour);
  // Names a master row that is not there, but its identifier is the standup's.
  const BackupEvent staleMaster = with(detached(3, standup, week(2), "Standup (moved)"), [](BackupEvent& e) { e.masterRowID = 999; });
  // Names the standup's row, but its identifier is the other series'.
  const BackupEvent foreign = with(detached(4, other, week(3) + kHour, "Other (moved)"), [](BackupEvent& e) { e.masterRowID = 2; });
  // No key: its original date is not a number.
  const BackupEvent keyless = with(detached(5, standup, week(4), "Standup (moved)"), [](BackupEvent& e) { e.originalDate = at(kNaN); });
  // Stored with a fraction: the change is dated at its whole second.
  const BackupEvent fraction = with(detached(6, standup, week(6), "Standup (moved)"),
                                    [](BackupEvent& e) { e.originalDate = at(week(6) + 0.4); });
  // Without an occurrence set, the windows come from the recorded rows alone: weeks 2 and 6.
  const DatabaseSource now({standup, other}, occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek));
  // The ids show which series each row was given to: row 3 goes to master 2 despite its 999, and
  // row 4 to master 8 although it names 2. The keyless row 5 yields no change, even though week 4
  // has no present occurrence either.
  const ChangeReport report = Differ::changes({standup, other, staleMaster, foreign, keyless, fraction}, std::nullopt, now);
  EXPECT_EQ(describe(report.occurrenceChanges()),
            (std::vector<std::string>{line(2, week(2), "deleted", 3), line(8, week(3) + kHour, "deleted", 4),
                                      line(2, week(6), "deleted", 6)}));
  // The change carries the whole second, which is what keys are made of, while the backup row it
  // points to keeps its 0.4 seconds unaltered.
  EXPECT_EQ(report.occurrenceChanges()[2].originalDate(), at(week(6)));
  EXPECT_EQ(report.occurrenceChanges()[2].backupDetached()->originalDate, at(week(6) + 0.4));
}

// Row 3 has a rule of its own and its present counterpart has none, and that difference is ignored
// for a detached pair. The alarm added to week 5 shows that other fields are still compared.
TEST_F(DifferTest, ADetachedPairThatDiffersOnlyInItsRuleIsUnchanged) {
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", week(0));
  const BackupEvent moved = with(detached(3, standup, week(2), "Standup (moved)"),
                                 [](BackupEvent& e) { e.snapshot.recurrence = weekly(); });
  // A second date is needed for more than the alarm check: without an occurrence set, a single
  // recorded date would span no window and nothing would be compared.
  const BackupEvent alsoMoved = detached(4, standup, week(5), "Standup (moved)");
  const DatabaseSource now(
      {standup, detached(20, standup, week(2), "Standup (moved)"),
       with(detached(21, standup, week(5), "Standup (moved)"), [](BackupEvent& e) { e.snapshot.alarms = {AlarmSpec::relative(-600)}; })},
      occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek));
  const ChangeReport report = Differ::changes({standup, moved, alsoMoved}, std::nullopt, now);
  EXPECT_EQ(describe(report.occurrenceChanges()), (std::vector<std::string>{line(2, week(5), "edited", 4)}));
  EXPECT_EQ(fieldsOf(report.occurrenceChanges()[0].kind().editedChanges()), (std::vector<std::string>{"alarms"}));
}

// Both masters are compared with the one present event, so both are reported as changed. Their
// occurrences are judged once, under the later master, so weeks 2 and 7 carry row 8 and are not
// doubled.
TEST_F(DifferTest, TheLaterOfTwoMastersSharingASeriesKeyStandsForTheSeries) {
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", week(0));
  // The same invitation in a second calendar, listed later.
  const BackupEvent inHolidays = with(master(8, "STANDUP@example.com", "Standup", week(0)), [](BackupEvent& e) {
    e.calendar = holidayCalendar();
    // The snapshot repeats the calendar's UUID and name, so these are set along with the calendar.
    // The difference then shows up as the single field "calendar".
    e.snapshot.calendarUUID = e.calendar->uuid;
    e.snapshot.calendarName = "Holidays (Subscribed Calendars)";
  });
  const BackupEvent moved = detached(3, standup, week(2), "Standup (moved)");
  const BackupEvent standupNow = with(standup, [](BackupEvent& e) { e.snapshot.title = "Standup!"; });
  const DatabaseSource now({standupNow}, occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek,
                                                       {{"STANDUP@example.com", weeklyKeys(week(0), 10, {2, 7})}}));
  const ChangeReport report = Differ::changes(
      {standup, inHolidays, moved}, occurrenceSet(kJan1, kJan1 + 10 * kWeek, {{"STANDUP@example.com", weeklyKeys(week(0), 10)}}),
      now);
  ASSERT_EQ(report.changed().size(), 2u);
  EXPECT_EQ(report.changed()[0].id(), 2);
  EXPECT_EQ(fieldsOf(report.changed()[0].changes()), (std::vector<std::string>{"title"}));
  EXPECT_EQ(report.changed()[1].id(), 8);
  EXPECT_EQ(fieldsOf(report.changed()[1].changes()), (std::vector<std::string>{"title", "calendar"}));
  EXPECT_EQ(describe(report.occurrenceChanges()),
            (std::vector<std::string>{line(8, week(2), "deleted", 3), line(8, week(7), "deleted", {})}));
  // The change holds the later master itself, calendar included, and not just its row number.
  EXPECT_EQ(report.occurrenceChanges()[0].master().calendar, holidayCalendar());
}

// In week 3 both are detached, so the series decide: retro row 11 precedes standup row 3, although
// the backup lists row 3 earlier. In week 5 the standup's detached row goes ahead of the retro's
// plain occurrence. In week 6 both are plain and the retro leads again.
TEST_F(DifferTest, ChangesOnOneDateComeDetachedFirstThenInTheOrderOfTheSeries) {
  // Two series at the same hour; the retro is listed first in the backup.
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", week(0));
  const BackupEvent retro = master(10, "RETRO@example.com", "Retro", week(0));
  const std::vector<BackupEvent> backup{
      retro,
      standup,
      detached(3, standup, week(3), "Standup (moved)"),
      detached(11, retro, week(3), "Retro (moved)"),
      detached(4, standup, week(5), "Standup (moved)"),
  };
  // Everything of weeks 3, 5 and 6 is gone now.
  const DatabaseSource now({standup, retro},
                           occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek,
                                         {{"STANDUP@example.com", weeklyKeys(week(0), 10, {3, 5, 6})},
                                          {"RETRO@example.com", weeklyKeys(week(0), 10, {3, 5, 6})}}));
  // Both series have all ten weeks here, so each week left out of the present set is a deletion
  // and not a gap in the backup.
  const OccurrenceSet backupSet = occurrenceSet(kJan1, kJan1 + 10 * kWeek,
                                                {{"STANDUP@example.com", weeklyKeys(week(0), 10)},
                                                 {"RETRO@example.com", weeklyKeys(week(0), 10)}});
  const ChangeReport report = Differ::changes(backup, backupSet, now);
  EXPECT_EQ(describe(report.occurrenceChanges()),
            (std::vector<std::string>{line(10, week(3), "deleted", 11), line(2, week(3), "deleted", 3),
                                      line(2, week(5), "deleted", 4), line(10, week(5), "deleted", {}),
                                      line(10, week(6), "deleted", {}), line(2, week(6), "deleted", {})}));
}

TEST_F(DifferTest, AnEventWithoutRepeatingSeriesGivesNoOccurrenceComparison) {
  const BackupEvent lunch = single(1, "LUNCH@example.com", "Lunch", kJan1 + 12 * kHour);
  // A detached row whose series is no master here stays out.
  const BackupEvent stray = detached(2, master(9, "LUNCH@example.com", "Lunch", kJan1), kJan1 + kWeek, "Lunch");
  const DatabaseSource now({lunch}, occurrenceSet(kJan1, kJan1 + 10 * kWeek));
  // The stray row shares the lunch's identifier, but the lunch does not repeat, so there is no
  // series to attach it to. That it is gone now is therefore not reported as a deleted occurrence.
  const ChangeReport report = Differ::changes({lunch, stray}, occurrenceSet(kJan1, kJan1 + 10 * kWeek), now);
  EXPECT_TRUE(report.changed().empty());
  EXPECT_TRUE(report.occurrenceChanges().empty());
  EXPECT_FALSE(report.occurrenceWindow());
  EXPECT_EQ(report.seriesSkipped(), 0u);
}

// --- Texts and ids -------------------------------------------------------------------------

TEST(OccurrenceChangeTexts, IdsKindsAndDatesAreWrittenAsTheReportsShowThem) {
  // A zone away from UTC is needed here: in UTC the zoned and the floating series would print the
  // same time and a wrong conversion would not show.
  testsupport::TestEnvironment newYork([](platform::Environment& e) { e.timeZoneIdentifier = "America/New_York"; });
  const BackupEvent zoned = master(2, "ZONED@example.com", "Standup", week(0));
  // Without a time zone the stored hour is the hour to show, so 09:00 stays 09:00, while the zoned
  // series at the same instant is written as 04:00 in New York.
  const BackupEvent floating = with(master(3, "FLOATING@example.com", "Standup", week(0)),
                                    [](BackupEvent& e) { e.snapshot.timeZone.reset(); });
  const BackupEvent allDay = with(master(4, "ALLDAY@example.com", "Holiday", kJan1), [](BackupEvent& e) {
    // An all-day event is dated without conversion. Midnight UTC on 15 January is still the
    // evening of the 14th in New York, so shifting it would print the wrong day.
    e.snapshot.isAllDay = true;
    e.snapshot.end = at(kJan1 + kDay);
    e.snapshot.timeZone.reset();
  });
  std::vector<BackupEvent> backup{zoned, floating, allDay, detached(5, zoned, week(3), "Standup (moved)")};
  const DatabaseSource now(
      {zoned, floating, allDay},
      occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek,
                    {{"ZONED@example.com", weeklyKeys(week(0), 10, {2, 3})}, {"FLOATING@example.com", weeklyKeys(week(0), 10, {2})},
                     {"ALLDAY@example.com", weeklyKeys(kJan1, 10, {2})}}));
  const ChangeReport report = Differ::changes(
      backup,
      occurrenceSet(kJan1, kJan1 + 10 * kWeek,
                    {{"ZONED@example.com", weeklyKeys(week(0), 10)}, {"FLOATING@example.com", weeklyKeys(week(0), 10)},
                     {"ALLDAY@example.com", weeklyKeys(kJan1, 10)}}),
      now);
  struct Expected {
    std::string id;
    const char* kind;
    const char* date;
  };
  // The all-day occurrence comes first because its key is midnight, nine hours before the others.
  // Masters 2 and 3 share one key and follow backup order. The last entry is the detached row of
  // week 3, and its text is formed like that of a plain occurrence.
  const std::vector<Expected> expected{
      {"4@" + std::to_string(static_cast<std::int64_t>(kJan1 + 2 * kWeek)), "deleted", "2024-01-15 (all day)"},
      {"2@" + std::to_string(static_cast<std::int64_t>(week(2))), "deleted", "2024-01-15 04:00"},
      {"3@" + std::to_string(static_cast<std::int64_t>(week(2))), "deleted", "2024-01-15 09:00"},
      {"2@" + std::to_string(static_cast<std::int64_t>(week(3))), "deleted", "2024-01-22 04:00"},
  };
  // Asserted, so that the loop below never indexes past the end of the report.
  ASSERT_EQ(report.occurrenceChanges().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OccurrenceChange& change = report.occurrenceChanges()[i];
    EXPECT_EQ(change.id(), expected[i].id) << i;
    EXPECT_EQ(change.kindText(), expected[i].kind) << i;
    EXPECT_EQ(change.dateText(), expected[i].date) << i;
  }
}

TEST(OccurrenceChangeTexts, KindTextsNameEachCase) {
  // Two edited kinds with equal change lists are equal, here with both lists empty.
  EXPECT_EQ(OccurrenceChange::Kind::edited({}), OccurrenceChange::Kind::edited({}));
  EXPECT_NE(OccurrenceChange::Kind::deleted(), OccurrenceChange::Kind::editReverted());
  // The texts themselves are checked through reports above; "edit undone" names a revert.
  testsupport::TestEnvironment world;
  const BackupEvent standup = master(2, "STANDUP@example.com", "Standup", week(0));
  // All ten weeks are present as plain occurrences and no detached row is left, so both recorded
  // edits count as undone. The two rows also give the comparison its span, weeks 2 to 4.
  const DatabaseSource now({standup}, occurrenceSet(kJan1 - 10 * kWeek, kJan1 + 20 * kWeek,
                                                    {{"STANDUP@example.com", weeklyKeys(week(0), 10)}}));
  const ChangeReport report =
      Differ::changes({standup, detached(3, standup, week(2), "Moved"), detached(4, standup, week(4), "Moved")}, std::nullopt, now);
  ASSERT_EQ(report.occurrenceChanges().size(), 2u);
  EXPECT_EQ(report.occurrenceChanges()[0].kindText(), "edit undone");
  // Both changes belong to master 2, so it is the date in the id that keeps them apart.
  EXPECT_NE(report.occurrenceChanges()[0].id(), report.occurrenceChanges()[1].id());
}

// --- Windows -------------------------------------------------------------------------------

TEST(DifferInset, ShrinksOnlyWindowsLongerThanTwiceTheMargin) {
  // An unbounded window stays unbounded, since adding 2 to an infinity changes nothing. When both
  // ends are the same infinity, their difference is NaN and no window is the expected result, as
  // it is for a NaN margin.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    DateInterval window;
    double by;
    std::optional<DateInterval> inset;
  } cases[] = {
      {{at(0), at(10)}, 2, DateInterval(at(2), at(8))},
      {{at(0), at(4.5)}, 2, DateInterval(at(2), at(2.5))},
      {{at(0), at(4)}, 2, std::nullopt},
      {{at(0), at(3)}, 2, std::nullopt},
      {{at(5), at(5)}, 0, std::nullopt},
      {{at(0), at(4 * kDay)}, Differ::kWindowMargin, std::nullopt},
      {{at(0), at(4 * kDay + 1)}, Differ::kWindowMargin, DateInterval(at(2 * kDay), at(2 * kDay + 1))},
      {{at(0), at(10)}, kNaN, std::nullopt},
      {{at(-kInf), at(kInf)}, 2, DateInterval(at(-kInf), at(kInf))},
      {{at(kInf), at(kInf)}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases have no names, so a failure prints the window's ends and the margin to identify
    // the row.
    EXPECT_EQ(Differ::inset(c.window, c.by), c.inset)
        << c.window.start().timeIntervalSinceReferenceDate << " " << c.window.end().timeIntervalSinceReferenceDate << " by " << c.by;
  }
}

}  // namespace
}  // namespace dayloom
