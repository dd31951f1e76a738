/*
 * Keeps one folder per Mac under a common root and brings this Mac's folder in step with a local
 * archive. A folder belongs to a Mac by the id in its mac.json, so lookups go through macFolders
 * and compare that id with machineID(), whatever the folder is called. sync runs in a fixed order
 * under lock_: legacy folders move in, the own folder is found or made, records are merged and
 * thinned, files are copied, then strays are removed, and index.json is written last.
 * syncIfEnabled wraps it and records the outcome in the user defaults; the listing methods read
 * the same folders without lock_.
 */
#include "DayloomCore/ICloudBackup.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "DayloomCore/RestoreError.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/Host.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace dayloom {
namespace {

namespace FileManager = platform::FileManager;
using Entry = CalendarArchive::Entry;
using Path = ICloudBackup::Path;
using platform::Text;

constexpr const char* kUnavailable =
    "iCloud isn't available: iCloud Drive is off (System Settings → Apple Account → iCloud → iCloud Drive), "
    "or this build isn't signed for iCloud.";

// The folder of the older layout: "Dayloom" at the top of the user's iCloud Drive.
std::optional<Path> visibleFolder() {
  std::optional<Path> home = FileManager::homeDirectory();
  if (!home) return std::nullopt;
  return *home / "Library/Mobile Documents/com~apple~CloudDocs/Dayloom";
}

// This is the test that makes a directory entry a Mac folder: a plain file, or a folder whose
// mac.json is missing or lacks an id or name, gives nullopt and is passed over by macFolders.
std::optional<ICloudBackup::MacInfo> readMacInfo(const Path& folder) {
  try {
    const FileManager::Bytes bytes = FileManager::contents(folder / "mac.json");
    const platform::json::Value document =
        platform::json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const platform::json::Decoder decoder(document, platform::json::DateCoding::iso8601);
    return ICloudBackup::MacInfo{decoder.at("id").text(), decoder.at("name").text()};
  } catch (const platform::PlatformError&) {
    return std::nullopt;  // no Mac folder
  }
}

// The write is atomic because a half-written mac.json would not decode, and the folder would then
// stop counting as any Mac's.
void writeMacInfo(const Path& folder, const ICloudBackup::MacInfo& info) {
  platform::json::Value object = platform::json::Value::object();
  object["id"] = info.id.str();
  object["name"] = info.name.str();
  FileManager::writeAtomically(folder / "mac.json", platform::json::writeCompact(object));
}

// A Mac folder's index with every entry whose stamp may not name a file left out; absent when
// the file exists but cannot be read or decoded.
std::optional<std::vector<Entry>> readMacIndex(const Path& folder) {
  std::optional<std::vector<Entry>> entries = CalendarArchive::readIndex(folder / "index.json");
  if (entries) std::erase_if(*entries, [](const Entry& entry) { return !entry.hasPlainStamp(); });
  return entries;
}

[[noreturn]] void throwUnreadable(const Path& file) {
  throw RestoreError("Couldn't read " + file.string() + ".");
}

// The first free name in `root`: `name`, then `name` + " 2", " 3", ...
Path firstFreeName(const Path& root, const std::string& name) {
  // With "Studio" and "Studio 2" taken, the loop tries n = 2, finds it in use, and returns "Studio
  // 3". Nothing is reserved: the name is free only at the time of the check.
  Path candidate = root / name;
  for (std::int64_t n = 2; FileManager::itemExists(candidate); ++n) candidate = root / (name + " " + std::to_string(n));
  return candidate;
}

bool isRestorePointFile(const Path& name) {
  // extension() keeps its leading period, while fileExtensions() holds bare names, so substr(1)
  // drops it. The empty test must come first, since substr(1) throws on an empty string.
  const std::string extension = name.extension().string();
  return !extension.empty() && CalendarArchive::Entry::fileExtensions().count(extension.substr(1)) != 0;
}

// True iff the folder could be listed and holds no restore-point file.
bool holdsNoRestorePoint(const Path& folder) {
  try {
    const std::vector<platform::DirectoryEntry> listing = FileManager::contentsOfDirectory(folder, true);
    return std::none_of(listing.begin(), listing.end(),
                        [](const platform::DirectoryEntry& entry) { return isRestorePointFile(entry.name); });
  } catch (const platform::FileError&) {
    // A folder that can't be listed counts as not empty, because moveVisibleFolder deletes the
    // folder on a true answer.
    return false;
  }
}

void removeIgnoringFailure(const Path& item) {
  try {
    FileManager::removeItem(item);
  } catch (const platform::FileError&) {
  }
}

// A sum can overflow only when both numbers have the same sign, so the sign of b tells which limit
// was passed: the maximum plus 1 stays at the maximum, and the minimum plus -1 stays at the
// minimum.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Moves the restore points of legacy folder `from` that `into` lacks by stamp, then records them
// in `into`'s index. When that index cannot be written, the moved files go back, so that they
// stay listed by the legacy index and no sync takes them for strays.
void mergeLegacyFolder(const Path& from, const Path& into) {
  const Path intoIndex = into / "index.json";
  // The two indexes are read differently on purpose of use: `into` is read unfiltered, since it is
  // written back whole and must not lose records here, while `from` is filtered, since its stamps
  // are turned into file paths below.
  std::optional<std::vector<Entry>> intoEntries = CalendarArchive::readIndex(intoIndex);
  std::optional<std::vector<Entry>> fromEntries = readMacIndex(from);
  if (!intoEntries || !fromEntries) return;  // never merged on an index that cannot be read
  std::set<Text> stamps;
  for (const Entry& entry : *intoEntries) stamps.insert(entry.stamp);
  std::vector<std::string> moved;
  for (const Entry& entry : *fromEntries) {
    // A stamp already in `into` is skipped and its legacy file stays put, which later keeps the
    // legacy folder from being deleted. Stamps are added to the set as files move, so a stamp
    // listed twice in the legacy index is moved once.
    if (stamps.count(entry.stamp) != 0) continue;
    const std::string name = entry.fileName();
    try {
      FileManager::moveItem(from / name, into / name);
    } catch (const platform::FileError&) {
      // A file that is missing or can't be moved gets no record in `into`, so the new index gains
      // only records whose files arrived.
      continue;
    }
    stamps.insert(entry.stamp);
    moved.push_back(name);
    intoEntries->push_back(entry);
  }
  try {
    CalendarArchive::writeIndex(*intoEntries, intoIndex);
  } catch (const std::exception&) {
    // Each file is put back on its own, so one failed move doesn't stop the others from returning.
    // The legacy index was never changed and still lists them.
    for (const std::string& name : moved) {
      try {
        FileManager::moveItem(into / name, from / name);
      } catch (const platform::FileError&) {
      }
    }
  }
}

}  // namespace

