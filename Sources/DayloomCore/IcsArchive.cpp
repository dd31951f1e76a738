#include "DayloomCore/IcsArchive.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom::IcsArchive {

namespace fm = platform::FileManager;

namespace {

// Only so many entries are looked into: a folder of thousands of items is no archive worth the
// wait.
constexpr std::size_t kEntriesLookedAt = 50;

std::optional<std::vector<platform::DirectoryEntry>> listing(const std::filesystem::path& folder) {
  try {
    return fm::contentsOfDirectory(folder, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool endsInIcs(const std::string& name) { return platform::lowercased(platform::Text(name)).view().ends_with(".ics"); }

}  // namespace

bool looksLikeArchive(const std::filesystem::path& folder) {
  const std::optional<std::vector<platform::DirectoryEntry>> entries = listing(folder);
  if (!entries) return false;
  const std::size_t count = std::min(entries->size(), kEntriesLookedAt);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::vector<platform::DirectoryEntry>> inside = listing((*entries)[i].url);
    if (!inside) continue;
    if (std::any_of(inside->begin(), inside->end(), [](const platform::DirectoryEntry& e) { return endsInIcs(e.name); })) {
      return true;
    }
  }
  return false;
}

}  // namespace dayloom::IcsArchive
