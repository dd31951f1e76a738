// The helper over the core library: a fake tmutil lists one Time Machine backup, a folder that
// holds a fixture database; the helper scans, imports it into the real archive under the test
// home, and the rescan finds nothing left to import.
#include <gtest/gtest.h>

#include "DayloomCore/BackupLocator.hpp"
#include "HelperFixture.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/FakeTools.hpp"
#include "Support/Files.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom::helper_test {
namespace {

class HelperEndToEnd : public HelperFixture {};

TEST_F(HelperEndToEnd, ScansImportsAndRescans) {
  testsupport::Watchdog watchdog("scan, import, rescan");
  grantBoth();
  testsupport::FakeTools tools(world_.toolRoot());
  const fs::path backup = world_.root() / "Volumes/Backup/Backups.backupdb/Mac/2024-05-01-120000";
  testsupport::buildCalendarDatabase(backup / "Users" / testsupport::TestEnvironment::kUserName /
                                     fs::path(BackupLocator::relativeDBPath).parent_path());
  tools.answer("/usr/bin/tmutil", {"listlocalsnapshotdates", "/"}, {.output = "Snapshot dates for all disks:\n"});
  tools.answer("/usr/bin/tmutil", {"listbackups"}, {.output = backup.string() + "\n"});

  const HelperServices real = HelperServices::real(main_, alerts_, workspace_, [] {});
  HelperServices services = this->services();
  services.pending = real.pending;
  services.importBackup = real.importBackup;
  HelperModel& model = makeModel(std::move(services));

  model.refresh();
  drainUntilIdle();
  ASSERT_EQ(model.state().pending.size(), 1u);
  EXPECT_EQ(model.state().pending[0].kind().payload().str(), backup.string());
  EXPECT_TRUE(model.state().notes.empty());

  model.importAll();
  drainUntilIdle();
  joinTasks();
  EXPECT_EQ(model.state().phase, Phase(Finished{1, 1, 0}));
  EXPECT_EQ(model.state().imported, 1);
  EXPECT_TRUE(model.state().pending.empty());
  EXPECT_TRUE(log_->lines().empty());

  ASSERT_NE(model.archive(), nullptr);
  const std::vector<CalendarArchive::Entry> entries = model.archive()->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].stamp.str(), "2024-05-01-120000");
  EXPECT_TRUE(fs::is_regular_file(archiveFolder() / "2024-05-01-120000.calsnap"));
  EXPECT_EQ(testsupport::readText(archiveFolder() / "checked.json"), "[\"2024-05-01-120000\"]");
  // Nothing staged is left, and the rescan asked the tool again.
  EXPECT_TRUE(fs::is_empty(world_.temporaryDirectory()));
  EXPECT_EQ(tools.calls("/usr/bin/tmutil").size(), 4u);
}

}  // namespace
}  // namespace dayloom::helper_test
