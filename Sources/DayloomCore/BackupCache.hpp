// The backup cache: for each Time Machine backup or local snapshot that was opened once, a
// compressed copy of its calendar database that passed the integrity check, so that later opens
// only decompress a file instead of mounting and copying again. Cache files have the restore-point
// format (one LZFSE stream of the Calendar.sqlitedb main file) and are named after a digest of the
// source's id. The cache also keeps the set of sources whose file is being built, so that one open
// at a time fills it.
//
// Cache files hold whole calendars: they are written atomically, readable by the user alone
// (0600), in folders this cache creates 0700. The shared cache lives in the user's caches folder;
// without one (no home folder) it is off: nothing is cached or staged and its sizes are 0. It
// never falls back to the temporary folder, which other users share.
//
// Only the in-flight set is shared mutable state; it has a lock of its own, held for each step
// alone and never across other work. Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>

#include "DayloomCore/BackupSource.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

class CalendarDatabase;

class BackupCache final {
 public:
  using Path = std::filesystem::path;

  // A cache over that folder (absent: a cache that is off), with an empty in-flight set. Nothing
  // is created on disk: the first save creates the folder.
  explicit BackupCache(std::optional<Path> directory);
  BackupCache(const BackupCache&) = delete;
  BackupCache& operator=(const BackupCache&) = delete;

  // The cache the catalog uses: the caches folder + "Dayloom/Backups", one object per installed
  // environment, made on first use (thread-safely) and never destroyed. Off when the environment
  // has no caches folder.
  static BackupCache& shared();

  // The cache folder; absent when the cache is off.
  const std::optional<Path>& directory() const { return directory_; }

  // True iff the source is a local snapshot or a Time Machine backup.
  static bool isCacheable(const BackupSource& source);
  // True iff the source is cacheable and a file exists at its cache file's path (its content is
  // not looked at).
  bool isCached(const BackupSource& source) const;
  // The sizes of the regular files directly in the cache folder, hidden ones included; folders
  // and symbolic links count 0 (links are never followed), as does an entry that cannot be read.
  // 0 when the folder cannot be listed or the cache is off. Never fails.
  std::int64_t totalBytes() const;
  // Deletes the cache folder with everything in it. A failure is ignored.
  void clear();

  // --- Internal to the core library ---

  // The cache file of a source: the folder followed by the first 16 bytes of the SHA-256 digest
  // of the id's UTF-8 bytes as 32 lowercase hexadecimal digits, and ".calsnap". The same id gives
  // the same name every time. Absent when the cache is off. No file access.
  std::optional<Path> url(const BackupSource& source) const;

  // A staged copy of the source's cached database ("Calendar.sqlitedb" in a new registered
  // staging folder, which the caller owns and removes with BackupLocator::removeStagedCopy).
  // Absent when no cache file exists (nothing is deleted) or the cache is off. A cache file that
  // cannot be read, decompressed or staged is deleted (a failed deletion is ignored), and then
  // this is absent too. Whether the copy is a database is for its opener to find.
  std::optional<Path> stage(const BackupSource& source);

  // Writes the source's cache file from an opened database copy whose main file is `at`: checks
  // its integrity, folds in its write-ahead log, reads and compresses the main file, creates the
  // cache folder and writes the file atomically, replacing an earlier one. The first failure ends
  // the save: it then writes one line to standard error, "backup cache: couldn't save " + the
  // source's title + ": " + the error's description, in a single write so that concurrent saves
  // never interleave, and leaves the earlier cache file (or none) as it was. Never throws.
  void save(CalendarDatabase& database, const Path& at, const BackupSource& source) noexcept;

  // The in-flight steps: each holds the lock for itself alone. Whether the source's id is in the
  // set; adding it (true iff it was not there before); taking it out (no error when absent).
  bool isInFlight(const BackupSource& source) const;
  bool insertInFlight(const BackupSource& source);
  void removeInFlight(const BackupSource& source);

  // Holds a source in the in-flight set and takes it out when destroyed, on every path, so that
  // no failure can leave an id behind and make every later open of the source wait for ever.
  class InFlightClaim {
   public:
    InFlightClaim(InFlightClaim&& other) noexcept;
    InFlightClaim& operator=(InFlightClaim&&) = delete;
    InFlightClaim(const InFlightClaim&) = delete;
    InFlightClaim& operator=(const InFlightClaim&) = delete;
    ~InFlightClaim();

   private:
    friend class BackupCache;
    explicit InFlightClaim(BackupCache& cache) noexcept;

    BackupCache* cache_;
    // The claimed id; empty once moved from.
    std::optional<platform::Text> id_;
  };

  // insertInFlight(source) held by a claim; absent (and nothing changed) when the source was in
  // flight already.
  std::optional<InFlightClaim> claimInFlight(const BackupSource& source);

 private:
  bool insertInFlight(platform::Text id);
  void removeInFlight(const platform::Text& id) noexcept;

  const std::optional<Path> directory_;
  // Guards inFlight_ only. Innermost: no other lock is taken while it is held.
  mutable platform::Mutex lock_;
  std::unordered_set<platform::Text> inFlight_ DAYLOOM_GUARDED_BY(lock_);
};

}  // namespace dayloom
