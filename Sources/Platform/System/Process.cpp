#include "Platform/System/Process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

extern char** environ;

namespace platform::Process {
namespace {

Termination launchFailure(std::string_view toolPath, std::string_view reason) {
  // Starts with words, never with the path: a listing reads lines that begin with "/" as paths.
  return Termination{-1, "Couldn't run " + std::string(toolPath) + ": " + std::string(reason)};
}

std::string systemReason(int code) { return std::system_category().message(code); }

// The file to execute for a macOS tool path: the path under the tool root. Absent (with the
// reason in `why`) when the path is relative or there is no root to resolve it under.
std::optional<std::string> resolve(std::string_view toolPath, const std::filesystem::path& toolRoot,
                                   std::string& why) {
  if (toolPath.empty() || toolPath.front() != '/') {
    why = "the tool path is not absolute";
    return std::nullopt;
  }
  std::string root = toolRoot.string();
  if (root.empty() || root.front() != '/') {
    why = "no folder of system tools is set";
    return std::nullopt;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root == "/" ? std::string(toolPath) : root + std::string(toolPath);
}

// The C library's spawn objects, destroyed with their owner.
class SpawnSetup {
 public:
  SpawnSetup() {
    actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
    attributesReady_ = posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Stdin from /dev/null, stdout and stderr onto the pipe, every other fd closed; default signal
  // handling with nothing blocked. Returns 0 or the errno of the step that failed.
  int prepare(int outputFd) {
    if (!actionsReady_ || !attributesReady_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = 0;
    if (error == 0) error = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, outputFd, 1);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, outputFd, 2);
    // Ours are close-on-exec already; this also closes what a library opened without the flag,
    // so no other run's pipe can stay open in this tool and keep that run's reader waiting.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes_, &all);
    if (error == 0) error = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return error;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsReady_ = false;
  bool attributesReady_ = false;
};

// Waits for the child, retrying interruptions; the wait status, or absent when the child cannot
// be waited for (reaped elsewhere).
std::optional<int> waitFor(pid_t child) {
  int status = 0;
  pid_t result = 0;
  do {
    result = waitpid(child, &status, 0);
  } while (result == -1 && errno == EINTR);
  if (result != child) return std::nullopt;
  return status;
}

// Reaps a started child on every path: when the normal wait has not happened (an exception while
// its output was read), the child is killed first, so that neither a zombie nor a running tool
// outlives the call.
class StartedChild {
 public:
  explicit StartedChild(pid_t pid) : pid_(pid) {}
  ~StartedChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitFor(pid_);
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  std::optional<int> wait() {
    const pid_t pid = pid_;
    pid_ = 0;
    return waitFor(pid);
  }

 private:
  pid_t pid_;
};

// Reads to end of file, retrying interruptions. A read error ends the output early; closing the
// read end then lets a tool that is still writing fail instead of blocking.
void readToEnd(int fd, std::string& output) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return;
    }
  }
}

std::int32_t statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

Termination run(std::string_view toolPath, const std::vector<std::string>& arguments) {
  std::string why;
  const std::optional<std::string> file = resolve(toolPath, Environment::current()->toolRoot, why);
  if (!file) return launchFailure(toolPath, why);
  // A C argument list ends at a zero byte: a cut argument would run another command than asked.
  bool holdsZero = toolPath.find('\0') != std::string_view::npos;
  for (const std::string& argument : arguments) holdsZero = holdsZero || argument.find('\0') != std::string::npos;
  if (holdsZero) return launchFailure(toolPath, "an argument holds a zero byte");

  const std::string argv0(toolPath);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return launchFailure(toolPath, systemReason(errno));
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);

  SpawnSetup setup;
  if (const int error = setup.prepare(writeEnd.get()); error != 0) {
    return launchFailure(toolPath, systemReason(error));
  }
  pid_t pid = 0;
  // The C library reports a failed exec here (since glibc 2.24), never as exit status 127.
  const int error = posix_spawn(&pid, file->c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
  writeEnd.close();
  if (error != 0) return launchFailure(toolPath, systemReason(error));
  StartedChild child(pid);

  Termination termination;
  readToEnd(readEnd.get(), termination.output);
  readEnd.close();
  const std::optional<int> waitStatus = child.wait();
  termination.status = waitStatus ? statusOf(*waitStatus) : -1;
  return termination;
}

}  // namespace platform::Process
