// A private world for one test: a fresh folder under the real temporary directory, with a
// "home", a "tmp" and a "tools" folder inside it, and a platform::Environment pointing there
// installed for the helper's lifetime. Destroying the helper removes its defaults domain,
// restores the previous environment and removes the folder with everything in it, so a test
// never touches the real home.
//
//   TestEnvironment world;                                  // the defaults below
//   TestEnvironment berlin([](platform::Environment& e) {   // a field overridden
//     e.timeZoneIdentifier = "Europe/Berlin";
//   });
//
// Defaults: time zone "UTC", host name "Test Mac", machine identity kMachineIdentity, user name
// kUserName, defaults domain "com.vantrope.dayloom", tools resolved under toolRoot() (empty until a
// test installs fakes there), a clock standing at kClockStart that moves only when set or
// stepped, and a sleeper that records each pause and steps the clock by it without sleeping.
// REQUIRES: helpers are destroyed in reverse order of creation (as their scopes nest).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Environment.hpp"

namespace testsupport {

class TestEnvironment {
 public:
  static constexpr const char* kMachineIdentity = "5D6E7F80-1A2B-4C3D-8E9F-0123456789AB";
  static constexpr const char* kHostName = "Test Mac";
  static constexpr const char* kUserName = "tester";
  // 2024-06-01 12:00:00 UTC.
  static constexpr platform::Date kClockStart = platform::Date(738936000);

  // The environment's clock: thread-safe, shared by every reinstalled environment of the helper.
  class Clock {
   public:
    platform::Date now() const;
    void set(platform::Date date);
    void advance(double seconds);

   private:
    mutable platform::Mutex mutex_;
    platform::Date now_ DAYLOOM_GUARDED_BY(mutex_) = kClockStart;
  };

  using Adjust = std::function<void(platform::Environment&)>;

  // Creates the folders and installs the environment after `adjust` has changed it.
  explicit TestEnvironment(const Adjust& adjust = {});
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  // Replaces the installed environment by the current one changed by `adjust` (a new
  // generation). REQUIRES: no environment installed after this helper's is still alive.
  void reinstall(const Adjust& adjust);

  // The fresh folder holding everything of this helper.
  const std::filesystem::path& root() const { return folder_.path; }
  std::filesystem::path home() const { return folder_.path / "home"; }
  std::filesystem::path temporaryDirectory() const { return folder_.path / "tmp"; }
  std::filesystem::path toolRoot() const { return folder_.path / "tools"; }

  // The environment as installed.
  const platform::Environment& environment() const { return scope_->environment(); }

  // The pauses asked of the recording sleeper, in seconds, in order.
  std::vector<double> sleeps() const;

  // The installed environment's clock, unless `adjust` replaced it.
  Clock& clock() { return *clock_; }

 private:
  struct SleepLog {
    mutable platform::Mutex mutex;
    std::vector<double> seconds DAYLOOM_GUARDED_BY(mutex);
  };

  // Owns the fresh folder: removes it with everything in it, even when construction fails.
  struct OwnedFolder {
    OwnedFolder();
    ~OwnedFolder();
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    std::filesystem::path path;
  };

  OwnedFolder folder_;
  std::shared_ptr<SleepLog> sleepLog_ = std::make_shared<SleepLog>();
  std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
  std::optional<platform::ScopedEnvironment> scope_;
};

}  // namespace testsupport