ICloudBackup& ICloudBackup::shared() {
  // One object per installed environment, each kept for the rest of the process.
  struct Registry {
    platform::Mutex mutex;
    std::map<std::uint64_t, std::unique_ptr<ICloudBackup>> byGeneration DAYLOOM_GUARDED_BY(mutex);
  };
  static platform::NoDestructor<Registry> instance;
  Registry& registry = *instance;
  // The generation is read before the registry's mutex is taken. Entries are never erased and the
  // map holds pointers, so a returned reference stays valid while other environments add theirs.
  const std::uint64_t generation = platform::Environment::current()->generation;
  platform::MutexLock guard(registry.mutex);
  std::unique_ptr<ICloudBackup>& shared = registry.byGeneration[generation];
  if (!shared) shared = std::make_unique<ICloudBackup>();
  return *shared;
}

ICloudBackup::ICloudBackup(std::optional<Path> root) : fixedRoot_(std::move(root)) {}

std::optional<Path> ICloudBackup::root() const {
  if (fixedRoot_) return fixedRoot_;
  // The lock is held through the look-up, so threads that ask at the same time wait for one answer
  // instead of each querying the container.
  platform::MutexLock guard(rootLock_);
  if (!containerRoot_) containerRoot_ = FileManager::urlForUbiquityContainerIdentifier(containerID);
  return containerRoot_;
}

bool ICloudBackup::isAvailable() const { return root().has_value(); }

bool ICloudBackup::isEnabled() { return platform::UserDefaults::standard().boolForKey(enabledKey); }

void ICloudBackup::setEnabled(bool enabled) { platform::UserDefaults::standard().set(enabled, enabledKey); }

