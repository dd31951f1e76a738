#include "Platform/UI/Workspace.hpp"

#include <algorithm>
#include <system_error>

namespace platform::ui {

namespace {

namespace fs = std::filesystem;

// True iff `folder` is `item` or one of the folders that hold it, component by component.
bool isSameOrAncestor(const fs::path& folder, const fs::path& item) {
  const auto [folderEnd, itemEnd] = std::mismatch(folder.begin(), folder.end(), item.begin(), item.end());
  return folderEnd == folder.end();
}

}  // namespace

bool mayMoveToTrash(const fs::path& item, const std::optional<fs::path>& home) {
  if (!item.is_absolute() || item.lexically_normal() != item) return false;
  // The resolved path equals the given one only when no part of it is a link.
  std::error_code error;
  const fs::path resolved = fs::canonical(item, error);
  if (error || resolved != item || resolved == resolved.root_path()) return false;
  if (!home) return true;
  if (isSameOrAncestor(item, home->lexically_normal())) return false;
  const fs::path resolvedHome = fs::weakly_canonical(*home, error);
  return !error && !isSameOrAncestor(item, resolvedHome);
}

}  // namespace platform::ui
