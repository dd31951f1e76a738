// A folder of restore points: one compressed file per restore point ("<stamp>.calsnap" for a
// database copy, "<stamp>.calevents" for an EventKit capture) and the catalogue "index.json"
// that lists them. The product keeps its own archive (shared()); the Time Machine imports keep
// further archives over folders of their own.
//
// Every operation reads index.json afresh; nothing is cached. Nothing here creates the folder.
// Every read-modify-write of the folder's files (a take, an import, a deletion, a prune, and the
// Time Machine imports' checked.json through withChangeLock) holds the archive's lock: this
// object's mutex and, inside it, a lock on the folder itself (platform::FolderLock), so that two
// objects over one folder, in one process or in two, never lose each other's records. Readers
// take no folder lock: every file is replaced by an atomic rename, so they see whole files.
// Stamps come from index files that other Macs write too: a stamp that is not one plain file-name
// component never reaches a file operation (such an entry is listed, but has no file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DayloomCore/CurrentEvents.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/FolderLock.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/Text.hpp"

namespace platform {
class EKEventStore;
}

namespace dayloom {

class CalendarDatabase;

class CalendarArchive final {
 public:
  using Path = std::filesystem::path;
  using Bytes = std::vector<std::uint8_t>;

  // One record of index.json, describing one restore point. Equal and hashed over all six fields.
  struct Entry {
    // The restore point's local time as "yyyy-MM-dd-HHmmss", also the base of its file name.
    platform::Text stamp;
    // The moment it stands for: the time it was taken, or the backup's date for an import.
    platform::Date date;
    // 64 lowercase hexadecimal digits for a database copy, "ek:" + 64 for an EventKit capture.
    platform::Text fingerprint;
    // Events of restorable stores, detached occurrences not counted.
    std::int64_t eventCount = 0;
    // The size of the restore-point file as written (compressed).
    std::int64_t bytes = 0;
    // Absent for a database copy, "eventkit" for an EventKit capture.
    std::optional<platform::Text> format;

    // True iff format is exactly "eventkit" (case-sensitive).
    bool isEventKit() const;
    // stamp + ".calevents" for an EventKit capture, else stamp + ".calsnap" (any other format too).
    std::string fileName() const;
    // The two extensions without dot, "calsnap" and "calevents".
    static const std::set<std::string>& fileExtensions();
    // True iff the stamp may name a file in the archive's folder (see isPlainFileName).
    bool hasPlainStamp() const;

    friend bool operator==(const Entry&, const Entry&) = default;
    std::size_t hash() const;

    // The index form: keys named after the fields, "date" in ISO 8601, "format" only when present.
    platform::json::Value encode() const;
    // Unknown keys are ignored; a missing or null "format" is absent. Throws
    // platform::json::DecodingError for a missing key, a wrong type or a date that is not ISO 8601
    // internet date-time text with whole seconds.
    static Entry decode(const platform::json::Decoder& from);
  };

  // What taking or importing a restore point did: wrote a new one, or found an existing entry
  // that stands for it.
  struct Saved {
    Entry entry;
    friend bool operator==(const Saved&, const Saved&) = default;
  };
  struct Unchanged {
    Entry since;
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
  };
  using SnapshotResult = std::variant<Saved, Unchanged>;

  // The most a restore-point file may decompress to, for every reader of one: such files come
  // from other Macs and from files the user picks.
  static constexpr std::size_t maxRestorePointSize = std::size_t{4} << 30;

  // An archive over that folder; no file access.
  explicit CalendarArchive(Path directory);
  CalendarArchive(const CalendarArchive&) = delete;
  CalendarArchive& operator=(const CalendarArchive&) = delete;

  // The product's own archive, Application Support + "Dayloom/Snapshots", one object per
  // installed environment, never destroyed. Throws RestoreError when there is no home folder.
  static CalendarArchive& shared();
  // The archive over Application Support + `relative`, one object per installed environment and
  // folder, never destroyed. Throws RestoreError when there is no home folder.
  static CalendarArchive& sharedInApplicationSupport(const Path& relative);

  const Path& directory() const { return directory_; }

  // The entries of the index, newest first (equal dates in file order). Never fails: a missing,
  // unreadable or undecodable index lists as empty.
  std::vector<Entry> entries() const;

