// confirmRemove(), openDayloom() and quit(): what is asked, what goes, what is shown, and how the
// process ends.
#include <gtest/gtest.h>

#include "DayloomCore/RestoreError.hpp"
#include "HelperFixture.hpp"
#include "Support/FileFaults.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom::helper_test {
namespace {

using Listing = HelperServices::Listing;
using platform::ui::Alert;
using platform::ui::AlertAnswer;

// Alerts stand in the record as "alert " and their title. This constant and kSettingsURL carry the
// verb already; kMoved and kDrag are bare titles, and the rows put it in front.
const std::string kQuestion = "alert Remove the Time Machine Helper?";
const std::string kMoved = "The Time Machine Helper was moved to the Trash";
const std::string kDrag = "Drag the Time Machine Helper to the Trash to finish";
// The report's text in every outcome; a failed deletion adds its own paragraph below it.
const std::string kAccessNote =
    "macOS keeps its entry under Full Disk Access until you remove it: in Privacy & Security \u2192 Full Disk "
    "Access, select Dayloom Time Machine Helper and click \u2212.";
const std::string kSettingsURL = "open x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

class HelperRemoval : public HelperFixture {
 protected:
  HelperRemoval() {
    location_.executable = world_.root() / "DayloomHelper.app" / "DayloomHelper";
    location_.bundle = world_.root() / "DayloomHelper.app";
  }
  std::string bundle() const { return location_.bundle->string(); }
  // Shortens the bundle's path to B in the trash call only; the other calls come back as recorded.
  std::vector<std::string> calls() const {
    std::vector<std::string> calls = record_.calls();
    for (std::string& call : calls) {
      if (call == "trash " + bundle()) call = "trash B";
    }
    return calls;
  }
};

TEST_F(HelperRemoval, ByRestorePointsAnswersAndFailures) {
  // One removal. The defaults describe a bundle that moves to the Trash and a report closed with
  // Done. The rows use designated initializers, so they must name the fields in the order declared
  // here.
  struct Case {
    const char* name;
    int restorePoints;
    // The button's index, then whether the checkbox is on: 0 is Remove Helper, 1 is Cancel.
    AlertAnswer question;
    bool folderGone = false;
    bool deletionFails = false;
    bool trashFails = false;
    bool noBundle = false;
    std::size_t reportButton = 1;
    // Expected:
    std::optional<std::string> checkbox;
    // The row's calls in order. The clean-up comes before the archive and the Trash, and the
    // settings go after the windows have closed, just before the exit.
    std::vector<std::string> calls;
    // Matters only when the folder was still there after the question. It stays true where the
    // deletion fails, although "remove archive" is in the record: the attempt is recorded, not its
    // success.
    bool folderStays = true;
  };
  const std::string q = kQuestion;
  const std::vector<std::string> cleanUp = {"unmount all", "remove staged copies"};
  // The checkbox has no effect on Cancel, or when the folder has gone while the question was
  // shown. A failed deletion doesn't stop the removal. A failed move to the Trash changes the
  // report's title and shows the bundle in the file viewer. Without a bundle the Trash isn't
  // tried, and the executable is shown instead.
  const Case cases[] = {
      {.name = "no restore point: no checkbox, nothing deleted",
       .restorePoints = 0, .question = {0, false},
       .checkbox = std::nullopt,
       .calls = {q, "unmount all", "remove staged copies", "trash B", "alert " + kMoved, "close windows",
                 "remove settings", "exit 0"}},
      {.name = "one restore point, checkbox off", .restorePoints = 1, .question = {0, false},
       .checkbox = "Also delete the 1 Time Machine restore point it brought into Dayloom",
       .calls = {q, "unmount all", "remove staged copies", "trash B", "alert " + kMoved, "close windows",
                 "remove settings", "exit 0"}},
      {.name = "three restore points, checkbox on", .restorePoints = 3, .question = {0, true},
       .checkbox = "Also delete the 3 Time Machine restore points it brought into Dayloom",
       .calls = {q, "unmount all", "remove staged copies", "remove archive", "trash B", "alert " + kMoved,
                 "close windows", "remove settings", "exit 0"},
       .folderStays = false},
      {.name = "cancel leaves everything", .restorePoints = 2, .question = {1, true},
       .checkbox = "Also delete the 2 Time Machine restore points it brought into Dayloom", .calls = {q}},
      {.name = "checkbox on, folder already gone", .restorePoints = 2, .question = {0, true}, .folderGone = true,
       .checkbox = "Also delete the 2 Time Machine restore points it brought into Dayloom",
       .calls = {q, "unmount all", "remove staged copies", "trash B", "alert " + kMoved, "close windows",
                 "remove settings", "exit 0"},
},
      {.name = "deletion fails", .restorePoints = 1, .question = {0, true}, .deletionFails = true,
       .checkbox = "Also delete the 1 Time Machine restore point it brought into Dayloom",
       .calls = {q, "unmount all", "remove staged copies", "remove archive", "trash B", "alert " + kMoved,
                 "close windows", "remove settings", "exit 0"}},
      {.name = "Trash fails, settings opened", .restorePoints = 0, .question = {0, false}, .trashFails = true,
       .reportButton = 0, .checkbox = std::nullopt,
       .calls = {q, "unmount all", "remove staged copies", "trash B", "alert " + kDrag, kSettingsURL, "reveal B",
                 "close windows", "remove settings", "exit 0"}},
      {.name = "no proven bundle: nothing moves, the executable is shown", .restorePoints = 0,
       .question = {0, false}, .noBundle = true, .checkbox = std::nullopt,
       .calls = {q, "unmount all", "remove staged copies", "alert " + kDrag, "reveal E", "close windows",
                 "remove settings", "exit 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetModel();
    std::error_code ignored;
    // The rows share one home, so a folder left behind by one row would give the next restore
    // points it doesn't expect.
    fs::remove_all(archiveFolder(), ignored);
    // Only the row with the failing deletion asks for a fault. The object must live until
    // confirmRemove() has run, because its hook is used during the deletion.
    testsupport::FileFault removal(platform::FileOperation::remove, c.deletionFails ? 1 : 0);
    world_.reinstall([&](platform::Environment& e) { e.fileFault = removal.hook(); });
    openMainApplication();
    if (c.restorePoints > 0) writeRestorePoints(c.restorePoints);
    workspace_->trashSucceeds = !c.trashFails;
    // A row without a bundle resets it, so both paths are set afresh, before the model is made.
    location_.executable = world_.root() / "DayloomHelper.app" / "DayloomHelper";
    location_.bundle = world_.root() / "DayloomHelper.app";
    if (c.noBundle) location_.bundle.reset();
    // The record and the alerts shown go on from row to row; these sizes mark where this row
    // begins.
    const std::size_t callsBefore = record_.calls().size();
    const std::size_t alertsBefore = alerts_->shown().size();

    HelperModel& model = makeModel();
    // The folder goes while the question is shown.
    if (c.folderGone) alerts_->whileShown([this] { fs::remove_all(archiveFolder()); });
    alerts_->answer(c.question);
    // Prepared answers are used in order. After a Cancel no report comes, and an answer left over
    // would go to the next row's question.
    if (c.question.button == 0) alerts_->answer({c.reportButton, false});
    model.confirmRemove();

    std::vector<std::string> calls = record_.calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(callsBefore));
    for (std::string& call : calls) {
      // Matching the space before the path makes sure that it is the call's whole argument, so
      // "reveal " and the bundle's path becomes "reveal B". The executable's path begins with the
      // bundle's but ends differently, and becomes E below.
      if (location_.bundle && call.ends_with(" " + bundle())) call = call.substr(0, call.size() - bundle().size()) + "B";
      if (call.ends_with(" " + location_.executable->string())) {
        call = call.substr(0, call.size() - location_.executable->string().size()) + "E";
      }
    }
    EXPECT_EQ(calls, c.calls);
    // The folder can be there only if restore points were written and it didn't go during the
    // question. With three restore points and the checkbox on, it existed but folderStays is
    // false, so it must be gone.
    const bool existed = c.restorePoints > 0 && !c.folderGone;
    EXPECT_EQ(fs::exists(archiveFolder()), existed && c.folderStays);

    const std::vector<Alert> shown = alerts_->shown();
    ASSERT_GE(shown.size(), alertsBefore + 1);
    const Alert& question = shown[alertsBefore];
    EXPECT_EQ(question.informativeText, "It moves to the Trash. Dayloom keeps working with its own snapshots.");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Remove Helper", "Cancel"}));
    EXPECT_EQ(question.destructiveButton, std::optional<std::size_t>(0));
    // Return and Escape both cancel, so removing takes a deliberate choice.
    EXPECT_EQ(question.defaultButton, 1u);
    EXPECT_EQ(question.escapeButton, std::optional<std::size_t>(1));
    EXPECT_EQ(question.checkbox, c.checkbox);
    if (c.question.button != 0) {
      EXPECT_EQ(shown.size(), alertsBefore + 1);
      // After a Cancel the helper keeps running, so its main thread must still take jobs.
      EXPECT_FALSE(main_->isClosed());
      continue;
    }
    ASSERT_EQ(shown.size(), alertsBefore + 2);
    const Alert& report = shown[alertsBefore + 1];
    EXPECT_EQ(report.buttons, (std::vector<std::string>{"Open Privacy & Security", "Done"}));
    EXPECT_EQ(report.defaultButton, 0u);
    EXPECT_EQ(report.destructiveButton, std::nullopt);
    EXPECT_FALSE(report.checkbox);
    if (c.deletionFails) {
      const std::string prefix = kAccessNote + "\n\nCouldn't delete the restore points: ";
      EXPECT_TRUE(report.informativeText.starts_with(prefix)) << report.informativeText;
      // Only the presence of a reason is checked, not its wording.
      EXPECT_GT(report.informativeText.size(), prefix.size());
    } else {
      EXPECT_EQ(report.informativeText, kAccessNote);
    }
    EXPECT_TRUE(main_->isClosed());
  }
}

TEST_F(HelperRemoval, ClosingItsWindowsDoesNotCutTheRemovalShort) {
  HelperModel& model = makeModel();
  alerts_->answer({0, false});
  alerts_->answer({1, false});
  // A termination signal while the report is shown, and the windows closing, each take the quit
  // path; the removal goes on to its own end.
  alerts_->whileShown([&] { alerts_->whileShown([&] { model.quit(); }); });
  onCloseWindows = [&] { model.quit(); };
  model.confirmRemove();
  // A quit() that ran in full would add its own clean-up and exit; the exact list proves that
  // neither call did.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{kQuestion, "unmount all", "remove staged copies", "trash B", "alert " + kMoved,
                                      "close windows", "remove settings", "exit 0"}));
}