std::optional<std::string> ICloudBackup::lastError() {
  return platform::UserDefaults::standard().stringForKey(errorKey);
}

std::optional<platform::Date> ICloudBackup::lastSynced() {
  return platform::UserDefaults::standard().dateForKey(syncedKey);
}

// The result is compared with the ids stored in mac.json. When it falls back to the host's name,
// renaming the Mac changes its identity, and the next sync makes a new folder.
Text ICloudBackup::machineID() {
  if (std::optional<std::string> identity = platform::host::machineIdentity()) return Text(*identity);
  if (std::optional<std::string> name = platform::host::localizedName()) return Text(*name);
  return Text("Mac");
}

Text ICloudBackup::folderName() {
  std::string name = platform::host::localizedName().value_or("Mac");
  // Separators are replaced before trimming, as the result becomes a single path component:
  // "..Lab/Desk:1. " becomes "..Lab-Desk-1. " and then "Lab-Desk-1". A leading period left in
  // place would hide the folder from macFolders.
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), ':', '-');
  const std::size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return Text("Mac");
  const std::size_t last = name.find_last_not_of(". ");
  return Text(name.substr(first, last - first + 1));
}

std::vector<ICloudBackup::MacFolder> ICloudBackup::macFolders(const Path& folder) {
  std::vector<platform::DirectoryEntry> listing;
  try {
    listing = FileManager::contentsOfDirectory(folder);
  } catch (const platform::FileError&) {
    return {};
  }
  std::vector<MacFolder> folders;
  for (platform::DirectoryEntry& entry : listing) {
    if (std::optional<MacInfo> info = readMacInfo(entry.url)) folders.push_back({std::move(entry.url), std::move(*info)});
  }
  return folders;
}

std::vector<ICloudBackup::MacFolder> ICloudBackup::macFolders() const {
  const std::optional<Path> folder = root();
  return folder ? macFolders(*folder) : std::vector<MacFolder>{};
}

std::optional<Path> ICloudBackup::thisMacsFolder() const {
  const Text id = machineID();
  for (MacFolder& folder : macFolders()) {
    if (folder.info.id == id) return std::move(folder.url);
  }
  return std::nullopt;
}

std::vector<ICloudBackup::Snapshot> ICloudBackup::snapshots() const {
  const Text id = machineID();
  std::vector<Snapshot> snapshots;
  for (const MacFolder& folder : macFolders()) {
    const bool isThisMac = folder.info.id == id;
    for (Entry& entry : readMacIndex(folder.url).value_or(std::vector<Entry>{})) {
      // The path is built before the entry is moved into the snapshot, because fileName() needs
      // the entry intact.
      Path file = folder.url / entry.fileName();
      snapshots.push_back({std::move(entry), std::move(file), folder.info.name, isThisMac});
    }
  }
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.entry.date > b.entry.date; });
  return snapshots;
}

ICloudBackup::Usage ICloudBackup::ownUsage() const {
  Usage usage;
  for (const Snapshot& snapshot : snapshots()) {
    if (!snapshot.isThisMac) continue;
    ++usage.count;
    usage.bytes = saturatingAdd(usage.bytes, snapshot.entry.bytes);
  }
  return usage;
}

void ICloudBackup::removeThisMacsCopies() const {
  const std::optional<Path> folder = thisMacsFolder();
  if (!folder) return;
  std::exception_ptr removalError;
  // A removal error is held until the coordinated call has returned and is rethrown from there, so
  // it doesn't pass through the coordinator. The block removes the path it is handed, not the one
  // looked up earlier.
  FileManager::coordinateWritingItemForDeleting(*folder, [&](const Path& item) {
    try {
      FileManager::removeItem(item);
    } catch (const platform::FileError&) {
      removalError = std::current_exception();
    }
  });
  if (removalError) std::rethrow_exception(removalError);
}

Path ICloudBackup::ownFolder(const Path& root) const {
  const MacInfo info{machineID(), folderName()};
  for (const MacFolder& folder : macFolders(root)) {
    // Only the id decides. A folder named after this Mac but carrying another id is left alone,
    // and firstFreeName then steps past its name.
    if (folder.info.id != info.id) continue;
    // A Mac keeps its first folder for good; only the recorded name follows the host's.
    if (folder.info.name != info.name) writeMacInfo(folder.url, info);
    return folder.url;
  }
  FileManager::createDirectory(root, true);
  const Path candidate = firstFreeName(root, info.name.str());
  FileManager::createDirectory(candidate, true);
  try {
    writeMacInfo(candidate, info);
  } catch (...) {
    // An empty folder without mac.json would only block the name for the next sync.
    removeIgnoringFailure(candidate);
    throw;
  }
  return candidate;
}

