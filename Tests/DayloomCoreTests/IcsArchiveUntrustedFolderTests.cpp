// An archive comes from elsewhere: links, special files and huge files in it must not make the
// reader leave the folder, wait or read without bound. Each such entry is unreadable (an .ics
// file is listed, a display name counts as absent) and the rest of the archive is read.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCoreTests/IcsArchiveFixture.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom::ics_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string oneEvent(const std::string& uid) {
  return vcalendar(vevent("UID:" + uid + "\nDTSTART:20240105T090000Z"));
}

// No test here passes a resolver, so the title after "in" is the display name if it could be read
// and the folder name if not.
std::vector<std::string> uidsAndCalendars(IcsArchive& archive) {
  std::vector<std::string> result;
  for (const BackupEvent& event : archive.loadEvents()) {
    result.push_back(event.uniqueIdentifier.str() + " in " + event.calendar->title.str());
  }
  return result;
}

// The target comes first, as in create_symlink. It need not exist, and a relative one is resolved
// from the folder of the link, not from the current folder.
void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// A file of that size without its blocks: checking it must not mean reading it.
void sparseFile(const fs::path& file, std::uint64_t size) {
  writeFile(file, "");
  // Growing an empty file leaves a hole that reads as zeros, so even a size of gigabytes costs
  // next to no disk space.
  fs::resize_file(file, size);
}

class UntrustedFolder : public IcsArchiveTest {
 protected:
  // Lies beside the archive's root, not in it. The relative link "../../outside/secret.ics" in
  // cal/ relies on the root being directly below world_.root().
  fs::path outside() const { return world_.root() / "outside"; }
};

TEST_F(UntrustedFolder, LinksInTheRootAreNoCalendarFolders) {
  write("real/r.ics", oneEvent("real"));
  writeFile(outside() / "elsewhere/e.ics", oneEvent("outside"));
  // Even a link to a calendar folder of the same archive is passed over; following it would give
  // the event "real" a second time.
  link(root() / "real", root() / "alias");
  link(outside() / "elsewhere", root() / "out");
  link(root() / "nowhere", root() / "dangling");
  link(root() / "loop", root() / "loop");
  IcsArchive archive = open();
  EXPECT_THAT(uidsAndCalendars(archive), ElementsAre("real in real"));
  // Links passed over in the root are not reported, unlike links with an .ics name inside a
  // calendar folder.
  EXPECT_THAT(archive.unreadableFiles(), IsEmpty());
}

// The names start with 1 to 9 and then "a", which fixes the order of both the events and the
// reported files.
TEST_F(UntrustedFolder, LinkedCalendarFilesAreReadOnlyWhenTheyEndAtARegularFileInside) {
  write("cal/1-own.ics", oneEvent("own"));
  // A hidden folder is no calendar, so this event can appear only through the links to it.
  write(".store/kept.ics", oneEvent("kept-inside"));
  link(root() / ".store/kept.ics", root() / "cal/2-inside.ics");
  link("../.store/kept.ics", root() / "cal/3-relative.ics");
  // Leads through 2-inside.ics to the kept file; what counts is where the chain ends.
  link(root() / "cal/2-inside.ics", root() / "cal/4-chain.ics");
  writeFile(outside() / "secret.ics", oneEvent("outside"));
  link(outside() / "secret.ics", root() / "cal/5-out.ics");
  link("../../outside/secret.ics", root() / "cal/6-relative-out.ics");
  link(root() / "cal/missing.ics", root() / "cal/7-dangling.ics");
  link(root() / "cal/8-loop.ics", root() / "cal/8-loop.ics");
  // Ends inside the archive, but at a folder, so being inside is not enough.
  link(root() / "cal", root() / "cal/9-folder.ics");
  // Reading this device never reaches an end, so it has to be refused before its contents are
  // read.
  link("/dev/zero", root() / "cal/a-device.ics");
  IcsArchive archive = open();
  // The kept file is reached by three links and gives three events, as the same target is not
  // recognised as a duplicate.
  EXPECT_THAT(uidsAndCalendars(archive),
              ElementsAre("own in cal", "kept-inside in cal", "kept-inside in cal", "kept-inside in cal"));
  EXPECT_THAT(texts(archive.unreadableFiles()),
              ElementsAre(reported("cal/5-out.ics"), reported("cal/6-relative-out.ics"), reported("cal/7-dangling.ics"),
                          reported("cal/8-loop.ics"), reported("cal/9-folder.ics"), reported("cal/a-device.ics")));
}