  // The recorded sizes of the entries summed (files on disk are not looked at); 0 for an empty
  // or unreadable index. Saturates at the limits of 64 bits.
  std::int64_t totalBytes() const;

  // The folder followed by the entry's file name. No file access. Throws RestoreError for an
  // entry whose stamp is not a plain file name.
  Path fileURL(const Entry& entry) const;

  // Removes every index record with the entry's stamp, writes the index, then removes the entry's
  // file (best effort; none for a stamp that is not a plain file name). Throws RestoreError
  // "Couldn't read <index path>." and changes nothing when an index exists but cannot be read or
  // decoded; throws the file system's error when the folder cannot be locked (a missing folder
  // among them) or the index cannot be written, and then the file stays.
  void deleteEntry(const Entry& entry);

  // A staged, readable "Calendar.sqlitedb" copy of a database restore point's file: stage(file)
  // of fileURL(entry). The entry's format is not looked at. Throws as those two do.
  Path stage(const Entry& entry) const;

  // Reads a ".calsnap" file through the file coordinator, decompresses it (at most
  // maxRestorePointSize bytes) and stages the result as "Calendar.sqlitedb" with
  // BackupLocator::stageData. The caller owns the staged copy and removes it with
  // BackupLocator::removeStagedCopy. Throws the coordinator's, the file system's or the codec's
  // error; nothing is staged then. Whether the bytes are a database is for its opener to find.
  static Path stage(const Path& file);

  // Takes a restore point of the calendars as they are now (`now` is the caller's current time)
  // and creates the folder first. When the live database's folder can be read, archives a
  // checked copy of the live database: up to four attempts on fresh copies, with a pause of 2.0
  // seconds through the environment's sleeper before each retry; every staged copy is removed
  // before this returns or throws. Otherwise, with calendar access, archives an EventKit capture
  // through the store that `eventStore` yields (called once, only then); without access throws
  // RestoreError "Dayloom needs Calendar access (...) to take snapshots.". Returns unchanged when
  // the newest entry has the same fingerprint; otherwise writes the file, prunes and writes the
  // index. A restore point is never replaced: when an entry already has the new stamp, nothing
  // is written and RestoreError "A restore point named <stamp> already exists." is thrown. An
  // index that exists but cannot be read throws "Couldn't read <index path>." and nothing is
  // written. The folder's lock is held from reading the index to writing it; one that cannot be
  // taken fails the attempt with the file system's error before anything is written (the
  // database road retries it as any other failure). Blocks the calling thread throughout, also
  // while another writer of the folder holds its lock.
  SnapshotResult takeSnapshot(platform::Date now, const EventStoreSupplier& eventStore);

  // --- Internal to the core library ---

  // Adds an opened database copy (whose main file is `file`) as the restore point of `date`:
  // checks its integrity, fingerprints it, counts its events and folds in its write-ahead log,
  // then, unless an entry has the same stamp or the newest entry dated before `date` has the
  // same fingerprint (unchanged), writes it compressed as "<stamp>.calsnap" and adds it to the
  // index without pruning. One attempt. The database and its files stay the caller's: never
  // closed, moved or removed here. Throws the database's, the file system's or the codec's
  // error (the folder's lock that cannot be taken among them, and then nothing is written); an
  // index that exists but cannot be read throws "Couldn't read <index path>.".
  SnapshotResult importDatabase(CalendarDatabase& database, const Path& file, platform::Date date);

  // The whole content of a restore-point file, read through the file coordinator. Throws the
  // coordinator's error, the read's error, or RestoreError "Couldn't read <path>." when the
  // coordinator never ran the read. An empty file gives empty bytes.
  static Bytes readCoordinated(const Path& file);

  // The entries of the index file at that path, in file order: none when the file is missing;
  // absent when it exists but cannot be read or decoded (one bad record spoils the whole file).
  static std::optional<std::vector<Entry>> readIndex(const Path& file);

  // Writes the entries, oldest first (equal dates in the given order), pretty-printed with sorted
  // keys, atomically to `to` (the index file itself). The folder must exist. Throws the encoder's
  // or the file system's error; the old file is then as it was. Takes no lock.
  static void writeIndex(const std::vector<Entry>& entries, const Path& to);

  // The entries the retention rule keeps, newest first: everything up to 30 days old (and
  // everything dated after `now`), the newest of each week up to 182 days, the newest of each
  // month up to 730 days, nothing older; bounds inclusive, weeks and months in the current zone.
  static std::vector<Entry> retained(const std::vector<Entry>& entries, platform::Date now);

