// Writers of one archive folder that are not one archive object: two objects on two threads and
// two processes, importing and marking backups checked at once, keep every restore point listed
// with its file and every stamp checked; deletions meanwhile stay deleted. A folder lock that
// cannot be taken fails each writer with the file system's error before anything is written.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ArchiveFixture.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "LiveCalendarsFixture.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/Caught.hpp"
#include "Support/Core/CalendarDatabaseFixture.hpp"
#include "Support/Together.hpp"
#include "Support/Watchdog.hpp"

namespace dayloom::archive_test {
namespace {

constexpr int kWriters = 2;
constexpr int kPerWriter = 40;
const platform::Date kFirstBackup = iso("2024-01-01T00:00:00Z");

// Two writers of one folder, each with backups of its own: database copies of distinct content
// and distinct hours (the writers alternate), all made before any writer starts, so that the
// process test forks before anything has started a thread.
class TwoWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base =
        testsupport::buildCalendarDatabase(world.root() / "base", testsupport::FixtureRows::schemaOnly);
    for (int writer = 0; writer < kWriters; ++writer) {
      for (int i = 0; i < kPerWriter; ++i) {
        const fs::path copy = backupOf(writer, i);
        fs::create_directories(copy.parent_path());
        fs::copy_file(base, copy);
        testsupport::executeSQL(copy, "INSERT INTO Location (ROWID, title) VALUES (1, 'backup " +
                                          std::to_string(writer) + "-" + std::to_string(i) + "')");
      }
    }
  }

  fs::path backupOf(int writer, int i) const {
    return world.root() / "backups" / (std::to_string(writer) + "-" + std::to_string(i)) /
           testsupport::kCalendarDatabaseName;
  }
  static platform::Date dateOf(int writer, int i) {
    return kFirstBackup.addingTimeInterval(3600.0 * (kWriters * i + writer));
  }

  // What the Time Machine imports do with each backup's staged copy: import it, then record its
  // stamp in checked.json.
  void write(int writer, CalendarArchive& archive) const {
    for (int i = 0; i < kPerWriter; ++i) {
      const fs::path file = backupOf(writer, i);
      CalendarDatabase opened(file);
      if (!std::holds_alternative<CalendarArchive::Saved>(archive.importDatabase(opened, file, dateOf(writer, i)))) {
        throw std::runtime_error("backup " + std::to_string(writer) + "-" + std::to_string(i) + " was not saved");
      }
      TimeMachineImports::markChecked(CalendarArchive::stamp(dateOf(writer, i)).str(), archive);
    }
  }

  // The stamps of the backups of these writers.
  static std::set<std::string> stampsOf(const std::vector<int>& writers) {
    std::set<std::string> stamps;
    for (int writer : writers) {
      for (int i = 0; i < kPerWriter; ++i) stamps.insert(CalendarArchive::stamp(dateOf(writer, i)).str());
    }
    return stamps;
  }

  // The index lists exactly the backups of these writers (and `others`), once each and each with
  // its file as written; no file is unlisted and no temporary file stays; checked.json holds the
  // writers' stamps.
  void expectKept(const std::vector<int>& writers, const std::set<std::string>& others = {}) const {
    const std::vector<Entry> listed = CalendarArchive::readIndex(folder / "index.json").value();
    std::set<std::string> listedStamps;
    std::set<std::string> explained = {"checked.json", "index.json"};
    for (const Entry& entry : listed) {
      listedStamps.insert(entry.stamp.str());
      explained.insert(entry.fileName());
      const fs::path file = folder / entry.fileName();
      EXPECT_TRUE(fs::exists(file) && static_cast<std::int64_t>(fs::file_size(file)) == entry.bytes)
          << "listed without its file: " << entry.stamp.str();
    }
    std::set<std::string> expected = stampsOf(writers);
    EXPECT_EQ(without(expected, TimeMachineImports::checkedStamps(CalendarArchive(folder))), std::set<std::string>{})
        << "not checked";
    EXPECT_EQ(without(TimeMachineImports::checkedStamps(CalendarArchive(folder)), expected), std::set<std::string>{});
    expected.insert(others.begin(), others.end());
    EXPECT_EQ(without(expected, listedStamps), std::set<std::string>{}) << "not listed";
    EXPECT_EQ(without(listedStamps, expected), std::set<std::string>{}) << "listed, but deleted or never written";
    EXPECT_EQ(listed.size(), listedStamps.size()) << "listed twice";
    const std::vector<std::string> names = namesIn(folder);
    EXPECT_EQ(without({names.begin(), names.end()}, explained), std::set<std::string>{}) << "files no entry lists";
  }