TEST_F(HelperRemoval, DoesNothingWhileBusy) {
  testsupport::Watchdog watchdog("remove while busy");
  grantBoth();
  Hold listing;
  onPending = [&] {
    listing.arriveAndWait();
    return Listing{};
  };
  HelperModel& model = makeModel();
  model.refresh();
  listing.waitUntilReached();
  // No answer is prepared, so showing an alert would fail the test as well.
  model.confirmRemove();
  EXPECT_TRUE(record_.calls().empty());
  // The task must be let go first, or draining would wait for a scan that can't end.
  listing.release();
  drainUntilIdle();
}

TEST_F(HelperRemoval, OpenDayloomLaunchesOnlyAnInstalledApplication) {
  HelperModel& model = makeModel();
  model.openDayloom();
  EXPECT_EQ(record_.calls(), std::vector<std::string>{"find com.vantrope.dayloom"});
  workspace_->application = "/Applications/Dayloom.app";
  model.openDayloom();
  // The record still holds the first attempt: a lookup that finds nothing ends there, and only the
  // second one leads to a launch.
  EXPECT_EQ(record_.calls(), (std::vector<std::string>{"find com.vantrope.dayloom", "find com.vantrope.dayloom",
                                                        "launch /Applications/Dayloom.app"}));
}

