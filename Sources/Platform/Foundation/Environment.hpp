// Everything about the process that a test must be able to steer, in one object: home, data and
// temporary folders, the current time zone, the clock, the host's name and identity, the root
// under which the system tools are found, the user-defaults domain and the sleeper used for
// pauses. Higher layers keep their own state per environment (keyed by its generation); this
// object names none of them.
//
// The running program uses Environment::real(). A default-made environment names nothing of the
// machine: no home, no identity, and no temporary folder or tool root until a caller sets them.
// A test installs its own with ScopedEnvironment; every layer reads Environment::current() at
// the time of each call, so tests can run in one process in any order. Work handed to another
// thread runs inside the environment current when it was handed over (captureEnvironment).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Platform/Foundation/Date.hpp"

namespace platform {

// The main application's bundle identifier: the standard user-defaults domain of the core
// library, and the public key of the machine identity.
inline constexpr const char* kMainBundleIdentifier = "com.vantrope.dayloom";

// The kinds of file-system work that a test may make fail (see Environment::fileFault).
// Reads are not among them: a test makes a read fail with a folder where a file is expected.
// `remove` is the removal of the item asked for; `removeContent` that of each item below it;
// `lock` the taking of a FolderLock, asked with the folder.
enum class FileOperation { write, rename, createDirectory, remove, setPermissions, copy, removeContent, lock };

struct Environment {
  // The home folder; absent when there is none (empty or relative HOME and no password entry).
  // Nothing is ever created or deleted relative to an absent home.
  std::optional<std::filesystem::path> home;
  // The user's data folder of the desktop (XDG_DATA_HOME), which holds the Trash; absent when
  // it is unset, empty or relative, and then home + ".local/share" stands in for it.
  std::optional<std::filesystem::path> xdgDataHome;
  // The temporary folder (TMPDIR, else /tmp, for the real process); empty = none, and nothing
  // can be placed there.
  std::filesystem::path temporaryDirectory;
  // The identifier of the current time zone, such as "Europe/Berlin".
  std::string timeZoneIdentifier = "UTC";
  // The host's localized name (pretty host name, else host name); absent when unknown.
  std::optional<std::string> localizedHostName;
  // The application-specific machine identity, an upper-case UUID; absent when unknown.
  std::optional<std::string> machineIdentity;
  // The folder under which the macOS tool paths (/usr/bin/tmutil, ...) are resolved ("/" for the
  // real process); empty = none, and no tool can be run.
  std::filesystem::path toolRoot;
  // The login name of the user the process runs as (its effective user); absent when unknown.
  std::optional<std::string> userName;
  // Answers platform::volumeDevice in place of the mount table, for tests. Empty: the real
  // look-up.
  std::function<std::optional<std::string>(const std::filesystem::path& path)> volumeDevice;
  // The standard user-defaults domain of the running program.
  std::string defaultsDomain = kMainBundleIdentifier;
  // The running program's own bundle identifier; absent unless the program sets it (the core
  // library alone has none).
  std::optional<std::string> bundleIdentifier;
  // The current instant, behind Date::now(). Empty: the system clock.
  std::function<Date()> clock;
  // Pauses the calling thread for the given number of seconds. Empty: a real pause.
  std::function<void(double seconds)> sleeper;
  // Steers file coordination, for tests: called with the item before every coordinated access.
  // It may throw (the coordinator's error) or return false (the accessor is never run). Empty:
  // every accessor runs directly.
  std::function<bool(const std::filesystem::path& item)> fileCoordinator;
  // Injects file-system failures, for tests: called before each change the file manager makes,
  // with its kind and path. A non-zero errno value makes that step fail
  // with it, as if the system had refused. Empty: nothing is injected.
  std::function<int(FileOperation operation, const std::filesystem::path& path)> fileFault;

  // A number unique to each installed environment, the key of every value a layer keeps or
  // computes once per environment.
  std::uint64_t generation = 0;

  // The environment of the real process, read from the system.
  static Environment real();

  // The installed environment: the calling thread's own (a scope it made, or the environment of
  // the work it runs), else the innermost ScopedEnvironment of any thread, else the real one.
  // Installed environments always have a clock and a sleeper.
  static std::shared_ptr<const Environment> current();
};

// Installs an environment for its lifetime, for the calling thread first and for threads that
// have none of their own, and restores the previous one when destroyed. Scopes nest: the
// innermost living scope is current. A scope destroyed out of order just leaves the stack.
// REQUIRES: destroyed on the thread that made it.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(Environment environment);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  const Environment& environment() const { return *installed_; }
  const std::shared_ptr<const Environment>& installed() const { return installed_; }

 private:
  std::shared_ptr<const Environment> installed_;
};

// Installs an already installed environment for the calling thread only, for its lifetime: the
// way a thread runs work handed to it. Other threads never see it.
// REQUIRES: destroyed on the thread that made it.
class ThreadEnvironmentScope {
 public:
  explicit ThreadEnvironmentScope(std::shared_ptr<const Environment> environment);
  ~ThreadEnvironmentScope();
  ThreadEnvironmentScope(const ThreadEnvironmentScope&) = delete;
  ThreadEnvironmentScope& operator=(const ThreadEnvironmentScope&) = delete;

 private:
  std::shared_ptr<const Environment> installed_;
};

// Wraps work that is handed to another thread (a completion thread, an executor, a background
// task): the result, called anywhere and at any time, runs the job inside the environment that
// is current now, to its end, even after the scope that installed it has gone. Every hand-over
// goes through here, so that no job falls back to the real machine.
template <typename Job>
auto captureEnvironment(Job&& job) {
  return [environment = Environment::current(), job = std::forward<Job>(job)](auto&&... arguments) mutable
         -> decltype(auto) {
    ThreadEnvironmentScope scope(environment);
    return std::invoke(job, std::forward<decltype(arguments)>(arguments)...);
  };
}

}  // namespace platform
