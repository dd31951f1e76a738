// refresh() and the scan: the checks, the restore-point count, when a scan starts and what phase
// it ends in.
#include <gtest/gtest.h>

#include <stdexcept>

#include "HelperFixture.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom::helper_test {
namespace {

using Listing = HelperServices::Listing;

class HelperRefresh : public HelperFixture {
 protected:
  // Brings a fresh model to the start phase with something pending and a note shown.
  HelperModel& modelIn(bool finished) {
    grantBoth();
    onPending = [] { return Listing{{backup(mayFirst())}, {"first note"}}; };
    HelperModel& model = makeModel();
    model.refresh();
    drainUntilIdle();
    if (finished) {
      onPending = [] { return Listing{{backup(mayFirst(1))}, {"second note"}}; };
      model.importAll();
      drainUntilIdle();
    }
    return model;
  }
};

TEST_F(HelperRefresh, ByPrerequisitesAndPhase) {
  struct Case {
    const char* name;
    bool fullDiskAccess;
    bool opened;
    bool fromFinished;
  };
  const Case cases[] = {
      {"neither, idle", false, false, false},
      {"Full Disk Access only, idle", true, false, false},
      {"opened only, finished", false, true, true},
      {"neither, finished", false, false, true},
      {"both, idle", true, true, false},
      {"both, finished", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Watchdog watchdog(c.name);
    resetModel();
    HelperModel& model = modelIn(c.fromFinished);
    const Phase before = model.state().phase;
    ASSERT_EQ(std::holds_alternative<Finished>(before), c.fromFinished);
    const int scansBefore = pendingCalls();

    grantFullDiskAccess(c.fullDiskAccess);
    openMainApplication(c.opened);
    // The import archive lies inside the main application's container.
    if (c.opened) writeRestorePoints(2);
    onPending = [] { return Listing{{backup(mayFirst(2)), backup(mayFirst(3))}, {"third note"}}; };
    model.refresh();
    const bool both = c.fullDiskAccess && c.opened;
    EXPECT_EQ(model.state().hasFullDiskAccess, c.fullDiskAccess);
    EXPECT_EQ(model.state().appStoreEditionOpened, c.opened);
    EXPECT_EQ(model.state().imported, c.opened ? 2 : 0);
    EXPECT_EQ(model.state().phase, both ? Phase(Scanning{}) : before);
    drainUntilIdle();
    joinTasks();

    EXPECT_EQ(pendingCalls() - scansBefore, both ? 1 : 0);
    EXPECT_EQ(model.state().phase, before);
    if (both) {
      EXPECT_EQ(model.state().pending, (std::vector{backup(mayFirst(2)), backup(mayFirst(3))}));
      EXPECT_EQ(model.state().notes, std::vector<std::string>{"third note"});
    } else {
      EXPECT_TRUE(model.state().pending.empty());
      EXPECT_TRUE(model.state().notes.empty());
    }
  }
}

TEST_F(HelperRefresh, WhileBusyChangesNothing) {
  testsupport::Watchdog watchdog("refresh while busy");
  grantBoth();
  Hold listing;
  onPending = [&] {
    listing.arriveAndWait();
    return Listing{{backup(mayFirst())}, {}};
  };
  HelperModel& model = makeModel();
  model.refresh();
  listing.waitUntilReached();
  const HelperState scanning = model.state();

  // Everything the checks read changes; a refresh while scanning reads none of it.
  grantFullDiskAccess(false);
  writeRestorePoints(3);
  model.refresh();
  model.importAll();
  EXPECT_EQ(model.state(), scanning);
  EXPECT_EQ(model.state().imported, 0);
  listing.release();
  drainUntilIdle();
  EXPECT_EQ(pendingCalls(), 1);

  // The same while importing.
  grantFullDiskAccess(true);
  Hold import;
  onImport = [&](const BackupSource& b, int) {
    import.arriveAndWait();
    return saved(b);
  };
  model.importAll();
  // The task shows backup 1 and waits for that; then it imports.
  main_->runNext();
  import.waitUntilReached();
  const HelperState importing = model.state();
  ASSERT_TRUE(std::holds_alternative<Importing>(importing.phase));
  writeRestorePoints(5);
  model.refresh();
  model.importAll();
  EXPECT_EQ(model.state(), importing);
  EXPECT_EQ(importCalls(), 1);
  import.release();
  drainUntilIdle();
}

TEST_F(HelperRefresh, ScansEndInThePhaseTheyReplaced) {
  testsupport::Watchdog watchdog("scans");
  grantBoth();
  onPending = [] { return Listing{{backup(mayFirst(1)), backup(mayFirst())}, {"a note"}}; };
  HelperModel& model = makeModel();

  // From idle back to idle, with the listing as it came.
  model.refresh();
  drainUntilIdle();
  EXPECT_EQ(phases(), (std::vector<Phase>{Idle{}, Scanning{}, Idle{}}));
  EXPECT_EQ(model.state().pending, (std::vector{backup(mayFirst(1)), backup(mayFirst())}));
  EXPECT_EQ(model.state().notes, std::vector<std::string>{"a note"});

  // From finished back to the very same finished value.
  onPending = [] { return Listing{{}, {"after the import"}}; };
  model.importAll();
  drainUntilIdle();
  const Phase finished = Finished{2, 2, 0};
  EXPECT_EQ(model.state().phase, finished);
  model.refresh();
  EXPECT_EQ(model.state().phase, Phase(Scanning{}));
  drainUntilIdle();
  EXPECT_EQ(model.state().phase, finished);
  EXPECT_EQ(model.state().notes, std::vector<std::string>{"after the import"});

  // A listing that throws lists nothing and still restores the phase.
  onPending = []() -> Listing { throw std::runtime_error("tmutil exploded"); };
  model.refresh();
  drainUntilIdle();
  EXPECT_EQ(model.state().phase, finished);
  EXPECT_TRUE(model.state().pending.empty());
  EXPECT_TRUE(model.state().notes.empty());
  onPending = []() -> Listing { throw 42; };
  model.refresh();
  drainUntilIdle();
  EXPECT_EQ(model.state().phase, finished);
}

TEST_F(HelperRefresh, ChangesAreNotifiedOnceEachAndNeverForEqualValues) {
  grantBoth();
  onPending = [] { return Listing{{backup(mayFirst())}, {}}; };
  HelperModel& model = makeModel();
  int changes = 0;
  model.onChange([&] { ++changes; });
  model.refresh();
  // Full Disk Access, opened, scanning.
  EXPECT_EQ(changes, 3);
  drainUntilIdle();
  // pending, idle.
  EXPECT_EQ(changes, 5);
  model.refresh();
  drainUntilIdle();
  // scanning and idle again; the same pending list notifies nobody.
  EXPECT_EQ(changes, 7);
}

TEST_F(HelperRefresh, WithoutAHomeThereIsNoArchive) {
  world_.reinstall([](platform::Environment& e) { e.home.reset(); });
  HelperModel& model = makeModel();
  EXPECT_EQ(model.archive(), nullptr);
  model.refresh();
  EXPECT_FALSE(model.state().hasFullDiskAccess);
  EXPECT_FALSE(model.state().appStoreEditionOpened);
  EXPECT_EQ(model.state().imported, 0);
  EXPECT_EQ(model.state().phase, Phase(Idle{}));
}

}  // namespace
}  // namespace dayloom::helper_test
