#include "DayloomCore/BackupLocator.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/NoDestructor.hpp"

namespace dayloom::BackupLocator {
namespace {

namespace fm = platform::FileManager;

constexpr std::string_view kStagingPrefix = "dayloom-";
// Staged copies hold the user's whole calendar, and the temporary folder may be shared.
constexpr mode_t kFolderPermissions = 0700;
constexpr mode_t kFilePermissions = 0600;
// How deep below the root the search looks for a database.
constexpr int kDeepestLevel = 3;

// The staged folders this process made and has not forgotten, in their normal form.
struct Registry {
  platform::Mutex mutex;
  std::set<Path> staged DAYLOOM_GUARDED_BY(mutex);
};

Registry& registry() {
  static platform::NoDestructor<Registry> instance;
  return *instance;
}

// The lexical normal form without a trailing separator, so that one folder has one spelling.
Path normalFolder(const Path& folder) {
  Path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

void remember(const Path& folder) {
  Registry& state = registry();
  platform::MutexLock lock(state.mutex);
  state.staged.insert(normalFolder(folder));
}

void forget(const Path& folder) {
  Registry& state = registry();
  platform::MutexLock lock(state.mutex);
  state.staged.erase(normalFolder(folder));
}

bool isRegistered(const Path& folder) {
  Registry& state = registry();
  platform::MutexLock lock(state.mutex);
  return state.staged.count(normalFolder(folder)) != 0;
}

// True iff the text is a UUID as the platform writes it: 8-4-4-4-12 upper-case hexadecimal digits.
bool isUUIDText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The temporary folder, where staging folders lie; absent when the environment names none (or
// only a relative one), so that nothing is ever placed or deleted relative to the current folder.
std::optional<Path> stagingRoot() {
  try {
    return normalFolder(fm::temporaryDirectory());
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
}

// True iff the folder is one this code makes: "dayloom-" + UUID directly in the temporary folder.
bool isStagingFolderName(const Path& folder) {
  const std::optional<Path> root = stagingRoot();
  const Path normal = normalFolder(folder);
  const std::string name = normal.filename().string();
  return root && normal.parent_path() == *root && name.starts_with(kStagingPrefix) &&
         isUUIDText(std::string_view(name).substr(kStagingPrefix.size()));
}

// Best effort: a folder that cannot be deleted stays, and nobody is told.
void discard(const Path& folder) {
  try {
    fm::removeItem(folder);
  } catch (const std::exception&) {
  }
}

// A new, empty staging folder, deleted again when its owner fails before keeping it.
class NewStagingFolder {
 public:
  NewStagingFolder() {
    const std::optional<Path> root = stagingRoot();
    if (!root) throw platform::FileError("There is no temporary folder to stage a copy in.", ENOENT, Path());
    path_ = *root / (std::string(kStagingPrefix) + fm::uuidString());
    fm::createNewDirectory(path_, kFolderPermissions);
    created_ = true;
  }
  ~NewStagingFolder() {
    if (created_) discard(path_);
  }
  NewStagingFolder(const NewStagingFolder&) = delete;
  NewStagingFolder& operator=(const NewStagingFolder&) = delete;

  const Path& path() const { return path_; }
  // The folder now belongs to the registry.
  void keep() { created_ = false; }

 private:
  Path path_;
  bool created_ = false;
};

bool isSkippedFolderName(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {"Users", "System", "Applications", "Library", "private", "usr"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

}  // namespace

std::optional<Path> liveDBPath() {
  std::optional<Path> home = fm::homeDirectory();
  if (!home) return std::nullopt;
  return *home / relativeDBPath;
}

bool canReadLiveDatabase() {
  const std::optional<Path> database = liveDBPath();
  if (!database) return false;
  try {
    fm::contentsOfDirectory(database->parent_path(), true);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Path findDatabase(std::string_view in, std::string_view user) {
  const std::optional<Path> expanded = fm::expandingTildeInPath(in);
  // Without a home, "~" names nothing: it is never read as a folder called "~".
  if (!expanded) throw BackupLocatorError::notFound(std::string(in));
  const Path& root = *expanded;
  bool isDirectory = false;
  if (!fm::fileExists(root, isDirectory)) throw BackupLocatorError::notFound(root.string());
  if (!isDirectory) return root;

  const Path candidates[] = {Path("Users") / std::string(user) / relativeDBPath, Path(relativeDBPath)};
  std::vector<Path> level{root};
  for (int depth = 0; !level.empty(); ++depth) {
    std::vector<Path> next;
    for (const Path& folder : level) {
      for (const Path& candidate : candidates) {
        if (fm::fileExists(folder / candidate)) return folder / candidate;
      }
      if (depth == kDeepestLevel) continue;
      std::vector<platform::DirectoryEntry> entries;
      try {
        entries = fm::contentsOfDirectory(folder, true);
      } catch (const std::exception&) {
        continue;  // a folder that cannot be listed counts as empty
      }
      for (platform::DirectoryEntry& entry : entries) {
        if (entry.isDirectory && !isSkippedFolderName(entry.name)) next.push_back(std::move(entry.url));
      }
    }
    level = std::move(next);
  }
  throw BackupLocatorError::notFound(root.string());
}

Path stageCopy(const Path& of) {
  try {
    NewStagingFolder folder;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      Path source = of;
      source += suffix;
      if (!fm::fileExists(source)) continue;
      const fm::Bytes bytes = fm::contents(source);
      fm::createNewFile(folder.path() / source.filename(), bytes, kFilePermissions);
    }
    // Registered only once every file is written, so a failed staging leaves nothing to remove.
    remember(folder.path());
    folder.keep();
    return folder.path() / of.filename();
  } catch (const platform::PlatformError& error) {
    throw BackupLocatorError::copyFailed(error.description());
  }
}

Path stageData(std::span<const std::uint8_t> bytes, std::string_view named) {
  NewStagingFolder folder;
  // Registered before anything is written, so that removeAllStagedCopies() covers it meanwhile.
  remember(folder.path());
  const Path file = folder.path() / std::string(named);
  try {
    fm::createNewFile(file, bytes, kFilePermissions);
  } catch (...) {
    // The caller never gets the location, so nobody else could remove it.
    discard(folder.path());
    folder.keep();
    forget(folder.path());
    throw;
  }
  folder.keep();
  return file;
}

void removeStagedCopy(const Path& location) {
  const Path folder = location.parent_path();
  // Any other path (the live database, an archive's file) is never deleted from here.
  if (isRegistered(folder) || isStagingFolderName(folder)) discard(folder);
  forget(folder);
}

void removeAllStagedCopies() {
  std::vector<Path> folders;
  {
    Registry& state = registry();
    platform::MutexLock lock(state.mutex);
    folders.assign(state.staged.begin(), state.staged.end());
  }
  for (const Path& folder : folders) discard(folder);
  // Only the folders deleted here are forgotten: one staged meanwhile stays its owner's to remove.
  Registry& state = registry();
  platform::MutexLock lock(state.mutex);
  for (const Path& folder : folders) state.staged.erase(folder);
}

}  // namespace dayloom::BackupLocator
