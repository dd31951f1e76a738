// importAll() and the import task: the progress it shows, its counts, its log lines and the order
// of its last steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "DayloomCore/RestoreError.hpp"
#include "HelperFixture.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom::helper_test {
namespace {

using Listing = HelperServices::Listing;

// The date texts of mayFirst(0), (1) and (2) in Berlin, en_US.
const std::string kFirst = "May 1, 2024 at 12:00\u202fPM";
// The space before PM is U+202F, a narrow no-break space, so an ordinary space here would not
// match. In May 10:00 UTC is noon in Berlin, two hours ahead.
const std::string kSecond = "May 2, 2024 at 12:00\u202fPM";
const std::string kThird = "May 3, 2024 at 12:00\u202fPM";

// How the fake import ends for one backup. throwsError throws a RestoreError, whose message goes
// into the log line; throwsOther throws an int, which carries no message and is logged as "Unknown
// error".
enum class Outcome { saved, unchanged, throwsError, throwsOther };

// What the window would read at one change.
struct Seen {
  Phase phase;
  std::int64_t imported;
  std::size_t pending;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend void PrintTo(const Seen& s, std::ostream* out) {
    *out << describe(s.phase) << ", imported " << s.imported << ", pending " << s.pending;
  }
};

class HelperImport : public HelperFixture {
 protected:
  // A model that has listed `backups` and is idle.
  HelperModel& listed(std::vector<BackupSource> backups) {
    // Without both prerequisites refresh() starts no scan, and nothing would become pending.
    grantBoth();
    onPending = [backups] { return Listing{backups, {}}; };
    HelperModel& model = makeModel();
    model.refresh();
    drainUntilIdle();
    // The scan that follows an import finds nothing, unless a test sets another listing.
    onPending = [] { return Listing{}; };
    return model;
  }
  void answerWith(std::vector<Outcome> outcomes) {
    // Outcomes are picked by the import's index, so a row needs one for each backup. The closure
    // keeps its own copy, because the task thread reads it after this method has returned.
    onImport = [outcomes](const BackupSource& b, int i) -> SnapshotResult {
      switch (outcomes.at(static_cast<std::size_t>(i))) {
        case Outcome::saved: return saved(b);
        case Outcome::unchanged: return unchanged(b);
        case Outcome::throwsError: throw RestoreError("This backup has no calendar database.");
        case Outcome::throwsOther: throw 7;
      }
      return saved(b);
    };
  }
};

TEST_F(HelperImport, RunsOfOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::optional<platform::Date>> dates;
    std::vector<Outcome> outcomes;
    // Finished holds the saved backups, the total and the failed ones. Three backups that are
    // saved, unchanged and throwing end as {1, 3, 1}: the unchanged one counts in the total alone.
    Finished end;
    std::vector<std::string> currents;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"saved, unchanged, throwing",
       {mayFirst(), mayFirst(1), mayFirst(2)},
       {Outcome::saved, Outcome::unchanged, Outcome::throwsError},
       {1, 3, 1},
       {kFirst, kSecond, kThird},
       {"Time Machine Helper: " + kThird + ": This backup has no calendar database."}},
      {"all saved", {mayFirst(), mayFirst(1)}, {Outcome::saved, Outcome::saved}, {2, 2, 0}, {kFirst, kSecond}, {}},
      {"all unchanged", {mayFirst(1)}, {Outcome::unchanged}, {0, 1, 0}, {kSecond}, {}},
      {"all throwing",
       {mayFirst(), mayFirst(1)},
       {Outcome::throwsOther, Outcome::throwsError},
       {0, 2, 2},
       {kFirst, kSecond},
       {"Time Machine Helper: " + kFirst + ": Unknown error",
        "Time Machine Helper: " + kSecond + ": This backup has no calendar database."}},
      {"undated",
       {std::nullopt, mayFirst()},
       {Outcome::throwsError, Outcome::saved},
       {1, 2, 1},
       {"", kFirst},
       {"Time Machine Helper: : This backup has no calendar database."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Watchdog watchdog(c.name);
    resetModel();
    std::vector<BackupSource> backups;
    for (std::size_t i = 0; i < c.dates.size(); ++i) backups.push_back(backup(c.dates[i], "Mac" + std::to_string(i)));
    HelperModel& model = listed(backups);
    answerWith(c.outcomes);
    // The log outlives a row's model, so only the lines added from here on are compared.
    const std::size_t linesBefore = log_->lines().size();

    model.importAll();
    const int total = static_cast<int>(backups.size());
    // importAll() sets this phase itself, before any job from the task has run.
    EXPECT_EQ(model.state().phase, Phase(Importing{0, total, ""}));
    drainUntilIdle();

    // phases() leaves out repeats. The undated row starts at Importing{0, 2, ""} and its first
    // progress update equals that, so its list goes straight on to Importing{1, 2, kFirst}.
    std::vector<Phase> expected = {Idle{}, Scanning{}, Idle{}, Importing{0, total, ""}};
    for (int i = 0; i < total; ++i) {
      // The first backup's progress differs from the start only by its date text.
      if (i > 0 || !c.currents[0].empty()) expected.push_back(Importing{i, total, c.currents[static_cast<std::size_t>(i)]});
    }
    // The counts show, the rescan replaces them with Scanning, and its end brings the same counts
    // back.
    expected.insert(expected.end(), {c.end, Scanning{}, c.end});
    EXPECT_EQ(phases(), expected);
    EXPECT_EQ(importCalls(), total);
    const std::vector<std::string> lines = log_->lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()), c.log);
    joinTasks();
  }
}

