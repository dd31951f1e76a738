// The home trash: where it is for each kind of home, the folders and records it makes, names that
// are taken, and every failure leaving the item in place with no record of it. Each test runs
// from a working folder of its own, which must stay empty.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Foundation/ASCII.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/UI/Trash.hpp"
#include "Support/FileFaults.hpp"
#include "Support/FileTree.hpp"
#include "Support/Files.hpp"
#include "Support/OtherVolume.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
namespace fm = platform::FileManager;
using platform::ui::trashItem;
using testsupport::readText;

// The clock stands at 12:00 UTC; the zone puts the wall clock, which the record holds, at 14:00.
constexpr const char* kDeletionDate = "2024-06-01T14:00:00";

// The path must arrive already percent-escaped, since it is pasted in as it stands. Tests compare
// the result with a whole file, so the order of the lines and the final newline count too.
std::string record(const std::string& escapedPath) {
  return "[Trash Info]\nPath=" + escapedPath + "\nDeletionDate=" + kDeletionDate + "\n";
}

// Every record file anywhere below the folder.
std::vector<fs::path> recordsBelow(const fs::path& folder) {
  // The iterator does not follow links to folders, so records behind a link are not found. A
  // folder that does not exist makes it throw rather than give an empty list.
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".trashinfo") found.push_back(entry.path());
  }
  return found;
}

// A test name from a case's description: its letters and digits, each word capitalized.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  // GoogleTest accepts only letters, digits and underscores here and needs each name to be unique
  // within its suite, so two descriptions that differ only in punctuation or spacing would clash.
  // "a fresh account without .local/share" becomes "AFreshAccountWithoutLocalShare".
  std::string name;
  bool wordStarts = true;
  for (const char c : std::string_view(info.param.name)) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (kept) name += wordStarts ? platform::ascii::toUpper(c) : c;
    // A run of dropped characters counts as one break: the space and the dot before "local" both
    // leave this true, and the "l" is then capitalized.
    wordStarts = !kept;
  }
  return name;
}

// The members are public because the cases' arrange functions, which are not members, work on the
// running test. Their order matters: the paths are built from the world, so it must be declared
// first, and the working folder comes last so that it is destroyed before the world.
class Trash : public testing::Test {
 public:
  // Berlin is two hours ahead of UTC in June, so a record stamped with UTC would read 12:00 and
  // fail the comparison.
  testsupport::TestEnvironment world{[](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; }};
  fs::path bundle = world.root() / "Applications" / "DayloomHelper.app";
  fs::path working = world.root() / "working";
  // Holds only for a world without xdgDataHome; tests that set it work out their own path or check
  // that this home stays unused.
  fs::path homeTrash = world.home() / ".local/share/Trash";
  // Optional so that it can be entered once the folder exists, exchanged by a case, and left
  // before the folder is examined.
  std::optional<testsupport::WorkingFolder> inWorkingFolder;

  void SetUp() override {
    makeBundle(bundle);
    fs::create_directory(working);
    inWorkingFolder.emplace(working);
  }

  void TearDown() override {
    // Left first, so the check below and the world's own teardown run with the test no longer
    // inside the folder.
    inWorkingFolder.reset();
    EXPECT_TRUE(fs::is_empty(working)) << "something was made in the working folder";
  }

  // The one file inside holds the path where the bundle was made. Bundles of the same name can
  // therefore be told apart after a move, and a changed content shows up.
  static void makeBundle(const fs::path& folder) {
    fs::create_directories(folder);
    fm::write(folder / "DayloomHelper", folder.string());
  }
};

// Each home as the user may have it: where its trash is, and which folders the move makes.
struct HomeCase {
  const char* name;
  std::function<void(testsupport::TestEnvironment& world)> prepare;
  const char* trash;              // below the world's root
  // An empty list means that prepare made the trash itself, and turns on the checks that an
  // existing trash is left alone.
  std::vector<const char*> made;  // below the world's root, each to be 0700
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const HomeCase& c, std::ostream* out) { *out << c.name; }

// The fixture is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class TrashHomes : public Trash, public testing::WithParamInterface<HomeCase> {};