TEST_F(UntrustedFolder, LinkedDisplayNamesCountOnlyInside) {
  // The folder "names" has no .ics file, so it adds no event to the expected list.
  write("names/home", "Home\n");
  writeFile(outside() / "name", "Stolen\n");
  const std::vector<std::pair<std::string, fs::path>> targets = {
      {"a-inside", root() / "names/home"},
      {"b-out", outside() / "name"},
      {"c-dangling", root() / "names/none"},
      {"d-loop", root() / "d-loop/displayname"},
  };
  for (const auto& [folder, target] : targets) {
    write(folder + "/x.ics", oneEvent(folder));
    // For "d-loop" the target is the very path of the link, which makes it point to itself.
    link(target, root() / folder / "displayname");
  }
  IcsArchive archive = open();
  EXPECT_THAT(uidsAndCalendars(archive),
              ElementsAre("a-inside in Home", "b-out in b-out", "c-dangling in c-dangling", "d-loop in d-loop"));
}

TEST_F(UntrustedFolder, AFifoIsUnreadableWithoutWaitingForAWriter) {
  write("cal/1.ics", oneEvent("one"));
  write("cal/3.ics", oneEvent("three"));
  // The folder has to exist before mkfifo; "cal" was already made by the writes above.
  fs::create_directories(root() / "pipe");
  ASSERT_EQ(::mkfifo((root() / "cal/2-fifo.ics").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root() / "pipe/displayname").c_str(), 0600), 0);
  write("pipe/p.ics", oneEvent("piped"));
  // Opening a FIFO for reading normally blocks until someone opens it for writing. The watchdog
  // starts before open() because display names are already read there.
  testsupport::Watchdog watchdog("reading an archive with FIFOs");
  IcsArchive archive = open();
  EXPECT_THAT(uidsAndCalendars(archive), ElementsAre("one in cal", "three in cal", "piped in pipe"));
  // The FIFO in place of a displayname is not reported; its calendar is just named after the
  // folder.
  EXPECT_THAT(texts(archive.unreadableFiles()), ElementsAre(reported("cal/2-fifo.ics")));
}

TEST_F(UntrustedFolder, FilesAboveTheCapsAreUnreadable) {
  write("cal/1.ics", oneEvent("one"));
  // One byte above the cap, so a comparison that is off by one shows up.
  sparseFile(root() / "cal/2-huge.ics", IcsArchive::kMaxCalendarFileSize + 1);
  write("big/displayname", std::string(IcsArchive::kMaxDisplayNameSize + 1, 'n'));
  write("big/b.ics", oneEvent("big"));
  // Exactly at the cap, so still accepted, while the name in "big" is one byte longer and gives
  // way to the folder name.
  write("full/displayname", std::string(IcsArchive::kMaxDisplayNameSize, 'n'));
  write("full/f.ics", oneEvent("full"));
  IcsArchive archive = open();
  EXPECT_THAT(uidsAndCalendars(archive),
              ElementsAre("big in big", "one in cal", "full in " + std::string(IcsArchive::kMaxDisplayNameSize, 'n')));
  EXPECT_THAT(texts(archive.unreadableFiles()), ElementsAre(reported("cal/2-huge.ics")));
}

// The capped read itself, on which the caps rely.
TEST_F(UntrustedFolder, TheCappedReadJudgesTheSizeFirstAndReadsNoMoreThanOneByteBeyond) {
  namespace file = platform::FileManager;
  const fs::path exact = write("exact", "12345");
  // A limit equal to the size allows the whole file; the case with a limit of 4 for the same five
  // bytes fails with EFBIG.
  EXPECT_EQ(file::contents(exact, 5), (file::Bytes{'1', '2', '3', '4', '5'}));
  // An empty file fits even a limit of zero and gives no bytes instead of an error.
  EXPECT_EQ(file::contents(write("empty", ""), 0), file::Bytes{});
  sparseFile(root() / "sparse", std::uint64_t{1} << 33);
  // Eight gigabytes of holes: refused from its size, before any of it is read or allocated.
  for (const auto& [path, maxBytes, code] : {std::tuple{exact, std::uint64_t{4}, EFBIG},
                                            std::tuple{root() / "sparse", std::uint64_t{1} << 20, EFBIG},
                                            std::tuple{root(), std::uint64_t{100}, EINVAL},
                                            std::tuple{root() / "missing", std::uint64_t{100}, ENOENT}}) {
    try {
      // The result is dropped because each of these calls has to throw: for a file above its
      // limit, for a folder and for a missing path, each with its own code.
      file::contents(path, maxBytes);
      ADD_FAILURE() << path << " was read";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.code(), code) << path;
    }
  }
}

}  // namespace
}  // namespace dayloom::ics_test
