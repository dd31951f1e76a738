// The helper's window over a model with the fakes of the model tests: what each phase shows, read
// from the widget tree, with a screenshot of each; Return; and a real thread's import on screen.
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "DayloomHelper/HelperView.hpp"
#include "DayloomHelper/Step.hpp"
#include "HelperFixture.hpp"
#include "Platform/UI/QtMainThread.hpp"
#include "Support/Watchdog.hpp"
#include "ViewSupport.hpp"

namespace dayloom::helper_test {
namespace {

using Listing = HelperServices::Listing;
using view_test::child;
using view_test::shown;
using view_test::text;

// Drives a real HelperView over a HelperModel whose listing and import are replaced by the
// fixture's onPending and onImport callbacks. The callbacks are set before the step that makes the
// model call them, and a Hold stops the work inside one so that a passing phase can be inspected.
// In most tests the model's main-thread jobs run when the test asks for them, through runNext or
// drainUntilIdle. The last test uses the Qt event loop instead and has to keep it turning. Widgets
// are found by object name.
const std::string kFirst = "May 1, 2024 at 12:00\u202fPM";

struct Badge {
  bool done;
  std::string text;
  friend bool operator==(const Badge&, const Badge&) = default;
  friend void PrintTo(const Badge& b, std::ostream* out) { *out << (b.done ? "done " : "") << b.text; }
};

class HelperViewTest : public HelperFixture {
 protected:
  // Reads the done flag and the text separately, so a badge that changes one without the other
  // fails the comparison.
  std::vector<Badge> badges(const QWidget& view) {
    std::vector<Badge> found;
    for (const char* name : {"step1.badge", "step2.badge", "step3.badge"}) {
      const auto& badge = child<StepBadge>(view, name);
      found.push_back({badge.isDone(), badge.text().toStdString()});
    }
    return found;
  }
  // Which parts of step 3 show.
  std::vector<std::string> stepThree(const QWidget& view) {
    std::vector<std::string> parts;
    for (const char* name : {"scanning", "importing", "result"}) {
      // The parts are meant to exclude each other. Gathering them in a list makes two parts shown
      // at once fail against a list of one.
      if (shown(view, name)) parts.emplace_back(name);
    }
    return parts;
  }
  // The window fixed to its content: 520 wide, as tall as its content, not resizable.
  void expectFixedToContent(QWidget& view) {
    view_test::settle(view);
    EXPECT_EQ(view.width(), 520);
    EXPECT_EQ(view.minimumSize(), view.maximumSize());
    // The wrapped texts make the content's height depend on the width.
    ASSERT_TRUE(view.layout()->hasHeightForWidth());
    // A height for a given width exists only if the layout supports it, which is why the assert
    // comes first.
    EXPECT_EQ(view.height(), view.layout()->totalHeightForWidth(520));
    view_test::expectNothingCut(view);
  }
};

TEST_F(HelperViewTest, BeforeThePrerequisites) {
  HelperModel& model = makeModel();
  HelperView view(model, *workspace_);
  view.show();
  // Coming on screen refreshed the model.
  EXPECT_EQ(view.windowTitle().toStdString(), "Dayloom Time Machine Helper");
  EXPECT_EQ(text(view, "title"), "Time Machine Helper");
  EXPECT_EQ(badges(view), (std::vector<Badge>{{false, "1"}, {false, "2"}, {false, "3"}}));
  EXPECT_TRUE(shown(view, "step1.guidance"));
  EXPECT_TRUE(shown(view, "step2.guidance"));
  EXPECT_TRUE(shown(view, "step2.button"));
  // Qt reads a single ampersand in a button's text as a shortcut mark, so the model's "Privacy &
  // Security" has to reach the button with the ampersand doubled.
  EXPECT_EQ(child<QPushButton>(view, "step2.button").text().toStdString(), "Open Privacy && Security\u2026");
  EXPECT_TRUE(stepThree(view).empty());
  EXPECT_TRUE(child<QPushButton>(view, "removeButton").isEnabled());
  expectFixedToContent(view);
  view_test::screenshot(view, "1-nothing-holds");

  // The Full Disk Access button opens the settings pane; nothing else acts.
  child<QPushButton>(view, "step2.button").click();
  EXPECT_EQ(record_.calls(),
            std::vector<std::string>{"open x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});

  // Opened, without Full Disk Access: a green step 1 without text.
  openMainApplication();
  writeRestorePoints(1);
  // The same window has to follow the change; no new view is made.
  model.refresh();
  // The badges don't depend on each other: one restore point completes step 3 while step 2 is
  // still open.
  EXPECT_EQ(badges(view), (std::vector<Badge>{{true, "\u2713"}, {false, "2"}, {true, "\u2713"}}));
  EXPECT_FALSE(shown(view, "step1.guidance"));
  EXPECT_TRUE(shown(view, "step2.guidance"));
  EXPECT_TRUE(stepThree(view).empty());
  expectFixedToContent(view);
  view_test::screenshot(view, "2-opened-only");
}

TEST_F(HelperViewTest, ScanningThenPendingThenImportingThenFinished) {
  testsupport::Watchdog watchdog("the window through a run");
  grantBoth();
  writeRestorePoints(2);
  Hold listing;
  // Blocks the listing until the test releases it, which keeps the model in the scanning phase for
  // the checks below.
  onPending = [&] {
    listing.arriveAndWait();
    return Listing{{backup(mayFirst()), backup(mayFirst(1))}, {"The Time Machine backup disk isn't connected; only local snapshots are listed."}};
  };
  HelperModel& model = makeModel();
  HelperView view(model, *workspace_);
  // Coming on screen refreshes the model, and with both prerequisites met that starts the listing.
  view.show();
  listing.waitUntilReached();

  EXPECT_EQ(stepThree(view), std::vector<std::string>{"scanning"});
  EXPECT_EQ(text(view, "scanning.text"), "Looking for Time Machine backups\u2026");
  // The two restore points written above don't complete step 3 while a scan is running.
  EXPECT_EQ(badges(view)[2], (Badge{false, "3"}));
  EXPECT_FALSE(child<QPushButton>(view, "removeButton").isEnabled());
  expectFixedToContent(view);
  view_test::screenshot(view, "3-scanning");
  // The release has to come before the drain, because the model can't become idle while its
  // listing is held.
  listing.release();
  drainUntilIdle();

  EXPECT_EQ(stepThree(view), std::vector<std::string>{"result"});
  EXPECT_FALSE(shown(view, "result.headline"));
  EXPECT_FALSE(shown(view, "result.failure"));
  EXPECT_EQ(text(view, "result.text"),
            "Found 2 backups to copy (one per day), May 1, 2024 to May 2, 2024. This can take a few minutes.");
  const QList<QLabel*> notes = child(view, "result.notes").findChildren<QLabel*>(QStringLiteral("note"));
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0]->isVisibleTo(&view));
  EXPECT_EQ(notes[0]->palette().color(QPalette::WindowText), warningColor());
  auto& import = child<QPushButton>(view, "importButton");
  EXPECT_TRUE(import.isVisibleTo(&view));
  // Being the default button is what lets Return press it further down.
  EXPECT_TRUE(import.isDefault());
  // Shown beside "Import Backups" because two restore points exist already.
  EXPECT_TRUE(shown(view, "openButton"));
  EXPECT_TRUE(child<QPushButton>(view, "removeButton").isEnabled());
  expectFixedToContent(view);
  view_test::screenshot(view, "4-pending");

  // Return presses "Import Backups".
  Hold first;
  // The index counts from 0: the first backup is held and then saved, the second fails. This gives
  // Finished{1, 2, 1} at the end.
  onImport = [&](const BackupSource& b, int i) -> SnapshotResult {
    if (i == 0) first.arriveAndWait();
    if (i == 1) throw std::runtime_error("The disk went away.");
    return saved(b);
  };
  // Set before the import starts, so that the listing after the run finds nothing more to copy.
  onPending = [] { return Listing{{}, {}}; };
  QTest::keyClick(&view, Qt::Key_Return);
  // Runs a single queued job. Draining until idle would not end here, as the first import is still
  // held.
  main_->runNext();
  first.waitUntilReached();
  EXPECT_EQ(stepThree(view), std::vector<std::string>{"importing"});
  EXPECT_EQ(text(view, "importing.label"), "Copying backup 1 of 2");
  EXPECT_EQ(text(view, "importing.current"), kFirst);
  EXPECT_EQ(child<QProgressBar>(view, "importing.bar").maximum(), 2);
  // The bar shows finished copies, so it is at 0 while the label already says "backup 1 of 2".
  EXPECT_EQ(child<QProgressBar>(view, "importing.bar").value(), 0);
  EXPECT_FALSE(child<QPushButton>(view, "removeButton").isEnabled());
  EXPECT_EQ(badges(view)[2], (Badge{false, "3"}));
  expectFixedToContent(view);
  view_test::screenshot(view, "5-importing");
  first.release();
  drainUntilIdle();

  EXPECT_EQ(model.state().phase, Phase(Finished{1, 2, 1}));
  EXPECT_EQ(stepThree(view), std::vector<std::string>{"result"});
  EXPECT_EQ(text(view, "result.headline"), "Done. Added 1 restore point.");
  EXPECT_EQ(text(view, "result.failure"),
            "1 backup couldn't be read. Is the backup disk still connected? Click Import Backups to try it again.");
  EXPECT_EQ(child<QLabel>(view, "result.failure").palette().color(QPalette::WindowText), warningColor());
  EXPECT_TRUE(child<QLabel>(view, "result.headline").font().bold());
  EXPECT_EQ(badges(view)[2], (Badge{true, "\u2713"}));
  // The listing after the run was empty, so there is nothing for this button to import.
  EXPECT_FALSE(shown(view, "importButton"));
  EXPECT_TRUE(shown(view, "openButton"));
  // The earlier note came with the first listing; the second one had none.
  EXPECT_FALSE(shown(view, "result.notes"));
  expectFixedToContent(view);
  view_test::screenshot(view, "6-finished");

  // Return does nothing while "Import Backups" is not shown.
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(model.state().phase, Phase(Finished{1, 2, 1}));
}

TEST_F(HelperViewTest, NothingFoundAndAllFailed) {
  testsupport::Watchdog watchdog("nothing found, all failed");
  grantBoth();
  onPending = [] { return Listing{{backup(mayFirst())}, {}}; };
  HelperModel& model = makeModel();
  HelperView view(model, *workspace_);
  view.show();
  drainUntilIdle();
  onImport = [](const BackupSource&, int) -> SnapshotResult { throw std::runtime_error("unreadable"); };
  // The first listing gave importAll one backup to try. Swapping in an empty one now makes the
  // result show a failed run with nothing pending.
  onPending = [] { return Listing{}; };
  model.importAll();
  drainUntilIdle();
  EXPECT_EQ(text(view, "result.headline"), "The backups couldn't be read.");
  EXPECT_EQ(text(view, "result.text"), "No Time Machine backups found.");
  // With neither button to show, the whole row is hidden and takes no space in the fixed height.
  EXPECT_FALSE(shown(view, "result.buttons"));
  expectFixedToContent(view);
  view_test::screenshot(view, "7-all-failed");
}

TEST_F(HelperViewTest, ARealThreadsHeldImportShowsItsLabelAndDate) {
  testsupport::Watchdog watchdog("a real thread's import on screen");
  grantBoth();
  onPending = [] { return Listing{{backup(mayFirst()), backup(mayFirst(1)), backup(mayFirst(2))}, {}}; };
  // Replaces the fixture's main thread, so jobs run when this test processes Qt events and
  // drainUntilIdle is not used here.
  auto qtMain = std::make_shared<platform::ui::QtMainThread>();
  // The new local already hides the method of the same name in its own initializer, hence this->.
  HelperServices services = this->services();
  services.mainThread = qtMain;
  HelperModel& model = makeModel(std::move(services));
  HelperView view(model, *workspace_);
  view.show();
  // Lets the scan started by show() finish, so that importAll finds the three backups listed.
  view_test::processUntil([&] { return !model.isBusy(); });

  Hold second;
  onImport = [&](const BackupSource& b, int i) {
    if (i == 1) second.arriveAndWait();
    return saved(b);
  };
  model.importAll();
  // The label changes through a job on this thread, so events are processed before the test waits
  // on the hold.
  view_test::processUntil([&] { return text(view, "importing.label") == "Copying backup 2 of 3"; });
  second.waitUntilReached();
  EXPECT_EQ(text(view, "importing.current"), "May 2, 2024 at 12:00\u202fPM");
  // One copy is finished while the second is under way.
  EXPECT_EQ(child<QProgressBar>(view, "importing.bar").value(), 1);
  second.release();
  view_test::processUntil([&] { return !model.isBusy(); });
  EXPECT_EQ(model.state().phase, Phase(Finished{3, 3, 0}));
  // Ends the work while `second`, which the import callback refers to, still exists.
  joinTasks();
}

}  // namespace
}  // namespace dayloom::helper_test
