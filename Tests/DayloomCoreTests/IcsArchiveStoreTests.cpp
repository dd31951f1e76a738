// Reading a folder of calendar folders: which folders and files count, their order and row ids,
// display names, what the resolver gives a calendar, detached occurrences finding their masters,
// exception dates, unreadable files and the folders that cannot be listed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCoreTests/IcsArchiveFixture.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace dayloom::ics_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One timed event, so that each file shows in the events by its UID.
std::string oneEvent(const std::string& uid, const std::string& more = "") {
  // An event without a start is dropped, so DTSTART has to be here for the UID to show up at all.
  return vcalendar(vevent("UID:" + uid + "\nDTSTART:20240105T090000Z\n" + more));
}

// Gives one line per event in the order loadEvents returns them, such as "2 alpha cal2", so a
// single ElementsAre checks the order, the event ids and the calendar ids together.
std::vector<std::string> uids(IcsArchive& archive) {
  std::vector<std::string> result;
  for (const BackupEvent& event : archive.loadEvents()) {
    result.push_back(std::to_string(event.rowID) + " " + event.uniqueIdentifier.str() + " cal" +
                     std::to_string(event.calendar->rowID));
  }
  return result;
}

class IcsArchiveStore : public IcsArchiveTest {};

// The folders are written in an order other than the expected one, so the result can't come from
// the order of creation.
TEST_F(IcsArchiveStore, CalendarFoldersFilesAndTheirOrder) {
  write("home/b.ics", oneEvent("home-b"));
  write("home/A.ICS", oneEvent("home-A"));
  // Holds a valid event that must not appear: the extension decides, and A.ICS above shows that
  // its case doesn't matter.
  write("home/notes.txt", oneEvent("not-read"));
  // "." (0x2E) is below "A" (0x41), which is below "b" (0x62); hence home-hidden, home-A and
  // home-b take rows 5, 6 and 7.
  write("home/.hidden.ics", oneEvent("home-hidden"));
  write("home/sub/inner.ics", oneEvent("not-entered"));
  write("Zeta/z.ics", oneEvent("zeta"));
  write("alpha/a.ics", oneEvent("alpha"));
  // Neither this folder nor the file in the root uses up a calendar id: Zeta still gets cal1.
  write(".git/x.ics", oneEvent("hidden-folder"));
  write("loose.ics", oneEvent("in-the-root"));
  // Two files whose names differ only in composition are one name: they keep the listing's order.
  write("alpha/\x65\xCC\x81.ics", oneEvent("alpha-decomposed"));
  // Needs a file system that keeps both spellings; one that takes them for the same name would
  // hold a single file here.
  write("alpha/\xC3\xA9.ics", oneEvent("alpha-composed"));

  IcsArchive archive = open();
  // "Z" sorts before "a"; folders and files by name, hidden files read, hidden folders not.
  EXPECT_THAT(uids(archive), ElementsAre("1 zeta cal1", "2 alpha cal2", "3 alpha-decomposed cal2",
                                         "4 alpha-composed cal2", "5 home-hidden cal3", "6 home-A cal3",
                                         "7 home-b cal3"));
  EXPECT_THAT(archive.unreadableFiles(), IsEmpty());
  EXPECT_EQ(archive.root(), root());
}

