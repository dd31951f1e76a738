/*
 * Runs the file operations against real folders on disk and pins down their failures as closely as
 * their results. The fixture supplies a fresh work folder below a TestEnvironment, and tests
 * prepare it partly with std::filesystem so that the starting state doesn't rest on the functions
 * under test. A few rules recur throughout: copy, move and rename never replace an existing item,
 * links are not followed when a tree is walked, copied or removed, and a failed write or copy
 * leaves no partial item. Failures arrive as FileError with a path and an errno. The Coordination
 * tests swap the environment's fileCoordinator to decide whether an accessor runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/Caught.hpp"
#include "Support/Files.hpp"
#include "Support/OtherVolume.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/UUIDShape.hpp"

namespace {

namespace FileManager = platform::FileManager;
namespace fs = std::filesystem;
using platform::DirectoryEntry;
using platform::FileError;
using testsupport::readText;
using testsupport::TestEnvironment;

// Every name in a folder, hidden ones too.
std::set<std::string> allNames(const fs::path& folder) {
  // Tests compare the whole set to prove that nothing else is left in a folder. Hidden names are
  // asked for too, because a forgotten temporary file may well begin with a dot.
  std::set<std::string> names;
  for (const DirectoryEntry& entry : FileManager::contentsOfDirectory(folder, true)) names.insert(entry.name);
  return names;
}

class FileManagerTest : public testing::Test {
 protected:
  // Has to stay above dir, whose initial value asks it for its root; members are initialised in
  // the order of their declaration.
  TestEnvironment world;
  fs::path dir = world.root() / "work";

  // Makes one level only, since the helper has already created the root.
  void SetUp() override { fs::create_directory(dir); }
};

// These functions work out paths and touch nothing on disk. Whoever wants to write there has to
// create the folder first.
TEST_F(FileManagerTest, WellKnownFoldersLieBelowTheInstalledHomeAndAreNotCreated) {
  EXPECT_EQ(FileManager::homeDirectory(), world.home());
  EXPECT_EQ(FileManager::temporaryDirectory(), world.temporaryDirectory());
  EXPECT_EQ(FileManager::applicationSupportDirectory(), world.home() / "Library/Application Support");
  EXPECT_EQ(FileManager::cachesDirectory(), world.home() / "Library/Caches");
  EXPECT_FALSE(fs::exists(world.home() / "Library"));
}

// The missing home passes through to each folder below it. A leading tilde then has nothing to
// stand for and gives no result, while a path without one comes back as it was.
TEST(FileManagerWithoutHome, HasNoFolderBelowHome) {
  TestEnvironment world([](platform::Environment& environment) { environment.home.reset(); });
  EXPECT_EQ(FileManager::homeDirectory(), std::nullopt);
  EXPECT_EQ(FileManager::applicationSupportDirectory(), std::nullopt);
  EXPECT_EQ(FileManager::cachesDirectory(), std::nullopt);
  EXPECT_EQ(FileManager::expandingTildeInPath("~/Documents"), std::nullopt);
  EXPECT_EQ(FileManager::expandingTildeInPath("/etc/hosts"), fs::path("/etc/hosts"));
}

// What lies at home + "Library/Mobile Documents/iCloud~com~vantrope~dayloom" for each case.
enum class ContainerPlace { nothing, folder, file, linkToFolder };

// One state of the disk, one identifier to ask for, and whether the container folder is the
// expected answer.
struct ContainerCase {
  const char* name;
  ContainerPlace place;
  const char* identifier;
  bool found;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class UbiquityContainer : public testing::TestWithParam<ContainerCase> {};

// The dots of the identifier become tildes in the folder's name, so iCloud.com.vantrope.dayloom is
// looked for as iCloud~com~vantrope~dayloom. A link counts if it leads to a folder, and the answer
// is then the path of the link, not its target.
TEST_P(UbiquityContainer, IsTheContainerFolderUnderHomeOnlyWhenAFolderIsThere) {
  TestEnvironment world;
  const fs::path documents = world.home() / "Library/Mobile Documents";
  const fs::path container = documents / "iCloud~com~vantrope~dayloom";
  // The parent exists in each case, so the row with nothing in it tests a missing container and
  // not a missing parent.
  fs::create_directories(documents);
  switch (GetParam().place) {
    case ContainerPlace::nothing: break;
    case ContainerPlace::folder: fs::create_directory(container); break;
    case ContainerPlace::file: FileManager::write(container, "not a folder"); break;
    case ContainerPlace::linkToFolder:
      fs::create_directory(world.root() / "elsewhere");
      fs::create_directory_symlink(world.root() / "elsewhere", container);
      break;
  }
  const std::optional<fs::path> expected = GetParam().found ? std::optional(container) : std::nullopt;
  EXPECT_EQ(FileManager::urlForUbiquityContainerIdentifier(GetParam().identifier), expected);
  // The lookup must not create the container: the parent holds just what the switch put there.
  EXPECT_EQ(allNames(documents).size(), GetParam().place == ContainerPlace::nothing ? 0u : 1u);
}

// With an empty identifier the joined path would be the parent folder itself, which does exist, so
// that row shows that being a folder is not sufficient. The last argument turns each case's name
// into its test name, which is why the names consist of letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, UbiquityContainer,
    testing::Values(ContainerCase{"Folder", ContainerPlace::folder, "iCloud.com.vantrope.dayloom", true},
                    ContainerCase{"LinkToAFolder", ContainerPlace::linkToFolder, "iCloud.com.vantrope.dayloom", true},
                    ContainerCase{"Nothing", ContainerPlace::nothing, "iCloud.com.vantrope.dayloom", false},
                    ContainerCase{"PlainFile", ContainerPlace::file, "iCloud.com.vantrope.dayloom", false},
                    ContainerCase{"OtherIdentifier", ContainerPlace::folder, "iCloud.com.vantrope.other", false},
                    ContainerCase{"Empty", ContainerPlace::folder, "", false},
                    ContainerCase{"WithASlash", ContainerPlace::folder, "../Mobile Documents/iCloud.com.vantrope.dayloom",
                                  false}),
    [](const testing::TestParamInfo<ContainerCase>& info) { return std::string(info.param.name); });

TEST(UbiquityContainerWithoutHome, IsAbsent) {
  TestEnvironment world([](platform::Environment& environment) { environment.home.reset(); });
  EXPECT_EQ(FileManager::urlForUbiquityContainerIdentifier("iCloud.com.vantrope.dayloom"), std::nullopt);
}

// In each row at most one of the two optionals has a value. If both are absent, the expansion is
// expected to give no result.
struct TildeCase {
  const char* input;
  std::optional<std::string> belowHome;  // "" = the home itself; absent = no result
  std::optional<std::string> unchanged;
};

void PrintTo(const TildeCase& c, std::ostream* os) { *os << c.input; }

class TildeExpansion : public testing::TestWithParam<TildeCase> {};

// Only a tilde that starts the path and stands alone before a slash or the end is replaced.
// ~someone, the home of another user, gives no result and is not passed through unchanged. In ~//x
// the extra slash has to go, since joining the home with the absolute path /x would drop the home.
TEST_P(TildeExpansion, PutsTheHomeInPlaceOfALeadingTilde) {
  TestEnvironment world;
  std::optional<fs::path> expected;
  // The home itself is a case apart, because joining it with an empty path would add a trailing
  // slash and the comparison would fail.
  if (GetParam().belowHome)
    expected = GetParam().belowHome->empty() ? world.home() : world.home() / *GetParam().belowHome;
  if (GetParam().unchanged) expected = fs::path(*GetParam().unchanged);
  EXPECT_EQ(FileManager::expandingTildeInPath(GetParam().input), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TildeExpansion,
                         testing::Values(TildeCase{"~", "", std::nullopt}, TildeCase{"~/", "", std::nullopt},
                                         TildeCase{"~/Library/Caches", "Library/Caches", std::nullopt},
                                         TildeCase{"~//x", "x", std::nullopt},
                                         TildeCase{"/abs/~/x", std::nullopt, "/abs/~/x"},
                                         TildeCase{"relative/~", std::nullopt, "relative/~"},
                                         TildeCase{"~someone/x", std::nullopt, std::nullopt}));

// Contents are bytes, not text, and names pass through the file system and the listing unchanged.
TEST_F(FileManagerTest, PlainWriteAndReadKeepEveryByteUnderANonAsciiName) {
  const fs::path file = dir / "Kalender – Büro 日本.json";
  // The length is given because the content has a NUL as its second byte, where a C string would
  // end. The byte 0xff can't occur in UTF-8, so any conversion of the text would show.
  const std::string bytes("a\0b\xff\n", 5);
  FileManager::write(file, bytes);
  EXPECT_EQ(readText(file), bytes);
  FileManager::write(file, "short");  // truncates what was there
  EXPECT_EQ(readText(file), "short");
  FileManager::write(file, "");
  EXPECT_EQ(readText(file), "");
  EXPECT_EQ(FileManager::contentsOfDirectory(dir).at(0).name, "Kalender – Büro 日本.json");
}

TEST_F(FileManagerTest, ReadsAFileLargerThanOneBuffer) {
  // 307207 bytes: with a buffer sized in whole kilobytes the last read is a short one.
  std::string big(300 * 1024 + 7, 'x');
  // Marks the start of each 4096-byte block with the block's number, 0 to 75. In a file of equal
  // letters, blocks that were swapped or read twice would go unnoticed.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  FileManager::write(dir / "big", big);
  EXPECT_EQ(readText(dir / "big"), big);
  EXPECT_EQ(FileManager::fileSize(dir / "big"), big.size());
}

// Each failure names the path and the system's reason, and carries the errno behind it.
struct FailureCase {
  const char* name;
  int code;
  // May be empty; the test then starts with an empty folder.
  std::function<void(const fs::path& dir)> prepare;
  // The call that has to throw. It gets the work folder as an argument because the table is built
  // before any fixture exists.
  std::function<void(const fs::path& dir)> act;
  const char* path;  // the path the message names, relative to dir
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// FileManagerTest is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in testing::Test a second time.
class FileManagerFailure : public FileManagerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FileManagerFailure, ThrowsAFileErrorNamingThePathAndReason) {
  const FailureCase& c = GetParam();
  if (c.prepare) c.prepare(dir);
  try {
    c.act(dir);
    // Records the failure and returns from the test, so reaching this line never looks like the
    // expected error.
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.code(), c.code) << error.what();
    // The error has to name the path the caller passed, not a temporary file or a parent folder
    // that the call came upon.
    EXPECT_EQ(error.path(), dir / c.path);
    EXPECT_NE(std::string(error.what()).find((dir / c.path).string()), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(std::strerror(c.code)), std::string::npos) << error.what();
    // Only ENOENT counts as not found. ENOTDIR, from a path that leads through a plain file, does
    // not, although nothing exists there either.
    EXPECT_EQ(error.isFileNotFound(), c.code == ENOENT);
  }
}

// Creates an inner folder as well, so that "folder" is not empty.
void makeFolder(const fs::path& dir) { fs::create_directories(dir / "folder" / "inner"); }
void makeFile(const fs::path& dir) { FileManager::write(dir / "file", "content"); }

// The code depends on how the call was made: a folder asked for where a file is gives EEXIST
// without intermediates but ENOTDIR with them. Below a file the error names the full path asked
// for, file/a/b, and not the part that was in the way. An atomic write names its target and never
// the temporary file. A copy names the source if that is missing, and the destination if that is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileManagerFailure,
    testing::Values(
        FailureCase{"readMissing", ENOENT, {}, [](auto& d) { FileManager::contents(d / "missing"); }, "missing"},
        FailureCase{"readFolder", EISDIR, makeFolder, [](auto& d) { FileManager::contents(d / "folder"); }, "folder"},
        FailureCase{"writeOverFolder", EISDIR, makeFolder, [](auto& d) { FileManager::write(d / "folder", "x"); },
                    "folder"},
        FailureCase{"writeIntoMissingFolder",
                    ENOENT,
                    {},
                    [](auto& d) { FileManager::write(d / "missing" / "f", "x"); },
                    "missing/f"},
        FailureCase{"writeBelowAFile", ENOTDIR, makeFile, [](auto& d) { FileManager::write(d / "file" / "f", "x"); },
                    "file/f"},
        FailureCase{"atomicWriteIntoMissingFolder",
                    ENOENT,
                    {},
                    [](auto& d) { FileManager::writeAtomically(d / "missing" / "f", "x"); },
                    "missing/f"},
        FailureCase{"atomicWriteOverFolder", EISDIR, makeFolder,
                    [](auto& d) { FileManager::writeAtomically(d / "folder", "x"); }, "folder"},
        FailureCase{"listFile", ENOTDIR, makeFile, [](auto& d) { FileManager::contentsOfDirectory(d / "file"); },
                    "file"},
        FailureCase{
            "listMissing", ENOENT, {}, [](auto& d) { FileManager::contentsOfDirectory(d / "missing"); }, "missing"},
        FailureCase{"createFolderWhereAFileIs", EEXIST, makeFile,
                    [](auto& d) { FileManager::createDirectory(d / "file", false); }, "file"},
        FailureCase{"createFoldersWhereAFileIs", ENOTDIR, makeFile,
                    [](auto& d) { FileManager::createDirectory(d / "file", true); }, "file"},
        FailureCase{"createFoldersBelowAFile", ENOTDIR, makeFile,
                    [](auto& d) { FileManager::createDirectory(d / "file" / "a" / "b", true); }, "file/a/b"},
        FailureCase{"createFolderWithoutParent",
                    ENOENT,
                    {},
                    [](auto& d) { FileManager::createDirectory(d / "a" / "b", false); },
                    "a/b"},
        FailureCase{"createExistingFolder", EEXIST, makeFolder,
                    [](auto& d) { FileManager::createDirectory(d / "folder", false); }, "folder"},
        FailureCase{"removeMissing", ENOENT, {}, [](auto& d) { FileManager::removeItem(d / "missing"); }, "missing"},
        FailureCase{
            "copyMissing", ENOENT, {}, [](auto& d) { FileManager::copyItem(d / "missing", d / "to"); }, "missing"},
        FailureCase{"copyOntoFile", EEXIST, [](auto& d) { makeFile(d), makeFolder(d); },
                    [](auto& d) { FileManager::copyItem(d / "folder", d / "file"); }, "file"},
        FailureCase{
            "moveMissing", ENOENT, {}, [](auto& d) { FileManager::moveItem(d / "missing", d / "to"); }, "missing"},
        FailureCase{"permissionsOfMissing",
                    ENOENT,
                    {},
                    [](auto& d) { FileManager::posixPermissions(d / "missing"); },
                    "missing"},
        FailureCase{"setPermissionsOfMissing",
                    ENOENT,
                    {},
                    [](auto& d) { FileManager::setPosixPermissions(d / "missing", 0600); },
                    "missing"},
        FailureCase{"sizeOfMissing", ENOENT, {}, [](auto& d) { FileManager::fileSize(d / "missing"); }, "missing"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The first write creates the file and the second replaces it, so both ways are covered before the
// folder is checked for leftovers.
TEST_F(FileManagerTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
  const fs::path file = dir / "index.json";
  FileManager::writeAtomically(file, "old");
  FileManager::writeAtomically(file, "new content");
  EXPECT_EQ(readText(file), "new content");
  EXPECT_EQ(allNames(dir), std::set<std::string>{"index.json"});
}

TEST_F(FileManagerTest, AtomicWriteThatCannotRenameLeavesTheTargetAndNoTemporaryFile) {
  // A non-empty folder where the file should go: the rename is refused.
  const fs::path target = dir / "mac.json";
  fs::create_directory(target);
  FileManager::write(target / "keep", "kept");
  EXPECT_THROW(FileManager::writeAtomically(target, "new"), FileError);
  EXPECT_EQ(readText(target / "keep"), "kept");
  EXPECT_EQ(allNames(dir), std::set<std::string>{"mac.json"});
}

// 255 bytes is the usual limit for one name. A temporary name made by adding something to the
// target's name would be too long and the write would fail, so it has to be formed in another way.
TEST_F(FileManagerTest, AtomicWriteTakesTheLongestFileName) {
  const std::string name(255, 'n');
  FileManager::writeAtomically(dir / name, "x");
  EXPECT_EQ(readText(dir / name), "x");
  EXPECT_EQ(allNames(dir), std::set<std::string>{name});
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here. A wrong
// implementation would hang in this test instead of failing it.
TEST_F(FileManagerTest, ReadingAFifoFailsAtOnceInsteadOfWaiting) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(FileManager::contents(dir / "fifo"), FileError);
}

// The old file is readable by all, and neither its mode nor the umask may show in the new one. The
// mode given is final and not a request that the umask trims.
TEST_F(FileManagerTest, AtomicWriteWithAModeGivesExactlyThatModeWhateverTheUmask) {
  const fs::path file = dir / "cache.sqlite.lzfse";
  FileManager::write(file, "old, readable by all");
  FileManager::setPosixPermissions(file, 0644);
  // With umask 077 a file created as 0640 would end up as 0600, so the mode has to be set
  // explicitly after creation. The last pair shows that content can be written even if the final
  // mode allows no writing.
  for (const auto& [umaskBits, mode] : {std::pair<mode_t, mode_t>{0, 0600}, {077, 0600}, {077, 0640}, {022, 0444}}) {
    const mode_t old = umask(umaskBits);
    FileManager::writeAtomically(file, "whole calendars", mode);
    // The umask belongs to the whole process, so it is put back before anything else creates a
    // file.
    umask(old);
    EXPECT_EQ(FileManager::posixPermissions(file), mode) << std::oct << umaskBits << " " << mode;
    EXPECT_EQ(readText(file), "whole calendars");
  }
  EXPECT_EQ(allNames(dir), std::set<std::string>{"cache.sqlite.lzfse"});
  // A failed write with a mode leaves the old file and no temporary one either.
  fs::create_directory(dir / "taken");
  FileManager::write(dir / "taken" / "keep", "kept");
  // The folder is not empty, so the rename is refused after the content was prepared. The form
  // with a mode has to tidy up just as the plain one does.
  EXPECT_THROW(FileManager::writeAtomically(dir / "taken", "new", 0600), FileError);
  EXPECT_EQ(allNames(dir), (std::set<std::string>{"cache.sqlite.lzfse", "taken"}));
}

// Without a mode the result has to look like any new file: 0666 less the umask 022 gives 0644. A
// temporary file made private at first would otherwise pass its narrow mode on.
TEST_F(FileManagerTest, AtomicWriteFollowsTheUmaskLikeANewFile) {
  const mode_t old = umask(022);
  FileManager::writeAtomically(dir / "f", "x");
  umask(old);
  EXPECT_EQ(FileManager::posixPermissions(dir / "f"), 0644u);
}

TEST_F(FileManagerTest, ListingReportsEachEntryAsListedSortedByName) {
  fs::create_directory(dir / "Zeta folder");
  FileManager::write(dir / "b.calsnap", "");
  FileManager::write(dir / ".hidden", "");
  FileManager::write(dir / "Ärger.txt", "");
  fs::create_directory_symlink(dir / "Zeta folder", dir / "link to folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  const std::vector<DirectoryEntry> visible = FileManager::contentsOfDirectory(dir);
  // The order is that of the bytes, not of a language: the upper-case Z comes before b, and Ä
  // comes last because its UTF-8 form begins with 0xC3. The link to a folder is not marked as a
  // directory, since entries describe the link and not its target.
  const std::vector<DirectoryEntry> expected = {
      {"Zeta folder", dir / "Zeta folder", true}, {"b.calsnap", dir / "b.calsnap", false},
      {"dangling", dir / "dangling", false},      {"link to folder", dir / "link to folder", false},
      {"Ärger.txt", dir / "Ärger.txt", false},
  };
  EXPECT_EQ(visible, expected);

  const std::vector<DirectoryEntry> all = FileManager::contentsOfDirectory(dir, true);
  ASSERT_EQ(all.size(), expected.size() + 1);
  // The dot has a lower byte value than any letter, so the hidden entry comes first and the others
  // keep their order.
  EXPECT_EQ(all.front(), (DirectoryEntry{".hidden", dir / ".hidden", false}));
}

// Hidden folders are entered like others, and a link is reported as an item but not entered.
// Otherwise the file in "outside" would be listed, and its 100000 bytes would count for a folder
// that doesn't hold them.
TEST_F(FileManagerTest, EnumerationWalksEveryDepthWithoutFollowingLinks) {
  fs::create_directories(dir / "a" / ".hidden folder");
  FileManager::write(dir / "a" / ".hidden folder" / "one byte", "x");
  FileManager::write(dir / "a" / "empty", "");
  fs::create_directories(dir / "outside");
  FileManager::write(dir / "outside" / "not mine", std::string(100000, 'y'));
  fs::create_directory_symlink(dir / "outside", dir / "a" / "link");

  std::vector<platform::EnumeratedItem> items = FileManager::enumerateItems(dir / "a");
  std::vector<fs::path> urls;
  for (const auto& item : items) urls.push_back(item.url);
  // A folder comes directly before its contents, and the names within one level are sorted. The
  // starting folder itself is not among the items.
  EXPECT_EQ(urls, (std::vector<fs::path>{dir / "a" / ".hidden folder", dir / "a" / ".hidden folder" / "one byte",
                                         dir / "a" / "empty", dir / "a" / "link"}));
  // Stops the test here if the number is wrong, since the lines below use fixed indices.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(items[0].isRegularFile);
  EXPECT_TRUE(items[1].isRegularFile);
  // A one-byte file takes a whole block on disk.
  EXPECT_GE(items[1].totalFileAllocatedSize, 512u);
  EXPECT_TRUE(items[2].isRegularFile);
  // The size is the space taken on disk, not the length, and an empty file takes none.
  EXPECT_EQ(items[2].totalFileAllocatedSize, 0u);
  EXPECT_FALSE(items[3].isRegularFile);

  // A missing start, or one that is a plain file, is an error and not an empty list, so callers
  // can tell it from an empty folder.
  EXPECT_THROW(FileManager::enumerateItems(dir / "missing"), FileError);
  EXPECT_THROW(FileManager::enumerateItems(dir / "a" / "empty"), FileError);
}

// The two questions differ for a dangling link: fileExists looks for the target and says no, while
// itemExists looks at the name and says yes. Before something is created under a name, the second
// is the one that matters.
TEST_F(FileManagerTest, ExistenceFollowsLinksButATakenNameIsAnyItem) {
  fs::create_directory(dir / "folder");
  FileManager::write(dir / "file", "");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* name;
    bool exists;
    bool isDirectory;
    bool taken;
  };
  for (const Case& c : {Case{"folder", true, true, true}, Case{"file", true, false, true},
                        Case{"link", true, true, true}, Case{"dangling", false, false, true},
                        Case{"missing", false, false, false}}) {
    // Starts with the opposite of the expected value, so a function that left it untouched would
    // be noticed, also where nothing exists.
    bool isDirectory = !c.isDirectory;
    EXPECT_EQ(FileManager::fileExists(dir / c.name, isDirectory), c.exists) << c.name;
    EXPECT_EQ(isDirectory, c.isDirectory) << c.name;
    EXPECT_EQ(FileManager::fileExists(dir / c.name), c.exists) << c.name;
    EXPECT_EQ(FileManager::itemExists(dir / c.name), c.taken) << c.name;
  }
}

TEST_F(FileManagerTest, CreatingFoldersWithIntermediatesAcceptsAnExistingFolder) {
  FileManager::createDirectory(dir / "a" / "b" / "c", true);
  // The second call finds the folder in place and succeeds. With false as the last argument an
  // existing folder is an error, as the table of failures shows.
  FileManager::createDirectory(dir / "a" / "b" / "c", true);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  FileManager::createDirectory(dir / "single", false);
  EXPECT_TRUE(fs::is_directory(dir / "single"));
}

// Covers a link given directly and one met inside a tree. In both cases only the link goes;
// following it would delete files outside what the caller named.
TEST_F(FileManagerTest, RemovalTakesAWholeTreeButNeverFollowsALink) {
  fs::create_directories(dir / "outside");
  FileManager::write(dir / "outside" / "precious", "x");
  fs::create_directories(dir / "tree" / "a" / "b");
  FileManager::write(dir / "tree" / "a" / "b" / "f", "x");
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "link");
  fs::create_directory_symlink(dir / "outside", dir / "top link");

  FileManager::removeItem(dir / "top link");
  FileManager::removeItem(dir / "tree");
  EXPECT_EQ(allNames(dir), std::set<std::string>{"outside"});
  EXPECT_EQ(readText(dir / "outside" / "precious"), "x");
}

// The mode is one that a common umask would not produce by itself, so it shows that permissions
// are copied and not left to chance.
TEST_F(FileManagerTest, CopyOfAFileKeepsContentAndPermissionsAndNeverReplaces) {
  FileManager::write(dir / "source", "data");
  FileManager::setPosixPermissions(dir / "source", 0640);
  FileManager::copyItem(dir / "source", dir / "copy");
  EXPECT_EQ(readText(dir / "copy"), "data");
  EXPECT_EQ(FileManager::posixPermissions(dir / "copy"), 0640u);

  FileManager::write(dir / "other", "other");
  // The refusal has to come before the destination is opened for writing, or its content would
  // already be lost.
  EXPECT_THROW(FileManager::copyItem(dir / "source", dir / "other"), FileError);
  EXPECT_EQ(readText(dir / "other"), "other");
}

TEST_F(FileManagerTest, CopyOfAFolderCopiesTheTreeAndLinksAsLinks) {
  fs::create_directories(dir / "source" / "sub");
  FileManager::write(dir / "source" / "sub" / "f", "deep");
  FileManager::write(dir / "source" / ".hidden", "h");
  // The target is relative. It has to be copied as the same text, and within the copy it then
  // leads to the copy's own file.
  fs::create_symlink("sub/f", dir / "source" / "link");
  FileManager::copyItem(dir / "source", dir / "copy");
  EXPECT_EQ(readText(dir / "copy" / "sub" / "f"), "deep");
  EXPECT_EQ(readText(dir / "copy" / ".hidden"), "h");
  EXPECT_TRUE(fs::is_symlink(dir / "copy" / "link"));
  EXPECT_EQ(fs::read_symlink(dir / "copy" / "link"), "sub/f");
}

// A copy into its own source would keep finding the files it had just written. The call has to be
// refused before it creates anything, which the listings afterwards confirm.
TEST_F(FileManagerTest, AFolderIsNeverCopiedIntoItself) {
  fs::create_directories(dir / "source" / "sub");
  FileManager::write(dir / "source" / "f", "x");
  EXPECT_THROW(FileManager::copyItem(dir / "source", dir / "source" / "sub" / "copy"), FileError);
  // The same folder spelled with a detour through "..". Comparing the paths as text would miss it,
  // so they have to be resolved first.
  EXPECT_THROW(FileManager::copyItem(dir / "source" / ".." / "source", dir / "source" / "copy"), FileError);
  EXPECT_EQ(allNames(dir / "source"), (std::set<std::string>{"f", "sub"}));
  EXPECT_TRUE(allNames(dir / "source" / "sub").empty());
  // A sibling whose name merely begins like the source is fine.
  FileManager::copyItem(dir / "source", dir / "source copy");
  EXPECT_EQ(readText(dir / "source copy" / "f"), "x");
}

// The plain file beside the FIFO can be copied, so part of the tree may already exist at the
// destination when the error comes. It has to be removed before the error reaches the caller.
TEST_F(FileManagerTest, AFailedCopyLeavesNothingBehind) {
  fs::create_directories(dir / "source");
  FileManager::write(dir / "source" / "a", "a");
  // A socket-like oddity is not copyable: a FIFO stands in for it.
  ASSERT_EQ(mkfifo((dir / "source" / "z-fifo").c_str(), 0600), 0);
  EXPECT_THROW(FileManager::copyItem(dir / "source", dir / "copy"), FileError);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

// The system's plain rename replaces a file silently, so both functions have to ask for more than
// that. Each kind of occupied name must give EEXIST and leave both items as they were.
TEST_F(FileManagerTest, MoveAndRenameNeverReplaceAnExistingItem) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> makeDestination;
  };
  const Case cases[] = {
      {"file", [](const fs::path& p) { FileManager::write(p, "theirs"); }},
      {"empty folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
  };
  // The two functions have the same signature, so one loop can hold them both to the same rule.
  for (auto move : {&FileManager::moveItem, &FileManager::renameItem}) {
    for (const Case& c : cases) {
      const fs::path source = dir / "mine";
      const fs::path destination = dir / c.name;
      // Written anew in each round, so that a round that went wrong doesn't take the source away
      // from the next.
      FileManager::write(source, "mine");
      c.makeDestination(destination);
      try {
        move(source, destination);
        ADD_FAILURE() << c.name << " was replaced";
      } catch (const FileError& error) {
        EXPECT_EQ(error.code(), EEXIST) << c.name;
      }
      EXPECT_EQ(readText(source), "mine") << c.name;
      // symlink_status looks at the item itself. fs::exists on the path alone would follow the
      // dangling link and report it missing.
      EXPECT_TRUE(fs::exists(fs::symlink_status(destination))) << c.name;
      // The names are used again in the next round with the other function, where creating the
      // folder or the link anew would fail if it still existed.
      fs::remove_all(destination);
    }
  }
  EXPECT_EQ(allNames(dir), std::set<std::string>{"mine"});
}

TEST_F(FileManagerTest, MoveRenamesFilesAndFolders) {
  FileManager::write(dir / ".Kalender.calsnap.partial", "bytes");
  FileManager::moveItem(dir / ".Kalender.calsnap.partial", dir / "Kalender.calsnap");
  fs::create_directories(dir / "folder" / "sub");
  FileManager::moveItem(dir / "folder", dir / "moved");
  EXPECT_EQ(allNames(dir), (std::set<std::string>{"Kalender.calsnap", "moved"}));
  EXPECT_EQ(readText(dir / "Kalender.calsnap"), "bytes");
  EXPECT_TRUE(fs::is_directory(dir / "moved" / "sub"));
}

// A rename can't cross volumes, so the move copies the tree and then removes the source. Refusing
// an occupied name has to hold on this path too, where the system's rename is of no help.
TEST_F(FileManagerTest, MoveAcrossVolumesCopiesThenRemovesAndStillNeverReplaces) {
  testsupport::OtherVolumeFolder other;
  // Without a second volume the copying path can't be reached, so the test is reported as skipped
  // and not as passed.
  if (!other.isApartFrom(dir)) GTEST_SKIP() << "no second volume here";

  fs::create_directories(dir / "tree" / "sub");
  FileManager::write(dir / "tree" / "sub" / "f", "deep");
  FileManager::moveItem(dir / "tree", other.path() / "tree");
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(readText(other.path() / "tree" / "sub" / "f"), "deep");

  FileManager::write(dir / "file", "mine");
  FileManager::write(other.path() / "file", "theirs");
  // The refusal has to leave the source in place as well: removing it is allowed only after a
  // complete copy.
  EXPECT_THROW(FileManager::moveItem(dir / "file", other.path() / "file"), FileError);
  EXPECT_EQ(readText(dir / "file"), "mine");
  EXPECT_EQ(readText(other.path() / "file"), "theirs");
}

// The difference from moveItem: renameItem passes EXDEV on to the caller and never copies, so a
// tree is either moved in one step or not at all.
TEST_F(FileManagerTest, RenameNeverCrossesVolumes) {
  testsupport::OtherVolumeFolder other;
  if (!other.isApartFrom(dir)) GTEST_SKIP() << "no second volume here";

  fs::create_directories(dir / "tree" / "sub");
  FileManager::write(dir / "tree" / "sub" / "f", "deep");
  const auto error = testsupport::caught<FileError>([&] { FileManager::renameItem(dir / "tree", other.path() / "tree"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), EXDEV);
  EXPECT_EQ(readText(dir / "tree" / "sub" / "f"), "deep");
  // Looks at the name itself, so that even a dangling link left at the destination would be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(other.path() / "tree")));
}

TEST_F(FileManagerTest, PermissionsAndSizes) {
  FileManager::write(dir / "f", "12345");
  for (mode_t mode : {0600u, 0644u, 0755u, 0400u}) {
    FileManager::setPosixPermissions(dir / "f", mode);
    // The result holds the permission bits only. The raw mode from the system also contains the
    // file's type, and the comparison with 0600 would fail.
    EXPECT_EQ(FileManager::posixPermissions(dir / "f"), mode);
  }
  EXPECT_EQ(FileManager::fileSize(dir / "f"), 5u);
}

// Wraps one of the coordinating functions, so that each test below runs for reading and for
// deleting alike.
struct CoordinationCase {
  const char* name;
  std::function<void(const fs::path&, const FileManager::Accessor&)> coordinate;
};

void PrintTo(const CoordinationCase& c, std::ostream* os) { *os << c.name; }

class Coordination : public testing::TestWithParam<CoordinationCase> {};

// The helper installs no coordinator that objects, so the accessor runs before the call returns
// and gets the path that was passed in. The item doesn't exist on disk, and coordination doesn't
// ask for it to.
TEST_P(Coordination, RunsTheAccessorDirectlyByDefault) {
  TestEnvironment world;
  std::optional<fs::path> seen;
  GetParam().coordinate(world.root() / "item", [&](const fs::path& item) { seen = item; });
  EXPECT_EQ(seen, world.root() / "item");
}

// Declining is not an error: the call returns normally without running the accessor. A caller that
// needs to know whether the work was done has to note it in the accessor, as ran does here.
TEST_P(Coordination, ACoordinatorThatDeclinesNeverRunsTheAccessor) {
  // Declared before the environment whose coordinator refers to it, and so destroyed after it.
  std::vector<fs::path> asked;
  TestEnvironment world([&](platform::Environment& environment) {
    environment.fileCoordinator = [&](const fs::path& item) {
      asked.push_back(item);
      return false;
    };
  });
  bool ran = false;
  GetParam().coordinate(world.root() / "item", [&](const fs::path&) { ran = true; });
  EXPECT_FALSE(ran);
  // The coordinator is asked exactly once, and with the caller's own path.
  EXPECT_EQ(asked, std::vector<fs::path>{world.root() / "item"});
}

TEST_P(Coordination, ACoordinatorThatFailsThrowsItsErrorWithoutRunningTheAccessor) {
  TestEnvironment world([](platform::Environment& environment) {
    // The return type has to be written out: the body only throws, so the lambda would otherwise
    // return void and not fit where an answer is expected.
    environment.fileCoordinator = [](const fs::path&) -> bool {
      throw platform::PlatformError("The operation couldn't be completed.");
    };
  });
  bool ran = false;
  try {
    GetParam().coordinate(world.root() / "item", [&](const fs::path&) { ran = true; });
    FAIL() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.description(), "The operation couldn't be completed.");
  }
  // Checked after the catch, because an accessor that ran before the error was thrown would be
  // just as wrong as one that ran in spite of it.
  EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(Forms, Coordination,
                         testing::Values(CoordinationCase{"reading", FileManager::coordinateReadingItem},
                                         CoordinationCase{"deleting", FileManager::coordinateWritingItemForDeleting}),
                         [](const testing::TestParamInfo<CoordinationCase>& info) {
                           return std::string(info.param.name);
                         });

// With the groups of 8, 4, 4, 4 and 12 digits and their hyphens, the third group starts at index
// 14 and the fourth at 19. The variant fixes the top two bits of that later digit to 10, which
// leaves 8, 9, A or B.
TEST(UUIDString, IsARandomUpperCaseVersion4UUID) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string uuid = FileManager::uuidString();
    EXPECT_TRUE(testsupport::isUpperCaseUUID(uuid)) << uuid;
    EXPECT_EQ(uuid[14], '4') << uuid;                                                    // version 4
    EXPECT_NE(std::string_view("89AB").find(uuid[19]), std::string_view::npos) << uuid;  // RFC 4122 variant
    seen.insert(uuid);
  }
  // A set keeps each text once, so a repeated UUID would make it smaller than the number of
  // rounds.
  EXPECT_EQ(seen.size(), 64u);
}

// Bytes below 0x10 need their leading zero, and letters are upper case: 0x0a becomes 0A. Without
// the zero the groups would shift.
TEST(UUIDString, ShowsSixteenBytesInOrderInGroupsOf8_4_4_4_12) {
  const platform::UUIDBytes bytes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                     0x08, 0x09, 0x0a, 0x0b, 0xcd, 0xef, 0xf0, 0xff};
  EXPECT_EQ(platform::uuidText(bytes), "00010203-0405-0607-0809-0A0BCDEFF0FF");
}

}  // namespace