void ICloudBackup::moveVisibleFolder(const Path& root) const {
  const std::optional<Path> visible = visibleFolder();
  if (!visible || !FileManager::itemExists(*visible)) return;
  // The container's folders are listed once, before anything moves, so the merge targets are those
  // that were there at the start.
  const std::vector<MacFolder> existing = macFolders(root);
  for (const MacFolder& legacy : macFolders(*visible)) {
    const auto same = std::find_if(existing.begin(), existing.end(),
                                   [&](const MacFolder& folder) { return folder.info.id == legacy.info.id; });
    if (same != existing.end()) {
      mergeLegacyFolder(legacy.url, same->url);
      // A restore point that could not be moved keeps its folder, and so the visible folder.
      if (holdsNoRestorePoint(legacy.url)) removeIgnoringFailure(legacy.url);
      continue;
    }
    try {
      FileManager::moveItem(legacy.url, firstFreeName(root, legacy.url.filename().string()));
    } catch (const platform::FileError&) {
      // Stays where it is and is tried again at the next sync.
    }
  }
  try {
    // This listing skips hidden items, so a folder that holds nothing else counts as empty and is
    // removed.
    if (FileManager::contentsOfDirectory(*visible).empty()) FileManager::removeItem(*visible);
  } catch (const platform::FileError&) {
  }
}

ICloudBackup::SyncResult ICloudBackup::sync(const CalendarArchive& from, platform::Date now) {
  // The root is found before lock_ is taken; rootLock_ is never held while waiting for it.
  const std::optional<Path> root = this->root();
  if (!root) throw RestoreError(kUnavailable);
  platform::MutexLock guard(lock_);
  // An object over a fixed folder leaves the user's iCloud Drive alone. The move has to come
  // before ownFolder: a legacy folder of this Mac can then be adopted as it is, instead of a new
  // empty one being created beside it.
  if (!fixedRoot_) moveVisibleFolder(*root);
  const Path folder = ownFolder(*root);

  std::vector<Entry> local = from.entries();
  std::erase_if(local, [](const Entry& entry) { return !entry.hasPlainStamp(); });
  // Stamps are collected now because the merge below moves the entries out of `local`.
  std::set<Text> localStamps;
  for (const Entry& entry : local) localStamps.insert(entry.stamp);
  const Path indexFile = folder / "index.json";
  std::optional<std::vector<Entry>> remote = readMacIndex(folder);
  // Rewriting an index that cannot be read would lose every restore point only it lists.
  if (!remote) throwUnreadable(indexFile);

  // By stamp, in first-seen order; the archive's record replaces the folder's.
  std::vector<Entry> merged;
  std::map<Text, std::size_t> position;
  // The folder's list goes first and the archive's second, which is what lets the archive win:
  // with A, B in the folder and B', C in the archive, the result is A, B', C. merged.size() is
  // taken before the push, so it is the index the new entry will get.
  for (std::vector<Entry>* list : {&*remote, &local}) {
    for (Entry& entry : *list) {
      auto [it, added] = position.try_emplace(entry.stamp, merged.size());
      if (added) {
        merged.push_back(std::move(entry));
      } else {
        merged[it->second] = std::move(entry);
      }
    }
  }
  const std::vector<Entry> kept = CalendarArchive::retained(merged, now);
  std::set<Text> keptStamps;
  for (const Entry& entry : kept) keptStamps.insert(entry.stamp);

  SyncResult result;
  std::vector<Entry> listed;
  for (const Entry& entry : kept) {
    const std::string name = entry.fileName();
    const Path target = folder / name;
    // A file under its final name is taken as complete and isn't copied again, even when the
    // archive's record has replaced the folder's.
    if (FileManager::fileExists(target)) {
      listed.push_back(entry);
      continue;
    }
    // The record is kept by retention but has no file to back it, so leaving it out of `listed`
    // drops it from the new index.
    if (localStamps.count(entry.stamp) == 0) continue;  // in neither place any more
    const Path partial = folder / ("." + name + ".partial");
    if (FileManager::itemExists(partial)) removeIgnoringFailure(partial);
    FileManager::copyItem(from.fileURL(entry), partial);
    try {
      // The final name appears only once the copy is whole. Copying straight to it could leave a
      // cut-off file that the next sync would accept as finished.
      FileManager::moveItem(partial, target);
    } catch (...) {
      removeIgnoringFailure(partial);
      throw;
    }
    listed.push_back(entry);
    ++result.copied;
  }

  std::vector<platform::DirectoryEntry> contents;
  try {
    contents = FileManager::contentsOfDirectory(folder, true);
  } catch (const platform::FileError&) {
    // Nothing is removed this time.
  }
  for (const platform::DirectoryEntry& item : contents) {
    const Path name(item.name);
    // Files are judged by stem against the kept stamps, so a restore point that retention dropped
    // and a file that no index mentions are both removed. Files with other extensions are left
    // alone.
    if (!isRestorePointFile(name) || keptStamps.count(Text(name.stem().string())) != 0) continue;
    FileManager::removeItem(item.url);
    ++result.removed;
  }

  // Written last, so a failure above leaves the old index in place. Files already copied are then
  // found by the next sync and listed without another copy.
  CalendarArchive::writeIndex(listed, indexFile);
  result.total = static_cast<std::int64_t>(listed.size());
  return result;
}

