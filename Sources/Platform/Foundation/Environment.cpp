#include "Platform/Foundation/Environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

std::optional<std::filesystem::path> realHome() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return usableHome(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
    return std::nullopt;
  }
  return usableHome(result->pw_dir);
}

std::string realTimeZoneIdentifier() {
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const Environment> current;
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
  environment.temporaryDirectory = (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp) : "/tmp";
  environment.timeZoneIdentifier = realTimeZoneIdentifier();
  environment.localizedHostName = host::readLocalizedName();
  environment.machineIdentity = host::readMachineIdentity();
  environment.toolRoot = "/";
  environment.defaultsDomain = "com.vantrope.dayloom";
  return environment;
}

std::shared_ptr<const Environment> Environment::current() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  if (!state.current) state.current = finish(real());
  return state.current;
}

ScopedEnvironment::ScopedEnvironment(Environment environment) : installed_(finish(std::move(environment))) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  previous_ = state.current;
  state.current = installed_;
}

ScopedEnvironment::~ScopedEnvironment() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  state.current = previous_;
}

}  // namespace platform
