// The Qt forms of the UI layer: the two removal alerts as the user sees and answers them, the
// workspace's move to the Trash, and the main-thread dispatcher over the event loop.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/UI/QtAlerts.hpp"
#include "Platform/UI/QtMainThread.hpp"
#include "Platform/UI/QtWorkspace.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Watchdog.hpp"
#include "ViewSupport.hpp"

namespace dayloom {
namespace {

using platform::ui::Alert;
using platform::ui::AlertAnswer;

// What the shown message box says, read from its widget tree.
struct Shown {
  std::string text;
  std::string informativeText;
  // Texts as Qt stores them, so an ampersand appears doubled.
  std::vector<std::string> buttons;
  // Stays empty when the box has no such button, as do the next field and the checkbox text in
  // their cases.
  std::string defaultButton;
  std::string escapeButton;
  std::string checkbox;
};

// Shows the alert; once it is on screen, records it, saves its screenshot, sets the checkbox
// and clicks the button titled `click`.
std::pair<AlertAnswer, Shown> answer(const Alert& alert, const std::string& screenshot, const QString& click,
                                     bool check) {
  Shown shown;
  // Queued before runModal, which blocks until the box is answered. The timer fires in the box's
  // own event loop and can therefore fill `shown` by reference before the call returns.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Leaves just this lambda, not the calling test.
    ASSERT_NE(box, nullptr);
    shown.text = box->text().toStdString();
    shown.informativeText = box->informativeText().toStdString();
    for (QAbstractButton* button : box->buttons()) shown.buttons.push_back(button->text().toStdString());
    if (box->defaultButton()) shown.defaultButton = box->defaultButton()->text().toStdString();
    if (box->escapeButton()) shown.escapeButton = box->escapeButton()->text().toStdString();
    if (box->checkBox()) {
      shown.checkbox = box->checkBox()->text().toStdString();
      // The box must open unchecked, whatever the answer to be given.
      EXPECT_FALSE(box->checkBox()->isChecked());
      box->checkBox()->setChecked(check);
    }
    for (const QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) {
        // Plain text keeps markup in a message, such as the "<b>" in the report below, visible as
        // typed. Labels without text are skipped.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
      }
    }
    view_test::screenshot(*box, screenshot);
    // Clicking comes last because it closes the box. The title has to match Qt's stored form, with
    // "&&" for an ampersand; without a match nothing is clicked and the box stays open.
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == click) button->click();
    }
  });
  const AlertAnswer answer = platform::ui::QtAlerts().runModal(alert);
  return {answer, shown};
}

Alert question() {
  Alert alert;
  alert.messageText = "Remove the Time Machine Helper?";
  alert.informativeText = "It moves to the Trash. Dayloom keeps working with its own snapshots.";
  alert.buttons = {"Remove Helper", "Cancel"};
  // This and the next two are indexes into buttons. Default and escape both point at "Cancel", so
  // neither Return nor Escape removes anything.
  alert.destructiveButton = 0;
  alert.defaultButton = 1;
  alert.escapeButton = 1;
  alert.checkbox = "Also delete the 2 Time Machine restore points it brought into Dayloom";
  return alert;
}

TEST(QtAlerts, TheQuestionIsAnsweredByTheButtonClickedAndTheCheckbox) {
  testsupport::Watchdog watchdog("the first alert");
  const auto [removed, shown] = answer(question(), "alert-1-question", QStringLiteral("Remove Helper"), true);
  // The answer holds the index of the clicked button and the state of the checkbox.
  EXPECT_EQ(removed, (AlertAnswer{0, true}));
  EXPECT_EQ(shown.text, "Remove the Time Machine Helper?");
  EXPECT_EQ(shown.informativeText, "It moves to the Trash. Dayloom keeps working with its own snapshots.");
  EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Remove Helper", "Cancel"}));
  EXPECT_EQ(shown.defaultButton, "Cancel");
  EXPECT_EQ(shown.escapeButton, "Cancel");
  EXPECT_EQ(shown.checkbox, "Also delete the 2 Time Machine restore points it brought into Dayloom");

  const auto [cancelled, again] = answer(question(), "alert-1-question-again", QStringLiteral("Cancel"), true);
  // The checkbox state is reported on Cancel too, so a caller has to look at the button before
  // acting on it.
  EXPECT_EQ(cancelled, (AlertAnswer{1, true}));
}

