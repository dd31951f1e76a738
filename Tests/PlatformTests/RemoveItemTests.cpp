#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/FileFaults.hpp"
#include "Support/FileTree.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace FileManager = platform::FileManager;
namespace fs = std::filesystem;
using platform::FileError;
using platform::FileOperation;
using testsupport::FileFault;
using testsupport::fileTree;
using testsupport::TestEnvironment;

// A tree to remove, with links of every kind out of it, and a tree outside that must survive.
struct Trees {
  fs::path tree;
  fs::path outside;

  explicit Trees(const fs::path& root) : tree(root / "tree"), outside(root / "outside") {
    fs::create_directories(outside / "deep");
    FileManager::write(outside / "deep" / "precious", "keep me");
    FileManager::write(outside / "file", "keep me too");
    fs::create_directories(tree / "a" / "b");
    fs::create_directories(tree / ".hidden folder");
    FileManager::write(tree / "a" / "b" / "f", "x");
    FileManager::write(tree / "a" / ".dot", "x");
    FileManager::write(tree / ".hidden folder" / "g", "x");
    fs::create_directory_symlink(outside, tree / "a" / "folder link");
    fs::create_symlink(outside / "file", tree / "file link");
    fs::create_symlink(tree / "nowhere", tree / "a" / "b" / "dangling");
  }
};

TEST(RemoveItem, TakesEveryItemOfTheTreeAndNothingALinkPointsAt) {
  TestEnvironment world;
  Trees trees(world.root());
  const testsupport::FileTree outside = fileTree(trees.outside);

  FileManager::removeItem(trees.tree);

  EXPECT_FALSE(FileManager::itemExists(trees.tree));
  EXPECT_EQ(fileTree(trees.outside), outside);
}

TEST(RemoveItem, ALinkedRootGoesAsALink) {
  TestEnvironment world;
  Trees trees(world.root());
  fs::create_directory_symlink(trees.outside, world.root() / "root link");
  const testsupport::FileTree outside = fileTree(trees.outside);

  FileManager::removeItem(world.root() / "root link");

  EXPECT_FALSE(FileManager::itemExists(world.root() / "root link"));
  EXPECT_EQ(fileTree(trees.outside), outside);
}

// The seam is asked for the item and then for each item below it, each folder before its
// content. Failing one leaves that item (a folder whole) and the folders that hold it, removes
// everything else, and throws that item's failure.
TEST(RemoveItem, GoesOnPastAnItemItCannotRemoveAndThrowsTheFirstFailure) {
  std::vector<fs::path> asked;
  {
    FileFault top(FileOperation::remove);
    FileFault below(FileOperation::removeContent);
    TestEnvironment world([&](platform::Environment& e) {
      e.fileFault = [&](FileOperation operation, const fs::path& path) {
        return top.hook()(operation, path) + below.hook()(operation, path);
      };
    });
    Trees trees(world.root());
    FileManager::removeItem(trees.tree);
    EXPECT_EQ(top.paths(), std::vector<fs::path>{trees.tree});
    for (const fs::path& path : below.paths()) asked.push_back(path.lexically_relative(trees.tree));
  }
  ASSERT_EQ(asked.size(), 9u);
  asked.insert(asked.begin(), ".");

  for (std::size_t n = 1; n <= asked.size(); ++n) {
    SCOPED_TRACE("failing removal " + std::to_string(n) + ": " + asked[n - 1].string());
    FileFault fault(n == 1 ? FileOperation::remove : FileOperation::removeContent, n == 1 ? 1 : static_cast<int>(n - 1),
                    EACCES);
    TestEnvironment world([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    Trees trees(world.root());
    const testsupport::FileTree outside = fileTree(trees.outside);
    const testsupport::FileTree before = fileTree(trees.tree);
    auto at = [&](const fs::path& relative) { return relative == "." ? trees.tree : trees.tree / relative; };
    const fs::path failing = at(asked[n - 1]);

    try {
      FileManager::removeItem(trees.tree);
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.code(), EACCES);
      EXPECT_EQ(error.path(), failing);
    }

    EXPECT_EQ(fileTree(trees.outside), outside);
    // What stays: the failed item with everything in it, and the folders that hold it.
    auto startsWith = [](const fs::path& path, const fs::path& prefix) {
      return std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end()).first == prefix.end();
    };
    for (const auto& [relative, item] : before) {
      const fs::path path = at(relative);
      EXPECT_EQ(FileManager::itemExists(path), startsWith(path, failing) || startsWith(failing, path)) << relative;
    }
  }
}

// A folder swapped for a link to the outside while its content is being removed: the walk keeps
// to the folder it opened and the link leads nowhere.
TEST(RemoveItem, ALinkSwappedInForAFolderDuringTheWalkIsNeverFollowed) {
  fs::path tree;
  fs::path outside;
  bool swapped = false;
  TestEnvironment world([&](platform::Environment& e) {
    e.fileFault = [&](FileOperation operation, const fs::path& path) {
      if (operation == FileOperation::removeContent && !swapped && path == tree / "a" / "b") {
        swapped = true;
        fs::rename(tree / "a", tree / "moved");
        fs::create_directory_symlink(outside, tree / "a");
      }
      return 0;
    };
  });
  Trees trees(world.root());
  tree = trees.tree;
  outside = trees.outside;
  fs::create_directories(outside / "b");
  FileManager::write(outside / "b" / "f", "keep me");
  const testsupport::FileTree before = fileTree(outside);

  EXPECT_THROW(FileManager::removeItem(tree), FileError);  // the link in the folder's place stays

  EXPECT_TRUE(swapped);
  EXPECT_EQ(fileTree(outside), before);
  EXPECT_FALSE(FileManager::itemExists(tree / "moved" / "b" / "f")) << "the opened folder was emptied";
}

}  // namespace
