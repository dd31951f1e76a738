/*
 * Checks which kind of source a typed path is taken for, and when a folder counts as an archive of
 * ics files. A fixture lays out a small tree below the test's home, BackupCatalog::source turns a
 * path into a source, and the tests compare its id, whose prefix names the kind, and its date.
 * Recognition must neither run tmutil nor create anything on disk. The archive tests call
 * IcsArchive::looksLikeArchive directly on folders that each row lays out for itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
using dayloom::BackupSource;
using testsupport::FakeTools;
using testsupport::TestEnvironment;
namespace BackupCatalog = dayloom::BackupCatalog;
using dayloom::IcsArchive;

constexpr const char* kDatabase = "Library/Group Containers/group.com.apple.calendar/Calendar.sqlitedb";

// Creates the missing parent folders first, then a file holding one letter. The content is no real
// database or calendar, so the tests built on it show recognition by name and place alone.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  platform::FileManager::write(file, "x");
}

// A small tree of picked things below the test's home.
class PickedPathsTest : public testing::Test {
 protected:
  // The entries match the "~" paths in the rows below. The folder named after kUserName makes Disk
  // look like a disk with that user's home on it.
  void SetUp() override {
    touch(home / "Old/Calendar.sqlitedb");
    touch(home / "Disk/Users" / TestEnvironment::kUserName / kDatabase);
    touch(home / "Exports/2024-03-01-093000/Work/event.ics");
    // The upper-case extension makes this folder an archive only if the comparison ignores case.
    touch(home / "Exports/Plain/Home/event.ICS");
    // A database folder that also holds calendar folders is taken for a database.
    touch(home / "Both" / kDatabase);
    touch(home / "Both/Work/event.ics");
    // A calendar-like folder without an ics file, so Empty is neither an archive nor a database.
    touch(home / "Empty/Work/notes.txt");
  }

  // The world must be declared before home: members are initialised in the order of declaration,
  // and home is read from the world.
  TestEnvironment world;
  fs::path home = world.home();
};

struct PickedCase {
  const char* name;
  std::string typed;  // "~" stands for the test's home
  std::string id;     // "@" stands for the test's home
  std::optional<double> date;  // seconds since 1970
};

void PrintTo(const PickedCase& row, std::ostream* out) { *out << row.name; }

// Adds the row parameter to the fixture by inheritance, so that plain TEST_F tests can use the
// same tree without a row.
class PickedPaths : public PickedPathsTest, public testing::WithParamInterface<PickedCase> {};

// Replaces the first "@" only, which is enough as no row has two. For example
// "ics:@/Exports/Plain" gets the home between "ics:" and "/Exports/Plain", and an id without "@"
// is returned unchanged.
std::string withHome(std::string text, const fs::path& home) {
  if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, home.string());
  return text;
}

TEST_P(PickedPaths, StandForTheirSources) {
  const PickedCase& row = GetParam();
  FakeTools tools(world.toolRoot());
  // With an answer in place for whatever arguments come, a call to tmutil would be recorded, and
  // the empty list at the end proves that none was made.
  tools.answerOthers("/usr/bin/tmutil", {});
  const BackupSource source = BackupCatalog::source(row.typed);
  EXPECT_EQ(source.id().str(), withHome(row.id, home));
  std::optional<platform::Date> expected;
  if (row.date) expected = platform::Date::fromTimeIntervalSince1970(*row.date);
  EXPECT_EQ(source.date(), expected);
  EXPECT_FALSE(source.isPicked());
  EXPECT_TRUE(tools.calls("/usr/bin/tmutil").empty());
}

// A path with a .timemachine folder or a local snapshot name is recognised though nothing exists
// there, and stays undated despite the stamp in it. Restore points and ics archives do take their
// date from the name: 2024-03-01-093000 gives 1709285400. The restore point extension is compared
// with case, unlike that of ics files. What fits no kind, exists nowhere or has a tilde that can't
// be expanded falls back to a file source.
INSTANTIATE_TEST_SUITE_P(
    Paths, PickedPaths,
    testing::Values(
        PickedCase{"TildeTimeMachine", "~/x/.timemachine/ABC/2024-03-01-093000.backup",
                   "tm:@/x/.timemachine/ABC/2024-03-01-093000.backup", std::nullopt},
        PickedCase{"LocalSnapshotName", "com.apple.TimeMachine.2024-03-01-093000.local",
                   "local:com.apple.TimeMachine.2024-03-01-093000.local", std::nullopt},
        PickedCase{"RestorePointFile", "/nowhere/2024-03-01-093000.calsnap", "app:/nowhere/2024-03-01-093000.calsnap",
                   1709285400},
        PickedCase{"EventKitRestorePointUndated", "/nowhere/copy.calevents", "app:/nowhere/copy.calevents", std::nullopt},
        PickedCase{"UpperCaseExtensionIsNoRestorePoint", "/nowhere/2024-03-01-093000.CALSNAP",
                   "file:/nowhere/2024-03-01-093000.CALSNAP", std::nullopt},
        PickedCase{"DatabaseFile", "~/Old/Calendar.sqlitedb", "file:@/Old/Calendar.sqlitedb", std::nullopt},
        PickedCase{"FolderWithAUsersDatabase", "~/Disk", "file:@/Disk", std::nullopt},
        PickedCase{"DatabaseWinsOverCalendarFolders", "~/Both", "file:@/Both", std::nullopt},
        PickedCase{"DatedIcsArchive", "~/Exports/2024-03-01-093000", "ics:@/Exports/2024-03-01-093000", 1709285400},
        PickedCase{"UndatedIcsArchiveWithUpperCaseFiles", "~/Exports/Plain", "ics:@/Exports/Plain", std::nullopt},
        PickedCase{"FolderOfNoKind", "~/Empty", "file:@/Empty", std::nullopt},
        PickedCase{"MissingPath", "~/Missing", "file:@/Missing", std::nullopt},
        PickedCase{"UnexpandableTildeStaysAsTyped", "~name/x", "file:~name/x", std::nullopt}),
    [](const testing::TestParamInfo<PickedCase>& info) { return std::string(info.param.name); });

// Lists the whole tree before and after, so a folder made by a mere lookup would show. The paths
// cover a dated archive, a disk folder, a missing restore point and a folder of no kind.
TEST_F(PickedPathsTest, RecognisingAPathCreatesNothing) {
  const std::vector<fs::path> itemsBefore(fs::recursive_directory_iterator(world.root()), {});
  for (const char* path : {"~/Exports/2024-03-01-093000", "~/Disk", "~/Missing/2024-03-01-093000.calsnap", "~/Empty"}) {
    (void)BackupCatalog::source(path);
  }
  const std::vector<fs::path> itemsAfter(fs::recursive_directory_iterator(world.root()), {});
  EXPECT_EQ(itemsAfter, itemsBefore);
}

TEST(PickedPathsWithoutHome, ATildeIsNeverReadAsAFolderOfTheWorkingFolder) {
  TestEnvironment world([](platform::Environment& e) { e.home = std::nullopt; });
  const fs::path previous = fs::current_path();
  // This folder really is named "~" and would pass as an archive. Were the tilde read relative to
  // the working folder, the id would begin with "ics:" instead of "file:".
  touch(world.root() / "~/Work/event.ics");
  fs::current_path(world.root());
  const BackupSource source = BackupCatalog::source("~");
  // The working folder belongs to the whole process, so it is put back before the check and later
  // tests don't start inside this test's root.
  fs::current_path(previous);
  EXPECT_EQ(source.id().str(), "file:~");
}

// The lay function fills a folder that exists and is still empty; the flag says whether the result
// counts as an archive.
struct ArchiveCase {
  const char* name;
  std::function<void(const fs::path& folder)> lay;
  bool looksLikeArchive;
};

void PrintTo(const ArchiveCase& row, std::ostream* out) { *out << row.name; }

class IcsArchiveFolders : public testing::TestWithParam<ArchiveCase> {};

TEST_P(IcsArchiveFolders, AreRecognisedByTheirFirstFiftyEntries) {
  TestEnvironment world;
  const fs::path folder = world.root() / "archive";
  fs::create_directories(folder);
  GetParam().lay(folder);
  EXPECT_EQ(IcsArchive::looksLikeArchive(folder), GetParam().looksLikeArchive);
}

// Fifty empty calendar folders that sort before anything named "z...".
void fiftyEmptyFolders(const fs::path& folder) {
  // Counting from 100 keeps the numbers at three digits, so the names a100 to a149 sort in the
  // order of their numbers.
  for (int i = 0; i < 50; ++i) fs::create_directories(folder / ("a" + std::to_string(100 + i)));
}

// The ics entry has to lie exactly one folder down: in the root or two levels down it doesn't
// count. Only its name matters, so a folder called cal.ics will do. A file called just ".ics"
// counts too, although std::filesystem sees no extension in such a name.
INSTANTIATE_TEST_SUITE_P(
    Folders, IcsArchiveFolders,
    testing::Values(
        ArchiveCase{"UpperCaseExtension", [](const fs::path& f) { touch(f / "Work/Event.ICS"); }, true},
        ArchiveCase{"HiddenSubFolder", [](const fs::path& f) { touch(f / ".hidden/event.ics"); }, true},
        ArchiveCase{"HiddenFileName", [](const fs::path& f) { touch(f / "Work/.ics"); }, true},
        ArchiveCase{"FolderNamedIcs", [](const fs::path& f) { fs::create_directories(f / "Work/cal.ics"); }, true},
        ArchiveCase{"FileInTheRootOnly", [](const fs::path& f) { touch(f / "event.ics"); }, false},
        ArchiveCase{"DeeperFileOnly", [](const fs::path& f) { touch(f / "Work/sub/event.ics"); }, false},
        ArchiveCase{"OtherExtension", [](const fs::path& f) { touch(f / "Work/event.icsx"); }, false},
        ArchiveCase{"WithinTheFirstFifty",
                    [](const fs::path& f) {
                      // The 49 folders a100 to a148 come first in name order, which makes z the
                      // fiftieth entry and the last one looked at.
                      for (int i = 0; i < 49; ++i) fs::create_directories(f / ("a" + std::to_string(100 + i)));
                      touch(f / "z/event.ics");
                    },
                    true},
        ArchiveCase{"BeyondTheFirstFifty",
                    [](const fs::path& f) {
                      // With fifty folders ahead of it, z is the fifty-first entry and its event
                      // goes unseen.
                      fiftyEmptyFolders(f);
                      touch(f / "z/event.ics");
                    },
                    false},
        ArchiveCase{"Empty", [](const fs::path&) {}, false}),
    [](const testing::TestParamInfo<ArchiveCase>& info) { return std::string(info.param.name); });

// A plain file and a missing path both have to give false. An exception from the directory listing
// would fail the test.
TEST(IcsArchiveFolderFailures, AFolderThatCannotBeListedIsNoArchive) {
  TestEnvironment world;
  touch(world.root() / "file.ics");
  EXPECT_FALSE(IcsArchive::looksLikeArchive(world.root() / "file.ics"));
  EXPECT_FALSE(IcsArchive::looksLikeArchive(world.root() / "missing"));
}

}  // namespace
