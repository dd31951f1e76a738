// Adding restore points to an archive: takes of the calendars as they are now (a checked copy of
// the live database, or an EventKit capture), imports of database copies, and the database
// fingerprint that keeps repeats out.
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SQLiteDB.hpp"
#include "DayloomCore/StoreType.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace dayloom {
namespace {

namespace fm = platform::FileManager;
using Entry = CalendarArchive::Entry;
using SnapshotResult = CalendarArchive::SnapshotResult;

constexpr int kAttempts = 4;
constexpr double kPauseSeconds = 2.0;

constexpr const char* kNeedsCalendarAccess =
    "Dayloom needs Calendar access (System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Calendars) to take "
    "snapshots.";

// A refusal that another attempt cannot change (the index is damaged, or the stamp, which comes
// from `now`, is taken): the database road throws it at once instead of retrying.
class NotRetried final : public RestoreError {
 public:
  using RestoreError::RestoreError;
};

// The entry with the latest date, the first in file order on equal dates; only entries dated
// strictly before `before` when it is given. Null when there is none.
const Entry* newestOf(const std::vector<Entry>& entries, std::optional<platform::Date> before = std::nullopt) {
  const Entry* newest = nullptr;
  for (const Entry& entry : entries) {
    if (before && !(entry.date < *before)) continue;
    if (!newest || newest->date < entry.date) newest = &entry;
  }
  return newest;
}

// Events of restorable stores, detached occurrences not counted.
std::int64_t restorableEventCount(const std::vector<BackupEvent>& events) {
  return std::count_if(events.begin(), events.end(),
                       [](const BackupEvent& event) { return !event.isDetachedOccurrence(); });
}

// The checks an archived database copy passes, in order: integrity, fingerprint, count, and the
// checkpoint last, so the main file alone then holds what was fingerprinted and counted.
struct CheckedDatabase {
  platform::Text fingerprint;
  std::int64_t eventCount = 0;
};

CheckedDatabase checkDatabase(CalendarDatabase& database) {
  database.verifyIntegrity();
  CheckedDatabase checked{.fingerprint = contentFingerprint(database), .eventCount = 0};
  checked.eventCount = database.eventCountWithoutDetached(std::span<const StoreType>(restorableStoreTypes));
  database.checkpoint();
  return checked;
}

// A database's main file, compressed.
CalendarArchive::Bytes compressedFile(const CalendarArchive::Path& file) {
  return platform::lzfse::compress(fm::contents(file));
}

void pause(double seconds) {
  const auto environment = platform::Environment::current();
  if (environment->sleeper) {
    environment->sleeper(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

}  // namespace

CalendarArchive::SnapshotResult CalendarArchive::takeSnapshot(platform::Date now,
                                                              const EventStoreSupplier& eventStore) {
  fm::createDirectory(directory_, true);
  if (BackupLocator::canReadLiveDatabase()) return takeDatabaseSnapshot(now);
  if (!CalendarAccess::isGranted()) throw RestoreError(kNeedsCalendarAccess);
  const std::shared_ptr<platform::EKEventStore> store = eventStore ? eventStore() : nullptr;
  if (!store) throw RestoreError("The calendars couldn't be opened through EventKit.");
  return takeEventKitSnapshot(now, *store);
}

CalendarArchive::SnapshotResult CalendarArchive::takeDatabaseSnapshot(platform::Date now) {
  const std::optional<Path> live = BackupLocator::liveDBPath();
  if (!live) throw RestoreError("Couldn't find the calendar database: there is no home folder.");
  Path staged = BackupLocator::stageCopy(*live);
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr lastError;
    try {
      SnapshotResult result = takeDatabaseSnapshotOnce(staged, now);
      BackupLocator::removeStagedCopy(staged);
      return result;
    } catch (const NotRetried&) {
      BackupLocator::removeStagedCopy(staged);
      throw;
    } catch (...) {
      lastError = std::current_exception();
    }
    if (attempt < kAttempts) pause(kPauseSeconds);
    BackupLocator::removeStagedCopy(staged);
    if (attempt == kAttempts) std::rethrow_exception(lastError);
    // A failed re-staging ends the take with its own error; it left nothing behind.
    staged = BackupLocator::stageCopy(*live);
  }
}

CalendarArchive::SnapshotResult CalendarArchive::takeDatabaseSnapshotOnce(const Path& staged, platform::Date now) {
  // The copy stays open for the whole attempt and is closed when this returns or throws, before
  // its caller removes its folder.
  CalendarDatabase database(staged);
  const CheckedDatabase checked = checkDatabase(database);
  Entry entry{.stamp = stamp(now), .date = now, .fingerprint = checked.fingerprint, .eventCount = checked.eventCount,
              .bytes = 0, .format = std::nullopt};
  return recordTaken(std::move(entry), [&staged] { return compressedFile(staged); });
}

CalendarArchive::SnapshotResult CalendarArchive::takeEventKitSnapshot(platform::Date now,
                                                                      platform::EKEventStore& store) {
  EventKitSnapshot snapshot = EventKitSnapshot::capture(store, now);
  const platform::Text fingerprint("ek:" + snapshot.fingerprint());
  const std::int64_t count = restorableEventCount(EventKitStore(snapshot).loadEvents());
  Entry entry{.stamp = stamp(now), .date = now, .fingerprint = fingerprint, .eventCount = count, .bytes = 0,
              .format = platform::Text("eventkit")};
  return recordTaken(std::move(entry), [&snapshot] { return snapshot.encoded(); });
}

CalendarArchive::SnapshotResult CalendarArchive::recordTaken(Entry entry, const std::function<Bytes()>& content) {
  const ChangeLock lock(*this);
  std::vector<Entry> index;
  try {
    index = indexForChange();
  } catch (const RestoreError& error) {
    throw NotRetried(error.description());
  }
  if (const Entry* newest = newestOf(index); newest && newest->fingerprint == entry.fingerprint) {
    return Unchanged{*newest};
  }
  // Stamps have whole seconds and no offset, so two takes within a second, or in the hour that
  // repeats when daylight saving time ends, meet here; the earlier restore point is kept whole.
  if (std::any_of(index.begin(), index.end(), [&](const Entry& listed) { return listed.stamp == entry.stamp; })) {
    throw NotRetried("A restore point named " + entry.stamp.str() + " already exists.");
  }
  const Bytes data = content();
  entry.bytes = static_cast<std::int64_t>(data.size());
  // A file of this name that no entry lists is what a failed earlier attempt left: replaced.
  fm::writeAtomically(directory_ / entry.fileName(), data);
  index.push_back(entry);
  pruneHeld(index, entry.date);
  return Saved{std::move(entry)};
}

CalendarArchive::SnapshotResult CalendarArchive::importDatabase(CalendarDatabase& database, const Path& file,
                                                                platform::Date date) {
  fm::createDirectory(directory_, true);
  const CheckedDatabase checked = checkDatabase(database);
  Entry entry{.stamp = stamp(date), .date = date, .fingerprint = checked.fingerprint,
              .eventCount = checked.eventCount, .bytes = 0, .format = std::nullopt};

  const ChangeLock lock(*this);
  std::vector<Entry> index = indexForChange();
  // A stamp already listed is this backup, imported before, whatever its content.
  if (auto same = std::find_if(index.begin(), index.end(), [&](const Entry& listed) { return listed.stamp == entry.stamp; });
      same != index.end()) {
    return Unchanged{*same};
  }
  // Only what came before the backup is compared: an older backup meets its own predecessor.
  if (const Entry* newest = newestOf(index, date); newest && newest->fingerprint == entry.fingerprint) {
    return Unchanged{*newest};
  }
  const Bytes data = compressedFile(file);
  entry.bytes = static_cast<std::int64_t>(data.size());
  fm::writeAtomically(directory_ / entry.fileName(), data);
  index.push_back(entry);
  // Imported restore points are kept whatever their age: no pruning.
  writeIndex(index, indexURL());
  return Saved{std::move(entry)};
}

std::string contentFingerprint(CalendarDatabase& database) {
  static constexpr const char* kQueries[] = {
      ("SELECT ROWID, summary, start_date, end_date, start_tz, all_day, calendar_id, unique_identifier, description, "
       "url, location_id, orig_item_id, orig_date, hidden FROM CalendarItem ORDER BY ROWID"),
      "SELECT owner_id, frequency, interval, count, end_date, specifier FROM Recurrence ORDER BY ROWID",
      "SELECT owner_id, date FROM ExceptionDate ORDER BY ROWID",
      "SELECT calendaritem_owner_id, trigger_interval, trigger_date, default_alarm, disabled FROM Alarm ORDER BY ROWID",
      "SELECT ROWID, title, address FROM Location ORDER BY ROWID",
      "SELECT ROWID, title, UUID FROM Calendar ORDER BY ROWID",
  };
  constexpr std::string_view kNull = "\xE2\x88\x85";  // U+2205 EMPTY SET
  constexpr char kEndOfValue = '\x1f';                // ends every value, the last one included
  platform::SHA256 digest;
  std::string row;
  for (const char* sql : kQueries) {
    database.db().query(sql, [&](const SQLiteDB::Row& values) {
      row.clear();
      for (int column = 0; column < values.columnCount(); ++column) {
        if (values.isNull(column)) {
          row += kNull;
        } else if (std::optional<platform::Text> text = values.text(column)) {
          row += text->str();
        }
        row += kEndOfValue;
      }
      row += '\n';
      digest.update(row);
    });
  }
  const platform::SHA256::Digest bytes = digest.finalize();
  return platform::hexDigest(bytes);
}

}  // namespace dayloom
