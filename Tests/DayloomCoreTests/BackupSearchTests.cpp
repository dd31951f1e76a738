// Searching many backups for an event: picked database copies built for each test, a live store
// of our own for what exists now, and a file hook that holds the search inside its first backup
// so that stopping it is deterministic.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/BackupSearch.hpp"
#include "DayloomCore/BackupSource.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

namespace fs = std::filesystem;
using platform::Date;
using platform::Text;
using platform::eventkit::CalendarStoreDatabase;
using Update = BackupSearch::Update;

// 2025-01-15 10:00:00 UTC.
constexpr double kStart = 758628000;

// One row of a built backup.
struct Item {
  // Written to unique_identifier as it stands for an ordinary row; for a detached occurrence
  // backup() appends "/RID=" and the start in whole seconds.
  std::string uid;
  std::string title;
  // Seconds since 2001-01-01 00:00 UTC. Each built row ends 3600 seconds after this.
  double start = kStart;
  // Absent: floating.
  std::optional<std::string> zone = "Europe/Berlin";
  std::optional<std::string> location = std::nullopt;
  // Sets has_recurrences and adds a Recurrence row owned by the item.
  bool repeating = false;
  // The row of the master, for a detached occurrence.
  std::optional<int> master = std::nullopt;
};

// Makes an SQL string literal by doubling each single quote, so O'Hara becomes 'O''Hara' and
// cannot end the literal early.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("''") : std::string(1, c);
  return result + "'";
}