// The title comes from the trimmed text of displayname, or from the folder name if that file is
// missing or unreadable.
TEST_F(IcsArchiveStore, CalendarsWithoutAResolver) {
  write("Work/displayname", "Work stuff\n");
  write("Work/w.ics", oneEvent("w"));
  // A readable file with nothing but white space still counts as a name: the title becomes empty
  // and does not fall back to "Empty".
  write("Empty/displayname", " \n\t");
  write("Empty/e.ics", oneEvent("e"));
  // The byte order mark goes first, then the spaces and the CRLF around the name, which leaves
  // "Marked".
  write("Bom/displayname", "\xEF\xBB\xBF  Marked\r\n");
  write("Bom/b.ics", oneEvent("b"));
  // In UTF-8 the byte 0xE9 must be followed by two more bytes. Here the text ends, so the name is
  // unreadable and the title is "Bad".
  write("Bad/displayname", "Caf\xE9");
  write("Bad/b.ics", oneEvent("bad"));
  write("Plain/p.ics", oneEvent("p"));
  write("Dir/displayname/x", "a folder in place of the file");
  write("Dir/d.ics", oneEvent("d"));

  IcsArchive archive = open();
  std::vector<std::string> calendars;
  for (const BackupEvent& event : archive.loadEvents()) {
    const BackupCalendar& c = *event.calendar;
    EXPECT_FALSE(c.uuid.has_value());
    EXPECT_EQ(c.storeType, 2);
    EXPECT_FALSE(c.colorHex.has_value());
    // The snapshot carries the title and the store name joined, as in "Plain (archive)", not the
    // bare title.
    EXPECT_EQ(event.snapshot.calendarName, c.displayName());
    calendars.push_back(std::to_string(c.rowID) + " [" + c.title.str() + "] " + c.externalID->str() + " " +
                        c.storeName.str() + " -> " + c.displayName().str());
  }
  // The order and the external ids follow the folder names, not the titles: "Marked" comes second
  // because its folder is "Bom".
  EXPECT_THAT(calendars, ElementsAre("1 [Bad] Bad archive -> Bad (archive)", "2 [Marked] Bom archive -> Marked (archive)",
                                     "3 [Dir] Dir archive -> Dir (archive)", "4 [] Empty archive ->  (archive)",
                                     "5 [Plain] Plain archive -> Plain (archive)",
                                     "6 [Work stuff] Work archive -> Work stuff (archive)"));
}

TEST_F(IcsArchiveStore, TheResolverIsAskedOncePerFolderAndItsAnswerUsed) {
  write("home/displayname", "Home\n");
  write("home/h.ics", oneEvent("h"));
  write("other/o.ics", oneEvent("o"));
  std::vector<std::string> asked;
  // Both returns spell out the optional type, because a lambda without a declared return type
  // needs the same type from each of them.
  IcsArchive archive = open([&](const platform::Text& folder, const std::optional<platform::Text>& name) {
    // "-" stands for a folder without a displayname file. The name arrives already trimmed:
    // "Home\n" is passed as "Home".
    asked.push_back(folder.str() + "|" + (name ? name->str() : "-"));
    // With no answer, "other" is titled after its folder and has no default alarm, as the last two
    // checks show.
    if (folder != platform::Text("home")) return std::optional<ArchiveCalendarInfo>();
    return std::optional<ArchiveCalendarInfo>(ArchiveCalendarInfo{
        .uuid = platform::Text("UUID-HOME"), .title = "Family", .storeName = "iCloud",
        .defaultAlarmOffset = -900, .defaultAllDayAlarmOffset = std::nullopt});
  });
  // Checked before loadEvents, so the resolver must already have been asked while the archive was
  // being opened.
  EXPECT_THAT(asked, ElementsAre("home|Home", "other|-"));
  const std::vector<BackupEvent> events = archive.loadEvents();
  ASSERT_EQ(events.size(), 2u);
  // The resolver's title "Family" wins over the file's "Home", while the external id stays the
  // folder name even though there is a UUID.
  EXPECT_EQ(*events[0].calendar, (BackupCalendar{.rowID = 1, .uuid = platform::Text("UUID-HOME"), .title = "Family",
                                                 .externalID = platform::Text("home"), .storeName = "iCloud",
                                                 .storeType = 2, .colorHex = std::nullopt}));
  EXPECT_EQ(events[0].snapshot.calendarUUID, std::optional<platform::Text>("UUID-HOME"));
  EXPECT_EQ(events[0].snapshot.calendarName, platform::Text("Family (iCloud)"));
  // The event has no alarm of its own and is timed, so it gets the timed default: 900 seconds, or
  // 15 minutes, before the start.
  EXPECT_THAT(alarmsText(events[0].snapshot.alarms), "[-900]");
  EXPECT_EQ(events[1].calendar->title, platform::Text("other"));
  EXPECT_THAT(alarmsText(events[1].snapshot.alarms), "[]");
}

