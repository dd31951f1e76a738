/*
 * Checks how the text that tmutil prints becomes backup sources and notes, how an external tool is
 * run, and how a date stamp is read. The listing tests place a fake tmutil below the tool root of
 * a TestEnvironment, let listTimeMachine append to two vectors, and compare ids, dates, notes and
 * the order of the calls. The run tests look at the status and text in a ToolResult, also when the
 * tool can't be started. Listing and stamp cases are table rows, so a further case needs a row but
 * no new test body.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DayloomCore/BackupCatalog.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace {

using dayloom::BackupSource;
using testsupport::FakeTools;
using testsupport::TestEnvironment;
namespace BackupCatalog = dayloom::BackupCatalog;

constexpr const char* kTmutil = "/usr/bin/tmutil";
// The same two constants set up the fake answers and check the recorded calls, so a changed
// argument in BackupCatalog shows up in both places.
const FakeTools::Arguments kSnapshotsCall{"listlocalsnapshotdates", "/"};
const FakeTools::Arguments kBackupsCall{"listbackups"};

// Both texts are compared word for word, so rewording a note in BackupCatalog means changing it
// here too.
constexpr const char* kFullDiskAccess = "Time Machine backups can't be listed without Full Disk Access.";
constexpr const char* kDiskAway = "The Time Machine backup disk isn't connected; only local snapshots are listed.";

using testsupport::since1970;

struct Listed {
  std::string id;
  std::optional<platform::Date> date;
  // Comparing the vectors with EXPECT_EQ needs this operator. An entry without a date equals only
  // another one without a date, so an undated folder that suddenly gets a date fails its row.
  bool operator==(const Listed&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Listed. Failures then show the id and the seconds since 1970.
void PrintTo(const Listed& listed, std::ostream* out) {
  *out << listed.id << " @ ";
  if (listed.date) *out << listed.date->timeIntervalSince1970(); else *out << "undated";
}

// Reduces the sources to the two properties a row states, and checks on the way that none of them
// counts as picked. That check is an EXPECT, so the conversion goes on after a failure and the
// comparison still shows the whole list.
std::vector<Listed> listedOf(const std::vector<BackupSource>& sources) {
  std::vector<Listed> found;
  for (const BackupSource& source : sources) {
    EXPECT_FALSE(source.isPicked()) << source.id().str();
    found.push_back({source.id().str(), source.date()});
  }
  return found;
}

// One row holds what the two tmutil calls print and what must be appended for it, in order. An
// empty output stands for a tool that prints nothing.
struct ListingCase {
  const char* name;
  std::string snapshotsOutput;
  std::string backupsOutput;
  std::vector<Listed> sources;
  std::vector<std::string> notes;
};

void PrintTo(const ListingCase& row, std::ostream* out) { *out << row.name; }

class TimeMachineListing : public testing::TestWithParam<ListingCase> {};

// Runs the listing on vectors that already hold an entry. The last check shows that snapshots are
// asked for before backups, each once, and that the second call is made although the first one
// ended with status 1.
TEST_P(TimeMachineListing, GivesTheSourcesAndNoteThatTheToolOutputsStandFor) {
  const ListingCase& row = GetParam();
  TestEnvironment world;
  FakeTools tools(world.toolRoot());
  // The statuses are not looked at: a failing tool's lines count all the same.
  tools.answer(kTmutil, kSnapshotsCall, {.output = row.snapshotsOutput, .status = 1});
  tools.answer(kTmutil, kBackupsCall, {.output = row.backupsOutput, .status = 70});

  std::vector<BackupSource> sources{BackupSource(BackupSource::Kind::file("/earlier"), std::nullopt, true)};
  std::vector<std::string> notes{"earlier note"};
  BackupCatalog::listTimeMachine(sources, notes);

  // The caller's own entries stay in front; the listing only appends.
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources.front().id().str(), "file:/earlier");
  // Only the appended sources are left to compare with the row. The ASSERT above matters because
  // front() and begin() of an empty vector can't be used this way.
  sources.erase(sources.begin());
  EXPECT_EQ(listedOf(sources), row.sources);
  std::vector<std::string> expectedNotes{"earlier note"};
  expectedNotes.insert(expectedNotes.end(), row.notes.begin(), row.notes.end());
  EXPECT_EQ(notes, expectedNotes);
  EXPECT_EQ(tools.calls(kTmutil), (FakeTools::Calls{kSnapshotsCall, kBackupsCall}));
}

// The expected seconds are the stamps read as UTC: 2024-03-01 begins at 1709251200, and 09:30 adds
// 34200, which gives 1709285400. Blanks and tabs around a snapshot stamp are dropped, but a
// carriage return or other text spoils the line. A backup line has to begin with its slash, so an
// indented path is ignored. Repeated .backup endings are stripped before the folder name is read
// as a stamp; .previous is not, so that folder is listed undated. A note appears only when no
// backup was listed, and the access cause outranks the disk cause.
INSTANTIATE_TEST_SUITE_P(
    Outputs, TimeMachineListing,
    testing::Values(
        ListingCase{"HeadingsAndBlanksAroundStamps",
                    "Snapshot dates for all disks:\n 2024-03-01-093000\t\n\n\t2024-02-29-235959  \n",
                    "",
                    {{"local:com.apple.TimeMachine.2024-03-01-093000.local", since1970(1709285400)},
                     {"local:com.apple.TimeMachine.2024-02-29-235959.local", since1970(1709251199)}},
                    {}},
        ListingCase{"AStampFollowedByOtherTextOrACarriageReturnIsNoStamp",
                    "2024-03-01-093000 (dataless)\n2024-03-01-093000\r\n2024-3-01-093000\n2024-03-01-093000\n",
                    "",
                    {{"local:com.apple.TimeMachine.2024-03-01-093000.local", since1970(1709285400)}},
                    {}},
        ListingCase{"BackupFoldersDatedByTheirNamesAndUndatedOtherwise",
                    "",
                    "/Volumes/TM/Backups.backupdb/Mac/2024-03-01-093000.backup\n"
                    " /Volumes/TM/indented/2024-02-29-235959\n"
                    "/Volumes/.timemachine/ABC/2023-12-31-120000.previous\n"
                    "/Volumes/.timemachine/ABC/2023-12-31-120000.backup.backup\n"
                    "Backups listed above\n",
                    {{"tm:/Volumes/TM/Backups.backupdb/Mac/2024-03-01-093000.backup", since1970(1709285400)},
                     {"tm:/Volumes/.timemachine/ABC/2023-12-31-120000.previous", std::nullopt},
                     {"tm:/Volumes/.timemachine/ABC/2023-12-31-120000.backup.backup", since1970(1704024000)}},
                    {}},
        ListingCase{"BothCausesNamedGivesOnlyTheFullDiskAccessNote",
                    "2024-03-01-093000\n",
                    "No machine directory found\nlistbackups: Operation not permitted\n",
                    {{"local:com.apple.TimeMachine.2024-03-01-093000.local", since1970(1709285400)}},
                    {kFullDiskAccess}},
        ListingCase{"NoMachineDirectoryGivesTheDiskNote", "", "No machine directory found for host.\n", {}, {kDiskAway}},
        ListingCase{"FailedToMountGivesTheDiskNote", "", "Failed to mount backup destination\n", {}, {kDiskAway}},
        ListingCase{"TheCausesAreMatchedCaseSensitively", "", "operation not permitted\nno machine directory\n", {}, {}},
        ListingCase{"AListedBackupSuppressesTheNote",
                    "",
                    "Operation not permitted\n/Volumes/TM/2024-03-01-093000.backup\n",
                    {{"tm:/Volumes/TM/2024-03-01-093000.backup", since1970(1709285400)}},
                    {}},
        ListingCase{"AnIndentedPathIsNoBackupAndLeavesTheNote",
                    "",
                    " /Volumes/TM/2024-03-01-093000.backup\nFailed to mount\n",
                    {},
                    {kDiskAway}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// No FakeTools is set up here, so there is no tmutil to start. That must not be mistaken for
// missing access or a missing disk, which would add a note.
TEST(TimeMachineListingTools, AMissingToolGivesNoSourceAndNoNote) {
  TestEnvironment world;
  std::vector<BackupSource> sources;
  std::vector<std::string> notes;
  BackupCatalog::listTimeMachine(sources, notes);
  EXPECT_TRUE(sources.empty());
  EXPECT_TRUE(notes.empty());
}

TEST(BackupCatalogRun, GivesTheStatusAndTheOutputWithBadBytesReplaced) {
  TestEnvironment world;
  FakeTools tools(world.toolRoot());
  // The argument with a blank must arrive as one argument for this answer to match. The step
  // writes to standard error, and the byte FF can't occur in UTF-8.
  tools.answer("/usr/sbin/diskutil", {"list", "a b"}, {.output = "ok \xFF\r\nend", .status = 3, .step = "echo err >&2"});
  const BackupCatalog::ToolResult result = BackupCatalog::run("/usr/sbin/diskutil", {"list", "a b"});
  EXPECT_EQ(result.status, 3);
  // Both output streams end up in one text. The bad byte becomes U+FFFD, which is EF BF BD in
  // UTF-8, while the carriage return is kept.
  EXPECT_EQ(result.output.str(), "err\nok \xEF\xBF\xBD\r\nend");
}

// The status -1 tells a tool that never started from one that ran and failed. The reason must name
// the path, so that the output can be shown as it is.
TEST(BackupCatalogRun, ALaunchFailureGivesMinusOneAndTheReason) {
  TestEnvironment world;
  const BackupCatalog::ToolResult result = BackupCatalog::run("/usr/bin/tmutil", {"listbackups"});
  EXPECT_EQ(result.status, -1);
  EXPECT_NE(result.output.str().find("/usr/bin/tmutil"), std::string::npos) << result.output.str();
}

struct StampCase {
  const char* zone;
  const char* text;
  std::optional<platform::Date> date;
};

void PrintTo(const StampCase& row, std::ostream* out) { *out << row.zone << " " << row.text; }

class BackupStamps : public testing::TestWithParam<StampCase> {};

TEST_P(BackupStamps, ReadInTheCurrentZoneStrictly) {
  const StampCase& row = GetParam();
  // The zone has to be in place before parseStamp runs, because a stamp carries no zone of its
  // own.
  TestEnvironment world([&](platform::Environment& e) { e.timeZoneIdentifier = row.zone; });
  EXPECT_EQ(BackupCatalog::parseStamp(row.text), row.date) << row.zone << " " << row.text;
}

// Berlin is one hour ahead of UTC on 1 March, so 10:30 there is 09:30 UTC. On 31 March 2024 02:30
// is skipped and becomes 03:30 summer time, which is 01:30 UTC; on 27 October the first 02:30 is
// 00:30 UTC. The undated rows are a digit short or long, have a leading blank or a wrong
// separator, name 30 February or hour 24, or are empty. They must give no date instead of rolling
// over to a neighbouring day.
INSTANTIATE_TEST_SUITE_P(
    Texts, BackupStamps,
    testing::Values(StampCase{"UTC", "2024-03-01-093000", since1970(1709285400)},
                    StampCase{"Europe/Berlin", "2024-03-01-103000", since1970(1709285400)},
                    // A skipped local time moves forward by the gap; a repeated one takes the first.
                    StampCase{"Europe/Berlin", "2024-03-31-023000", since1970(1711848600)},
                    StampCase{"Europe/Berlin", "2024-10-27-023000", since1970(1729989000)},
                    StampCase{"UTC", "2024-03-01-09300", std::nullopt},
                    StampCase{"UTC", "2024-03-01-0930000", std::nullopt},
                    StampCase{"UTC", " 2024-03-01-093000", std::nullopt},
                    StampCase{"UTC", "2024-02-30-093000", std::nullopt},
                    StampCase{"UTC", "2024-03-01-240000", std::nullopt},
                    StampCase{"UTC", "2024-03-01 093000", std::nullopt},
                    StampCase{"UTC", "", std::nullopt}));

}  // namespace
