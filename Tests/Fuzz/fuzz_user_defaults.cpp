// Arbitrary bytes as a user-defaults file: reading never crashes, and a change made over any
// content reads back; the same bytes as a text and a key are stored whole or refused.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PropertyList.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/PlatformError.hpp"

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

  // The same bytes as a text and as a key: read back whole when XML can hold them, else refused
  // with nothing stored.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::UserDefaults::removePersistentDomain("com.vantrope.fuzz");
  bool refused = false;
  try {
    defaults.set(bytes, "text");
    defaults.set(true, bytes);
  } catch (const platform::PlatformError&) {
    refused = true;
  }
  if (refused != !platform::PropertyList::canHold(bytes)) abort();
  if (refused && !defaults.dictionaryRepresentation().empty()) abort();
  if (!refused && bytes != "text" && (defaults.stringForKey("text") != bytes || !defaults.boolForKey(bytes))) abort();
  return 0;
}
