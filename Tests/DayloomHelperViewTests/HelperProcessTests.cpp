// The built helper as a process: laid out as its own proven bundle, and quitting cleanly on
// SIGTERM with a fresh home.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomHelper/HelperBundle.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Watchdog.hpp"

extern char** environ;

namespace dayloom {
namespace {

namespace fs = std::filesystem;

// True iff the process has installed a handler for the signal (its SigCgt mask in /proc).
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signal - 1)) & 1u;
  }
  return false;
}

TEST(HelperProcess, TheBuildLaysOutItsProvenBundle) {
  const fs::path executable = fs::canonical(DAYLOOM_HELPER_EXECUTABLE);
  EXPECT_EQ(executable.parent_path().filename(), "DayloomHelper.app");
  EXPECT_TRUE(fs::is_regular_file(executable.parent_path() / "DayloomHelper.png"));
  EXPECT_EQ(HelperBundle::proven(executable, fs::path("/nonexistent-home")), executable.parent_path());
}

TEST(HelperProcess, ExitsWithZeroOnSIGTERMLeavingItsTemporaryFolderClean) {
  testsupport::Watchdog watchdog("the helper process", std::chrono::seconds(60));
  testsupport::TestEnvironment world;
  const fs::path runtime = world.root() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);

  std::vector<std::string> variables = {
      "HOME=" + world.home().string(), "TMPDIR=" + world.temporaryDirectory().string(),
      "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin", "TZ=UTC"};
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = DAYLOOM_HELPER_EXECUTABLE;
  std::vector<char*> argv = {program.data(), nullptr};

  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  // The quit path is in place once the process catches SIGTERM.
  while (!catches(pid, SIGTERM)) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the helper ended before it was ready";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(world.temporaryDirectory()));
}

}  // namespace
}  // namespace dayloom