TEST(QtAlerts, TheReportDoublesAmpersandsAndHasNoCheckbox) {
  testsupport::Watchdog watchdog("the second alert");
  Alert report;
  report.messageText = "Drag the Time Machine Helper to the Trash to finish";
  report.informativeText = "macOS keeps its entry under Full Disk Access until you remove it.\n\nCouldn't delete the "
                           "restore points: <b>not bold</b>";
  report.buttons = {"Open Privacy & Security", "Done"};
  // No default button is set here, and the check below expects the first one to take that part.
  report.escapeButton = 1;
  const auto [answered, shown] = answer(report, "alert-2-report", QStringLiteral("Open Privacy && Security"), false);
  EXPECT_EQ(answered, (AlertAnswer{0, false}));
  EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Open Privacy && Security", "Done"}));
  EXPECT_EQ(shown.defaultButton, "Open Privacy && Security");
  EXPECT_EQ(shown.checkbox, "");
  // The line breaks and the tags must come through unchanged.
  EXPECT_EQ(shown.informativeText, report.informativeText);

  const auto [done, unused] = answer(report, "alert-2-report-done", QStringLiteral("Done"), false);
  EXPECT_EQ(done, (AlertAnswer{1, false}));
}

TEST(QtWorkspace, TrashesIntoTheInstalledHomeOnAFreshAccountAndNeverIntoTheWorkingFolder) {
  namespace fs = std::filesystem;
  testsupport::TestEnvironment world;
  const fs::path bundle = world.root() / "Applications" / "DayloomHelper.app";
  fs::create_directories(bundle);
  platform::FileManager::write(bundle / "DayloomHelper", "executable");
  const fs::path working = world.root() / "working";
  fs::create_directory(working);
  testsupport::WorkingFolder inWorkingFolder(working);
  platform::ui::QtWorkspace workspace;

  EXPECT_FALSE(workspace.moveToTrash(world.home()));
  ASSERT_TRUE(workspace.moveToTrash(bundle));

  const fs::path trash = world.home() / ".local/share/Trash";
  EXPECT_EQ(testsupport::readText(trash / "files/DayloomHelper.app/DayloomHelper"), "executable");
  EXPECT_TRUE(fs::is_regular_file(trash / "info/DayloomHelper.app.trashinfo"));
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(fs::is_directory(world.home()));
  EXPECT_TRUE(fs::is_empty(working));
}

TEST(QtMainThread, RunsJobsInOrderOnTheEventLoopThread) {
  testsupport::Watchdog watchdog("queued jobs");
  platform::ui::QtMainThread main;
  std::vector<int> ran;
  const std::thread::id self = std::this_thread::get_id();
  // Posts from another thread, while the jobs run on this one. `ran` is therefore touched by this
  // thread alone and needs no lock.
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) {
      main.post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), self);
        ran.push_back(i);
      });
    }
  });
  // The event loop isn't running yet, so this join ends only if post returns without waiting for
  // its job.
  poster.join();
  view_test::processUntil([&] { return ran.size() == 5; });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));

  bool waited = false;
  std::thread waiter([&] { waited = main.postAndWait([&] { ran.push_back(5); }); });
  // The waiter is blocked until its job has run here. Joining it before processing events would
  // leave both threads waiting for each other.
  view_test::processUntil([&] { return ran.size() == 6; });
  waiter.join();
  EXPECT_TRUE(waited);
}

TEST(QtMainThread, CloseReleasesAWaiterWhileTheLoopIsBusy) {
  testsupport::Watchdog watchdog("close releases a waiter");
  platform::ui::QtMainThread main;
  bool ran = false;
  // Starts as true, so the false expected below must come from postAndWait.
  bool answer = true;
  std::atomic<bool> posted = false;
  std::thread waiter([&] {
    // Set just before the call, so close() may come before the job is queued or while the waiter
    // is blocked. Both orders must give the same result.
    posted = true;
    answer = main.postAndWait([&] { ran = true; });
  });
  // The loop does not run while the waiter waits: only close() can let it go.
  while (!posted) std::this_thread::yield();
  main.close();
  waiter.join();
  // Gives a job left in the queue the chance to run, so the check on `ran` shows that close()
  // dropped it.
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dayloom