// Four events between "first" and "second" are dropped: no UID, an empty UID, no DTSTART and a
// DTSTART that can't be read. "second" still gets row 2, and the count goes on through the next
// folder with 3.
TEST_F(IcsArchiveStore, RowIdsRunOnAndDroppedEventsUseNone) {
  write("a/1.ics", vcalendar(vevent("UID:first\nDTSTART:20240105T090000Z") + vevent("DTSTART:20240105T090000Z") +
                             vevent("UID:\nDTSTART:20240105T090000Z") + vevent("UID:no-start") +
                             vevent("UID:bad-start\nDTSTART:2024-01-05") + vevent("UID:second\nDTSTART:20240106")));
  write("a/2.ics", "no calendar at all");
  write("a/3.ics", "");
  write("b/1.ics", oneEvent("third"));
  IcsArchive archive = open();
  EXPECT_THAT(uids(archive), ElementsAre("1 first cal1", "2 second cal1", "3 third cal2"));
  // Text without a readable VCALENDAR adds nothing and is not unreadable.
  EXPECT_THAT(archive.unreadableFiles(), IsEmpty());
}

// A master is looked for within one VCALENDAR block. Neither a second block in the same file nor
// another file of the same folder will do, although the UID is the same.
TEST_F(IcsArchiveStore, DetachedOccurrencesFindTheirMasterInTheirOwnCalendarBlockOnly) {
  const std::string master = vevent("UID:S\nDTSTART:20240105T090000Z\nRRULE:FREQ=DAILY\nEXDATE:20240107T090000Z");
  const std::string instance = vevent("UID:S\nRECURRENCE-ID:20240106T090000Z\nDTSTART:20240106T100000Z");
  // The instance comes first in the file; masters are still read before it.
  write("a/1-same.ics", vcalendar(instance + master));
  // Two blocks in one file: the instance gets row 4 and no master, though the master with its UID
  // is row 3.
  write("a/2-split.ics", vcalendar(master) + vcalendar(instance));
  write("a/3-master.ics", vcalendar(master));
  write("a/4-instance.ics", vcalendar(instance));
  IcsArchive archive = open();
  const std::vector<BackupEvent> events = archive.loadEvents();
  std::vector<std::string> lines;
  for (const BackupEvent& e : events) {
    lines.push_back(std::to_string(e.rowID) + " " + e.uniqueIdentifier.str() + " master=" +
                    (e.masterRowID ? std::to_string(*e.masterRowID) : "-") + " rule=" + (e.snapshot.recurrence ? "yes" : "no"));
  }
  // The identifier of a detached occurrence is the UID plus the original start in whole seconds
  // since 2001-01-01 00:00 UTC, here "S/RID=726224400". The key is taken from RECURRENCE-ID
  // (09:00), not from the moved DTSTART (10:00).
  const std::string rid = "S/RID=" + std::to_string(static_cast<std::int64_t>(iso("2024-01-06T09:00:00Z").timeIntervalSinceReferenceDate));
  // Rows 4 and 6 found no master, so they keep the plain UID "S" instead of the RID form and stand
  // as events of their own.
  EXPECT_THAT(lines, ElementsAre("1 S master=- rule=yes", "2 " + rid + " master=1 rule=no", "3 S master=- rule=yes",
                                 "4 S master=- rule=no", "5 S master=- rule=yes", "6 S master=- rule=no"));
  // Exception dates are asked for by the row id of the master. An id that belongs to no event
  // gives an empty list, not an error.
  EXPECT_THAT(archive.exceptionDates(1), ElementsAre(iso("2024-01-07T09:00:00Z")));
  EXPECT_THAT(archive.exceptionDates(2), IsEmpty());  // a detached occurrence
  EXPECT_THAT(archive.exceptionDates(4), IsEmpty());  // an instance read as an event of its own
  EXPECT_THAT(archive.exceptionDates(99), IsEmpty());
}

