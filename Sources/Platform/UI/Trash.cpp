#include "Platform/UI/Trash.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PathText.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform::ui {

namespace {

namespace fs = std::filesystem;

// Every byte but the unreserved characters of a URI and "/" as "%XX", the way desktops write
// the Path of a record.
std::string escapedPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const unsigned char c : path) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (kept) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    }
  }
  return escaped;
}

// The record of an item trashed now: where it was, and the local wall-clock time.
std::string trashInfo(const fs::path& item) {
  return "[Trash Info]\nPath=" + escapedPath(item.string()) +
         "\nDeletionDate=" + formatDate(Date::now(), DatePattern::dateTime, TimeZone::current()) + "\n";
}

// The name tried at this attempt (from 1): the item's own, then a number before the extension,
// so that a trashed "Helper.app" stays an ".app" ("Helper 2.app").
std::string candidateName(const std::string& name, int attempt) {
  if (attempt == 1) return name;
  const std::string extension = PathText::pathExtension(name);
  const std::string number = " " + std::to_string(attempt);
  if (extension.empty()) return name + number;
  return PathText::deletingPathExtension(name) + number + "." + extension;
}

// The volume of the nearest folder of the path that exists, which is where a folder made at the
// path would lie.
std::optional<dev_t> volumeOfNearest(fs::path path) {
  for (;;) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info.st_dev;
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

// Removes a record whose item did not arrive; a record that cannot be removed stays behind,
// which a desktop shows as an entry without its item.
void discardRecord(const fs::path& record) {
  try {
    FileManager::removeItem(record);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::optional<fs::path> homeTrashDirectory() {
  const std::shared_ptr<const Environment> environment = Environment::current();
  // Only absolute folders count: nothing is ever made relative to the working folder.
  if (environment->xdgDataHome && environment->xdgDataHome->is_absolute()) {
    return *environment->xdgDataHome / "Trash";
  }
  if (environment->home && environment->home->is_absolute()) return *environment->home / ".local/share/Trash";
  return std::nullopt;
}

std::optional<fs::path> trashItem(const fs::path& item) {
  if (!item.is_absolute() || item.lexically_normal() != item || !item.has_filename()) return std::nullopt;
  const std::optional<fs::path> trash = homeTrashDirectory();
  if (!trash) return std::nullopt;
  struct stat itemInfo {};
  if (::lstat(item.c_str(), &itemInfo) != 0) return std::nullopt;
  const fs::path files = *trash / "files";
  const fs::path records = *trash / "info";
  // The move is a rename or nothing: across volumes it would take a copy, and a copy cut short
  // would leave the item in two places, or in none.
  if (volumeOfNearest(files) != itemInfo.st_dev) return std::nullopt;
  try {
    FileManager::createDirectories(files, 0700);
    FileManager::createDirectories(records, 0700);
    const std::string info = trashInfo(item);
    const std::string name = item.filename().string();
    for (int attempt = 1; attempt <= kTrashNameAttempts; ++attempt) {
      const std::string candidate = candidateName(name, attempt);
      const fs::path record = records / (candidate + ".trashinfo");
      try {
        FileManager::createNewFile(record, info, 0600);
      } catch (const FileError& error) {
        if (error.code() == EEXIST) continue;
        throw;
      }
      const fs::path destination = files / candidate;
      try {
        FileManager::renameItem(item, destination);
        return destination;
      } catch (const FileError& error) {
        discardRecord(record);
        if (error.code() != EEXIST) return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    // Every failure is the caller's failure road: the item stays where it was.
  }
  return std::nullopt;
}

}  // namespace platform::ui
