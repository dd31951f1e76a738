/*
 * Disk operations start from the folder given at construction and give up early when it is absent.
 * One naming step maps a source to its file, so looking up, staging and saving agree on the path
 * without an index. Saving runs from a checked database through compression to an atomic write;
 * staging goes the other way and deletes a file it can't unpack. Neither looks at the in-flight
 * set, so a caller that wants one filler at a time must hold a claim around both.
 */
#include "DayloomCore/BackupCache.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/NoDestructor.hpp"

namespace dayloom {
namespace {

namespace fm = platform::FileManager;
namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Changing this renames every cache file: copies already on disk would no longer be found, though
// they would still count in totalBytes() until clear().
constexpr std::size_t kNameBytes = 16;

// Why a cache that is off saves nothing.
constexpr const char* kNoCachesFolder = "Couldn't find the caches folder: there is no home folder.";

// Writes the line with one write where the system allows, so that lines of concurrent saves
// never mix; a short write (rare, and only for long lines) goes on with the rest.
void writeToStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or a descriptor that accepts nothing would keep this looping for
    // ever.
    if (written <= 0) return;
    // If 60 of 100 bytes went out, the next pass writes the remaining 40.
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Called from the catch handlers of save(), which is noexcept, so an exception raised while
// building the line has to end here.
void reportFailedSave(const BackupSource& source, std::string_view reason) noexcept {
  try {
    std::string line = "backup cache: couldn't save ";
    line += source.title();
    line += ": ";
    line += reason;
    line += '\n';
    writeToStandardError(line);
  } catch (...) {
    // Not even the line could be made (no memory): the save stays silent rather than fail.
  }
}

}  // namespace

BackupCache::BackupCache(std::optional<Path> directory) : directory_(std::move(directory)) {}

BackupCache& BackupCache::shared() {
  // One cache per installed environment, each kept for the rest of the process.
  struct Registry {
    platform::Mutex mutex;
    std::map<std::uint64_t, std::unique_ptr<BackupCache>> byGeneration DAYLOOM_GUARDED_BY(mutex);
  };
  static platform::NoDestructor<Registry> instance;
  Registry& registry = *instance;
  const std::uint64_t generation = platform::Environment::current()->generation;
  platform::MutexLock guard(registry.mutex);
  // A new generation gets a null entry here. Should building the cache throw, the null stays and
  // the next call tries again.
  std::unique_ptr<BackupCache>& cache = registry.byGeneration[generation];
  if (!cache) {
    std::optional<Path> folder = fm::cachesDirectory();
    if (folder) *folder /= "Dayloom/Backups";
    cache = std::make_unique<BackupCache>(std::move(folder));
  }
  // The reference stays valid after the lock is released because entries are never erased.
  return *cache;
}

bool BackupCache::isCacheable(const BackupSource& source) { return source.kind().isCacheable(); }

bool BackupCache::isCached(const BackupSource& source) const {
  if (!isCacheable(source)) return false;
  const std::optional<Path> file = url(source);
  return file && fm::fileExists(*file);
}

std::int64_t BackupCache::totalBytes() const {
  if (!directory_) return 0;
  std::vector<platform::DirectoryEntry> entries;
  try {
    entries = fm::contentsOfDirectory(*directory_, true);
  } catch (const std::exception&) {
    return 0;
  }
  std::int64_t total = 0;
  for (const platform::DirectoryEntry& entry : entries) {
    std::error_code error;
    // symlink_status looks at the link itself, and a failed lookup gives a type that isn't
    // regular, so both cases are skipped here.
    if (!fs::is_regular_file(fs::symlink_status(entry.url, error))) continue;
    const std::uintmax_t size = fs::file_size(entry.url, error);
    // An entry can vanish after the type check; file_size then returns the largest value of its
    // type, which must not reach the sum.
    if (!error) total += static_cast<std::int64_t>(size);
  }
  return total;
}

void BackupCache::clear() {
  if (!directory_) return;
  try {
    fm::removeItem(*directory_);
  } catch (const std::exception&) {
  }
}

std::optional<BackupCache::Path> BackupCache::url(const BackupSource& source) const {
  if (!directory_) return std::nullopt;
  // Hashing gives a fixed 40-character name (32 digits and the extension) with no separators,
  // whatever the id contains.
  const platform::SHA256::Digest digest = platform::SHA256::hash(source.id().view());
  return *directory_ / (platform::hexDigest(std::span(digest).first(kNameBytes)) + ".calsnap");
}

std::optional<BackupCache::Path> BackupCache::stage(const BackupSource& source) {
  const std::optional<Path> file = url(source);
  // A missing file leaves here, so the handler below deals only with a file that was there and
  // failed.
  if (!file || !fm::fileExists(*file)) return std::nullopt;
  try {
    return CalendarArchive::stage(*file);
  } catch (const std::exception&) {
    // Damaged or unreadable: the next open of the backup itself writes a fresh one.
    try {
      // Has its own try because a throw inside a handler would leave stage() and turn a cache
      // problem into a failed open.
      fm::removeItem(*file);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
}

void BackupCache::save(CalendarDatabase& database, const Path& at, const BackupSource& source) noexcept {
  try {
    if (!directory_) {
      reportFailedSave(source, kNoCachesFolder);
      return;
    }
    // Comes first so that a damaged database never replaces a good cache file.
    database.verifyIntegrity();
    // Only the main file is read below, so commits still in the write-ahead log would be missing
    // from the copy without this.
    database.checkpoint();
    const std::vector<std::uint8_t> compressed = platform::lzfse::compress(fm::contents(at));
    // Repeated on each save, since clear() may have removed the folder in between.
    fm::createDirectories(*directory_, kFolderMode);
    // url() is absent only without a folder, which was ruled out above, so the dereference holds.
    fm::writeAtomically(*url(source), compressed, kFileMode);
  } catch (const std::exception& error) {
    reportFailedSave(source, error.what());
  } catch (...) {
    reportFailedSave(source, "an unknown error occurred.");
  }
}

bool BackupCache::isInFlight(const BackupSource& source) const {
  const platform::Text id = source.id();
  platform::MutexLock guard(lock_);
  return inFlight_.contains(id);
}

bool BackupCache::insertInFlight(const BackupSource& source) { return insertInFlight(source.id()); }

void BackupCache::removeInFlight(const BackupSource& source) { removeInFlight(source.id()); }

bool BackupCache::insertInFlight(platform::Text id) {
  platform::MutexLock guard(lock_);
  // Testing and adding happen under one lock: of two threads racing with the same id, exactly one
  // gets true.
  return inFlight_.insert(std::move(id)).second;
}

void BackupCache::removeInFlight(const platform::Text& id) noexcept {
  platform::MutexLock guard(lock_);
  inFlight_.erase(id);
}

std::optional<BackupCache::InFlightClaim> BackupCache::claimInFlight(const BackupSource& source) {
  platform::Text id = source.id();
  // Passes a copy, so id is still whole when it moves into the claim below.
  if (!insertInFlight(id)) return std::nullopt;
  // Nothing from here on can throw, so the claim always holds what was inserted.
  std::optional<InFlightClaim> claim(InFlightClaim(*this));
  claim->id_ = std::move(id);
  return claim;
}

// Starts without an id, so the temporary in claimInFlight() releases nothing when it is destroyed.
BackupCache::InFlightClaim::InFlightClaim(BackupCache& cache) noexcept : cache_(&cache) {}

BackupCache::InFlightClaim::InFlightClaim(InFlightClaim&& other) noexcept
    : cache_(other.cache_), id_(std::move(other.id_)) {
  // A moved-from optional still holds a value; without the reset, both claims would call
  // removeInFlight().
  other.id_.reset();
}

BackupCache::InFlightClaim::~InFlightClaim() {
  // The cache must outlive its claims, since they keep a plain pointer to it.
  if (id_) cache_->removeInFlight(*id_);
}

}  // namespace dayloom
