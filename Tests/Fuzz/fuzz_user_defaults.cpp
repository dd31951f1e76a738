// Arbitrary bytes as a user-defaults file: reading never crashes, and a change made over any
// content reads back.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace {

// A home of its own for the whole run, so that the fuzzer never touches the real one.
const std::filesystem::path& fuzzHome() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dayloom-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    std::filesystem::create_directories(std::filesystem::path(pattern) / "Library" / "Preferences");
    return std::filesystem::path(pattern);
  }();
  return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::Environment environment;
  environment.home = fuzzHome();
  environment.defaultsDomain = "com.vantrope.fuzz";
  platform::ScopedEnvironment scope(std::move(environment));

  platform::UserDefaults defaults = platform::UserDefaults::standard();
  platform::FileManager::write(*defaults.fileURL(), std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
    if (defaults.object(key) != value && !(std::holds_alternative<double>(value))) abort();
  }
  (void)defaults.boolForKey("iCloudBackup");
  (void)defaults.dateForKey("iCloudBackupSynced");
  defaults.set(std::string("checked"), "fuzz marker");
  if (defaults.stringForKey("fuzz marker") != "checked") abort();

  // The same bytes as a text and as a key read back, cut at the first NUL.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string stored = bytes.substr(0, bytes.find('\0'));
  platform::UserDefaults::removePersistentDomain("com.vantrope.fuzz");
  defaults.set(bytes, "text");
  defaults.set(true, bytes);
  if (stored != "text" && (defaults.stringForKey("text") != stored || !defaults.boolForKey(stored))) abort();
  return 0;
}
