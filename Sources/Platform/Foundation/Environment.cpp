#include "Platform/Foundation/Environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <date/tz.h>

#include "Platform/Foundation/Host.hpp"

namespace platform {
namespace {

std::atomic<std::uint64_t> nextGeneration{1};

// An empty or relative home is no home.
std::optional<std::filesystem::path> usableHome(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::filesystem::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The login name and home folder of a user in the password database; absent when it has no
// entry for the user.
struct PasswordEntry {
  std::string name;
  std::string home;
};

std::optional<PasswordEntry> passwordEntry(uid_t user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
    return std::nullopt;
  }
  return PasswordEntry{result->pw_name != nullptr ? result->pw_name : "", result->pw_dir != nullptr ? result->pw_dir : ""};
}

// HOME wins when it is set at all: a set but empty or relative HOME means no home, not the
// password entry's.
std::optional<std::filesystem::path> realHome() {
  if (const char* home = std::getenv("HOME"); home != nullptr) return usableHome(home);
  const std::optional<PasswordEntry> entry = passwordEntry(getuid());
  return entry ? usableHome(entry->home.c_str()) : std::nullopt;
}

// The name of the effective user, whose rights the process has.
std::optional<std::string> realUserName() {
  const std::optional<PasswordEntry> entry = passwordEntry(geteuid());
  if (!entry || entry->name.empty()) return std::nullopt;
  return entry->name;
}

std::string realTimeZoneIdentifier() {
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

// The real environment, read once, and the stack of installed scopes, innermost last.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<const Environment> real;
  std::vector<std::shared_ptr<const Environment>> scopes;
};

Installed& installed() {
  static NoDestructor<Installed> instance;
  return *instance;
}

std::shared_ptr<const Environment> finish(Environment environment) {
  environment.generation = nextGeneration.fetch_add(1);
  if (!environment.sleeper) {
    environment.sleeper = [](double seconds) {
      if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
  }
  return std::make_shared<const Environment>(std::move(environment));
}

}  // namespace

Environment Environment::real() {
  Environment environment;
  environment.home = realHome();
  const char* tmp = std::getenv("TMPDIR");
  const bool usableTmp = tmp != nullptr && std::filesystem::path(tmp).is_absolute();
  environment.temporaryDirectory = usableTmp ? std::filesystem::path(tmp) : "/tmp";
  environment.timeZoneIdentifier = realTimeZoneIdentifier();
  environment.localizedHostName = host::readLocalizedName();
  environment.machineIdentity = host::readMachineIdentity();
  environment.toolRoot = "/";
  environment.userName = realUserName();
  environment.defaultsDomain = "com.vantrope.dayloom";
  return environment;
}

std::shared_ptr<const Environment> Environment::current() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  if (!state.scopes.empty()) return state.scopes.back();
  // Kept for the whole process, so that values computed once per environment stay computed.
  if (!state.real) state.real = finish(real());
  return state.real;
}

ScopedEnvironment::ScopedEnvironment(Environment environment) : installed_(finish(std::move(environment))) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  state.scopes.push_back(installed_);
}

ScopedEnvironment::~ScopedEnvironment() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  // Removes this scope's own entry, so that a scope ended out of order never reinstalls an
  // environment that has already gone.
  for (auto it = state.scopes.rbegin(); it != state.scopes.rend(); ++it) {
    if (*it == installed_) {
      state.scopes.erase(std::next(it).base());
      break;
    }
  }
}

}  // namespace platform
