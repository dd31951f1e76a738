// The proof that a folder is the helper's own bundle, over real folders: only a folder with the
// bundle's name and marker, no link, and no home or ancestor of it ever qualifies.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "DayloomHelper/HelperBundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/UI/Workspace.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

namespace fs = std::filesystem;

// Lays out a bundle folder at `folder`: the executable and, unless told otherwise, the marker.
void layOut(const fs::path& folder, std::optional<std::string> marker = "com.vantrope.dayloom.TimeMachineHelper\n") {
  fs::create_directories(folder);
  platform::FileManager::write(folder / "DayloomHelper", std::string_view("#!"));
  if (marker) platform::FileManager::write(folder / "BundleIdentifier", std::string_view(*marker));
}

TEST(HelperBundle, ProvenOnlyWithItsNameAndMarker) {
  testsupport::TestEnvironment world;
  const fs::path root = fs::canonical(world.root());
  const std::optional<fs::path> home = fs::canonical(world.home());

  struct Case {
    const char* name;
    fs::path folder;
    std::optional<std::string> marker;
    bool proven;
  };
  const Case cases[] = {
      {"laid out by the build", root / "a/DayloomHelper.app", "com.vantrope.dayloom.TimeMachineHelper\n", true},
      {"marker without a line break", root / "b/DayloomHelper.app", "com.vantrope.dayloom.TimeMachineHelper", true},
      {"another name", root / "c/Helper.app", "com.vantrope.dayloom.TimeMachineHelper\n", false},
      {"a build folder", root / "build", "com.vantrope.dayloom.TimeMachineHelper\n", false},
      {"no marker", root / "d/DayloomHelper.app", std::nullopt, false},
      {"another identifier", root / "e/DayloomHelper.app", "com.vantrope.dayloom\n", false},
      {"two line breaks", root / "f/DayloomHelper.app", "com.vantrope.dayloom.TimeMachineHelper\n\n", false},
      {"identifier with a prefix", root / "g/DayloomHelper.app", "xcom.vantrope.dayloom.TimeMachineHelper", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layOut(c.folder, c.marker);
    const std::optional<fs::path> found = HelperBundle::proven(c.folder / "DayloomHelper", home);
    EXPECT_EQ(found, c.proven ? std::optional<fs::path>(c.folder) : std::nullopt);
  }

  // The marker as a folder, and as a link to a good marker elsewhere.
  const fs::path folderMarker = root / "h/DayloomHelper.app";
  layOut(folderMarker, std::nullopt);
  fs::create_directory(folderMarker / "BundleIdentifier");
  EXPECT_EQ(HelperBundle::proven(folderMarker / "DayloomHelper", home), std::nullopt);
  const fs::path linkedMarker = root / "i/DayloomHelper.app";
  layOut(linkedMarker, std::nullopt);
  fs::create_symlink(root / "a/DayloomHelper.app/BundleIdentifier", linkedMarker / "BundleIdentifier");
  EXPECT_EQ(HelperBundle::proven(linkedMarker / "DayloomHelper", home), std::nullopt);

  // A link named like the bundle, and a bundle reached through a linked folder.
  fs::create_directories(root / "j");
  fs::create_directory_symlink(root / "a/DayloomHelper.app", root / "j/DayloomHelper.app");
  EXPECT_EQ(HelperBundle::proven(root / "j/DayloomHelper.app/DayloomHelper", home), std::nullopt);
  fs::create_directory_symlink(root / "a", root / "k");
  EXPECT_EQ(HelperBundle::proven(root / "k/DayloomHelper.app/DayloomHelper", home), std::nullopt);

  // A relative or unnormalised path.
  EXPECT_EQ(HelperBundle::proven("DayloomHelper.app/DayloomHelper", home), std::nullopt);
  EXPECT_EQ(HelperBundle::proven(root / "a/../a/DayloomHelper.app/DayloomHelper", home), std::nullopt);
}

TEST(HelperBundle, NeverTheHomeNorAFolderHoldingIt) {
  testsupport::TestEnvironment world;
  const fs::path root = fs::canonical(world.root());
  // A home inside a folder laid out as a bundle, and a home that is one.
  const fs::path outer = root / "DayloomHelper.app";
  layOut(outer);
  EXPECT_EQ(HelperBundle::proven(outer / "DayloomHelper", outer / "Users/tester"), std::nullopt);
  EXPECT_EQ(HelperBundle::proven(outer / "DayloomHelper", outer), std::nullopt);
  EXPECT_EQ(HelperBundle::proven(outer / "DayloomHelper", outer / "Users/tester/"), std::nullopt);
  // The same folder with the home elsewhere qualifies.
  EXPECT_EQ(HelperBundle::proven(outer / "DayloomHelper", root / "home"), outer);
  // A home reached through a link still protects the folder it resolves into.
  fs::create_directory_symlink(outer, root / "linked-home");
  EXPECT_EQ(HelperBundle::proven(outer / "DayloomHelper", root / "linked-home"), std::nullopt);
}

TEST(MayMoveToTrash, RefusesTheRootTheHomeItsAncestorsLinksAndRelativePaths) {
  testsupport::TestEnvironment world;
  const fs::path root = fs::canonical(world.root());
  const fs::path home = root / "home";
  fs::create_directories(root / "item");
  fs::create_directory_symlink(root / "item", root / "link");
  EXPECT_TRUE(platform::ui::mayMoveToTrash(root / "item", home));
  EXPECT_TRUE(platform::ui::mayMoveToTrash(root / "item", std::nullopt));
  EXPECT_FALSE(platform::ui::mayMoveToTrash("/", home));
  EXPECT_FALSE(platform::ui::mayMoveToTrash("/", std::nullopt));
  EXPECT_FALSE(platform::ui::mayMoveToTrash(home, home));
  EXPECT_FALSE(platform::ui::mayMoveToTrash(root, home));
  EXPECT_FALSE(platform::ui::mayMoveToTrash(root / "link", home));
  EXPECT_FALSE(platform::ui::mayMoveToTrash(root / "link/.", home));
  EXPECT_FALSE(platform::ui::mayMoveToTrash("item", home));
  EXPECT_FALSE(platform::ui::mayMoveToTrash(root / "missing", home));
  EXPECT_FALSE(platform::ui::mayMoveToTrash(root / "item/", home));
}

}  // namespace
}  // namespace dayloom