TEST_F(HelperRemoval, QuitDuringAScanCleansUpOnceAndChangesNothingAfter) {
  testsupport::Watchdog watchdog("quit during a scan");
  grantBoth();
  Hold listing;
  onPending = [&] {
    listing.arriveAndWait();
    return Listing{{backup(mayFirst())}, {"note"}};
  };
  HelperModel& model = makeModel();
  model.refresh();
  listing.waitUntilReached();
  // quit() returns while the listing is still held, so it doesn't wait for the task.
  model.quit();
  EXPECT_EQ(record_.calls(), (std::vector<std::string>{"unmount all", "remove staged copies", "exit 0"}));
  const HelperState atQuit = model.state();
  listing.release();
  joinTasks();
  // With the task ended, whatever it could post is already queued; running it shows that the late
  // listing changes nothing.
  main_->runPending();
  EXPECT_EQ(model.state(), atQuit);
  EXPECT_EQ(main_->queued(), 0u);
}

TEST_F(HelperRemoval, QuitDuringAHeldImportImportsNothingMore) {
  testsupport::Watchdog watchdog("quit during an import");
  grantBoth();
  // Three backups, so that a task going on after quit() would show up as further import calls.
  onPending = [] { return Listing{{backup(mayFirst()), backup(mayFirst(1)), backup(mayFirst(2))}, {}}; };
  HelperModel& model = makeModel();
  model.refresh();
  drainUntilIdle();
  Hold import;
  onImport = [&](const BackupSource& b, int) {
    import.arriveAndWait();
    return saved(b);
  };
  model.importAll();
  // Runs just the first progress job; the task then enters the first import and is held there.
  main_->runNext();
  import.waitUntilReached();
  model.quit();
  const HelperState atQuit = model.state();
  // Freed, the task finds the dispatcher closed before its next backup; joining proves it ended.
  import.release();
  joinTasks();
  main_->runPending();
  EXPECT_EQ(importCalls(), 1);
  EXPECT_EQ(model.state(), atQuit);
  EXPECT_EQ(record_.calls(),
            (std::vector<std::string>{"import 0", "unmount all", "remove staged copies", "exit 0"}));
}

}  // namespace
}  // namespace dayloom::helper_test

namespace dayloom::helper_test {
namespace {

TEST_F(HelperRemoval, TheRestorePointsFolderIsRemovedOnlyInsideTheHome) {
  // The deletion tested here is the real one, on disk, and not a recorded call.
  const HelperServices real = HelperServices::real(main_, alerts_, workspace_, [] {});
  const fs::path outside = world_.root() / "elsewhere" / "Time Machine";
  fs::create_directories(outside);
  // Each must be refused: a folder outside the home, the home itself, a path that starts in the
  // home but whose dots lead to its parent, and a relative path. Comparing only the start of the
  // text would let the third one through.
  for (const fs::path& folder : {outside, world_.home(), world_.home() / "a/../..", fs::path("relative/Time Machine")}) {
    SCOPED_TRACE(folder.string());
    EXPECT_THROW(real.removeArchiveFolder(folder), RestoreError);
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(world_.home()));

  // A link inside the archive folder goes as a link; what it points at stays.
  writeRestorePoints(1);
  fs::create_directory_symlink(outside, archiveFolder() / "link");
  real.removeArchiveFolder(archiveFolder());
  EXPECT_FALSE(fs::exists(archiveFolder()));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace dayloom::helper_test