// Holds the first file write of a search until released: the search is then inside its first
// backup. Records the folders written into, so that each staged copy shows.
class FirstWriteGate {
 public:
  // The returned function holds its own reference to the state rather than a pointer to the gate,
  // so it stays valid wherever the environment keeps it. It returns 0 on each path: the gate
  // delays a write but reports no error for it.
  std::function<int(platform::FileOperation, const fs::path&)> hook() {
    return [state = state_](platform::FileOperation operation, const fs::path& path) {
      if (operation != platform::FileOperation::write) return 0;
      std::unique_lock lock(state->mutex);
      // Recorded before the hold, so a backup whose first write is being held already counts. The
      // set folds several writes into one folder into a single entry.
      state->folders.insert(path.parent_path());
      // Once entered is set it stays set, so one write at most is held per gate; the writes after
      // it are only recorded, as are those of a gate that was not armed.
      if (state->armed && !state->entered) {
        state->entered = true;
        state->changed.notify_all();
        // Waiting gives up the mutex, which lets release() and stagedCopies() take it meanwhile.
        // The time limit lets the search go on if a test fails before it reaches release(), so the
        // fixture's destructor does not hang.
        state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->released; });
      }
      return 0;
    };
  }
  // Call this before starting the search that is to be held; a write that comes earlier passes
  // straight through.
  void arm() {
    std::lock_guard lock(state_->mutex);
    state_->armed = true;
  }
  // Gives false if no write arrives within 30 seconds. A write that was already held before this
  // call is seen at once, because the flag is tested before waiting.
  bool waitUntilEntered() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->entered; });
  }
  // The flag stays set, so a release that comes before the write is not lost; the write then
  // passes without waiting.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  // A running total over the whole test, since the set is not emptied between searches: a search
  // served from what is already indexed leaves the number as it was.
  std::size_t stagedCopies() const {
    std::lock_guard lock(state_->mutex);
    return state_->folders.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool entered = false;
    bool released = false;
    std::set<fs::path> folders;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Sets up the environment, the live store and the search in that order, and takes the search down
// first. Each test builds its backups, runs queries and looks at the updates, or at the gate's
// count of staged folders where it matters what was opened.
class BackupSearchTest : public ::testing::Test {
 protected:
  explicit BackupSearchTest(std::string zone = "Europe/Berlin")
      : env([&](platform::Environment& e) {
          e.timeZoneIdentifier = zone;
          e.fileFault = gate.hook();
        }) {
    // Before the search makes its store, so that the store views this database.
    CalendarStoreDatabase::prepare(platform::Environment::current(), live);
    live->addCalendar({"LIVE-CAL", "Work", platform::EKCalendarType::local, std::nullopt, std::nullopt, true}, true);
    search = std::make_unique<BackupSearch>();
  }

  ~BackupSearchTest() override {
    // The destructor waits for a backup still being read, so the temporary folder is checked below
    // only after the search has finished with it. The environment is still alive here, being a
    // member.
    search.reset();
    // Nothing of an opened backup outlives the search.
    for (const auto& entry : fs::directory_iterator(env.temporaryDirectory())) {
      // Reports each leftover entry separately and lets the loop go on, so one run names them all.
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }

  // A picked backup folder holding the items, rows numbered from 1 in order.
  BackupSource backup(const std::string& name, const std::vector<Item>& items) {
    const fs::path folder = env.root() / "backups" / name;
    // The builder takes the folder the database goes into, hence the parent of the relative path.
    // Only the schema is created; the rows come from the SQL below, so a query can match nothing
    // but the test's own items.
    const fs::path database = testsupport::buildCalendarDatabase(
        (folder / BackupLocator::relativeDBPath).parent_path(), testsupport::FixtureRows::schemaOnly);
    std::string sql =
        "INSERT INTO Store (ROWID, name, type, disabled) VALUES (1, 'Default', 0, 0);\n"
        "INSERT INTO Calendar (ROWID, store_id, title, color, UUID) VALUES (1, 1, 'Work', '#FF0000', 'CAL-WORK');\n";
    int row = 0;
    for (const Item& item : items) {
      ++row;
      // A floating row is marked by "_float" in both time zone columns, and its start is then a
      // wall clock reading written as if in UTC.
      const std::string zone = item.zone ? quoted(*item.zone) : quoted("_float");
      std::string location = "NULL";
      if (item.location) {
        // The location takes the number of its item, which keeps the keys unique without a second
        // counter.
        sql += "INSERT INTO Location (ROWID, title) VALUES (" + std::to_string(row) + ", " + quoted(*item.location) + ");\n";
        location = std::to_string(row);
      }
      // The cast drops the decimals that std::to_string prints for a double: one week after kStart
      // gives "SERIES/RID=759232800", not "759232800.000000".
      const std::string uid = item.master ? item.uid + "/RID=" + std::to_string(static_cast<long long>(item.start)) : item.uid;
      sql += "INSERT INTO CalendarItem (ROWID, summary, start_date, start_tz, end_date, end_tz, all_day, calendar_id,"
             " orig_item_id, orig_date, unique_identifier, hidden, has_recurrences, entity_type, location_id) VALUES (" +
             std::to_string(row) + ", " + quoted(item.title) + ", " + std::to_string(item.start) + ", " + zone + ", " +
             std::to_string(item.start + 3600) + ", " + zone + ", 0, 1, " +
             (item.master ? std::to_string(*item.master) : "NULL") + ", " +
             (item.master ? std::to_string(item.start) : "NULL") + ", " + quoted(uid) + ", 0, " +
             (item.repeating ? "1" : "0") + ", 2, " + location + ");\n";
      if (item.repeating) {
        sql += "INSERT INTO Recurrence (frequency, interval, count, owner_id) VALUES (2, 1, 5, " + std::to_string(row) + ");\n";
      }
    }
    testsupport::executeSQL(database, sql);
    // The source names the folder, not the database in it, so the search has to find the database
    // itself. The last part of the path is the name reported when that fails.
    return BackupSource(BackupSource::Kind::file(Text(folder.string())), std::nullopt, true);
  }

  // A source whose folder holds no database.
  BackupSource unreadable(const std::string& name) {
    const fs::path folder = env.root() / "backups" / name;
    // The folder does exist, so the failure comes from the absent database and not from an absent
    // path.
    fs::create_directories(folder);
    return BackupSource(BackupSource::Kind::file(Text(folder.string())), std::nullopt, true);
  }

  // Blocks until the stream ends, so a stream that stayed open would hang the test. The stream is
  // taken by value and is used up here.
  static std::vector<Update> updates(platform::AsyncStream<Update> stream) {
    std::vector<Update> all;
    while (auto update = stream.next()) all.push_back(std::move(*update));
    return all;
  }

  std::vector<Update> run(const std::string& query, std::vector<BackupSource> sources) {
    return updates(search->search(Text(query), std::move(sources)));
  }

  static std::vector<std::string> titles(const Update& update) {
    std::vector<std::string> found;
    for (const auto& result : update.results) found.push_back(result.entry().title.str());
    return found;
  }

  // Declared before the environment, whose setup calls hook(): members are built in order of
  // declaration, so the gate's state has to exist by then.
  FirstWriteGate gate;
  std::shared_ptr<CalendarStoreDatabase> live = std::make_shared<CalendarStoreDatabase>();
  testsupport::TestEnvironment env;
  // Made in the constructor body, after the live store has been prepared, and declared last so
  // that it depends only on members that are already built.
  std::unique_ptr<BackupSearch> search;
};

TEST_F(BackupSearchTest, NoSourcesFinishAtOnceWithoutAnUpdate) {
  EXPECT_TRUE(run("plan", {}).empty());
}

// The count follows matching rows, not backups: b0 adds none, b1 one, the broken source none, b3
// one and b4 two, which makes 4. The query's outer blanks and its capitals make no difference.
TEST_F(BackupSearchTest, OneEventInSeveralBackupsIsOneResultCountedInEach) {
  const std::vector<BackupSource> sources = {
      backup("b0", {{.uid = "OTHER", .title = "Dentist"}}),
      backup("b1", {{.uid = "PLAN", .title = "Quarterly plan", .location = std::string("Room 1")}}),
      unreadable("broken"),
      backup("b3", {{.uid = "PLAN", .title = "Quarterly plan (moved)"}, {.uid = "X", .title = "Lunch"}}),
      backup("b4", {{.uid = "PLAN", .title = "Quarterly plan"}, {.uid = "PLAN", .title = "Plan again"}}),
  };
  const auto all = run("  PLAN\t", sources);
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each source gives one update, the unreadable one included, so the progress runs from 1 to 5
    // without a gap.
    EXPECT_EQ(all[i].searched, static_cast<int>(i) + 1);
    EXPECT_EQ(all[i].total, 5);
    EXPECT_EQ(all[i].finished(), i == 4);
    // The broken source is the third, so its name first appears in the update at index 2 and stays
    // in the later ones.
    EXPECT_EQ(all[i].unreadable, i < 2 ? std::vector<std::string>{} : std::vector<std::string>{"broken"}) << i;
  }
  EXPECT_TRUE(all[0].results.empty());
  const auto& last = all.back();
  ASSERT_EQ(last.results.size(), 1u);
  const auto& result = last.results.front();
  EXPECT_EQ(result.id().str(), "PLAN");
  EXPECT_EQ(result.backupCount(), 4) << "b1, b3 and twice in b4";
  EXPECT_EQ(result.entry().title.str(), "Quarterly plan") << "the first backup's entry stays";
  EXPECT_EQ(result.source().id(), sources[1].id());
  EXPECT_EQ(result.entry().location, Text("Room 1"));
  EXPECT_EQ(all[1].results.front().backupCount(), 1) << "each update counts what was searched by then";
  // Index 3 is the state after b0, b1, the broken source and b3, so the two rows of b4 are not in
  // it yet.
  EXPECT_EQ(all[3].results.front().backupCount(), 2);
}

// The query holds the precomposed letter, title A a capital E followed by a combining accent; they
// match once case and form are set aside. Row B matches by its location alone. Row C stays out, so
// accents still count.
TEST_F(BackupSearchTest, TitlesAndLocationsMatchByCaseAndCanonicalForm) {
  const auto all = run("caf\xC3\xA9", {backup("b", {
                                             {.uid = "A", .title = "CAFE\xCC\x81 with Ann"},
                                             {.uid = "B", .title = "Lunch", .location = std::string("Caf\xC3\xA9 Bleu")},
                                             {.uid = "C", .title = "Cafe without accent"},
                                         })});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(titles(all[0]), (std::vector<std::string>{"CAFE\xCC\x81 with Ann", "Lunch"}));
}

// The tab and space in front go. The space behind "Notes" stays because the line break after it,
// which is not trimmed, is the last character.
TEST_F(BackupSearchTest, TitlesAreTrimmedOfSpacesButKeepLineBreaks) {
  const auto all = run("notes", {backup("b", {{.uid = "A", .title = "\t Notes \n"}})});
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].results.size(), 1u);
  EXPECT_EQ(all[0].results[0].entry().title.str(), "Notes \n");
}

