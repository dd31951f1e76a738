// Reading restore-point files through the file coordinator, staging them as database copies,
// stamps that must never reach a file operation, and deleting under injected faults.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveFixture.hpp"
#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "Platform/Compression/Format.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/FileFaults.hpp"

namespace dayloom::archive_test {
namespace {

namespace fm = platform::FileManager;

// Adds ways to replace the file coordinator, to list what staging left behind and to place
// compressed files in the archive folder without an index entry.
class RestorePointFiles : public ArchiveTest {
 protected:
  // Steers the coordinator of the installed environment.
  void coordinate(std::function<bool(const fs::path&)> coordinator) {
    world_.reinstall([&](platform::Environment& e) { e.fileCoordinator = std::move(coordinator); });
  }
  // Lists the temporary directory as a whole, so an empty result means that no staged copy is
  // left.
  std::vector<std::string> stagingFolders() const { return namesIn(world_.temporaryDirectory()); }

  fs::path writeCompressed(const std::string& name, const fm::Bytes& content) {
    const fs::path file = folder() / name;
    fm::write(file, platform::lzfse::compress(content));
    return file;
  }
};

TEST_F(RestorePointFiles, CoordinatedReadGivesTheContentOrTheRightError) {
  const fs::path file = folder() / "a.calsnap";
  writeText(file, "content");
  EXPECT_EQ(CalendarArchive::readCoordinated(file), (fm::Bytes{'c', 'o', 'n', 't', 'e', 'n', 't'}));
  writeText(folder() / "empty.calsnap", "");
  // An empty file is valid content and gives empty bytes. Failures have to come as exceptions, or
  // the two could not be told apart.
  EXPECT_EQ(CalendarArchive::readCoordinated(folder() / "empty.calsnap"), fm::Bytes{});

  try {
    CalendarArchive::readCoordinated(folder() / "missing.calsnap");
    ADD_FAILURE() << "read a missing file";
  } catch (const platform::FileError& error) {
    EXPECT_TRUE(error.isFileNotFound());
  }
  // The name looks like a restore point, but it is a folder, so reading it has to fail even though
  // the path exists.
  fs::create_directories(folder() / "folder.calsnap");
  EXPECT_THROW(CalendarArchive::readCoordinated(folder() / "folder.calsnap"), platform::FileError);

  // A coordinator that returns false without running the accessor has read nothing. That must
  // become a RestoreError naming the file, not an empty result.
  std::vector<fs::path> coordinated;
  coordinate([&](const fs::path& item) {
    coordinated.push_back(item);
    return false;  // the accessor never runs
  });
  try {
    CalendarArchive::readCoordinated(file);
    ADD_FAILURE() << "read without the accessor";
  } catch (const RestoreError& error) {
    EXPECT_EQ(error.description(), "Couldn't read " + file.string() + ".");
  }
  // The coordinator was asked once, and for the very file that was to be read.
  EXPECT_EQ(coordinated, std::vector<fs::path>{file});

  // An error thrown by the coordinator itself passes through with its own text and is not replaced
  // by the general message above.
  coordinate([](const fs::path&) -> bool { throw platform::PlatformError("The coordinator gave up."); });
  try {
    CalendarArchive::readCoordinated(file);
    ADD_FAILURE() << "read past a failing coordinator";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.description(), "The coordinator gave up.");
  }
}

// Goes the whole way from a compressed file to a database that opens, then checks that removing
// the copy also removes the folder made for it.
TEST_F(RestorePointFiles, StagingADatabaseRestorePointGivesAReadableCopy) {
  const fs::path database = testsupport::buildCalendarDatabase(world_.root() / "source");
  const fm::Bytes original = fm::contents(database);
  const Entry point = entry("2025-03-01-093000", iso("2025-03-01T09:30:00Z"));
  writeCompressed(point.fileName(), original);

  const fs::path staged = archive_.stage(point);
  EXPECT_EQ(staged.filename(), "Calendar.sqlitedb");
  // The copy sits exactly one folder deep in the temporary directory; that folder is what the
  // permission check and the cleanup below refer to.
  EXPECT_EQ(staged.parent_path().parent_path(), world_.temporaryDirectory());
  EXPECT_EQ(fm::contents(staged), original);
  // Folder and file are open to their owner alone, since the copy holds uncompressed calendar
  // data.
  EXPECT_EQ(fm::posixPermissions(staged.parent_path()), 0700u);
  EXPECT_EQ(fm::posixPermissions(staged), 0600u);
  // The database object lives only within this statement, so it is closed before the copy is
  // removed.
  EXPECT_NO_THROW(CalendarDatabase copy(staged));
  BackupLocator::removeStagedCopy(staged);
  EXPECT_TRUE(stagingFolders().empty());
  // Staging only reads the archive and must not create an index as a side effect.
  EXPECT_FALSE(fs::exists(index()));
}

TEST_F(RestorePointFiles, WhatIsNoCompressedDatabaseStagesOrFailsAtOpening) {
  // An EventKit restore point decompresses fine; only opening it as a database fails.
  const std::string json = R"({"version":1})";
  const fs::path calevents = writeCompressed("b.calevents", fm::Bytes(json.begin(), json.end()));
  // Staging decompresses without looking at what comes out, so this succeeds; the JSON is turned
  // down only when SQLite reads it as a database.
  const fs::path staged = CalendarArchive::stage(calevents);
  EXPECT_EQ(testsupport::readText(staged), json);
  EXPECT_THROW(CalendarDatabase copy(staged), SQLiteError);
  BackupLocator::removeStagedCopy(staged);

  // Not compressed at all, or over the size any restore point may have: nothing is staged.
  const fs::path plain = testsupport::buildCalendarDatabase(world_.root() / "plain");
  EXPECT_THROW(CalendarArchive::stage(plain), platform::CompressionError);
  // Builds a tiny stream that declares an enormous size: two block headers that each claim
  // 0xFFFFFFFF bytes, 8589934590 in total, followed by the end marker. There is no compressed data
  // behind the headers, so it is the declared size that has to stop the staging.
  fm::Bytes huge;
  for (int block = 0; block < 2; ++block) {
    fm::Bytes header(platform::lzfse::detail::kV1HeaderSize, 0);
    std::uint32_t magic = platform::lzfse::detail::kV1Magic, rawSize = 0xFFFFFFFFu;
    // The magic number takes the first four bytes of the header and the uncompressed size the next
    // four; the rest stays zero.
    std::memcpy(header.data(), &magic, 4);
    std::memcpy(header.data() + 4, &rawSize, 4);
    huge.insert(huge.end(), header.begin(), header.end());
  }
  std::uint32_t end = platform::lzfse::detail::kEndOfStreamMagic;
  huge.insert(huge.end(), reinterpret_cast<std::uint8_t*>(&end), reinterpret_cast<std::uint8_t*>(&end) + 4);
  fm::write(folder() / "huge.calsnap", huge);
  try {
    CalendarArchive::stage(folder() / "huge.calsnap");
    ADD_FAILURE() << "staged a stream over the cap";
  } catch (const platform::CompressionError& error) {
    // Other broken streams raise the same exception type, so the text is needed to show that the
    // size limit was the reason.
    EXPECT_NE(std::string(error.what()).find("allowed maximum"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(stagingFolders().empty());
  EXPECT_FALSE(fs::exists(index()));
}

TEST_F(RestorePointFiles, AFailedStagingWriteLeavesNothing) {
  const fs::path file = writeCompressed("a.calsnap", fm::Bytes(1000, 7));
  // The fault is set up after the compressed file has been written, so the first write it meets is
  // the one made by staging.
  testsupport::FileFault fault(platform::FileOperation::write, 1, ENOSPC);
  world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
  EXPECT_THROW(CalendarArchive::stage(file), platform::FileError);
  // Shows that the exception came from the injected fault and not from some earlier problem.
  EXPECT_TRUE(fault.fired());
  EXPECT_TRUE(stagingFolders().empty());
  EXPECT_EQ(fm::contents(file).size(), platform::lzfse::compress(fm::Bytes(1000, 7)).size());
}

// Stamps read from an index that would name no file of this folder. Each has a bystander: the
// file its path would reach, which must survive.
TEST_F(RestorePointFiles, UnsafeStampsNeverReachAFileOperation) {
  // The bystander is where the stamp would lead if ".calsnap" were simply appended inside the
  // archive folder: "../outside" gives outside.calsnap one level up. With the zero byte, a C
  // string would end after "x", so the file at risk is archive/x.
  const struct {
    const char* name;
    std::string stamp;
    fs::path bystander;  // relative to the test's root
  } cases[] = {
      {"empty", "", "archive/.calsnap"},
      {"dot", ".", "archive/..calsnap"},
      {"dot dot", "..", "archive/...calsnap"},
      {"parent folder", "../outside", "outside.calsnap"},
      {"sub-folder", "sub/point", "archive/sub/point.calsnap"},
      {"zero byte", std::string("x\0y", 3), "archive/x"},
  };
  const platform::Date now = iso("2025-06-30T12:00:00Z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At 900 and 800 days both entries are old enough for prune to drop, so the pruning below
    // deals with the unsafe one as well.
    const Entry unsafe = entry(c.stamp, now.addingTimeInterval(-900 * 86400.0));
    const Entry safe = entry("safe", now.addingTimeInterval(-800 * 86400.0));
    const fs::path bystander = world_.root() / c.bystander;
    writeText(bystander, "someone else's");
    writeText(folder() / "safe.calsnap", "restore point");
    CalendarArchive::writeIndex({unsafe, safe}, index());

    EXPECT_FALSE(unsafe.hasPlainStamp());
    ASSERT_EQ(archive_.entries().size(), 2u);  // listed all the same
    EXPECT_THROW(archive_.fileURL(unsafe), RestoreError);
    EXPECT_THROW(archive_.stage(unsafe), RestoreError);
    EXPECT_TRUE(stagingFolders().empty());

    // Deletion does not throw here, unlike fileURL and stage. Otherwise such an entry could not be
    // taken off the list.
    archive_.deleteEntry(unsafe);
    EXPECT_EQ(archive_.entries(), std::vector<Entry>{safe});
    EXPECT_TRUE(fs::exists(bystander));

    // The deletion above removed the unsafe entry, so the index is written again to give prune
    // both.
    CalendarArchive::writeIndex({unsafe, safe}, index());
    EXPECT_TRUE(archive_.prune({unsafe, safe}, now).empty());
    EXPECT_TRUE(archive_.entries().empty());
    EXPECT_TRUE(fs::exists(bystander));
    // The safe entry's file is gone, which shows that prune really deletes files and spared the
    // bystander because of the stamp.
    EXPECT_FALSE(fs::exists(folder() / "safe.calsnap"));
    fs::remove(bystander);
  }
}

TEST_F(RestorePointFiles, AStampThatReadsFromJSONWithAZeroByteIsListedNotFollowed) {
  writeText(folder() / "x", "someone else's");
  writeText(index(), R"([{"stamp": "x\u0000y", "date": "2025-03-01T09:30:00Z", "fingerprint": "f", "eventCount": 1, "bytes": 2}])");
  const std::vector<Entry> listed = archive_.entries();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].stamp.str(), std::string("x\0y", 3));
  archive_.deleteEntry(listed[0]);
  EXPECT_TRUE(archive_.entries().empty());
  EXPECT_TRUE(fs::exists(folder() / "x"));
}

// Every failing step of a deletion, one at a time: either the deletion is complete, or the
// index and the file are both as they were.
TEST_F(RestorePointFiles, ADeletionThatFailsAtAnyStepLosesNothing) {
  const Entry doomed = entry("doomed", iso("2025-03-01T09:30:00Z"));
  const Entry other = entry("other", iso("2025-03-02T09:30:00Z"));
  for (platform::FileOperation operation :
       {platform::FileOperation::write, platform::FileOperation::rename, platform::FileOperation::remove}) {
    // Moves the failure one step further each round until the deletion finishes without meeting
    // it, which means that no step of this kind is left to fail.
    for (int nth = 1;; ++nth) {
      // The files and the index are rebuilt with no fault installed, so the setup cannot fail or
      // use up the count.
      world_.reinstall([](platform::Environment& e) { e.fileFault = nullptr; });
      CalendarArchive::writeIndex({doomed, other}, index());
      writeText(folder() / "doomed.calsnap", "doomed");
      writeText(folder() / "other.calsnap", "other");
      const std::string before = indexText();

      testsupport::FileFault fault(operation, nth, EIO);
      world_.reinstall([&](platform::Environment& e) { e.fileFault = fault.hook(); });
      bool threw = false;
      try {
        archive_.deleteEntry(doomed);
      } catch (const std::exception&) {
        threw = true;
      }
      // Taken out before the checks, and before the fault object that the hook refers to goes out
      // of scope at the end of the round.
      world_.reinstall([](platform::Environment& e) { e.fileFault = nullptr; });
      SCOPED_TRACE(std::to_string(static_cast<int>(operation)) + " #" + std::to_string(nth));
      EXPECT_TRUE(fs::exists(folder() / "other.calsnap"));
      if (threw) {
        EXPECT_EQ(indexText(), before);
        EXPECT_TRUE(fs::exists(folder() / "doomed.calsnap"));
      } else {
        EXPECT_EQ(archive_.entries(), std::vector<Entry>{other});
        // A removal that failed leaves an unlisted file, never a listed entry without one.
        EXPECT_EQ(fs::exists(folder() / "doomed.calsnap"), fault.fired());
      }
      // The index and other.calsnap make two names, and doomed.calsnap is a third when it is still
      // there. A leftover from a failed index write would push the count higher.
      EXPECT_EQ(namesIn(folder()).size(), 2u + fs::exists(folder() / "doomed.calsnap"));  // no temporary file
      if (!fault.fired()) break;
    }
  }
}

}  // namespace
}  // namespace dayloom::archive_test
