// The fake-tool harness that the catalog's tests stand on: exact records, answers by argument
// list, steps, and whole records when calls run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "Platform/System/Process.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Watchdog.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Process::Termination;
using testsupport::FakeTools;
using testsupport::TestEnvironment;

class FakeToolsTest : public testing::Test {
 protected:
  // Members are built in the order they are declared, so world must stay above tools, whose
  // constructor needs the tool root. They are destroyed in reverse, so tools goes first.
  TestEnvironment world;
  FakeTools tools{world.toolRoot()};
};

TEST_F(FakeToolsTest, RecordEveryArgumentExactlyInCallOrder) {
  // An answer with nothing set means status 0, which the loop below relies on.
  tools.answerOthers("/usr/bin/tmutil", {});
  // The lists are chosen to break a careless record: no argument at all against one empty
  // argument, separators inside an argument, shell quoting and expansion, and "-n" and "-e", which
  // echo can take as options. The last string has its length given, so its three raw bytes go in
  // as they are.
  const FakeTools::Calls made = {
      {"listlocalsnapshotdates", "/"},
      {},
      {""},
      {"two words", "", " leading and trailing ", "line\nfeed", "tab\there"},
      {"'quoted' \"twice\"", "$HOME `id` $(id) *", "\\", "-n", "-e"},
      {"Büro 日本", std::string("\x01\x7f\xff", 3)},
  };
  for (const FakeTools::Arguments& arguments : made) {
    EXPECT_EQ(platform::Process::run("/usr/bin/tmutil", arguments).status, 0);
  }
  // Comparing whole lists checks order, count and bytes at once. A tool that was never called
  // gives an empty list and no error.
  EXPECT_EQ(tools.calls("/usr/bin/tmutil"), made);
  EXPECT_TRUE(tools.calls("/sbin/mount").empty());
}

TEST_F(FakeToolsTest, AnswerEachArgumentListWithItsOwnOutputAndStatus) {
  tools.answer("/usr/sbin/diskutil", {"info", "-plist", "disk3s2"}, {.output = "<plist/>\n", .status = 0});
  tools.answer("/usr/sbin/diskutil", {"info", "-plist", "disk9"}, {.output = "Could not find disk: disk9\n", .status = 1});
  // This list is the beginning of the two others, so matching by prefix would give the wrong
  // answer to one of them.
  tools.answer("/usr/sbin/diskutil", {"info", "-plist"}, {.output = "usage\n", .status = 2});
  // A later answer to the same list replaces the earlier one.
  tools.answer("/usr/sbin/diskutil", {"info", "-plist", "disk9"}, {.output = "gone\n", .status = 5});

  EXPECT_EQ(platform::Process::run("/usr/sbin/diskutil", {"info", "-plist", "disk3s2"}), (Termination{0, "<plist/>\n"}));
  EXPECT_EQ(platform::Process::run("/usr/sbin/diskutil", {"info", "-plist", "disk9"}), (Termination{5, "gone\n"}));
  EXPECT_EQ(platform::Process::run("/usr/sbin/diskutil", {"info", "-plist"}), (Termination{2, "usage\n"}));
  // Only the exact list: one argument more or less has no answer.
  EXPECT_EQ(platform::Process::run("/usr/sbin/diskutil", {"info", "-plist", "disk3s2", ""}),
            (Termination{97, "fake tool: no answer for these arguments\n"}));
  EXPECT_EQ(platform::Process::run("/usr/sbin/diskutil", {"info"}).status, 97);

  // The catch-all takes over from status 97 for unknown lists, but an exact answer still wins,
  // although it was set earlier: {"info", "-plist"} keeps giving 2.
  tools.answerOthers("/usr/sbin/diskutil", {.output = "anything else\n", .status = 3});
  EXPECT_EQ(platform::Process::run("/usr/sbin/diskutil", {"list"}), (Termination{3, "anything else\n"}));
  EXPECT_EQ(platform::Process::run("/usr/sbin/diskutil", {"info", "-plist"}), (Termination{2, "usage\n"}));
}

TEST_F(FakeToolsTest, OutputIsKeptByteForByte) {
  // The count of 26 takes in the literal's own closing NUL, so the output holds two NULs and a
  // byte that is not UTF-8. The 200000 letters after them exceed a usual pipe buffer, so a runner
  // that waited for the exit before reading would hang.
  const std::string output = std::string("no newline at the end \0 \xff", 26) + std::string(200000, 'y');
  tools.answer("/sbin/mount", {}, {.output = output});
  const Termination termination = platform::Process::run("/sbin/mount", {});
  EXPECT_EQ(termination.status, 0);
  // A plain comparison keeps 200 KB of text out of the log when it fails.
  EXPECT_TRUE(termination.output == output);
}

