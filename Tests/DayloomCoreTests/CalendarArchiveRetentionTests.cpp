// The retention rule, and pruning that applies it to an archive's files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveFixture.hpp"
#include "Support/FileFaults.hpp"

namespace dayloom::archive_test {
namespace {

// 2025-06-30 is a Monday.
const platform::Date kNow = iso("2025-06-30T12:00:00Z");

// Days may be fractional, and a negative number gives an entry dated after kNow.
Entry aged(double days) {
  return entry("age " + std::to_string(days), kNow.addingTimeInterval(-days * 86400.0));
}

// The inverse of aged(). The results are compared exactly, which works because the ages in the
// table are whole or half days and so whole seconds: 30.5 days is 2635200 s.
std::vector<double> agesOf(const std::vector<Entry>& entries) {
  std::vector<double> ages;
  for (const Entry& e : entries) ages.push_back(kNow.timeIntervalSince(e.date) / 86400.0);
  return ages;
}

// The environment is never used by name. It is held so that the rule, which reads the current time
// zone, runs in a known one for the length of each test.
class Retention : public ::testing::Test {
  testsupport::TestEnvironment world_;
};

TEST_F(Retention, KeepsRecentWeeklyAndMonthlyNewestFirst) {
  const struct {
    const char* name;
    std::vector<double> ages;  // in any order
    std::vector<double> kept;  // newest first
  } cases[] = {
      {"up to 30 days all stay", {10, 0, 30.0}, {0, 10, 30.0}},
      {"entries after now stay", {-400, -1, 5}, {-400, -1, 5}},
      {"two in one week: the newer", {41, 40}, {40}},
      {"30.0 days does not use up its week", {30.5, 30.0}, {30.0, 30.5}},
      {"30.5 and 31 share a week", {31, 30.5}, {30.5}},
      {"29 and 31 in one week: both", {31, 29}, {29, 31}},
      {"182.0 is judged by week", {182.0, 181.5}, {181.5}},
      {"182.0 does not use up its month", {183, 182.0}, {182.0, 183}},
      {"183 is judged by month", {190, 183}, {183}},
      {"three in one month", {210, 205, 200}, {200}},
      {"730.0 kept as the newest of its month", {730.5, 730.0}, {730.0}},
      {"731 is dropped", {731, 1000}, {}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Entry> entries;
    for (double age : c.ages) entries.push_back(aged(age));
    EXPECT_EQ(agesOf(CalendarArchive::retained(entries, kNow)), c.kept) << c.name;
  }
}

TEST_F(Retention, WeeksAreISOWeeksOfTheCurrentZone) {
  // Sunday 2025-05-25 23:30 UTC is Monday 01:30 in Berlin: another week there than in UTC.
  const Entry sunday = entry("sunday", iso("2025-05-25T23:30:00Z"));
  // The two are about 35.5 and 37 days old, so both are judged by week. In UTC they share the week
  // ending on 25 May and the newer wins; in Berlin the later one already opens the next week, and
  // both stay.
  const Entry saturday = entry("saturday", iso("2025-05-24T10:00:00Z"));
  EXPECT_EQ(CalendarArchive::retained({sunday, saturday}, kNow), std::vector<Entry>{sunday});
  testsupport::TestEnvironment berlin([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  EXPECT_EQ(CalendarArchive::retained({sunday, saturday}, kNow), (std::vector<Entry>{sunday, saturday}));
}

// The rule has to be stable because it is applied again at every pruning; otherwise repeated
// pruning would thin out the archive further each time. Steps of 0.55 days from -3 to 800 pass
// through all bands, and the first check makes sure that something was dropped at all.
TEST_F(Retention, AppliedToItsOwnResultRemovesNothing) {
  std::vector<Entry> entries;
  for (double age = -3; age < 800; age += 0.55) entries.push_back(aged(age));
  const std::vector<Entry> once = CalendarArchive::retained(entries, kNow);
  EXPECT_LT(once.size(), entries.size());
  EXPECT_EQ(CalendarArchive::retained(once, kNow), once);
}

class Pruning : public ArchiveTest {
 protected:
  void writeFiles(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) writeText(folder() / e.fileName(), e.stamp.str());
  }
};

// The list to prune comes from the argument, as no index exists beforehand. At 40 and 41 days two
// entries share a week, so the older goes; 800 and 900 days are past the limit. The entry
// "missing" has no file, which is no failure, and a file that no entry names is left alone.
TEST_F(Pruning, RemovesTheFilesOfDroppedEntriesAfterWritingTheIndex) {
  const Entry recent = entry("recent", kNow.addingTimeInterval(-86400));
  const Entry weekly = entry("weekly", kNow.addingTimeInterval(-40 * 86400.0));
  const Entry sameWeek = entry("same-week", kNow.addingTimeInterval(-41 * 86400.0), 10, platform::Text("eventkit"));
  const Entry old = entry("old", kNow.addingTimeInterval(-800 * 86400.0));
  const Entry missing = entry("missing", kNow.addingTimeInterval(-900 * 86400.0));
  writeFiles({recent, weekly, sameWeek, old});
  writeText(folder() / "unlisted.calsnap", "kept");

  const std::vector<Entry> kept = archive_.prune({old, recent, missing, sameWeek, weekly}, kNow);
  EXPECT_EQ(kept, (std::vector<Entry>{recent, weekly}));
  EXPECT_EQ(archive_.entries(), kept);
  EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"index.json", "recent.calsnap", "unlisted.calsnap", "weekly.calsnap"}));
}

// Both entries lead to the same file name. Removing the file for the dropped one would destroy the
// restore point that the kept one still lists.
TEST_F(Pruning, ADroppedEntryKeepsItsFileWhileAnEntryWithItsStampIsKept) {
  const Entry kept = entry("stamp", kNow);
  const Entry dropped = entry("stamp", kNow.addingTimeInterval(-800 * 86400.0));
  writeFiles({kept});
  EXPECT_EQ(archive_.prune({kept, dropped}, kNow), std::vector<Entry>{kept});
  EXPECT_TRUE(fs::exists(folder() / "stamp.calsnap"));
}

TEST_F(Pruning, AFailedIndexWriteRemovesNoFile) {
  const Entry recent = entry("recent", kNow);
  const Entry old = entry("old", kNow.addingTimeInterval(-800 * 86400.0));
  CalendarArchive::writeIndex({old, recent}, index());
  writeFiles({recent, old});
  const std::string before = indexText();
  // The two steps of replacing the index fail in turn. Either way the old index still stands, so
  // both files it lists must still exist.
  for (platform::FileOperation operation : {platform::FileOperation::write, platform::FileOperation::rename}) {
    testsupport::FileFault fault(operation, 1, ENOSPC);
    world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    EXPECT_THROW(archive_.prune({old, recent}, kNow), platform::FileError);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(indexText(), before);
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"index.json", "old.calsnap", "recent.calsnap"}));
  }
  // The last fault went out of scope with the loop, so its hook is taken out before anything is
  // written again.
  world_.reinstall([](platform::Environment& e) { e.fileFault = nullptr; });
  EXPECT_EQ(archive_.prune({old, recent}, kNow), std::vector<Entry>{recent});
  EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"index.json", "recent.calsnap"}));
}

TEST_F(Pruning, AFileThatCannotBeRemovedIsNoFailure) {
  const Entry recent = entry("recent", kNow);
  const Entry old = entry("old", kNow.addingTimeInterval(-800 * 86400.0));
  const Entry older = entry("older", kNow.addingTimeInterval(-900 * 86400.0));
  writeFiles({recent, old, older});
  testsupport::FileFault fault(platform::FileOperation::remove, 1);
  world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
  EXPECT_EQ(archive_.prune({recent, old, older}, kNow), std::vector<Entry>{recent});
  // The first removal is refused and the second is still tried. The index was already written
  // without both entries, so the file left behind is merely unlisted.
  EXPECT_EQ(fault.calls(), 2);
  EXPECT_EQ(archive_.entries(), std::vector<Entry>{recent});
  EXPECT_EQ(namesIn(folder()).size(), 3u);  // the index, the kept file, the one removal refused
}

}  // namespace
}  // namespace dayloom::archive_test
