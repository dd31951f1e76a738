// The archive's catalogue: entries and their file names, reading index.json (and what makes it
// read as empty), writing it, and the stamps of restore points.
#include <cstdint>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

#include "ArchiveFixture.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "Platform/PlatformError.hpp"

namespace dayloom::archive_test {
namespace {

// Only the exact word "eventkit" gives the .calevents file. An absent format, another letter case,
// a trailing space, an unknown word and an empty text all fall through to .calsnap. The name is
// the stamp as given plus the extension, which is why it reads 09:30 although the date passed in
// is 08:30 UTC.
TEST(ArchiveEntry, FileNameFollowsTheExactFormatWord) {
  const struct {
    std::optional<platform::Text> format;
    bool isEventKit;
    const char* fileName;
  } cases[] = {
      {std::nullopt, false, "2025-03-01-093000.calsnap"},
      {platform::Text("eventkit"), true, "2025-03-01-093000.calevents"},
      {platform::Text("EventKit"), false, "2025-03-01-093000.calsnap"},
      {platform::Text("eventkit "), false, "2025-03-01-093000.calsnap"},
      {platform::Text("sqlite"), false, "2025-03-01-093000.calsnap"},
      {platform::Text(""), false, "2025-03-01-093000.calsnap"},
  };
  for (const auto& c : cases) {
    const Entry e = entry("2025-03-01-093000", iso("2025-03-01T08:30:00Z"), 10, c.format);
    EXPECT_EQ(e.isEventKit(), c.isEventKit) << (c.format ? c.format->str() : "absent");
    EXPECT_EQ(e.fileName(), c.fileName);
  }
  EXPECT_EQ(Entry::fileExtensions(), (std::set<std::string>{"calsnap", "calevents"}));
}

// Each variant differs from base in one field, so a field left out of the comparison makes its
// variant equal to base. The set must then hold 7 entries, base and six variants, which also needs
// them to differ from one another. A new field in Entry needs a variant here and a larger count.
TEST(ArchiveEntry, EqualityAndHashCoverEveryField) {
  const Entry base = entry("2025-03-01-093000", iso("2025-03-01T08:30:00Z"));
  std::vector<Entry> variants(6, base);
  variants[0].stamp = "2025-03-01-093001";
  variants[1].date = base.date.addingTimeInterval(1);
  // The fixture's default fingerprint is the same 64 letters without the prefix, so this variant
  // differs by "ek:" alone.
  variants[2].fingerprint = "ek:" + std::string(64, 'a');
  variants[3].eventCount = 4;
  variants[4].bytes = 11;
  variants[5].format = platform::Text("eventkit");
  std::unordered_set<Entry> set{base};
  for (const Entry& variant : variants) {
    EXPECT_NE(variant, base);
    set.insert(variant);
  }
  EXPECT_EQ(set.size(), 7u);
  EXPECT_EQ(set.count(base), 1u);
}

// In winter Berlin is one hour ahead of UTC, so 08:30 becomes 09:30; in July it is two, so the
// same clock time becomes 10:30. Fractions are cut and not rounded: 0.999 s later still gives
// 093000, not 093001.
TEST(ArchiveStamp, IsLocalTimeWhileTheIndexDateIsUTC) {
  testsupport::TestEnvironment berlin([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  const platform::Date taken = iso("2025-03-01T08:30:00Z");  // 09:30 in Berlin
  EXPECT_EQ(CalendarArchive::stamp(taken), platform::Text("2025-03-01-093000"));
  EXPECT_EQ(CalendarArchive::stamp(taken.addingTimeInterval(0.999)), platform::Text("2025-03-01-093000"));
  EXPECT_EQ(CalendarArchive::stamp(iso("2025-07-01T08:30:00Z")), platform::Text("2025-07-01-103000"));

  const fs::path folder = berlin.root() / "archive";
  fs::create_directories(folder);
  // The entry carries 0.75 s that the written date must not show. Date and stamp sit side by side
  // in the file and differ by an hour, so neither may be derived from the other without the time
  // zone.
  CalendarArchive::writeIndex({entry(CalendarArchive::stamp(taken).str(), taken.addingTimeInterval(0.75))},
                              folder / "index.json");
  const std::string text = testsupport::readText(folder / "index.json");
  EXPECT_NE(text.find("\"date\" : \"2025-03-01T08:30:00Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"stamp\" : \"2025-03-01-093000\""), std::string::npos) << text;
}

class ArchiveIndex : public ArchiveTest {};

// The entries go in newest first and must come out oldest first, with the keys of each record in
// alphabetical order and no newline after the closing bracket. The archive's own listing runs the
// other way, newest first, and its total is 10 + 20 = 30.
TEST_F(ArchiveIndex, IsWrittenOldestFirstWithSortedKeysAndFormatOnlyWhenPresent) {
  const Entry newer = entry("2025-03-02-093000", iso("2025-03-02T09:30:00Z"), 20, platform::Text("eventkit"));
  const Entry older = entry("2025-03-01-093000", iso("2025-03-01T09:30:00Z"), 10);
  CalendarArchive::writeIndex({newer, older}, index());
  const std::string fingerprint(64, 'a');
  EXPECT_EQ(indexText(),
            "[\n"
            "  {\n"
            "    \"bytes\" : 10,\n"
            "    \"date\" : \"2025-03-01T09:30:00Z\",\n"
            "    \"eventCount\" : 3,\n"
            "    \"fingerprint\" : \"" + fingerprint + "\",\n"
            "    \"stamp\" : \"2025-03-01-093000\"\n"
            "  },\n"
            "  {\n"
            "    \"bytes\" : 20,\n"
            "    \"date\" : \"2025-03-02T09:30:00Z\",\n"
            "    \"eventCount\" : 3,\n"
            "    \"fingerprint\" : \"" + fingerprint + "\",\n"
            "    \"format\" : \"eventkit\",\n"
            "    \"stamp\" : \"2025-03-02-093000\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(archive_.entries(), (std::vector<Entry>{newer, older}));
  EXPECT_EQ(archive_.totalBytes(), 30);
}

// Both directions need a stable sort. The file holds first, second, later; the listing is later,
// first, second. Simply reversing the file's order would give later, second, first, which swaps
// the two entries of equal date.
TEST_F(ArchiveIndex, EqualDatesKeepTheirOrderBothWays) {
  const platform::Date same = iso("2025-03-01T09:30:00Z");
  const Entry first = entry("first", same), second = entry("second", same), later = entry("later", same.addingTimeInterval(60));
  CalendarArchive::writeIndex({later, first, second}, index());
  EXPECT_EQ(*CalendarArchive::readIndex(index()), (std::vector<Entry>{first, second, later}));
  EXPECT_EQ(archive_.entries(), (std::vector<Entry>{later, first, second}));
}

// Reading does not sort: "b" stays ahead of "a" although "a" is a day older. A null format counts
// as absent, and a date may carry an offset, so 10:30 at +01:00 is read as 09:30 UTC.
TEST_F(ArchiveIndex, ReadingKeepsFileOrderAndIgnoresOtherKeys) {
  writeText(index(), R"([
    {"stamp": "b", "date": "2025-03-02T09:30:00Z", "fingerprint": "f", "eventCount": 1, "bytes": 2, "note": "x"},
    {"stamp": "a", "date": "2025-03-01T10:30:00+01:00", "fingerprint": "f", "eventCount": 1, "bytes": 3, "format": null}
  ])");
  const std::optional<std::vector<Entry>> read = CalendarArchive::readIndex(index());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].stamp, platform::Text("b"));
  EXPECT_EQ((*read)[1].date, iso("2025-03-01T09:30:00Z"));
  EXPECT_FALSE((*read)[1].format);
  // The next rewrite drops what the entries do not hold.
  archive_.deleteEntry(entry("nothing", iso("2025-01-01T00:00:00Z")));
  // The entry passed for deletion matches no record, so both records survive, yet the index is
  // still written anew and loses the unknown key.
  EXPECT_EQ(indexText().find("note"), std::string::npos);
  EXPECT_EQ(archive_.entries().size(), 2u);
}

// For a missing file readIndex returns an empty list, not an empty optional. That difference lets
// a writer carry on where there is no index yet and stop where there is one it cannot read.
TEST_F(ArchiveIndex, AMissingIndexOrFolderHasNoEntries) {
  EXPECT_EQ(CalendarArchive::readIndex(index()), std::vector<Entry>{});
  EXPECT_TRUE(archive_.entries().empty());

  CalendarArchive nowhere(world_.root() / "missing");
  EXPECT_TRUE(nowhere.entries().empty());
  EXPECT_EQ(nowhere.totalBytes(), 0);
  EXPECT_EQ(CalendarArchive::readIndex(nowhere.indexURL()), std::vector<Entry>{});
  // Nothing creates the folder: deleting in it fails at the index write.
  EXPECT_THROW(nowhere.deleteEntry(entry("a", iso("2025-01-01T00:00:00Z"))), platform::FileError);
  EXPECT_FALSE(fs::exists(world_.root() / "missing"));
}

// Texts that list as empty. The first is a valid empty index; the others exist but cannot be
// read or decoded, and then nothing replaces them.
TEST_F(ArchiveIndex, DamagedTextsListAsEmptyAndAreNeverReplaced) {
  // A sound record, placed before a bad one in several cases: one bad record makes the whole index
  // unreadable, and the good one is not listed alone.
  const std::string good = R"({"stamp": "a", "date": "2025-03-01T09:30:00Z", "fingerprint": "f", "eventCount": 1, "bytes": 2})";
  const struct {
    const char* name;
    std::string text;
    bool damaged;
  } cases[] = {
      {"empty array", "[]", false},
      {"record without bytes",
       "[" + good + R"(, {"stamp": "b", "date": "2025-03-02T09:30:00Z", "fingerprint": "f", "eventCount": 1}])", true},
      {"date with fractions",
       "[" + good + R"(, {"stamp": "b", "date": "2025-03-02T09:30:00.5Z", "fingerprint": "f", "eventCount": 1, "bytes": 2}])",
       true},
      {"date without zone", R"([{"stamp": "a", "date": "2025-03-01T09:30:00", "fingerprint": "f", "eventCount": 1, "bytes": 2}])",
       true},
      {"count as text", R"([{"stamp": "a", "date": "2025-03-01T09:30:00Z", "fingerprint": "f", "eventCount": "1", "bytes": 2}])",
       true},
      {"stamp as number", R"([{"stamp": 1, "date": "2025-03-01T09:30:00Z", "fingerprint": "f", "eventCount": 1, "bytes": 2}])",
       true},
      {"an object", good, true},
      {"not JSON", "index", true},
      {"truncated", "[" + good, true},
      {"empty file", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(index(), c.text);
    // Written again in every round, because the undamaged case deletes it.
    writeText(folder() / "a.calsnap", "restore point");
    EXPECT_TRUE(archive_.entries().empty());
    EXPECT_EQ(archive_.totalBytes(), 0);
    // The listing looks the same for an empty and a damaged index. Only readIndex tells them
    // apart, by returning no value for the damaged one.
    EXPECT_EQ(CalendarArchive::readIndex(index()).has_value(), !c.damaged);
    if (c.damaged) {
      // The deletion has to fail before it touches anything: afterwards both the damaged text and
      // the restore point's file are as they were.
      try {
        archive_.deleteEntry(entry("a", iso("2025-03-01T09:30:00Z")));
        ADD_FAILURE() << "deleteEntry replaced a damaged index";
      } catch (const RestoreError& error) {
        EXPECT_EQ(error.description(), "Couldn't read " + index().string() + ".");
      }
      EXPECT_EQ(indexText(), c.text);
      EXPECT_TRUE(fs::exists(folder() / "a.calsnap"));
    } else {
      // The index lists nothing here, yet the file named by the entry is removed all the same.
      archive_.deleteEntry(entry("a", iso("2025-03-01T09:30:00Z")));
      EXPECT_FALSE(fs::exists(folder() / "a.calsnap"));
    }
  }
}

TEST_F(ArchiveIndex, AFolderNamedLikeTheIndexIsDamagedNotMissing) {
  fs::create_directories(index());
  writeText(folder() / "a.calsnap", "restore point");
  EXPECT_TRUE(archive_.entries().empty());
  EXPECT_FALSE(CalendarArchive::readIndex(index()).has_value());
  EXPECT_THROW(archive_.deleteEntry(entry("a", iso("2025-03-01T09:30:00Z"))), RestoreError);
  EXPECT_TRUE(fs::is_directory(index()));
  EXPECT_TRUE(fs::exists(folder() / "a.calsnap"));
  // And writing over it fails without leaving a temporary file.
  EXPECT_THROW(CalendarArchive::writeIndex({}, index()), platform::FileError);
  // The replacement fails because a folder stands in the way, and whatever was written on the way
  // there has been cleared up.
  EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"a.calsnap", "index.json"}));
}