TEST_F(FakeToolsTest, AStepRunsFirstWithTheToolsArguments) {
  const fs::path mountFolder = world.temporaryDirectory() / "dayloom-snap-1";
  fs::create_directory(mountFolder);
  const FakeTools::Arguments arguments = {"-o", "rdonly,nobrowse", "-s", "snapshot name", "/", mountFolder.string()};
  // The last argument is the mount folder: the step fills it, as a mount would.
  tools.answer("/sbin/mount_apfs", arguments,
               {.output = "mounted\n", .status = 0, .step = "eval \"folder=\\${$#}\"; mkdir -p \"$folder/Users\"; echo \"$4\" >&2"});
  // With six arguments, $# is 6, so the eval in the step becomes folder=${6}, the mount folder. $4
  // is the snapshot name. It is written to stderr, yet it stands in the output before "mounted",
  // so the runner collects both streams and the step runs first.
  EXPECT_EQ(platform::Process::run("/sbin/mount_apfs", arguments), (Termination{0, "snapshot name\nmounted\n"}));
  EXPECT_TRUE(fs::is_directory(mountFolder / "Users"));

  // A failing step ends the call with its status, before the output.
  tools.answer("/sbin/umount", {mountFolder.string()}, {.output = "unmounted\n", .status = 0, .step = "echo busy >&2; exit 16"});
  // The 16 from the step replaces the status 0 of the answer, and "unmounted" never appears.
  EXPECT_EQ(platform::Process::run("/sbin/umount", {mountFolder.string()}), (Termination{16, "busy\n"}));
}

TEST_F(FakeToolsTest, CallsAtOnceLeaveOneWholeRecordEach) {
  tools.answerOthers("/sbin/mount", {.output = "ok\n"});
  // Declared before the futures, so it is still there while their destructors wait for threads
  // that have not ended.
  testsupport::Watchdog watchdog("fake tools called on eight threads");
  FakeTools::Calls expected;
  std::vector<std::future<bool>> workers;
  for (int worker = 0; worker < 8; ++worker) {
    for (int round = 0; round < 5; ++round) {
      // Round 0 gives 300 times 'a', round 4 gives 300 times 'e'. Records that ran into each other
      // would show as mixed or cut letters, and the empty last argument shows whether the end of a
      // record is kept.
      expected.push_back({"worker " + std::to_string(worker), std::string(300, static_cast<char>('a' + round)), ""});
    }
    // The worker number is captured by value because the loop changes it while the threads run.
    // The async policy forces real threads, as the default could run the calls one after another
    // in get().
    workers.push_back(std::async(std::launch::async, [worker] {
      bool allRight = true;
      for (int round = 0; round < 5; ++round) {
        const FakeTools::Arguments arguments = {"worker " + std::to_string(worker),
                                                std::string(300, static_cast<char>('a' + round)), ""};
        // After a first wrong answer the && makes no further calls, so the records would then fall
        // short too.
        allRight = allRight && platform::Process::run("/sbin/mount", arguments) == Termination{0, "ok\n"};
      }
      return allRight;
    }));
  }
  // get() waits for each worker, so all 40 calls are over before the records are read.
  for (auto& worker : workers) EXPECT_TRUE(worker.get());
  FakeTools::Calls calls = tools.calls("/sbin/mount");
  // Each worker's calls in the order it made them, whatever came between.
  for (int worker = 0; worker < 8; ++worker) {
    // Collects the first letter of the second argument from one worker's records, so five calls in
    // order read "abcde".
    std::string rounds;
    for (const FakeTools::Arguments& call : calls) {
      if (!call.empty() && call[0] == "worker " + std::to_string(worker)) rounds += call.at(1).front();
    }
    EXPECT_EQ(rounds, "abcde") << worker;
  }
  // The order between workers differs from run to run, so both lists are sorted. Duplicates stay,
  // so a record written twice still fails.
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
}

// A root of "/" would put the fakes at the paths of the real tools. "//" names the same folder in
// another spelling, and a relative root would depend on the current folder, so the constructor
// refuses all three.
TEST(FakeToolsRoot, IsNeverTheRealOne) {
  EXPECT_THROW(FakeTools("/"), std::invalid_argument);
  EXPECT_THROW(FakeTools("//"), std::invalid_argument);
  EXPECT_THROW(FakeTools("tools"), std::invalid_argument);
}

}  // namespace