std::optional<ICloudBackup::SyncOutcome> ICloudBackup::syncIfEnabled(const CalendarArchive& from,
                                                                     platform::Date now) noexcept {
  try {
    if (!isEnabled()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  // Each change to the defaults gets its own try, so failing to clear the old error doesn't stop
  // the sync time from being stored, and neither can turn a finished sync into a failure.
  const auto ignoringFailure = [](auto&& change) {
    try {
      change(platform::UserDefaults::standard());
    } catch (...) {
      // The sync's own result stands whether or not its record could be kept.
    }
  };
  try {
    const SyncResult result = sync(from, now);
    ignoringFailure([](platform::UserDefaults defaults) { defaults.removeObject(errorKey); });
    ignoringFailure([now](platform::UserDefaults defaults) { defaults.set(now, syncedKey); });
    return SyncOutcome(result);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    // The stored sync time isn't touched on failure, so lastSynced() goes on giving the last
    // success next to the new error.
    ignoringFailure([&message](platform::UserDefaults defaults) { defaults.set(message, errorKey); });
    return SyncOutcome(SyncFailure{std::current_exception(), message});
  } catch (...) {
    const std::string message = "The iCloud copy failed.";
    ignoringFailure([&message](platform::UserDefaults defaults) { defaults.set(message, errorKey); });
    return SyncOutcome(SyncFailure{std::current_exception(), message});
  }
}

void ICloudBackup::deleteEntry(const Text& stamp) {
  platform::MutexLock guard(lock_);
  const Text id = machineID();
  const std::vector<MacFolder> folders = macFolders();
  const auto own = std::find_if(folders.begin(), folders.end(), [&](const MacFolder& f) { return f.info.id == id; });
  if (own == folders.end()) return;
  // A stamp that fails the check is never made into a path, but its index records are still
  // dropped below.
  if (CalendarArchive::isPlainFileName(stamp.view())) {
    for (const std::string& extension : Entry::fileExtensions()) {
      const Path file = own->url / (stamp.str() + "." + extension);
      if (FileManager::itemExists(file)) removeIgnoringFailure(file);
    }
  }
  // Read unfiltered, so that records with odd stamps can be matched and the others are written
  // back unchanged.
  std::optional<std::vector<Entry>> entries = CalendarArchive::readIndex(own->url / "index.json");
  if (!entries) return;  // left as it is: its records cannot be read, so none may be dropped
  std::erase_if(*entries, [&](const Entry& entry) { return entry.stamp == stamp; });
  try {
    // If this write fails, the record outlives its file. The next sync copies the file again when
    // the archive still has that stamp and retention keeps it, and otherwise drops the record.
    CalendarArchive::writeIndex(*entries, own->url / "index.json");
  } catch (const std::exception&) {
  }
}

}  // namespace dayloom