// Row 2 points to row 1 as its master and its title matches as well, so a count of 1 for the
// series shows that the row was left out and not merged in.
TEST_F(BackupSearchTest, ADetachedOccurrenceIsFoundThroughItsSeriesOnly) {
  const auto all = run("standup", {backup("b", {
                                              {.uid = "SERIES", .title = "Standup", .repeating = true},
                                              {.uid = "SERIES", .title = "Standup (late)", .start = kStart + 7 * 86400, .master = 1},
                                              {.uid = "SINGLE", .title = "Standup review"},
                                          })});
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].results.size(), 2u);
  const auto& series = all[0].results[0].entry();
  EXPECT_EQ(series.title.str(), "Standup");
  EXPECT_EQ(all[0].results[0].backupCount(), 1) << "the detached row is not an entry";
  EXPECT_TRUE(series.isRepeating);
  // A repeating event's item id is its identifier, a bar and its start in whole seconds; an event
  // that does not repeat has the bare identifier, as checked below.
  EXPECT_EQ(series.itemID.str(), "SERIES|758628000");
  const auto& single = all[0].results[1].entry();
  EXPECT_FALSE(single.isRepeating);
  EXPECT_EQ(single.itemID.str(), "SINGLE");
  EXPECT_EQ(single.calendarName.str(), "Work (On My Mac)");
  EXPECT_EQ(single.calendarID, Text("CAL-WORK"));
  EXPECT_EQ(single.colorHex, Text("#FF0000"));
}