TEST_F(HelperImport, EndsWithCountsThenTheRestorePointsThenAnEmptyListThenARescan) {
  testsupport::Watchdog watchdog("the end of a run");
  HelperModel& model = listed({backup(mayFirst()), backup(mayFirst(1))});
  // The import writes the archive's index as it goes: one restore point per backup.
  onImport = [this](const BackupSource& b, int i) {
    writeRestorePoints(i + 1);
    return saved(b);
  };
  onPending = [] { return Listing{{backup(mayFirst(5))}, {"disk not connected"}}; };
  std::vector<Seen> seen;
  model.onChange([&] {
    seen.push_back({model.state().phase, model.state().imported, model.state().pending.size()});
  });
  model.importAll();
  drainUntilIdle();
  const Phase end = Finished{2, 2, 0};
  // Progress updates before the end are cut off. From there the imported count goes from 0 to 2,
  // then pending from 2 to 0, and only then does the rescan begin. Seen has no notes field, so the
  // notification for the notes repeats the value before it.
  const auto first = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.phase == end; });
  // The rescan's listing comes in as pending, then notes, then the restored phase.
  EXPECT_EQ(std::vector<Seen>(first, seen.end()),
            (std::vector<Seen>{{end, 0, 2}, {end, 2, 2}, {end, 2, 0}, {Scanning{}, 2, 0}, {Scanning{}, 2, 1},
                               {Scanning{}, 2, 1}, {end, 2, 1}}));
  EXPECT_EQ(model.state().notes, std::vector<std::string>{"disk not connected"});
}

TEST_F(HelperImport, DoesNothingWithNothingPendingOrWhileBusy) {
  testsupport::Watchdog watchdog("importAll refused");
  HelperModel& model = listed({});
  model.importAll();
  EXPECT_EQ(model.state().phase, Phase(Idle{}));

  resetModel();
  HelperModel& busy = listed({backup(mayFirst())});
  Hold listing;
  onPending = [&] {
    listing.arriveAndWait();
    return Listing{{backup(mayFirst())}, {}};
  };
  busy.refresh();
  listing.waitUntilReached();
  // This model has a backup pending, so the running scan is the only reason left to refuse.
  busy.importAll();
  EXPECT_EQ(busy.state().phase, Phase(Scanning{}));
  listing.release();
  drainUntilIdle();
  joinTasks();
  EXPECT_EQ(importCalls(), 0);
}

TEST_F(HelperImport, WaitsForEachProgressUpdateBeforeItImports) {
  testsupport::Watchdog watchdog("progress before each import");
  HelperModel& model = listed({backup(mayFirst()), backup(mayFirst(1))});
  std::vector<Phase> seenByImport;
  onImport = [&](const BackupSource& b, int) {
    // Runs on the task thread while the main thread waits for the next job: no race.
    seenByImport.push_back(model.state().phase);
    return saved(b);
  };
  model.importAll();
  // The first job shows backup 1, which frees the task to import it while the second call waits.
  // The second job does the same for backup 2, and the third is what the task posts after that
  // import.
  main_->runNext();
  main_->runNext();
  main_->runNext();
  drainUntilIdle();
  // An import that ran ahead of its update would have read the state before it: an empty date text
  // for the first backup, backup 1's progress for the second.
  EXPECT_EQ(seenByImport, (std::vector<Phase>{Importing{0, 2, kFirst}, Importing{1, 2, kSecond}}));
}

}  // namespace
}  // namespace dayloom::helper_test
