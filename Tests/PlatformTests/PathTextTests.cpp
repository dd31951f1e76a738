/*
 * Checks how paths held as text are split into components, last name and extension, and how the
 * home folder is shortened to a tilde. A table of cases feeds one parameterised test, which puts
 * each path through five functions, so a row states a full and consistent reading of that path.
 * The tilde test stands apart because its result depends on the installed environment: it swaps
 * the home folder several times and has to put the real one back at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/PathText.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace PathText = platform::PathText;
using testsupport::TestEnvironment;

// One path and its five expected results. For "/a//b///" they are "b", "/a", no extension, "/a/b"
// and the components "/", "a", "b": repeated and trailing slashes vanish from the results.
struct PathCase {
  const char* path;
  const char* last;
  // The root is its own parent, so "/" gives "/", while a bare name such as "scratch.tiff" has an
  // empty parent.
  const char* withoutLast;
  // Written without the dot, and empty both when there is no extension and when the name ends in a
  // dot.
  const char* extension;
  const char* withoutExtension;
  // A leading slash is a component of its own; a relative path has none, and an empty path gives
  // an empty list.
  std::vector<std::string> components;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase. Without it a failure would print the raw bytes of the struct instead of the path.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class PathTexts : public testing::TestWithParam<PathCase> {};

TEST_P(PathTexts, SplitAsThePlatformsStringPaths) {
  const PathCase& c = GetParam();
  EXPECT_EQ(PathText::lastPathComponent(c.path), c.last);
  EXPECT_EQ(PathText::deletingLastPathComponent(c.path), c.withoutLast);
  EXPECT_EQ(PathText::pathExtension(c.path), c.extension);
  EXPECT_EQ(PathText::deletingPathExtension(c.path), c.withoutExtension);
  EXPECT_EQ(PathText::pathComponents(c.path), c.components);
}

// No name generator is given, so the tests are named by their position in the table, and a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, PathTexts,
    testing::Values(
        PathCase{"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff", "/tmp/scratch", {"/", "tmp", "scratch.tiff"}},
        PathCase{"/a/b/", "b", "/a", "", "/a/b", {"/", "a", "b"}},
        PathCase{"/a//b///", "b", "/a", "", "/a/b", {"/", "a", "b"}},
        PathCase{"/tmp", "tmp", "/", "", "/tmp", {"/", "tmp"}},
        PathCase{"/", "/", "/", "", "/", {"/"}},
        PathCase{"", "", "", "", "", {}},
        PathCase{"scratch.tiff", "scratch.tiff", "", "tiff", "scratch", {"scratch.tiff"}},
        PathCase{"a/b", "b", "a", "", "a/b", {"a", "b"}},
        PathCase{"/x/2025-03-01-093000.calsnap", "2025-03-01-093000.calsnap", "/x", "calsnap", "/x/2025-03-01-093000",
                 {"/", "x", "2025-03-01-093000.calsnap"}},
        PathCase{"/x/archive.tar.gz", "archive.tar.gz", "/x", "gz", "/x/archive.tar", {"/", "x", "archive.tar.gz"}},
        PathCase{"/x/scratch..tiff", "scratch..tiff", "/x", "tiff", "/x/scratch.", {"/", "x", "scratch..tiff"}},
        // A name that begins with its only dot has no extension; another dot makes one.
        PathCase{"/x/.profile", ".profile", "/x", "", "/x/.profile", {"/", "x", ".profile"}},
        PathCase{"/x/.scratch.tiff", ".scratch.tiff", "/x", "tiff", "/x/.scratch", {"/", "x", ".scratch.tiff"}},
        PathCase{"/x/..", "..", "/x", "", "/x/..", {"/", "x", ".."}},
        PathCase{"/x/name.", "name.", "/x", "", "/x/name", {"/", "x", "name."}},
        // The extension is the last component's only: a dot in a folder name is none.
        PathCase{"/x.d/name", "name", "/x.d", "", "/x.d/name", {"/", "x.d", "name"}},
        PathCase{"/Volumes/Backup of Büro/.timemachine/disk3s2/2025-01-01-120000.backup/",
                 "2025-01-01-120000.backup", "/Volumes/Backup of Büro/.timemachine/disk3s2", "backup",
                 "/Volumes/Backup of Büro/.timemachine/disk3s2/2025-01-01-120000",
                 {"/", "Volumes", "Backup of Büro", ".timemachine", "disk3s2", "2025-01-01-120000.backup"}}));

TEST(PathTextTilde, AbbreviatesTheHomeFolderAtAComponentBoundaryOnly) {
  TestEnvironment world;
  const std::string home = world.home().string();  // such as "/tmp/dayloom-test-Ab12Cd/home"
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home + "/x"), "~/x");
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home + "//x/"), "~/x");
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home), "~");
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home + "/"), "~");
  // A sibling folder whose name merely begins like the home folder's: a bare prefix comparison
  // would wrongly give "~b".
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home + "b"), home + "b");
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home + "b/x"), home + "b/x");
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(world.root().string()), world.root().string());
  // The home path counts only at the start of the text, not further inside it.
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath("/srv" + home + "/x"), "/srv" + home + "/x");
  // Dropping the first slash makes the path relative, so it no longer names the home folder.
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home.substr(1) + "/x"), home.substr(1) + "/x");

  // Replaces only the home folder of the installed environment; nullopt stands for having none.
  const auto withHome = [&world](std::optional<std::filesystem::path> other) {
    world.reinstall([&other](platform::Environment& environment) { environment.home = other; });
  };
  // A trailing slash in the configured home must not spoil the match.
  withHome(home + "/");
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home + "/x"), "~/x");
  // With "/" as home, every absolute path would lie below it; the expected result is that nothing
  // is abbreviated.
  withHome("/");
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath("/x"), "/x");
  withHome(std::nullopt);
  EXPECT_EQ(PathText::abbreviatingWithTildeInPath(home + "/x"), home + "/x");
  withHome(world.home());  // the helper's own home again, which it cleans up
}

}  // namespace