TEST_F(BackupSearchTest, ExistsNowAsksTheCalendarsOncePerEvent) {
  platform::eventkit::EventSeed seed;
  seed.calendarIdentifier = "LIVE-CAL";
  seed.externalIdentifier = "KEPT";
  seed.content.title = "Kept";
  seed.content.start = Date(kStart);
  seed.content.end = Date(kStart + 3600);
  live->addEvent(seed);
  live->addReminder({.calendarItemIdentifier = std::nullopt, .externalIdentifier = "TODO", .calendarIdentifier = "LIVE-CAL",
                     .title = std::string("Todo")});
  const auto all = run("item", {backup("b1", {{.uid = "KEPT", .title = "Kept item"}, {.uid = "GONE", .title = "Gone item"},
                                              {.uid = "TODO", .title = "Todo item"}}),
                                backup("b2", {{.uid = "KEPT", .title = "Kept item"}})});
  ASSERT_EQ(all.size(), 2u);
  std::map<std::string, bool> exists;
  // Taken from the last update, when both backups are merged; KEPT occurs in both of them.
  for (const auto& result : all.back().results) exists[result.id().str()] = result.existsNow();
  EXPECT_EQ(exists, (std::map<std::string, bool>{{"KEPT", true}, {"GONE", false}, {"TODO", true}}))
      << "any calendar item with the identifier counts, a reminder too";
}