TEST_P(TrashHomes, TheItemLandsInFilesWithItsRecordAndTheMissingFoldersAreMadePrivate) {
  const HomeCase& c = GetParam();
  c.prepare(world);
  // Taken after prepare, so that it includes the trash a case sets up.
  const testsupport::FileTree before = testsupport::fileTree(world.home());
  const fs::path trash = world.root() / c.trash;

  const std::optional<fs::path> trashed = trashItem(bundle);

  ASSERT_EQ(trashed, trash / "files" / "DayloomHelper.app");
  // symlink_status looks at the entry itself, so even a dangling link left in the item's place
  // would fail this.
  EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
  EXPECT_EQ(readText(*trashed / "DayloomHelper"), bundle.string());
  const fs::path info = trash / "info" / "DayloomHelper.app.trashinfo";
  EXPECT_EQ(readText(info), record(bundle.string()));
  EXPECT_EQ(fm::posixPermissions(info), 0600u);
  for (const char* folder : c.made) {
    EXPECT_EQ(fm::posixPermissions(world.root() / folder), 0700u) << folder;
  }
  if (c.made.empty()) {
    // An existing trash keeps its folders as they were, and what it already held.
    const testsupport::FileTree after = testsupport::fileTree(world.home());
    for (const char* kept : {".local/share/Trash/files/notes.txt", ".local/share/Trash/info/notes.txt.trashinfo"}) {
      EXPECT_EQ(after.at(kept), before.at(kept)) << kept;
    }
    // 0755 is what prepare set, and differs from the 0700 of folders the move makes, so tightening
    // an existing folder would show.
    EXPECT_EQ(after.at(".local/share/Trash/files").mode, 0755u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Homes, TrashHomes,
    testing::Values(
        HomeCase{"a fresh account without .local/share", [](auto&) {}, "home/.local/share/Trash",
                 {"home/.local", "home/.local/share", "home/.local/share/Trash", "home/.local/share/Trash/files",
                  "home/.local/share/Trash/info"}},
        HomeCase{"XDG_DATA_HOME naming a folder not made yet",
                 [](testsupport::TestEnvironment& world) {
                   world.reinstall([&](platform::Environment& e) { e.xdgDataHome = world.root() / "data/share"; });
                 },
                 "data/share/Trash",
                 {"data", "data/share", "data/share/Trash", "data/share/Trash/files", "data/share/Trash/info"}},
        HomeCase{"an ordinary home with a trash in use",
                 [](testsupport::TestEnvironment& world) {
                   const fs::path trash = world.home() / ".local/share/Trash";
                   fs::create_directories(trash / "files");
                   fs::create_directories(trash / "info");
                   // Set explicitly, so the mode checked later does not depend on the umask of the
                   // test run.
                   fs::permissions(trash / "files", fs::perms(0755));
                   fm::write(trash / "files/notes.txt", "notes");
                   fm::write(trash / "info/notes.txt.trashinfo", "[Trash Info]\nPath=/notes.txt\n");
                 },
                 "home/.local/share/Trash", {}}),
    caseName<HomeCase>);

TEST_F(Trash, WithXdgDataHomeTheHomeKeepsNoTrash) {
  world.reinstall([&](platform::Environment& e) { e.xdgDataHome = world.root() / "data"; });
  ASSERT_TRUE(trashItem(bundle));
  // Not even an empty .local may be made in the home.
  EXPECT_TRUE(fs::is_empty(world.home()));
}

TEST_F(Trash, TheRecordEscapesThePathAndTheItemKeepsItsName) {
  // The escaping below assumes a root of plain characters, as mkdtemp makes it.
  ASSERT_EQ(world.root().string().find_first_not_of("/-._~ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  // Covers three kinds of character: two-byte UTF-8 letters, where each byte is escaped (Ü gives
  // %C3%9C), reserved signs including the percent sign itself, and slashes, which stay as
  // separators. Only the record is escaped; the item in the trash keeps its spaces and brackets.
  const fs::path item = world.root() / "My Apps" / "Ünï 100%#+&=?" / "Helper (old).app";
  makeBundle(item);
  ASSERT_EQ(trashItem(item), homeTrash / "files" / "Helper (old).app");
  EXPECT_EQ(readText(homeTrash / "info" / "Helper (old).app.trashinfo"),
            record(world.root().string() + "/My%20Apps/%C3%9Cn%C3%AF%20100%25%23%2B%26%3D%3F/Helper%20%28old%29.app"));
}

TEST_F(Trash, ATakenNameGivesWayToTheNextFreeOneAndNothingInTheTrashIsReplaced) {
  const fs::path other = world.root() / "Elsewhere" / "DayloomHelper.app";
  const fs::path third = world.root() / "Third" / "DayloomHelper.app";
  makeBundle(other);
  makeBundle(third);

  ASSERT_EQ(trashItem(bundle), homeTrash / "files" / "DayloomHelper.app");
  ASSERT_EQ(trashItem(other), homeTrash / "files" / "DayloomHelper 2.app");
  EXPECT_EQ(readText(homeTrash / "files" / "DayloomHelper.app" / "DayloomHelper"), bundle.string());
  EXPECT_EQ(readText(homeTrash / "files" / "DayloomHelper 2.app" / "DayloomHelper"), other.string());
  EXPECT_EQ(readText(homeTrash / "info" / "DayloomHelper.app.trashinfo"), record(bundle.string()));
  EXPECT_EQ(readText(homeTrash / "info" / "DayloomHelper 2.app.trashinfo"), record(other.string()));

  // An item without its record and a record without its item both hold their names.
  fs::create_directory(homeTrash / "files" / "DayloomHelper 3.app");
  fm::write(homeTrash / "info" / "DayloomHelper 4.app.trashinfo", "someone else's");
  // The plain name and 2 are taken by the moves above, 3 by an item alone and 4 by a record alone,
  // so the first name free in both folders is 5.
  ASSERT_EQ(trashItem(third), homeTrash / "files" / "DayloomHelper 5.app");
  EXPECT_TRUE(fs::is_empty(homeTrash / "files" / "DayloomHelper 3.app"));
  EXPECT_FALSE(fs::exists(homeTrash / "info" / "DayloomHelper 3.app.trashinfo"));
  EXPECT_EQ(readText(homeTrash / "info" / "DayloomHelper 4.app.trashinfo"), "someone else's");
  EXPECT_FALSE(fs::exists(homeTrash / "files" / "DayloomHelper 4.app"));
  EXPECT_EQ(readText(homeTrash / "info" / "DayloomHelper 5.app.trashinfo"), record(third.string()));
}

TEST_F(Trash, ASecondNameKeepsTheExtension) {
  const struct {
    // The number goes before the last extension only, and a leading dot does not start one:
    // "archive.tar.gz" splits at ".gz", while ".hidden" counts as all name.
    const char* name;
    const char* second;
  } cases[] = {{"notes", "notes 2"}, {".hidden", ".hidden 2"}, {"archive.tar.gz", "archive.tar 2.gz"}};
  for (const char* folder : {"first", "second"}) {
    fs::create_directory(world.root() / folder);
    for (const auto& c : cases) fm::write(world.root() / folder / c.name, c.name);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first move must come first, as it takes the plain name and forces the second file on to
    // its numbered one.
    EXPECT_EQ(trashItem(world.root() / "first" / c.name), homeTrash / "files" / c.name);
    EXPECT_EQ(trashItem(world.root() / "second" / c.name), homeTrash / "files" / c.second);
  }
}

TEST_F(Trash, ASymbolicLinkGoesAsItselfDanglingOrNot) {
  fs::create_symlink(bundle, world.root() / "link");
  fs::create_symlink(world.root() / "nowhere", world.root() / "dangling");
  EXPECT_EQ(trashItem(world.root() / "link"), homeTrash / "files" / "link");
  EXPECT_EQ(trashItem(world.root() / "dangling"), homeTrash / "files" / "dangling");
  EXPECT_EQ(fs::read_symlink(homeTrash / "files" / "link"), bundle);
  // The link's target is still in place, so the link was moved and not what it points at.
  EXPECT_EQ(readText(bundle / "DayloomHelper"), bundle.string());
}

TEST_F(Trash, WhenEveryNameIsTakenTheItemStays) {
  fs::create_directories(homeTrash / "files");
  fs::create_directories(homeTrash / "info");
  fm::write(homeTrash / "info" / "DayloomHelper.app.trashinfo", "taken");
  // The plain name counts as the first attempt, so numbers 2 up to and including the limit use up
  // the rest. Stopping one short would leave a free name and the item would be moved.
  for (int n = 2; n <= platform::ui::kTrashNameAttempts; ++n) {
    fm::write(homeTrash / "info" / ("DayloomHelper " + std::to_string(n) + ".app.trashinfo"), "taken");
  }
  const testsupport::FileTree before = testsupport::fileTree(world.root());
  EXPECT_EQ(trashItem(bundle), std::nullopt);
  // Comparing the whole root also catches a stray item in the trash or an overwritten record.
  EXPECT_EQ(testsupport::fileTree(world.root()), before);
}

// Each way the move can fail: the item stays as it was, and no record is left anywhere.
struct FailureCase {
  const char* name;
  // Runs inside the test body, after SetUp, so it may reinstall the world or change the working
  // folder. The item it gives need not be the bundle.
  std::function<fs::path(Trash& test)> arrange;  // gives the item
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TrashFailures : public Trash, public testing::WithParamInterface<FailureCase> {};

// The bundle, in a world whose file layer fails the first step of that kind.
std::function<fs::path(Trash&)> failing(platform::FileOperation operation, int code) {
  // Captures by copy, because the function runs long after this call has returned and its
  // parameters are gone.
  return [=](Trash& test) {
    test.world.reinstall([&](platform::Environment& e) { e.fileFault = testsupport::FileFault(operation, 1, code).hook(); });
    return test.bundle;
  };
}

TEST_P(TrashFailures, LeaveTheItemWhereItWasAndNoRecord) {
  const fs::path item = GetParam().arrange(*this);
  const testsupport::FileTree before = testsupport::fileTree(bundle);
  // Remembered instead of assumed, because one case passes an item that never existed, and that
  // must not appear either.
  const bool existed = fs::exists(fs::symlink_status(item));

  EXPECT_EQ(trashItem(item), std::nullopt);

  EXPECT_EQ(testsupport::fileTree(bundle), before);
  EXPECT_EQ(fs::exists(fs::symlink_status(item)), existed);
  // Searches the whole root and not just the home trash, so a record written to an unexpected
  // place is found as well.
  EXPECT_EQ(recordsBelow(world.root()), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrashFailures,
    testing::Values(
        FailureCase{"a missing item", [](Trash& test) { return test.world.root() / "Missing.app"; }},
        FailureCase{"a relative item, even where the working folder holds it",
                    [](Trash& test) {
                      // Moves the test into the bundle's parent, so the relative name really does
                      // lead to the bundle and the refusal cannot be put down to a missing item.
                      test.inWorkingFolder.emplace(test.bundle.parent_path());
                      return fs::path("DayloomHelper.app");
                    }},
        FailureCase{"no home and no data folder",
                    [](Trash& test) {
                      test.world.reinstall([](platform::Environment& e) { e.home.reset(); });
                      return test.bundle;
                    }},
        FailureCase{"no home and a relative data folder",
                    [](Trash& test) {
                      test.world.reinstall([](platform::Environment& e) {
                        e.home.reset();
                        // Were this resolved against the working folder, a "data" folder would
                        // appear there and the check in TearDown would fail.
                        e.xdgDataHome = "data";
                      });
                      return test.bundle;
                    }},
        FailureCase{"a file where the trash should be",
                    [](Trash& test) {
                      fs::create_directories(test.world.home() / ".local/share");
                      fm::write(test.homeTrash, "a file");
                      return test.bundle;
                    }},
        FailureCase{"a file where the records should be",
                    [](Trash& test) {
                      // With the items' folder ready and a file in place of the records' folder,
                      // only the record has nowhere to go; the item must not be moved without one.
                      fs::create_directories(test.homeTrash / "files");
                      fm::write(test.homeTrash / "info", "a file");
                      return test.bundle;
                    }},
        FailureCase{"an item that holds the trash",
                    [](Trash& test) {
                      fs::create_directories(test.world.home() / ".local");
                      // The home trash lies at .local/share/Trash, inside this very item, and a
                      // folder cannot be renamed into its own subfolder.
                      return test.world.home() / ".local";
                    }},
        FailureCase{"a folder that cannot be made", failing(platform::FileOperation::createDirectory, EACCES)},
        FailureCase{"a record that cannot be written", failing(platform::FileOperation::write, ENOSPC)},
        FailureCase{"a rename that fails", failing(platform::FileOperation::rename, EIO)}),
    caseName<FailureCase>);

TEST_F(Trash, AnItemOnAnotherVolumeIsNeitherMovedNorCopied) {
  testsupport::OtherVolumeFolder other;
  // A rename cannot cross volumes, but that can only be tried where the machine offers a second
  // one; elsewhere the test is skipped and does not pass silently.
  if (!other.isApartFrom(world.root())) GTEST_SKIP() << "no second volume here";
  const fs::path item = other.path() / "DayloomHelper.app";
  makeBundle(item);
  const testsupport::FileTree before = testsupport::fileTree(item);

  EXPECT_EQ(trashItem(item), std::nullopt);

  EXPECT_EQ(testsupport::fileTree(item), before);
  // Stricter than the failure cases above: even empty trash folders left in the home would fail
  // here.
  EXPECT_TRUE(fs::is_empty(world.home()));
}

}  // namespace