  static std::set<std::string> without(const std::set<std::string>& all, const std::set<std::string>& taken) {
    std::set<std::string> left;
    std::set_difference(all.begin(), all.end(), taken.begin(), taken.end(), std::inserter(left, left.end()));
    return left;
  }

  testsupport::TestEnvironment world;
  fs::path folder = world.root() / "Time Machine";
};

TEST_F(TwoWriters, TwoObjectsOnTwoThreadsKeepEveryRestorePoint) {
  CalendarArchive first(folder);
  CalendarArchive second(folder);
  CalendarArchive* archives[kWriters] = {&first, &second};
  std::string errors[kWriters];
  testsupport::runTogether(kWriters, [&](int writer) {
    try {
      write(writer, *archives[writer]);
    } catch (const std::exception& error) {
      errors[writer] = error.what();
    }
  });
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  expectKept({0, 1});
}

// The helper and the main application import into one folder. The child does nothing but its
// imports and ends without running any of the test's clean-up.
TEST_F(TwoWriters, TwoProcessesKeepEveryRestorePoint) {
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(start[1]);
    char go = 0;
    if (::read(start[0], &go, 1) != 1) ::_exit(2);
    try {
      CalendarArchive own(folder);
      write(1, own);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the child's imports failed: %s\n", error.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  ASSERT_GT(child, 0) << std::strerror(errno);
  ::close(start[0]);
  const testsupport::Watchdog watchdog("two processes importing into one folder");
  ASSERT_EQ(::write(start[1], "g", 1), 1);
  ::close(start[1]);
  std::string error;
  try {
    CalendarArchive own(folder);
    write(0, own);
  } catch (const std::exception& thrown) {
    error = thrown.what();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(error, "");
  expectKept({0, 1});
}

// A deletion through one object while another imports: what was deleted stays deleted, with its
// file, and every import is kept.
TEST_F(TwoWriters, DeletionsMeanwhileStayDeleted) {
  fs::create_directories(folder);
  std::vector<Entry> doomed;
  std::set<std::string> kept;
  for (int i = 0; i < kPerWriter; ++i) {
    const platform::Date date = iso("2023-06-01T00:00:00Z").addingTimeInterval(60.0 * i);
    doomed.push_back(entry(CalendarArchive::stamp(date).str(), date));
    writeText(folder / doomed.back().fileName(), "doomed");
  }
  const Entry survivor = entry("2023-05-01-000000", iso("2023-05-01T00:00:00Z"), 8);
  writeText(folder / survivor.fileName(), "survivor");
  doomed.push_back(survivor);
  CalendarArchive::writeIndex(doomed, folder / "index.json");
  doomed.pop_back();

  CalendarArchive importing(folder);
  CalendarArchive deleting(folder);
  std::string errors[kWriters];
  testsupport::runTogether(kWriters, [&](int writer) {
    try {
      if (writer == 0) {
        write(0, importing);
      } else {
        for (const Entry& each : doomed) deleting.deleteEntry(each);
      }
    } catch (const std::exception& error) {
      errors[writer] = error.what();
    }
  });
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  expectKept({0}, {survivor.stamp.str()});
  EXPECT_EQ(testsupport::readText(folder / survivor.fileName()), "survivor");
}

// --- A folder lock that cannot be taken ---

// The folder with an index, a restore point and checked.json; every writer meets a lock the
// system refuses, or a file in the place of the folder.
class UnlockableFolder : public livetest::LiveCalendarsTest {
 protected:
  UnlockableFolder() {
    env.reinstall([refused = refuseLocks](platform::Environment& e) {
      e.fileFault = [refused](platform::FileOperation operation, const fs::path&) {
        return *refused && operation == platform::FileOperation::lock ? ENOLCK : 0;
      };
    });
    platform::eventkit::CalendarStoreDatabase::prepare(platform::Environment::current(), database);
    fs::create_directories(folder);
    writeText(folder / listed.fileName(), "restore point");
    CalendarArchive::writeIndex({listed}, folder / "index.json");
    writeText(folder / "checked.json", R"(["2025-05-01-080000"])");
    backup = testsupport::buildCalendarDatabase(env.root() / "backup");
  }

  // Every name in the folder with its content.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    for (const std::string& name : namesIn(folder)) found[name] = testsupport::readText(folder / name);
    return found;
  }

  EventStoreSupplier supplier() const {
    return [store = store] { return store; };
  }

  std::shared_ptr<std::atomic<bool>> refuseLocks = std::make_shared<std::atomic<bool>>(false);
  fs::path folder = env.root() / "Time Machine";
  CalendarArchive archive{folder};
  const Entry listed = entry("2025-05-01-080000", iso("2025-05-01T08:00:00Z"));
  fs::path backup;
  const platform::Date now = iso("2025-06-10T08:00:00Z");
};

TEST_F(UnlockableFolder, EveryWriterFailsAndWritesNothing) {
  const struct {
    const char* name;
    bool createsTheFolder;  // then a file in its place fails the creation, not the lock
    std::function<void()> run;
  } writers[] = {
      {"an import", true,
       [this] {
         CalendarDatabase opened(backup);
         archive.importDatabase(opened, backup, iso("2025-06-05T08:00:00Z"));
       }},
      {"a take through EventKit", true,  // before the live database is there
       [this] {
         database->setAuthorizationStatus(platform::EKAuthorizationStatus::fullAccess);
         archive.takeSnapshot(now, supplier());
       }},
      {"a take of the live database", true,
       [this] {
         testsupport::buildCalendarDatabase(env.home() / "Library/Group Containers/group.com.apple.calendar");
         archive.takeSnapshot(now, supplier());
       }},
      {"a deletion", false, [this] { archive.deleteEntry(listed); }},
      {"a prune", false,
       [this] { archive.prune({listed, entry("2020-01-01-000000", iso("2020-01-01T00:00:00Z"))}, now); }},
      {"a checked stamp", false,
       [this] { TimeMachineImports::markChecked("2025-06-05-080000", archive); }},
  };
  const std::map<std::string, std::string> before = contents();
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    *refuseLocks = true;
    const std::optional<platform::FileError> refused =
        testsupport::caught<platform::FileError>([&] { writer.run(); });
    *refuseLocks = false;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), ENOLCK);
    EXPECT_EQ(refused->path(), folder);
    EXPECT_EQ(contents(), before);
  }

  // A file where the folder should be: the lock's error, and the file as it was.
  fs::remove_all(folder);
  writeText(folder, "not a folder");
  for (const auto& writer : writers) {
    if (writer.createsTheFolder) continue;
    SCOPED_TRACE(writer.name);
    const std::optional<platform::FileError> refused =
        testsupport::caught<platform::FileError>([&] { writer.run(); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description(), "Couldn't lock “" + folder.string() + "”: " + std::strerror(ENOTDIR));
    EXPECT_EQ(testsupport::readText(folder), "not a folder");
  }
}

}  // namespace
}  // namespace dayloom::archive_test