// The blank query fills the index, then the backups are deleted from disk. From there on a hit can
// only come from the index, and a source that has to be opened again shows up as unreadable.
TEST_F(BackupSearchTest, ABackupIsOpenedOnceUntilItIsForgotten) {
  const BackupSource first = backup("first", {{.uid = "A", .title = "Alpha"}});
  const BackupSource second = backup("second", {{.uid = "B", .title = "Alphabet"}});
  const auto blank = run("   ", {first, second});
  ASSERT_EQ(blank.size(), 2u) << "a blank query still reports and indexes every source";
  EXPECT_TRUE(blank[0].results.empty());
  EXPECT_TRUE(blank[1].results.empty());
  EXPECT_EQ(gate.stagedCopies(), 2u);

  fs::remove_all(env.root() / "backups");
  const auto cached = run("alpha", {first, second});
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(titles(cached.back()), (std::vector<std::string>{"Alpha", "Alphabet"}));
  EXPECT_TRUE(cached.back().unreadable.empty());
  EXPECT_EQ(gate.stagedCopies(), 2u) << "the second search opened nothing";

  // The ids passed are the ones to keep: "first" still answers afterwards, while "second" has to
  // be opened again and fails because its folder is gone. Waiting on the result makes sure this
  // has taken effect before the next search.
  search->forget({first.id()}).get();
  const auto forgotten = run("alpha", {first, second});
  EXPECT_EQ(titles(forgotten.back()), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(forgotten.back().unreadable, std::vector<std::string>{"second"}) << "a failure is tried again, never cached";
  // An empty list keeps nothing, so now "first" fails as well.
  search->forget({}).get();
  EXPECT_EQ(run("alpha", {first}).back().unreadable, std::vector<std::string>{"first"});
}

// The floating reading 09:00 shows as 09:00 wherever the user is. On the spring-change day in
// Berlin an hour-long event starting at 02:30, an hour that does not exist there, starts and
// ends at the same instant: each end is converted on its own.
struct FloatingRow {
  // The user's time zone for the whole test, given to the fixture's environment.
  const char* zone;
  const char* reading;  // the stored wall clock, written as if in UTC
  const char* start;
  const char* end;
};

class FloatingEntries : public BackupSearchTest, public ::testing::WithParamInterface<FloatingRow> {
 protected:
  // GetParam() is static, so it can be used here although the parameter base is built only after
  // BackupSearchTest.
  FloatingEntries() : BackupSearchTest(GetParam().zone) {}
};

TEST_P(FloatingEntries, AFloatingEventShowsAtItsReadingHere) {
  const FloatingRow row = GetParam();
  // Parsing the reading as UTC gives the number a floating row stores; no time zone takes part
  // until the search converts it.
  const Date floating = *platform::parseISO8601(row.reading);
  const auto all = run("trip", {backup("b", {{.uid = "F", .title = "Trip", .start = floating.timeIntervalSinceReferenceDate,
                                              .zone = std::nullopt}})});
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].results.size(), 1u);
  const auto& entry = all[0].results[0].entry();
  // Both sides go through the same formatter, so the instants are compared and not the way the
  // offset is written.
  EXPECT_EQ(platform::formatISO8601(entry.start), platform::formatISO8601(*platform::parseISO8601(row.start)));
  EXPECT_EQ(platform::formatISO8601(entry.end), platform::formatISO8601(*platform::parseISO8601(row.end)));
  EXPECT_EQ(entry.itemID.str(), "F");
}

// In the fourth row the start 01:30 exists but the end reads 02:30, which Berlin skips that day,
// so it moves to 03:30+02:00. In the last row the start moves there too and the end already reads
// 03:30, so both meet.
INSTANTIATE_TEST_SUITE_P(
    Zones, FloatingEntries,
    ::testing::Values(
        FloatingRow{"Europe/Berlin", "2025-01-15T09:00:00Z", "2025-01-15T09:00:00+01:00", "2025-01-15T10:00:00+01:00"},
        FloatingRow{"America/New_York", "2025-01-15T09:00:00Z", "2025-01-15T09:00:00-05:00", "2025-01-15T10:00:00-05:00"},
        FloatingRow{"Asia/Tokyo", "2025-01-15T09:00:00Z", "2025-01-15T09:00:00+09:00", "2025-01-15T10:00:00+09:00"},
        FloatingRow{"Europe/Berlin", "2025-03-30T01:30:00Z", "2025-03-30T01:30:00+01:00", "2025-03-30T03:30:00+02:00"},
        FloatingRow{"Europe/Berlin", "2025-03-30T02:30:00Z", "2025-03-30T03:30:00+02:00", "2025-03-30T03:30:00+02:00"}));

