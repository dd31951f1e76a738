/*
 * Runs real child processes through Process::run and checks the status, the output and what is
 * left behind. Tools are shell scripts, canned answers or a probe program placed under the test's
 * own tool root, and paths such as /usr/bin/tool are looked up there. Most single runs go through
 * a checked helper that compares open descriptors before and after and looks for remaining
 * children. The concurrent tests call Process::run directly, because those checks cover the whole
 * process and would see the other threads' runs. A launch that fails is reported as status -1 with
 * a text, not as an exception.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/System/Process.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Watchdog.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Process::Termination;
using testsupport::FakeTools;
using testsupport::TestEnvironment;
using testsupport::Watchdog;

// The listing includes the descriptor that reads the directory itself. It takes the lowest free
// number, so two calls give equal sets as long as nothing was opened or closed in between.
std::set<int> openDescriptors() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(entry.path().filename()));
  return fds;
}

// True iff this process has no child at all: none running, none left as a zombie.
bool noChildLeft() {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while a child still runs and a process id for a zombie, which
  // it reaps. Only -1 with ECHILD means there is no child of either kind.
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

class ProcessTest : public testing::Test {
 protected:
  // A /bin/sh tool at the macOS path `tool` under the test's tool root.
  void writeTool(const std::string& tool, const std::string& body) {
    const fs::path file = tools.fileOf(tool);
    fs::create_directories(file.parent_path());
    platform::FileManager::write(file, "#!/bin/sh\n" + body + "\n");
    // The script needs its execute bit to be launched at all.
    fs::permissions(file, fs::perms::owner_all);
  }

  // The run, checked to leave no descriptor and no child behind.
  Termination runChecked(std::string_view tool, const std::vector<std::string>& arguments = {}) {
    // Taken before the watchdog starts; the watchdog's block ends before the second listing, so
    // whatever it holds open is not counted against the run.
    const std::set<int> before = openDescriptors();
    Termination termination;
    {
      Watchdog watchdog("a run of " + std::string(tool));
      termination = platform::Process::run(tool, arguments);
    }
    // These are EXPECT checks because a fatal ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(openDescriptors(), before) << tool;
    EXPECT_TRUE(noChildLeft()) << tool;
    return termination;
  }

  TestEnvironment world;
  // Must follow world, whose tool root it is built from.
  FakeTools tools{world.toolRoot()};
};

// A script body and what its run must give. The status is the exit code or, for a tool ended by a
// signal, the bare signal number: SIGKILL itself, not the 128 plus signal a shell would report.
struct RunCase {
  const char* name;
  const char* body;
  std::int32_t status;
  // A std::string rather than a C string, since expected output may hold zero bytes: the last row
  // passes a length of 3 to keep the one in its middle.
  std::string output;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter through WithParamInterface because ProcessTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class ProcessRuns : public ProcessTest, public testing::WithParamInterface<RunCase> {};

TEST_P(ProcessRuns, GiveTheStatusAndEverythingTheToolWrote) {
  writeTool("/usr/bin/tool", GetParam().body);
  const Termination termination = runChecked("/usr/bin/tool");
  EXPECT_EQ(termination.status, GetParam().status);
  EXPECT_EQ(termination.output.size(), GetParam().output.size());
  // Compared as a bool so that a mismatch in the one-mebibyte case does not print both strings
  // whole; the message shows the first 200 bytes.
  EXPECT_TRUE(termination.output == GetParam().output) << termination.output.substr(0, 200);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessRuns,
    testing::Values(
        // Both streams in one pipe, in the order written.
        RunCase{"interleaved", "printf a; printf b >&2; printf c", 0, "abc"},
        RunCase{"statusZero", "echo done", 0, "done\n"},
        RunCase{"statusThree", "echo failed >&2; exit 3", 3, "failed\n"},
        RunCase{"status255", "exit 255", 255, ""},
        // A tool's own 127 is its status, never a launch failure.
        RunCase{"status127", "echo 'command not found' >&2; exit 127", 127, "command not found\n"},
        RunCase{"killedBySignal", "printf before; kill -KILL $$; printf after", SIGKILL, "before"},
        RunCase{"terminatedBySignal", "kill -TERM $$", SIGTERM, ""},
        // Standard input is /dev/null: a tool reading it ends at once.
        RunCase{"readsStdin", "cat; echo end of input", 0, "end of input\n"},
        // Far more than a pipe holds: a runner that waits before it reads deadlocks here.
        RunCase{"oneMebibyte", "head -c 1048576 /dev/zero | tr '\\000' x; exit 4", 4, std::string(1 << 20, 'x')},
        // The output ends long before the tool does: the status is still the tool's.
        RunCase{"closesOutputAndRunsOn", "printf early; exec >&- 2>&-; sleep 0.2; exit 6", 6, "early"},
        RunCase{"bytesThatAreNotText", "printf '\\377\\000\\n'", 0, std::string("\xff\0\n", 3)}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// A tool that cannot be started, the state of its file that causes this, and the exact text
// expected as output.
struct LaunchFailureCase {
  const char* name;
  const char* tool;
  // Prepares the tool root (the tool path below it is given).
  void (*prepare)(const fs::path& file);
  // Names the tool by its macOS path, not by its real place under the tool root.
  const char* output;
};

void PrintTo(const LaunchFailureCase& c, std::ostream* os) { *os << c.name; }

class ProcessLaunchFailures : public ProcessTest, public testing::WithParamInterface<LaunchFailureCase> {};

TEST_P(ProcessLaunchFailures, GiveMinusOneAndATextNamingTheToolAndTheReason) {
  const fs::path file = tools.fileOf(GetParam().tool);
  fs::create_directories(file.parent_path());
  GetParam().prepare(file);
  const Termination termination = runChecked(GetParam().tool, {"listbackups"});
  EXPECT_EQ(termination, (Termination{-1, GetParam().output}));
  // A failure text arrives in the same field as real output, so it must not begin like an absolute
  // path.
  EXPECT_NE(termination.output.front(), '/');
}

// The reasons are mostly the system's own error texts. A script whose interpreter is missing
// reports "No such file or directory" although the script itself exists, and a folder gives
// "Permission denied".
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessLaunchFailures,
    testing::Values(
        LaunchFailureCase{"missing", "/usr/bin/tmutil", [](const fs::path&) {},
                          "Couldn't run /usr/bin/tmutil: No such file or directory"},
        LaunchFailureCase{"notExecutable", "/usr/bin/tmutil",
                          [](const fs::path& file) {
                            platform::FileManager::write(file, "#!/bin/sh\necho ran\n");
                            // No execute bit is set for anyone, so the launch is refused even when
                            // the tests run as root.
                            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
                          },
                          "Couldn't run /usr/bin/tmutil: Permission denied"},
        LaunchFailureCase{"aFolder", "/sbin/mount", [](const fs::path& file) { fs::create_directory(file); },
                          "Couldn't run /sbin/mount: Permission denied"},
        // The C library never falls back to a shell for a file that is no program.
        LaunchFailureCase{"notAProgram", "/sbin/umount",
                          [](const fs::path& file) {
                            platform::FileManager::write(file, "echo ran\n");
                            fs::permissions(file, fs::perms::owner_all);
                          },
                          "Couldn't run /sbin/umount: Exec format error"},
        LaunchFailureCase{"missingInterpreter", "/usr/sbin/diskutil",
                          [](const fs::path& file) {
                            platform::FileManager::write(file, "#!/nonexistent/sh\necho ran\n");
                            fs::permissions(file, fs::perms::owner_all);
                          },
                          "Couldn't run /usr/sbin/diskutil: No such file or directory"},
        LaunchFailureCase{"relativePath", "usr/bin/tmutil",
                          [](const fs::path& file) {
                            // The script is complete and executable, so the refusal can only come
                            // from the form of the path.
                            platform::FileManager::write(file, "#!/bin/sh\necho ran\n");
                            fs::permissions(file, fs::perms::owner_all);
                          },
                          "Couldn't run usr/bin/tmutil: the tool path is not absolute"}),
    [](const testing::TestParamInfo<LaunchFailureCase>& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, AnArgumentHoldingAZeroByteIsNeverCutButRefused) {
  writeTool("/usr/bin/tool", "echo ran");
  // The length of 12 counts "disk3", the zero byte and "-force". Passed on as a C string, the
  // argument would end at "disk3" and the tool would act on something else than was asked.
  EXPECT_EQ(runChecked("/usr/bin/tool", {"info", std::string("disk3\0-force", 12)}),
            (Termination{-1, "Couldn't run /usr/bin/tool: an argument holds a zero byte"}));
}

TEST_F(ProcessTest, WithoutAToolRootNothingRuns) {
  writeTool("/usr/bin/tool", "echo ran");
  // The script still exists under the former root, yet an empty root must stop the run rather than
  // fall back to the machine's own /usr/bin.
  world.reinstall([](platform::Environment& environment) { environment.toolRoot.clear(); });
  EXPECT_EQ(runChecked("/usr/bin/tool"),
            (Termination{-1, "Couldn't run /usr/bin/tool: no folder of system tools is set"}));
}

// What the probe reports, by kind of line.
struct ProbeReport {
  std::vector<std::string> argv;
  std::map<int, std::string> descriptors;
  std::string blocked;
  std::string ignored;
};

// Sorts the probe's lines by their prefix and skips lines of any other kind. Since it reads line
// by line, it cannot handle an argument that holds a line break.
ProbeReport readReport(const std::string& output) {
  ProbeReport report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("argv ", 0) == 0) {
      // Everything after the number is kept, spaces included. In "argv 2 two words" the search
      // from position 5 finds the space at 6, and the text from 7 on is the argument; an empty
      // argument gives an empty string.
      report.argv.push_back(line.substr(line.find(' ', 5) + 1));
    } else if (line.rfind("fd ", 0) == 0) {
      const std::size_t space = line.find(' ', 3);
      // For "fd 0 /dev/null" the space is at 4, so the key is 0 and the value starts at 5.
      report.descriptors[std::stoi(line.substr(3, space - 3))] = line.substr(space + 1);
    } else if (line.rfind("SigBlk:", 0) == 0) {
      // The label is 7 characters long; the mask follows after tabs or spaces and stays
      // hexadecimal text.
      report.blocked = line.substr(line.find_first_not_of(" \t", 7));
    } else if (line.rfind("SigIgn:", 0) == 0) {
      report.ignored = line.substr(line.find_first_not_of(" \t", 7));
    }
  }
  return report;
}

class ProcessProbeTest : public ProcessTest {
 protected:
  void SetUp() override {
    fs::create_directories(tools.fileOf("/usr/bin/probe").parent_path());
    // copy_file carries the permissions over, so the copy stays executable.
    fs::copy_file(DAYLOOM_TOOL_PROBE, tools.fileOf("/usr/bin/probe"));
  }
};

TEST_F(ProcessProbeTest, TheToolGetsExactlyItsArgumentsUnderItsMacOSName) {
  // Chosen to change if a shell or a joined command line stood in between: the empty argument
  // would vanish, "two words" would split, and "$HOME; *" would be expanded.
  const std::vector<std::string> arguments = {"-o", "rdonly,nobrowse", "", "two words", "$HOME; *", "-"};
  const Termination termination = runChecked("/usr/bin/probe", arguments);
  ASSERT_EQ(termination.status, 0) << termination.output;
  // The first argument is the path the caller gave, not the file's place under the tool root.
  std::vector<std::string> expected = {"/usr/bin/probe"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(readReport(termination.output).argv, expected);
}

TEST_F(ProcessProbeTest, OnlyStandardDescriptorsReachTheToolWithDefaultSignals) {
  // A descriptor of ours without close-on-exec, an ignored SIGPIPE and a blocked signal: none
  // of them may reach the tool.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // A lower number would make it one of the three standard descriptors, and the test would prove
  // nothing.
  ASSERT_GE(leaky, 3);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // Ignored signals and the signal mask both survive exec, so the child inherits them unless the
  // launch resets them.
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t blocked;
  sigset_t previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

  const Termination termination = runChecked("/usr/bin/probe");

  // Restored before the first ASSERT, which could leave the test early and pass the altered signal
  // state on to later tests.
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  ::close(leaky);

  ASSERT_EQ(termination.status, 0) << termination.output;
  const ProbeReport report = readReport(termination.output);
  ASSERT_EQ(report.descriptors.size(), 3u) << termination.output;
  EXPECT_EQ(report.descriptors.at(0), "/dev/null");
  EXPECT_EQ(report.descriptors.at(1).rfind("pipe:", 0), 0u) << report.descriptors.at(1);
  // Equal link texts mean both streams share one pipe, which is what keeps their output in the
  // order written.
  EXPECT_EQ(report.descriptors.at(2), report.descriptors.at(1));
  // Signals 32 and 33 are the C library's own, which it leaves ignored in every spawned child.
  constexpr std::uint64_t kUserSignals = ~((std::uint64_t{1} << 31) | (std::uint64_t{1} << 32));
  // Signal n is bit n - 1 of the mask. Where SIGUSR1 is 10, leaving it blocked would show as
  // 0x200, which the mask of user signals lets through.
  EXPECT_EQ(std::stoull(report.blocked, nullptr, 16) & kUserSignals, 0u) << report.blocked;
  EXPECT_EQ(std::stoull(report.ignored, nullptr, 16) & kUserSignals, 0u) << report.ignored;
}

TEST_F(ProcessProbeTest, ARootOfSlashRunsThePathItself) {
  for (const char* root : {"/", "//"}) {
    const fs::path probe = tools.fileOf("/usr/bin/probe");
    // With the root set to "/" or "//", the full path of the probe must be found as it stands, and
    // it becomes the first argument without a doubled slash.
    world.reinstall([root](platform::Environment& environment) { environment.toolRoot = root; });
    const Termination termination = runChecked(probe.string());
    ASSERT_EQ(termination.status, 0) << termination.output;
    EXPECT_EQ(readReport(termination.output).argv.at(0), probe.string());
  }
}

TEST_F(ProcessProbeTest, ATrailingSlashOfTheRootChangesNothing) {
  // Appending an empty path adds a trailing slash to the root.
  world.reinstall([this](platform::Environment& environment) { environment.toolRoot = world.toolRoot() / ""; });
  EXPECT_EQ(runChecked("/usr/bin/probe").status, 0);
}

TEST_F(ProcessTest, TwoRunsAtOnceNeverWaitForEachOther) {
  // Holds the first tool at its step until release is called, which gives a fixed moment at which
  // one run is surely unfinished.
  const testsupport::ToolGate gate(world.root() / "gate");
  tools.answer("/sbin/mount_apfs", {"-s", "blocked"}, {.output = "mounted late\n", .status = 0, .step = gate.step()});
  tools.answer("/sbin/mount", {}, {.output = "quick\n"});
  Watchdog watchdog("two runs at once");

  // Atomic because the worker thread sets it while this thread reads it.
  std::atomic<bool> blockedReturned{false};
  std::future<Termination> blocked = std::async(std::launch::async, [&] {
    Termination termination = platform::Process::run("/sbin/mount_apfs", {"-s", "blocked"});
    blockedReturned = true;
    return termination;
  });
  ASSERT_TRUE(gate.waitUntilReached());
  // If runs were taken one at a time, this call would wait for a tool that is released only
  // further down; the watchdog is there for such a hang.
  EXPECT_EQ(platform::Process::run("/sbin/mount", {}), (Termination{0, "quick\n"}));
  // Shows that the first run had not returned when the second was already complete.
  EXPECT_FALSE(blockedReturned);
  gate.release();
  EXPECT_EQ(blocked.get(), (Termination{0, "mounted late\n"}));
}

// Eight threads make ten runs each. Every word is unique and written once to each stream, so
// worker 3 in round 7 expects "3-73-7"; output that strayed between runs would not match.
TEST_F(ProcessTest, ManyRunsAtOnceEachGetTheirOwnOutput) {
  writeTool("/usr/bin/echoer", "printf '%s' \"$1\"; printf '%s' \"$1\" >&2");
  Watchdog watchdog("runs on eight threads");
  std::vector<std::future<bool>> workers;
  for (int worker = 0; worker < 8; ++worker) {
    workers.push_back(std::async(std::launch::async, [worker] {
      bool allRight = true;
      for (int round = 0; round < 10; ++round) {
        const std::string word = std::to_string(worker) + "-" + std::to_string(round);
        // The && stops a worker from launching more tools after its first wrong result.
        allRight = allRight && platform::Process::run("/usr/bin/echoer", {word}) == Termination{0, word + word};
      }
      return allRight;
    }));
  }
  for (auto& worker : workers) EXPECT_TRUE(worker.get());
  // Asked only after every worker has finished, since a running child of another thread would
  // count here.
  EXPECT_TRUE(noChildLeft());
}

// Run in a child process of the test: with no descriptor left for the pipe, the run is a launch
// failure that leaves no child behind.
[[noreturn]] void runWithoutFreeDescriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 3;  // the descriptors already open stay; no new one can be made
  // Exit code 2 tells a failed setup apart from a failed check, which gives 1.
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
  const Termination termination = platform::Process::run("/usr/bin/tool", {});
  const bool expected = termination == Termination{-1, "Couldn't run /usr/bin/tool: Too many open files"};
  // _exit ends the process without running exit handlers or the fixture's destructors.
  _exit(expected && noChildLeft() ? 0 : 1);
}

TEST_F(ProcessTest, NoDescriptorForThePipeIsALaunchFailure) {
  // In this style the child starts the test program anew and runs this test up to the EXPECT_EXIT,
  // so it has no threads left over from a fork. It lowers its own descriptor limit and leaves that
  // of the parent alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  writeTool("/usr/bin/tool", "echo ran");
  EXPECT_EXIT(runWithoutFreeDescriptors(), testing::ExitedWithCode(0), "");
}

}  // namespace