// Masters are numbered before instances, so the first file gives rows 1 and 2 to the masters and
// row 3 to the instance that stands between them. The second file then gives 4 to its master and 5
// to its instance.
TEST_F(IcsArchiveStore, TwoMastersWithOneUidBothStayAndTheLaterTakesTheInstances) {
  write("a/x.ics", vcalendar(vevent("UID:S\nDTSTART:20240105T090000Z\nSUMMARY:first") +
                             vevent("UID:S\nRECURRENCE-ID:20240106T090000Z\nDTSTART:20240106T090000Z") +
                             vevent("UID:S\nDTSTART:20240105T090000Z\nSUMMARY:second")));
  // The map of masters compares UIDs as texts: a decomposed "é" finds a composed one.
  write("b/y.ics", vcalendar(vevent("UID:caf\xC3\xA9\nDTSTART:20240105T090000Z") +
                             vevent("UID:cafe\xCC\x81\nRECURRENCE-ID:20240106T090000Z\nDTSTART:20240106T090000Z")));
  IcsArchive archive = open();
  const std::vector<BackupEvent> events = archive.loadEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].title(), platform::Text("first"));
  EXPECT_EQ(events[1].title(), platform::Text("second"));
  // Both masters have the UID "S"; the one read later replaces the earlier in the lookup, so the
  // instance points to row 2.
  EXPECT_EQ(events[2].masterRowID, std::optional<std::int64_t>(2));
  EXPECT_EQ(events[4].masterRowID, std::optional<std::int64_t>(4));
  // A master without EXDATE has an empty list.
  EXPECT_THAT(archive.exceptionDates(1), IsEmpty());
}

// Events are not merged by UID, neither within a calendar nor across calendars; consumers have to
// tell them apart by row id.
TEST_F(IcsArchiveStore, OneUidInSeveralFilesOrCalendarsStaysSeveralEvents) {
  write("a/1.ics", oneEvent("same"));
  write("a/2.ics", oneEvent("same"));
  write("b/1.ics", oneEvent("same"));
  IcsArchive archive = open();
  EXPECT_THAT(uids(archive), ElementsAre("1 same cal1", "2 same cal1", "3 same cal2"));
}

TEST_F(IcsArchiveStore, UnreadableFilesAreListedAndTheRestRead) {
  // One byte that is not UTF-8 makes the whole file unreadable, although the event is otherwise
  // complete and has a valid start.
  write("a/1-bad.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nSUMMARY:Caf\xE9\nDTSTART:20240105\nEND:VEVENT\nEND:VCALENDAR\n");
  write("a/2-good.ics", oneEvent("good"));
  // A folder named like a calendar file is reported as unreadable, and the file inside it is not
  // read.
  write("a/3-folder.ics/inner.ics", oneEvent("inner"));
  // These three bytes would encode the surrogate U+D800, which UTF-8 does not allow, so they count
  // as bad text too.
  write("a/4-surrogate.ics", oneEvent("s\xED\xA0\x80"));
  // Only the contents have to be valid text: a file name with the byte 0xFF, which never occurs in
  // UTF-8, doesn't stop the reading.
  write("b/\xFF-name.ics", oneEvent("odd-name"));
  IcsArchive archive = open();
  EXPECT_THAT(uids(archive), ElementsAre("1 good cal1", "2 odd-name cal2"));
  EXPECT_THAT(texts(archive.unreadableFiles()),
              ElementsAre(reported("a/1-bad.ics"), reported("a/3-folder.ics"), reported("a/4-surrogate.ics")));
}

TEST_F(IcsArchiveStore, AnArchiveHasNoOccurrenceCache) {
  write("a/1.ics", oneEvent("x"));
  IcsArchive archive = open();
  try {
    archive.occurrences();
    FAIL() << "no error";
  } catch (const RestoreError& error) {
    // The text is compared in full, so a change of wording has to be made here as well.
    EXPECT_STREQ(error.what(), ".ics archives have no occurrence cache, so deleted single occurrences can't be detected.");
  }
}