// The order matters: the consumer cancels while the first backup is held, and only then is the
// gate opened. The search therefore finds the cancellation before it can turn to the second
// backup.
TEST_F(BackupSearchTest, AConsumerThatLeavesMidBackupStopsTheSearchAfterIt) {
  const BackupSource first = backup("first", {{.uid = "A", .title = "Alpha"}});
  const BackupSource second = backup("second", {{.uid = "B", .title = "Alpha two"}});
  gate.arm();
  auto stream = search->search(Text("alpha"), {first, second});
  ASSERT_TRUE(gate.waitUntilEntered());
  stream.cancel();
  gate.release();
  // A cancelled stream ends without handing over the update of the backup that was being read.
  EXPECT_EQ(stream.next(), std::nullopt);
  // The next job runs only after the cancelled search has ended.
  search->forget({first.id(), second.id()}).get();
  EXPECT_EQ(gate.stagedCopies(), 1u) << "the second backup was never opened";

  // With the files gone, "first" can be readable only if it was indexed during the cancelled
  // search. The forget() call above named both ids and so kept it.
  fs::remove_all(env.root() / "backups");
  const auto after = run("alpha", {first});
  EXPECT_TRUE(after.back().unreadable.empty()) << "the backup being read when the consumer left was cached";
}

// The held search keeps the second one in the queue, and the stream of that one is destroyed
// before the gate opens. The single staged folder is then the first backup's.
TEST_F(BackupSearchTest, AQueuedSearchWhoseStreamIsDroppedNeverStarts) {
  const BackupSource first = backup("first", {{.uid = "A", .title = "Alpha"}});
  const BackupSource other = backup("other", {{.uid = "B", .title = "Beta"}});
  gate.arm();
  auto running = search->search(Text("alpha"), {first});
  ASSERT_TRUE(gate.waitUntilEntered());
  { auto dropped = search->search(Text("beta"), {other}); }
  gate.release();
  EXPECT_EQ(updates(std::move(running)).size(), 1u);
  // Runs behind the dropped search in the queue, so once it is done that search can no longer
  // start and the count below is final.
  search->forget({first.id(), other.id()}).get();
  EXPECT_EQ(gate.stagedCopies(), 1u);
}

TEST_F(BackupSearchTest, DestroyingTheSearchStopsItAfterTheBackupBeingRead) {
  const BackupSource first = backup("first", {{.uid = "A", .title = "Alpha"}});
  const BackupSource second = backup("second", {{.uid = "B", .title = "Alpha two"}});
  gate.arm();
  auto stream = search->search(Text("alpha"), {first, second});
  ASSERT_TRUE(gate.waitUntilEntered());
  auto queued = search->forget({});
  // Needs a thread of its own: reset() blocks until the held backup has been read, and this thread
  // is the one that opens the gate.
  std::thread destroyer([this] { search.reset(); });
  // The destructor has asked the search to stop once it has cancelled the queued job; it then
  // waits for the backup being read.
  EXPECT_THROW(queued.get(), platform::CancellationError);
  gate.release();
  destroyer.join();
  // The stream outlives the search and must still end. Whether the first backup's update got
  // through before the stop is left open, so none or one is accepted.
  const auto all = updates(std::move(stream));
  ASSERT_LE(all.size(), 1u);
  EXPECT_EQ(gate.stagedCopies(), 1u);
}

}  // namespace
}  // namespace dayloom
