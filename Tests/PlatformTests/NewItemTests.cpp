// Folders and files created new with exact permissions, and the faults tests inject.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Foundation/FileManager.hpp"
#include "Support/FileFaults.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace fm = platform::FileManager;
namespace fs = std::filesystem;

// Each test gets a fresh TestEnvironment and works in the empty folder that SetUp makes, so a
// check that the folder is empty or holds one entry sees only what that test did.
class NewItems : public testing::Test {
 protected:
  testsupport::TestEnvironment world;
  // Must stay declared below world: members are initialised in declaration order, and this one
  // reads world.root().
  fs::path dir = world.root() / "work";
  void SetUp() override { fs::create_directory(dir); }
  static fm::Bytes bytes(std::string_view text) { return fm::Bytes(text.begin(), text.end()); }
};

TEST_F(NewItems, GetExactlyTheirPermissionsWhateverTheUmask) {
  // A umask of 0077 would cut a plain creation with 0750 down to 0700, and 0640 to 0600, so the
  // checks below pass only if the mode is set regardless. The umask belongs to the whole process
  // and has to be put back.
  const mode_t previous = ::umask(0077);
  fm::createNewDirectory(dir / "folder", 0750);
  fm::createNewFile(dir / "file", bytes("content"), 0640);
  ::umask(0);
  // With a umask of 0 nothing is masked away, so an item made with wider permissions than asked
  // for would show here.
  fm::createNewDirectory(dir / "private", 0700);
  fm::createNewFile(dir / "private" / "file", bytes(""), 0600);
  ::umask(previous);
  EXPECT_EQ(fm::posixPermissions(dir / "folder"), 0750u);
  EXPECT_EQ(fm::posixPermissions(dir / "file"), 0640u);
  EXPECT_EQ(fm::posixPermissions(dir / "private"), 0700u);
  EXPECT_EQ(fm::posixPermissions(dir / "private" / "file"), 0600u);
  EXPECT_EQ(testsupport::readText(dir / "file"), "content");
  EXPECT_EQ(fs::file_size(dir / "private" / "file"), 0u);
}

TEST_F(NewItems, FailWhenAnythingIsAtThePathAndNeverFollowALink) {
  fs::create_directory(dir / "folder");
  fm::write(dir / "file", std::string_view("old"));
  fs::create_directory(dir / "target");
  fs::create_symlink(dir / "target", dir / "link-to-folder");
  // The target of this link does not exist, so a creation that followed the link would succeed and
  // make target/new. The checks after the loop look for exactly that.
  fs::create_symlink(dir / "target" / "new", dir / "dangling");
  for (const char* name : {"folder", "file", "link-to-folder", "dangling"}) {
    SCOPED_TRACE(name);
    try {
      fm::createNewDirectory(dir / name, 0700);
      ADD_FAILURE() << "created a folder over an item";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.code(), EEXIST);
    }
    try {
      fm::createNewFile(dir / name, bytes("new"), 0600);
      ADD_FAILURE() << "created a file over an item";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.code(), EEXIST);
    }
  }
  // Failing is not enough: the old content must survive, so the file may not be truncated before
  // the error.
  EXPECT_EQ(testsupport::readText(dir / "file"), "old");
  EXPECT_FALSE(fs::exists(dir / "target" / "new"));
  EXPECT_TRUE(fs::is_empty(dir / "target"));
  // Unlike createDirectories, this call does not make the missing parent.
  EXPECT_THROW(fm::createNewDirectory(dir / "missing" / "folder", 0700), platform::FileError);
}

TEST_F(NewItems, MissingParentsGetThePermissionsAndExistingFoldersStayAsTheyAre) {
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  fs::create_symlink(dir / "open", dir / "link");
  // With nothing masked, a parent made with default permissions instead of 0700 would be caught in
  // the loop below.
  const mode_t previous = ::umask(0);
  // The path runs through a link to a folder, which counts as an existing folder: a, b and c
  // appear inside "open", while the link stays a link and "open" keeps its 0755.
  fm::createDirectories(dir / "link" / "a" / "b" / "c", 0700);
  fm::createDirectories(dir / "link" / "a" / "b" / "c", 0700);  // all there: no error
  ::umask(previous);
  EXPECT_EQ(fm::posixPermissions(dir / "open"), 0755u);
  for (const char* folder : {"open/a", "open/a/b", "open/a/b/c"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(fm::posixPermissions(dir / folder), 0700u);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));

  fm::write(dir / "file", std::string_view("old"));
  // The first path ends at the file and the second passes through it; both must give ENOTDIR, not
  // EEXIST.
  for (const fs::path& blocked : {dir / "file", dir / "file" / "below"}) {
    SCOPED_TRACE(blocked.string());
    try {
      fm::createDirectories(blocked, 0700);
      ADD_FAILURE() << "created a folder through a file";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.code(), ENOTDIR);
    }
  }
  EXPECT_EQ(testsupport::readText(dir / "file"), "old");
}

TEST_F(NewItems, AFileWhoseWriteFailsIsRemovedAgain) {
  // The first write fails with ENOSPC, as on a full disk.
  testsupport::FileFault fault(platform::FileOperation::write, 1, ENOSPC);
  world.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
  try {
    fm::createNewFile(dir / "file", bytes("content"), 0600);
    ADD_FAILURE() << "the injected failure did not come";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.code(), ENOSPC);
    EXPECT_EQ(error.path(), dir / "file");
  }
  // No partial file may remain, or a second attempt at the same path would fail with EEXIST.
  EXPECT_TRUE(fs::is_empty(dir));
  // Counted afresh, the next write goes through.
  fault.failAt(2);
  fm::createNewFile(dir / "file", bytes("content"), 0600);
  EXPECT_EQ(testsupport::readText(dir / "file"), "content");
}

TEST_F(NewItems, InjectedFaultsStopAtomicWritesWithoutATrace) {
  fm::writeAtomically(dir / "index.json", std::string_view("old"));
  // Failing the write and failing the rename stop the replacement at two different stages; after
  // either one the old content must still be readable.
  for (platform::FileOperation operation : {platform::FileOperation::write, platform::FileOperation::rename}) {
    testsupport::FileFault fault(operation, 1, EIO);
    world.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    EXPECT_THROW(fm::writeAtomically(dir / "index.json", std::string_view("new")), platform::FileError);
    // The hook is told the final path, not the name of a temporary file.
    EXPECT_EQ(fault.paths(), std::vector<fs::path>{dir / "index.json"});
    EXPECT_EQ(testsupport::readText(dir / "index.json"), "old");
    // Directory iteration lists dot files too, so a count of 1 rules out a hidden temporary file
    // left beside index.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

}  // namespace