TEST_F(IcsArchiveStore, ARootThatCannotBeListedFailsWithTheListingsError) {
  write("file", "not a folder");
  for (const auto& [path, code] : {std::pair{root() / "file", ENOTDIR}, std::pair{root() / "missing", ENOENT}}) {
    try {
      // The root is listed in the constructor, so the error comes before there is an archive to
      // ask.
      IcsArchive archive(path, {});
      // ADD_FAILURE goes on with the next path, where FAIL would leave the test after the first
      // one.
      ADD_FAILURE() << path << " opened";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.code(), code) << path;
      EXPECT_EQ(error.path(), path);
    }
  }
}

// A calendar folder whose full path is longer than the system allows, under a root that can be
// listed: made and removed with the *at calls, which take one name at a time.
class TooLongFolder {
 public:
  // Each turn adds 201 bytes, a slash and a piece, to the root. With a PATH_MAX of 4096 the loop
  // ends at 3892 bytes or more, so the slash and the 203-byte name reach the limit, yet below
  // 4093, so "/a" still fits.
  explicit TooLongFolder(const fs::path& base) : root_(base) {
    descriptors_.push_back(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Stops with a root short enough to list, and "a" below it, but too long for a 203-byte name.
    while (root_.string().size() + kPiece.size() + 1 + 3 < PATH_MAX) {
      // Works relative to the innermost descriptor, so the system sees one short name and never
      // the growing path.
      EXPECT_EQ(::mkdirat(descriptors_.back(), kPiece.c_str(), 0700), 0);
      descriptors_.push_back(::openat(descriptors_.back(), kPiece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      root_ /= kPiece;
    }
    EXPECT_EQ(::mkdirat(descriptors_.back(), name_.c_str(), 0700), 0);
    // Sorts before the long name and can be listed, so the failure comes after a folder that
    // succeeded.
    EXPECT_EQ(::mkdirat(descriptors_.back(), "a", 0700), 0);
  }
  // Goes from the inside out, since a folder has to be empty to be removed. Like the constructor
  // it goes through descriptors, because a call given the full path of the calendar folder would
  // fail.
  ~TooLongFolder() {
    ::unlinkat(descriptors_.back(), name_.c_str(), AT_REMOVEDIR);
    ::unlinkat(descriptors_.back(), "a", AT_REMOVEDIR);
    ::close(descriptors_.back());
    // From here back() is the parent of the innermost piece. Each round removes the piece below a
    // descriptor and then closes it, ending with the base.
    descriptors_.pop_back();
    for (; !descriptors_.empty(); descriptors_.pop_back()) {
      ::unlinkat(descriptors_.back(), kPiece.c_str(), AT_REMOVEDIR);
      ::close(descriptors_.back());
    }
  }
  // A copy would remove the folders and close the same descriptors a second time.
  TooLongFolder(const TooLongFolder&) = delete;
  TooLongFolder& operator=(const TooLongFolder&) = delete;

  const fs::path& root() const { return root_; }
  fs::path calendar() const { return root_ / name_; }

 private:
  // The same name serves at each level. It is long to need few levels, but within the usual limit
  // of 255 bytes for one name.
  inline static const std::string kPiece = std::string(200, 'd');
  // Sorts after "a".
  const std::string name_ = "cal" + std::string(200, 'x');
  // Of the base and each folder below it, outermost first.
  std::vector<int> descriptors_;
  fs::path root_;
};

TEST_F(IcsArchiveStore, OneCalendarFolderThatCannotBeListedFailsTheWholeOpen) {
  TooLongFolder folders(root());
  // These two checks test the setup: a root that was itself too long would fail for another reason
  // than the one meant here.
  ASSERT_LT(folders.root().string().size(), std::size_t{PATH_MAX});
  ASSERT_GT(folders.calendar().string().size(), std::size_t{PATH_MAX});
  try {
    IcsArchive archive(folders.root(), {});
    FAIL() << "opened";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.code(), ENAMETOOLONG);
    // The error names the calendar folder and not the root, which tells this failure from one in
    // listing the root.
    EXPECT_EQ(error.path(), folders.calendar());
  }
}

}  // namespace
}  // namespace dayloom::ics_test