// The expected totals equal the true sum held within the 64-bit range. For {max, 1, -1} that is
// max; clamping after every addition in the order listed would end at max - 1 instead.
TEST_F(ArchiveIndex, TotalBytesSaturates) {
  const platform::Date date = iso("2025-03-01T09:30:00Z");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::vector<std::int64_t> sizes;
    std::int64_t total;
  } cases[] = {
      {{1, 2, 3}, 6},
      {{max, 1}, max},
      {{max, max, -5}, max},
      {{max, 1, -1}, max},
      {{min, -1}, min},
      {{}, 0},
  };
  for (const auto& c : cases) {
    std::vector<Entry> entries;
    for (std::int64_t size : c.sizes) {
      // Stamps and dates both grow with the position, one second apart, so no two entries tie and
      // the order of adding is fixed.
      entries.push_back(entry("s" + std::to_string(entries.size()), date.addingTimeInterval(double(entries.size())), size));
    }
    CalendarArchive::writeIndex(entries, index());
    EXPECT_EQ(archive_.totalBytes(), c.total);
  }
}

// Two records share a stamp and differ in format. Deleting the EventKit one drops both records
// from the index, but removes only the .calevents file; the .calsnap file of the same stamp stays
// in the folder.
TEST_F(ArchiveIndex, DeletingRemovesEveryRecordOfTheStampAndTheOneFileNamed) {
  const Entry database = entry("2025-03-01-093000", iso("2025-03-01T09:30:00Z"));
  const Entry eventKit = entry("2025-03-01-093000", iso("2025-03-05T09:30:00Z"), 5, platform::Text("eventkit"));
  const Entry other = entry("2025-03-02-093000", iso("2025-03-02T09:30:00Z"));
  CalendarArchive::writeIndex({database, eventKit, other}, index());
  for (const char* name : {"2025-03-01-093000.calsnap", "2025-03-01-093000.calevents", "2025-03-02-093000.calsnap"}) {
    writeText(folder() / name, name);
  }
  archive_.deleteEntry(eventKit);
  EXPECT_EQ(archive_.entries(), std::vector<Entry>{other});
  EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"2025-03-01-093000.calsnap", "2025-03-02-093000.calsnap", "index.json"}));
  // A file already gone is no error, and the index is still rewritten.
  archive_.deleteEntry(eventKit);
  EXPECT_EQ(archive_.entries(), std::vector<Entry>{other});
}

