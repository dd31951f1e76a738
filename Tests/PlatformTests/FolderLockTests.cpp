// The advisory lock of a folder: held for its owner's lifetime against every other lock of the
// folder (separate opens conflict within one process too), adding nothing to the folder, and
// failing with the file system's error, holding nothing, when it cannot be taken.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/FolderLock.hpp"
#include "Support/Caught.hpp"
#include "Support/FileFaults.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fs = std::filesystem;
using platform::FolderLock;

class FolderLocks : public testing::Test {
 protected:
  // True iff another lock of the folder, taken without waiting through an open of its own,
  // would have to wait.
  bool isLocked() const {
    const platform::FileDescriptor other(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_GE(other.get(), 0);
    if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) return false;
    EXPECT_EQ(errno, EWOULDBLOCK);
    return true;
  }

  // Every name in the folder, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const platform::DirectoryEntry& entry : platform::FileManager::contentsOfDirectory(folder, true)) {
      found.push_back(entry.name);
    }
    return found;
  }

  testsupport::TestEnvironment world;
  fs::path folder = world.root() / "archive";
  void SetUp() override { fs::create_directory(folder); }
};

TEST_F(FolderLocks, HoldTheFolderForTheirLifetimeAndAddNothing) {
  platform::FileManager::write(folder / "index.json", std::string_view("[]"));
  {
    const FolderLock lock(folder);
    EXPECT_TRUE(isLocked());
    EXPECT_EQ(names(), std::vector<std::string>{"index.json"});
  }
  EXPECT_FALSE(isLocked());
  // Taken again at once: nothing of the first stays behind.
  { const FolderLock again(folder); }
  EXPECT_EQ(names(), std::vector<std::string>{"index.json"});
}

TEST_F(FolderLocks, FailWithTheFileSystemsErrorAndHoldNothing) {
  platform::FileManager::write(world.root() / "file", std::string_view("x"));
  const struct {
    const char* name;
    fs::path path;
    int injected;  // 0: nothing injected
    int code;
  } cases[] = {
      {"a missing folder", world.root() / "missing", 0, ENOENT},
      {"a file in the place of the folder", world.root() / "file", 0, ENOTDIR},
      {"a lock the system refuses", folder, ENOLCK, ENOLCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FileFault fault(platform::FileOperation::lock, c.injected ? 1 : 0, c.injected);
    world.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    const std::optional<platform::FileError> error =
        testsupport::caught<platform::FileError>([&] { FolderLock lock(c.path); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->path(), c.path);
    EXPECT_EQ(error->description(), "Couldn't lock “" + c.path.string() + "”: " + std::strerror(c.code));
    EXPECT_EQ(fault.paths(), std::vector<fs::path>{c.path}) << "the seam is asked once, with the folder";
    EXPECT_FALSE(isLocked());
    EXPECT_FALSE(fs::exists(world.root() / "missing")) << "nothing is created";
  }
}

}  // namespace
