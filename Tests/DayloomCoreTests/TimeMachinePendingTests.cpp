/*
 * Checks which backups TimeMachineImports::pending() offers, and which notes it passes on, for a
 * table of tool outputs and checked.json contents. Each row holds the raw text of the two tmutil
 * listings, the state of checked.json and the expected result. The single parameterised test turns
 * a row into a fake tool and an archive folder, lists once and compares. Sources are compared as
 * text, id and local stamp together, so their order and the time zone count too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/FakeTools.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using dayloom::BackupSource;
using dayloom::CalendarArchive;
using testsupport::FakeTools;
using testsupport::TestEnvironment;
namespace TimeMachineImports = dayloom::TimeMachineImports;
namespace fm = platform::FileManager;

constexpr const char* kTmutil = "/usr/bin/tmutil";
// Expected when the listing's text says that the operation is not permitted.
constexpr const char* kFullDiskAccess = "Time Machine backups can't be listed without Full Disk Access.";
// Expected when the listing's text says that the backup destination failed to mount.
constexpr const char* kDiskAway = "The Time Machine backup disk isn't connected; only local snapshots are listed.";

std::string backupPath(const std::string& stamp) { return "/Volumes/Backup/Backups.backupdb/Mac/" + stamp + ".backup"; }
// What pending() gives for one source: its id and its date as a stamp (in the test's zone).
std::string tm(const std::string& stamp) { return "tm:" + backupPath(stamp) + " @ " + stamp; }
// The prefixes tm and local tell apart two sources with the same stamp, which the row about a
// snapshot and a backup of one second depends on.
std::string local(const std::string& stamp) {
  return "local:com.apple.TimeMachine." + stamp + ".local @ " + stamp;
}
// Each path ends with a line break, as in a real listing. An empty list gives empty text, which
// the test turns into a failing tool.
std::string backupLines(const std::vector<std::string>& stamps) {
  std::string lines;
  for (const std::string& stamp : stamps) lines += backupPath(stamp) + "\n";
  return lines;
}

// checked.json as a test lays it out: absent, a folder, or these bytes.
struct Checked {
  // The form is kept apart from the text because an empty file and a missing one are different
  // cases; bytes matters only for file.
  enum class Form { missing, folder, file } form = Form::missing;
  std::string bytes{};
};
// Both constants stand above the table that copies them, because objects at namespace scope in one
// file are initialised in the order of their definitions.
const Checked kMissing{};
const Checked kFolder{Checked::Form::folder};
Checked file(std::string bytes) { return {Checked::Form::file, std::move(bytes)}; }

// The two listings are raw tool output, so a row can hold lines that are no dated backups. A row
// that leaves out notes asserts that none appear.
struct PendingCase {
  const char* name;
  std::string snapshots;
  std::string backups;
  Checked checked;
  std::vector<std::string> pending;
  std::vector<std::string> notes{};
};

// GoogleTest finds this through the argument's type and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const PendingCase& row, std::ostream* out) { *out << row.name; }

const PendingCase kCases[] = {
    {"the latest of three backups of one day",
     "2024-03-10-090000\n2024-03-10-130000\n", backupLines({"2024-03-10-180000"}), kMissing,
     {tm("2024-03-10-180000")}},
    {"the latest wins wherever it is listed",
     "2024-03-10-180000\n2024-03-10-090000\n", backupLines({"2024-03-10-130000"}), kMissing,
     {local("2024-03-10-180000")}},
    {"a day whose latest backup is checked yields nothing, even with an earlier one unchecked",
     "2024-03-10-090000\n2024-03-10-130000\n", backupLines({"2024-03-10-180000", "2024-03-11-080000"}),
     file(R"(["2024-03-10-180000"])"), {tm("2024-03-11-080000")}},
    {"an earlier backup checked leaves the latest pending",
     "2024-03-10-090000\n", backupLines({"2024-03-10-180000"}), file(R"(["2024-03-10-090000"])"),
     {tm("2024-03-10-180000")}},
    {"of a local snapshot and a Time Machine backup of one second, the snapshot",
     "2024-03-10-120000\n", backupLines({"2024-03-10-120000"}), kMissing, {local("2024-03-10-120000")}},
    {"of two backups of one second, the first listed",
     "", backupLines({"2024-03-10-120000", "2024-03-10-120000"}) + "/Volumes/Other/2024-03-10-120000.backup\n",
     kMissing, {tm("2024-03-10-120000")}},
    {"undated backups are never pending",
     "", "/Volumes/Backup/Backups.backupdb/Mac/Latest\n/Volumes/Backup/Backups.backupdb/Mac/2024-13-10-120000.backup\n",
     kMissing, {}},
    {"an undated backup does not hide a dated one",
     "2024-03-10-090000\n", "/Volumes/Backup/Backups.backupdb/Mac/Latest\n", kMissing, {local("2024-03-10-090000")}},
    {"days are local days: half past midnight and noon share one",
     "2024-03-10-003000\n2024-03-10-120000\n", "", kMissing, {local("2024-03-10-120000")}},
    {"a second before midnight and midnight are two days",
     "2024-03-10-235959\n2024-03-11-000000\n", "", kMissing,
     {local("2024-03-10-235959"), local("2024-03-11-000000")}},
    {"the day of the March change runs from midnight to midnight",
     "2024-03-30-235959\n2024-03-31-000000\n2024-03-31-013000\n2024-03-31-033000\n", "", kMissing,
     {local("2024-03-30-235959"), local("2024-03-31-033000")}},
    {"days listed out of order come oldest first",
     "", backupLines({"2024-03-12-100000", "2024-03-10-100000", "2024-03-11-100000"}), kMissing,
     {tm("2024-03-10-100000"), tm("2024-03-11-100000"), tm("2024-03-12-100000")}},
    {"duplicates in checked.json count once",
     "", backupLines({"2024-03-10-180000", "2024-03-11-180000"}),
     file(R"(["2024-03-10-180000","2024-03-10-180000"])"), {tm("2024-03-11-180000")}},
    {"any JSON array of texts reads: blanks, line breaks, escapes",
     "", backupLines({"2024-03-10-180000", "2024-03-11-180000"}),
     file("[\n  \"2024-03-11-18000\\u0030\" ,\n  \"anything else\"\n]\n"), {tm("2024-03-10-180000")}},
    {"stamps are compared byte for byte", "", backupLines({"2024-03-10-180000"}),
     file(R"(["2024-03-10-18:00:00"," 2024-03-10-180000","2024-03-10-180000 "])"), {tm("2024-03-10-180000")}},
    {"an object is no list", "", backupLines({"2024-03-10-180000"}), file(R"({"2024-03-10-180000":true})"),
     {tm("2024-03-10-180000")}},
    {"a number among the texts spoils the list", "", backupLines({"2024-03-10-180000"}),
     file(R"(["2024-03-10-180000",5])"), {tm("2024-03-10-180000")}},
    {"a nested array spoils the list", "", backupLines({"2024-03-10-180000"}),
     file(R"(["2024-03-10-180000",["x"]])"), {tm("2024-03-10-180000")}},
    {"a lone text is no list", "", backupLines({"2024-03-10-180000"}), file(R"("2024-03-10-180000")"),
     {tm("2024-03-10-180000")}},
    {"text that is not JSON", "", backupLines({"2024-03-10-180000"}), file("2024-03-10-180000\n"),
     {tm("2024-03-10-180000")}},
    {"a cut-off array", "", backupLines({"2024-03-10-180000"}), file(R"(["2024-03-10-180000")"),
     {tm("2024-03-10-180000")}},
    {"an empty file", "", backupLines({"2024-03-10-180000"}), file(""), {tm("2024-03-10-180000")}},
    {"a folder in its place", "", backupLines({"2024-03-10-180000"}), kFolder, {tm("2024-03-10-180000")}},
    {"the Full Disk Access note, unchanged", "2024-03-10-090000\n",
     "tmutil: listbackups: Operation not permitted\nNo machine directory found\n", kMissing,
     {local("2024-03-10-090000")}, {kFullDiskAccess}},
    {"the disk note stays when every day is checked", "2024-03-10-090000\n",
     "Failed to mount backup destination\n", file(R"(["2024-03-10-090000"])"), {}, {kDiskAway}},
};

class PendingImports : public testing::TestWithParam<PendingCase> {};

TEST_P(PendingImports, KeepsTheLatestUncheckedBackupOfEachDayOldestFirst) {
  const PendingCase& row = GetParam();
  // The zone is fixed because both the grouping by day and the stamps depend on it. Berlin changes
  // its clocks on 2024-03-31, so 01:30 and 03:30 of that day lie one hour apart, not two.
  TestEnvironment world([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  FakeTools tools(world.toolRoot());
  tools.answer(kTmutil, {"listlocalsnapshotdates", "/"}, {.output = row.snapshots});
  // Empty output goes with status 1, and those rows expect no note. The rows with tmutil's error
  // texts get status 0, so their notes have to come from the text.
  tools.answer(kTmutil, {"listbackups"}, {.output = row.backups, .status = row.backups.empty() ? 1 : 0});
  CalendarArchive archive(world.root() / "imports");
  // Made beforehand so that a row can put a file or a folder at checked.json.
  fm::createDirectory(archive.directory(), true);
  const std::filesystem::path checked = archive.directory() / "checked.json";
  if (row.checked.form == Checked::Form::folder) fm::createDirectory(checked, false);
  if (row.checked.form == Checked::Form::file) fm::write(checked, row.checked.bytes);

  const dayloom::BackupCatalog::Listing listing = TimeMachineImports::pending(archive);

  std::vector<std::string> found;
  for (const BackupSource& source : listing.sources) {
    EXPECT_FALSE(source.isPicked());
    // ASSERT and not EXPECT, because the next line dereferences the date.
    ASSERT_TRUE(source.date().has_value()) << source.id().str();
    found.push_back(source.id().str() + " @ " + CalendarArchive::stamp(*source.date()).str());
  }
  EXPECT_EQ(found, row.pending);
  EXPECT_EQ(listing.notes, row.notes);
  // Listing reads and never writes.
  if (row.checked.form == Checked::Form::missing) {
    EXPECT_FALSE(fm::itemExists(checked));
  } else if (row.checked.form == Checked::Form::file) {
    EXPECT_EQ(testsupport::readText(checked), row.checked.bytes);
  }
}

// ValuesIn copies the table. The tests are numbered by position, so inserting a row renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Listings, PendingImports, testing::ValuesIn(kCases));

}  // namespace
