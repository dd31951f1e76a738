// Everything about the process that a test must be able to steer, in one object: home and
// temporary folders, the current time zone, the host's name and identity, the root under which
// the system tools are found, the user-defaults domain, the calendar database behind EventKit
// and the sleeper used for pauses.
//
// The running program uses Environment::real(). A test installs its own with ScopedEnvironment;
// every layer reads Environment::current() at the time of each call, so tests can run in one
// process in any order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace platform {

namespace eventkit {
class CalendarStoreDatabase;  // the in-process calendar database behind every EKEventStore
}

// The kinds of file-system work that a test may make fail (see Environment::fileFault).
// Reads are not among them: a test makes a read fail with a folder where a file is expected.
enum class FileOperation { write, rename, createDirectory, remove, setPermissions, copy };

struct Environment {
  // The home folder; absent when there is none (empty or relative HOME and no password entry).
  // Nothing is ever created or deleted relative to an absent home.
  std::optional<std::filesystem::path> home;
  // The temporary folder (TMPDIR, else /tmp).
  std::filesystem::path temporaryDirectory = "/tmp";
  // The identifier of the current time zone, such as "Europe/Berlin".
  std::string timeZoneIdentifier = "UTC";
  // The host's localized name (pretty host name, else host name); absent when unknown.
  std::optional<std::string> localizedHostName;
  // The application-specific machine identity, an upper-case UUID; absent when unknown.
  std::optional<std::string> machineIdentity;
  // The folder under which the macOS tool paths (/usr/bin/tmutil, ...) are resolved.
  std::filesystem::path toolRoot = "/";
  // The login name of the user the process runs as (its effective user); absent when unknown.
  std::optional<std::string> userName;
  // Answers platform::volumeDevice in place of the mount table, for tests. Empty: the real
  // look-up.
  std::function<std::optional<std::string>(const std::filesystem::path& path)> volumeDevice;
  // The standard user-defaults domain of the running program.
  std::string defaultsDomain = "com.vantrope.dayloom";
  // Pauses the calling thread for the given number of seconds.
  std::function<void(double seconds)> sleeper;
  // Steers file coordination, for tests: called with the item before every coordinated access.
  // It may throw (the coordinator's error) or return false (the accessor is never run). Empty:
  // every accessor runs directly.
  std::function<bool(const std::filesystem::path& item)> fileCoordinator;
  // Injects file-system failures, for tests: called before each change the file manager makes,
  // with its kind and path. A non-zero errno value makes that step fail
  // with it, as if the system had refused. Empty: nothing is injected.
  std::function<int(FileOperation operation, const std::filesystem::path& path)> fileFault;
  // The calendar database that every EKEventStore of this environment views. The EventKit
  // layer creates it on first use when it is absent.
  std::shared_ptr<eventkit::CalendarStoreDatabase> eventKitDatabase;

  // A number unique to each installed environment, for values computed once per environment.
  std::uint64_t generation = 0;

  // The environment of the real process, read from the system.
  static Environment real();

  // The installed environment: the innermost ScopedEnvironment, else the real one.
  static std::shared_ptr<const Environment> current();
};

// Installs an environment for its lifetime and restores the previous one when destroyed.
// Scopes nest: the innermost living scope is the current environment. A scope destroyed out of
// order just leaves the stack.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(Environment environment);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  const Environment& environment() const { return *installed_; }

 private:
  std::shared_ptr<const Environment> installed_;
};

// Shared instances live until the process ends and are never destroyed, so that no background
// task meets static destruction.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return *get(); }
  T* operator->() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