  // Applies the retention rule to the archive's full list under the archive's lock: writes the
  // retained entries as the index, then removes the files of the dropped ones (best effort),
  // except where a retained entry has the same stamp or the stamp is not a plain file name.
  // Returns the retained entries, newest first. Throws the lock's or the index write's error; no
  // file is removed then. REQUIRES: the caller does not hold the archive's lock (a take prunes
  // within its own hold of it).
  std::vector<Entry> prune(const std::vector<Entry>& entries, platform::Date now) DAYLOOM_EXCLUDES(lock_);

  // Runs `change` holding the archive's lock, for a read-modify-write of another file of the
  // folder that other writers of the folder must not interleave with (the Time Machine imports'
  // checked.json). `change` takes no lock and touches nothing of this object. Throws the lock's
  // error (a missing folder among them; `change` is not run then) or `change`'s.
  void withChangeLock(const std::function<void()>& change) DAYLOOM_EXCLUDES(lock_);

  // The stamp of a date: "yyyy-MM-dd-HHmmss" in the current zone, 17 characters.
  static platform::Text stamp(platform::Date date);

  // True iff the text is one plain file-name component: not empty, not "." or "..", without "/"
  // or a zero byte. The one check for every path built from a text read from an index.
  static bool isPlainFileName(std::string_view name);

  // The archive's index file: the folder followed by "index.json".
  Path indexURL() const { return directory_ / "index.json"; }

 private:
  // The two roads of takeSnapshot.
  SnapshotResult takeDatabaseSnapshot(platform::Date now);
  SnapshotResult takeEventKitSnapshot(platform::Date now, platform::EKEventStore& store);
  // One attempt of the database road on a staged copy; the copy is closed when this returns.
  SnapshotResult takeDatabaseSnapshotOnce(const Path& staged, platform::Date now);
  // The decision and the update of a take under one hold of the lock: unchanged when the newest
  // entry has `fingerprint`; else the file (bytes from `content`) written, pruned and indexed.
  // The refusals (an unreadable index, a stamp already listed) throw a RestoreError that the
  // database road does not retry.
  SnapshotResult recordTaken(Entry entry, const std::function<Bytes()>& content);

  // The archive's lock for one read-modify-write: the mutex, then the folder's lock, given back in
  // the reverse order. Throws the folder lock's error with nothing held.
  class DAYLOOM_SCOPED_CAPABILITY ChangeLock {
   public:
    explicit ChangeLock(const CalendarArchive& archive) DAYLOOM_ACQUIRE(archive.lock_);
    ~ChangeLock() DAYLOOM_RELEASE();
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

   private:
    platform::MutexLock mutex_;
    platform::FolderLock folder_;
  };

  // prune within a hold of the lock.
  std::vector<Entry> pruneHeld(const std::vector<Entry>& entries, platform::Date now) DAYLOOM_REQUIRES(lock_);

  // The entry's file in the folder; absent for a stamp that is not a plain file name.
  std::optional<Path> fileLocation(const Entry& entry) const;
  // The index before a change: a missing file has no entries; one that cannot be read or decoded
  // throws RestoreError "Couldn't read <index path>.", so that it is never replaced.
  std::vector<Entry> indexForChange() const DAYLOOM_REQUIRES(lock_);

  const Path directory_;
  // Serialises every read and read-modify-write of this object's index.json; a read-modify-write
  // also holds the folder's lock inside it (ChangeLock), which keeps out other objects and
  // processes. Innermost: nothing but the folder's lock is taken while it is held.
  mutable platform::Mutex lock_;
};

// The fingerprint of a database's content: SHA-256 over the rows of its events, recurrences,
// exception dates, alarms, locations and calendars, each value as SQLite renders it ("∅" for
// NULL) and ended by U+001F, each row ended by a line feed; 64 lowercase hexadecimal digits.
// Covers every store and hidden item. Throws SQLiteError.
std::string contentFingerprint(CalendarDatabase& database);

}  // namespace dayloom

template <>
struct std::hash<dayloom::CalendarArchive::Entry> {
  std::size_t operator()(const dayloom::CalendarArchive::Entry& entry) const noexcept { return entry.hash(); }
};
