#include "Platform/Foundation/Environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include <date/tz.h>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Host.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {
namespace {

std::atomic<std::uint64_t> nextGeneration{1};

// An empty or relative path names no folder: no home, no data folder.
std::optional<std::filesystem::path> usableFolder(const char* text) {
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
  if (const char* home = std::getenv("HOME"); home != nullptr) return usableFolder(home);
  const std::optional<PasswordEntry> entry = passwordEntry(getuid());
  return entry ? usableFolder(entry->home.c_str()) : std::nullopt;
}

// The name of the effective user, whose rights the process has.
std::optional<std::string> realUserName() {
  const std::optional<PasswordEntry> entry = passwordEntry(geteuid());
  if (!entry || entry->name.empty()) return std::nullopt;
  return entry->name;
}

// The zone a TZ value names: a zone identifier or a file under the zone folder, with or without
// a leading ":". Absent when it names none (a POSIX rule such as "CET-1CEST", an unknown name,
// a path outside the folder), so that the system's zone is used as if TZ were unset.
std::optional<std::string> zoneOfTZ(std::string_view value) {
  if (!value.empty() && value.front() == ':') value.remove_prefix(1);
  std::string name(value);
  if (!name.empty() && name.front() == '/') {
    const std::filesystem::path relative =
        std::filesystem::path(name).lexically_normal().lexically_relative("/usr/share/zoneinfo");
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    name = relative.string();
  }
  // Our own fixed-offset identifiers ("GMT+0200") count the other way round from POSIX rules.
  if (name.empty() || (name.starts_with("GMT") && name.size() > 3)) return std::nullopt;
  if (!TimeZone::named(name)) return std::nullopt;
  return name;
}

// TZ when it names a zone, else the system's zone (/etc/localtime), else UTC.
std::string realTimeZoneIdentifier() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    if (std::optional<std::string> zone = zoneOfTZ(tz)) return *zone;
  }
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

// The real environment, read once, and the stack of scopes installed for every thread,
// innermost last.
struct Installed {
  Mutex mutex;
  std::shared_ptr<const Environment> real DAYLOOM_GUARDED_BY(mutex);
  std::vector<std::shared_ptr<const Environment>> scopes DAYLOOM_GUARDED_BY(mutex);
};

Installed& processState() {
  static NoDestructor<Installed> instance;
  return *instance;
}

// The environments installed for the calling thread alone, innermost last.
std::vector<std::shared_ptr<const Environment>>& threadScopes() {
  thread_local std::vector<std::shared_ptr<const Environment>> scopes;
  return scopes;
}

// Removes the last entry that is this environment, so that a scope ended out of order never
// reinstalls an environment that has already gone.
void removeLast(std::vector<std::shared_ptr<const Environment>>& scopes,
                const std::shared_ptr<const Environment>& environment) {
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if (*it == environment) {
      scopes.erase(std::next(it).base());
      return;
    }
  }
}

std::shared_ptr<const Environment> finish(Environment environment) {
  environment.generation = nextGeneration.fetch_add(1);
  if (!environment.clock) {
    environment.clock = [] {
      using namespace std::chrono;
      return Date::fromTimeIntervalSince1970(duration<double>(system_clock::now().time_since_epoch()).count());
    };
  }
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
  environment.xdgDataHome = usableFolder(std::getenv("XDG_DATA_HOME"));
  const char* tmp = std::getenv("TMPDIR");
  const bool usableTmp = tmp != nullptr && std::filesystem::path(tmp).is_absolute();
  environment.temporaryDirectory = usableTmp ? std::filesystem::path(tmp) : "/tmp";
  environment.timeZoneIdentifier = realTimeZoneIdentifier();
  environment.localizedHostName = host::readLocalizedName();
  environment.machineIdentity = host::readMachineIdentity();
  environment.toolRoot = "/";
  environment.userName = realUserName();
  return environment;
}

std::shared_ptr<const Environment> Environment::current() {
  if (const auto& own = threadScopes(); !own.empty()) return own.back();
  auto& state = processState();
  MutexLock lock(state.mutex);
  if (!state.scopes.empty()) return state.scopes.back();
  // Kept for the whole process, so that values computed once per environment stay computed.
  if (!state.real) state.real = finish(real());
  return state.real;
}

ScopedEnvironment::ScopedEnvironment(Environment environment) : installed_(finish(std::move(environment))) {
  threadScopes().push_back(installed_);
  auto& state = processState();
  MutexLock lock(state.mutex);
  state.scopes.push_back(installed_);
}

ScopedEnvironment::~ScopedEnvironment() {
  removeLast(threadScopes(), installed_);
  auto& state = processState();
  MutexLock lock(state.mutex);
  removeLast(state.scopes, installed_);
}

ThreadEnvironmentScope::ThreadEnvironmentScope(std::shared_ptr<const Environment> environment)
    : installed_(std::move(environment)) {
  threadScopes().push_back(installed_);
}

ThreadEnvironmentScope::~ThreadEnvironmentScope() { removeLast(threadScopes(), installed_); }

}  // namespace platform