// The archive's lock serialises read-modify-writes: deletions on many threads lose none of
// each other's changes, and readers meanwhile see whole indexes.
TEST_F(ArchiveIndex, DeletionsOnManyThreadsAreAllKept) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 8;
  std::vector<Entry> all;
  // 6 threads times 8 deletions take 48 entries, and 5 more are never touched. The index therefore
  // never becomes truly empty, and an empty listing during the run can only mean that a reader met
  // an index it could not read.
  for (int i = 0; i < kThreads * kPerThread + 5; ++i) {
    all.push_back(entry("point-" + std::to_string(i), iso("2025-03-01T00:00:00Z").addingTimeInterval(60.0 * i)));
    writeText(folder() / all.back().fileName(), "x");
  }
  CalendarArchive::writeIndex(all, index());
  std::vector<std::thread> threads;
  std::atomic<int> emptyReads{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Each thread
    // deletes its own slice, thread 2 for example entries 16 to 23, so no entry is deleted twice.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        archive_.deleteEntry(all[static_cast<std::size_t>(t * kPerThread + i)]);
        if (archive_.entries().empty()) emptyReads++;
        (void)archive_.totalBytes();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(emptyReads.load(), 0);
  // The last five entries, newest first: point-52 down to point-48. With index.json they make the
  // six names expected below.
  const std::vector<Entry> left(all.rbegin(), all.rbegin() + 5);
  EXPECT_EQ(archive_.entries(), left);
  EXPECT_EQ(namesIn(folder()).size(), 6u);
}

// Asking for the shared archive, and even listing it, must leave the home folder untouched. The
// instance belongs to the current environment: a nested one gets another archive under its own
// home, and an environment without a home has none to give.
TEST_F(ArchiveIndex, SharedArchiveIsOnePerEnvironmentAndCreatesNothing) {
  CalendarArchive& shared = CalendarArchive::shared();
  EXPECT_EQ(shared.directory(), world_.home() / "Library/Application Support/Dayloom/Snapshots");
  EXPECT_EQ(&CalendarArchive::shared(), &shared);
  EXPECT_TRUE(shared.entries().empty());
  EXPECT_FALSE(fs::exists(world_.home() / "Library"));
  {
    testsupport::TestEnvironment other;
    EXPECT_NE(&CalendarArchive::shared(), &shared);
    EXPECT_EQ(CalendarArchive::shared().directory(), other.home() / "Library/Application Support/Dayloom/Snapshots");
  }
  testsupport::TestEnvironment homeless([](platform::Environment& e) { e.home = std::nullopt; });
  EXPECT_THROW(CalendarArchive::shared(), RestoreError);
}

}  // namespace
}  // namespace dayloom::archive_test
