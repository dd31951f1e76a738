/*
 * Each helper builds its own folder tree, fills an environment that points into it and keeps that
 * installed through scope_. The clock and the sleep log are shared with the environment's
 * callbacks, so an environment copied by reinstall() keeps using the same ones unless it is
 * adjusted otherwise.
 */
#include "Support/TestEnvironment.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/PlatformError.hpp"

namespace testsupport {

TestEnvironment::OwnedFolder::OwnedFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dayloom-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern itself becomes the folder's path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw platform::PlatformError("Could not create a test folder from " + pattern);
  }
  path = pattern;
}

TestEnvironment::OwnedFolder::~OwnedFolder() {
  std::error_code ignored;
  // The error_code form reports a failed removal without throwing from the destructor.
  std::filesystem::remove_all(path, ignored);
}

TestEnvironment::TestEnvironment(const Adjust& adjust) {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(temporaryDirectory());
  std::filesystem::create_directories(toolRoot());

  platform::Environment environment;
  environment.home = home();
  environment.temporaryDirectory = temporaryDirectory();
  environment.timeZoneIdentifier = "UTC";
  environment.localizedHostName = kHostName;
  environment.machineIdentity = kMachineIdentity;
  environment.toolRoot = toolRoot();
  environment.userName = kUserName;
  environment.defaultsDomain = platform::kMainBundleIdentifier;
  environment.clock = [clock = clock_] { return clock->now(); };
  environment.sleeper = [log = sleepLog_, clock = clock_](double seconds) {
    {
      SleepLog& sleeps = *log;
      platform::MutexLock lock(sleeps.mutex);
      sleeps.seconds.push_back(seconds);
    }
    // The log's lock is already released here, so the two mutexes are not held together. A pause
    // of 2.5 moves the clock by 2.5 seconds; zero or negative pauses are recorded only.
    if (seconds > 0) clock->advance(seconds);
  };
  if (adjust) adjust(environment);
  scope_.emplace(std::move(environment));
}

TestEnvironment::~TestEnvironment() {
  // The helper's own defaults go the way the program removes a domain; then the environment,
  // then the folder it pointed at.
  try {
    platform::UserDefaults::removePersistentDomain(environment().defaultsDomain);
  } catch (const std::exception&) {
    // A test that broke its own preferences folder must not end in a throwing destructor.
  }
  scope_.reset();
}

void TestEnvironment::reinstall(const Adjust& adjust) {
  // This must be a copy, since reset() ends the scope it is read from. Adjusting it before the
  // reset leaves the old environment installed if `adjust` throws.
  platform::Environment environment = scope_->environment();
  if (adjust) adjust(environment);
  scope_.reset();
  scope_.emplace(std::move(environment));
}

platform::Date TestEnvironment::Clock::now() const {
  platform::MutexLock lock(mutex_);
  return now_;
}

void TestEnvironment::Clock::set(platform::Date date) {
  platform::MutexLock lock(mutex_);
  now_ = date;
}

void TestEnvironment::Clock::advance(double seconds) {
  platform::MutexLock lock(mutex_);
  now_ = now_.addingTimeInterval(seconds);
}

std::vector<double> TestEnvironment::sleeps() const {
  SleepLog& log = *sleepLog_;
  platform::MutexLock lock(log.mutex);
  return log.seconds;
}

}  // namespace testsupport
