/*
 * Reads, rewrites and thins out the index of a restore-point folder, and turns a restore-point
 * file back into a staged database copy. Records pass through readIndex and writeIndex, which
 * convert each one with Entry::decode and Entry::encode. Deleting and pruning hold ChangeLock,
 * write the index and only then remove files, so an interruption leaves an unlisted file rather
 * than a record whose file is gone. Listing takes an undecodable index as empty, but a deletion
 * stops there, since writing back an empty list would wipe the catalogue.
 */
#include "DayloomCore/CalendarArchive.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "DayloomCore/BackupLocator.hpp"
#include "DayloomCore/HashCombine.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {
namespace {

namespace fm = platform::FileManager;
namespace json = platform::json;
using Entry = CalendarArchive::Entry;

// Ages are counted in fixed 86,400-second days, so a clock change can shift a bound by an hour of
// local time.
constexpr double kSecondsPerDay = 86400.0;
constexpr double kKeepAllDays = 30.0;
constexpr double kWeeklyDays = 182.0;
constexpr double kMonthlyDays = 730.0;

// Best effort: a file already gone, or one that cannot be removed, is no failure of the caller.
void removeQuietly(const CalendarArchive::Path& file) {
  try {
    fm::removeItem(file);
  } catch (const std::exception&) {
  }
}

// A copy sorted by date, stable so that equal dates keep their order.
std::vector<Entry> sortedByDate(std::vector<Entry> entries, bool newestFirst) {
  std::stable_sort(entries.begin(), entries.end(), [newestFirst](const Entry& a, const Entry& b) {
    // Both directions compare strictly; reversing an ascending list instead would also flip
    // entries with equal dates.
    return newestFirst ? a.date > b.date : a.date < b.date;
  });
  return entries;
}

// The exact sum, clamped to 64 bits: recorded sizes come from index files other Macs write.
std::int64_t clampedSum(const std::vector<Entry>& entries) {
  __extension__ typedef __int128 Wide;  // no list of entries that fits in memory can overflow it
  Wide sum = 0;
  // A recorded size may be negative or huge: two entries of 2^63 - 1 bytes add up exactly here and
  // are cut to 2^63 - 1 only at the end.
  for (const Entry& entry : entries) sum += entry.bytes;
  return static_cast<std::int64_t>(
      std::clamp<Wide>(sum, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

// A stamp fit for a message: control characters, which could end or garble it, shown as U+FFFD.
std::string printable(const platform::Text& text) {
  std::string shown;
  for (char c : text.str()) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and so count as
    // control characters, breaking UTF-8 letters. "a", line feed, "b" becomes "a", U+FFFD, "b".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      shown += "\xEF\xBF\xBD";
    } else {
      shown += c;
    }
  }
  return shown;
}

// The shared archives, one per installed environment and folder, kept for the whole process.
struct SharedArchives {
  platform::Mutex mutex;
  std::map<std::pair<std::uint64_t, std::string>, std::unique_ptr<CalendarArchive>> byGeneration
      DAYLOOM_GUARDED_BY(mutex);
};

SharedArchives& sharedArchives() {
  // Built on first use, which the language makes safe across threads, and not destroyed at exit,
  // so references handed out earlier stay valid.
  static platform::NoDestructor<SharedArchives> instance;
  return *instance;
}

}  // namespace

// --- Entry ---

bool Entry::isEventKit() const { return format && format->str() == "eventkit"; }

std::string Entry::fileName() const { return stamp.str() + (isEventKit() ? ".calevents" : ".calsnap"); }

const std::set<std::string>& Entry::fileExtensions() {
  static platform::NoDestructor<const std::set<std::string>> extensions(std::set<std::string>{"calsnap", "calevents"});
  return *extensions;
}

bool Entry::hasPlainStamp() const { return CalendarArchive::isPlainFileName(stamp.str()); }

std::size_t Entry::hash() const {
  std::size_t seed = stamp.hash();
  hashCombineValue(seed, date.timeIntervalSinceReferenceDate);
  hashCombine(seed, fingerprint.hash());
  hashCombineValue(seed, eventCount);
  hashCombineValue(seed, bytes);
  // Adding 1 keeps a present format whose hash is 0 apart from an absent one.
  hashCombine(seed, format ? format->hash() + 1 : 0);
  return seed;
}

json::Value Entry::encode() const {
  json::Value object = json::Value::object();
  object["stamp"] = stamp.str();
  // The coding has to match the one readIndex gives its decoder, or the index just written could
  // not be read back.
  object["date"] = json::encodeDate(date, json::DateCoding::iso8601);
  object["fingerprint"] = fingerprint.str();
  object["eventCount"] = eventCount;
  object["bytes"] = bytes;
  if (format) object["format"] = format->str();
  return object;
}

Entry Entry::decode(const json::Decoder& from) {
  std::optional<platform::Text> format;
  if (auto member = from.optional("format")) format = member->text();
  return Entry{
      .stamp = from.at("stamp").text(),
      .date = from.at("date").date(),
      .fingerprint = from.at("fingerprint").text(),
      .eventCount = from.at("eventCount").integer(),
      .bytes = from.at("bytes").integer(),
      .format = std::move(format),
  };
}

// --- The archive ---

CalendarArchive::CalendarArchive(Path directory) : directory_(std::move(directory)) {}

// The member order takes the mutex first; a folder lock that throws gives the mutex back.
CalendarArchive::ChangeLock::ChangeLock(const CalendarArchive& archive)
    : mutex_(archive.lock_), folder_(archive.directory_) {}

CalendarArchive::ChangeLock::~ChangeLock() = default;

CalendarArchive& CalendarArchive::shared() { return sharedInApplicationSupport("Dayloom/Snapshots"); }

CalendarArchive& CalendarArchive::sharedInApplicationSupport(const Path& relative) {
  const std::shared_ptr<const platform::Environment> environment = platform::Environment::current();
  const std::optional<Path> support = fm::applicationSupportDirectory();
  if (!support) throw RestoreError("Couldn't find the Application Support folder: there is no home folder.");
  SharedArchives& archives = sharedArchives();
  platform::MutexLock lock(archives.mutex);
  // The map holds pointers, so the returned reference outlives the lock and later insertions. If
  // construction throws, the empty slot stays behind and the next call fills it.
  std::unique_ptr<CalendarArchive>& archive = archives.byGeneration[{environment->generation, relative.string()}];
  if (!archive) archive = std::make_unique<CalendarArchive>(*support / relative);
  return *archive;
}

std::vector<Entry> CalendarArchive::entries() const {
  std::optional<std::vector<Entry>> read;
  {
    // The mutex covers only the file read; sorting works on a private copy after it is released.
    platform::MutexLock lock(lock_);
    read = readIndex(indexURL());
  }
  return read ? sortedByDate(std::move(*read), true) : std::vector<Entry>{};
}

std::int64_t CalendarArchive::totalBytes() const {
  return clampedSum(entries());
}

std::optional<CalendarArchive::Path> CalendarArchive::fileLocation(const Entry& entry) const {
  if (!entry.hasPlainStamp()) return std::nullopt;
  return directory_ / entry.fileName();
}

CalendarArchive::Path CalendarArchive::fileURL(const Entry& entry) const {
  if (std::optional<Path> location = fileLocation(entry)) return *location;
  throw RestoreError("The restore point “" + printable(entry.stamp) + "” has no valid file name.");
}

std::vector<Entry> CalendarArchive::indexForChange() const {
  std::optional<std::vector<Entry>> read = readIndex(indexURL());
  if (!read) throw RestoreError("Couldn't read " + indexURL().string() + ".");
  return std::move(*read);
}

void CalendarArchive::deleteEntry(const Entry& entry) {
  const ChangeLock lock(*this);
  std::vector<Entry> kept = indexForChange();
  // Matching goes by stamp alone, because the stamp names the file: a record with another date or
  // fingerprint but the same stamp would otherwise point at a removed file.
  std::erase_if(kept, [&](const Entry& record) { return record.stamp == entry.stamp; });
  writeIndex(kept, indexURL());
  // Only once no index lists it: a failed write above leaves the restore point whole.
  if (std::optional<Path> file = fileLocation(entry)) removeQuietly(*file);
}

CalendarArchive::Path CalendarArchive::stage(const Entry& entry) const { return stage(fileURL(entry)); }

CalendarArchive::Path CalendarArchive::stage(const Path& file) {
  const Bytes compressed = readCoordinated(file);
  // The size limit is passed to the codec, so a small file that expands past 4 GiB ends in an
  // error before anything is staged.
  const Bytes database = platform::lzfse::decompress(compressed, maxRestorePointSize);
  return BackupLocator::stageData(database, "Calendar.sqlitedb");
}

CalendarArchive::Bytes CalendarArchive::readCoordinated(const Path& file) {
  std::optional<Bytes> bytes;
  std::exception_ptr failure;
  fm::coordinateReadingItem(file, [&](const Path& item) {
    try {
      bytes = fm::contents(item);
    } catch (...) {
      // The read's error is carried out of the callback and rethrown once the coordinator has
      // returned, so it doesn't unwind through the coordinator.
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  if (!bytes) throw RestoreError("Couldn't read " + file.string() + ".");
  return std::move(*bytes);
}

std::optional<std::vector<Entry>> CalendarArchive::readIndex(const Path& file) {
  fm::Bytes bytes;
  try {
    bytes = fm::contents(file);
  } catch (const platform::FileError& error) {
    // A missing file is a new archive with no entries, which a change may write over; every other
    // file error answers absent, which indexForChange turns into a refusal.
    if (error.isFileNotFound()) return std::vector<Entry>{};
    return std::nullopt;
  }
  try {
    const json::Value document =
        json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::vector<Entry> entries;
    for (const json::Decoder& record : json::Decoder(document, json::DateCoding::iso8601).array()) {
      entries.push_back(Entry::decode(record));
    }
    return entries;
  } catch (const platform::PlatformError&) {
    return std::nullopt;
  }
}

void CalendarArchive::writeIndex(const std::vector<Entry>& entries, const Path& to) {
  json::Value document = json::Value::array();
  for (const Entry& entry : sortedByDate(entries, false)) document.push_back(entry.encode());
  fm::writeAtomically(to, json::writePrettySorted(document));
}

std::vector<Entry> CalendarArchive::retained(const std::vector<Entry>& entries, platform::Date now) {
  const platform::Calendar calendar = platform::Calendar::current();
  std::vector<Entry> kept;
  std::set<std::pair<int, int>> weeks;
  std::set<std::pair<int, int>> months;
  // Going from newest to oldest makes the first entry met in a week or month the newest one there.
  // The loop may move entries out because it runs over a sorted copy.
  for (Entry& entry : sortedByDate(entries, true)) {
    const double age = now.timeIntervalSince(entry.date) / kSecondsPerDay;
    bool keep = false;
    if (age <= kKeepAllDays) {
      keep = true;
    } else if (age <= kWeeklyDays) {
      // emplace reports whether the week is new: of two entries 40 and 42 days old in one week,
      // the first is kept and the second dropped. The week's own year is used, so a week that
      // spans New Year stays one key.
      keep = weeks.emplace(calendar.yearForWeekOfYear(entry.date), calendar.weekOfYear(entry.date)).second;
    } else if (age <= kMonthlyDays) {
      // Months are noted only for entries past 182 days, so a month that straddles that bound can
      // keep weekly entries and one monthly entry besides.
      keep = months.emplace(calendar.year(entry.date), calendar.month(entry.date)).second;
    }
    if (keep) kept.push_back(std::move(entry));
  }
  return kept;
}

std::vector<Entry> CalendarArchive::prune(const std::vector<Entry>& entries, platform::Date now) {
  const ChangeLock lock(*this);
  return pruneHeld(entries, now);
}

void CalendarArchive::withChangeLock(const std::function<void()>& change) {
  const ChangeLock lock(*this);
  // If the change throws, the lock's destructor still gives back both locks before the error
  // reaches the caller.
  change();
}

std::vector<Entry> CalendarArchive::pruneHeld(const std::vector<Entry>& entries, platform::Date now) {
  std::vector<Entry> kept = retained(entries, now);
  // The new index comes from the given list alone and the old one is not read again, so a record
  // left out of that list would vanish from the catalogue while its file stayed.
  writeIndex(kept, indexURL());
  std::unordered_set<platform::Text> keptStamps;
  for (const Entry& entry : kept) keptStamps.insert(entry.stamp);
  for (const Entry& entry : entries) {
    // Two records can share a stamp and therefore a file; dropping one must not delete the file
    // the kept one needs.
    if (keptStamps.count(entry.stamp) != 0) continue;
    if (std::optional<Path> file = fileLocation(entry)) removeQuietly(*file);
  }
  return kept;
}

platform::Text CalendarArchive::stamp(platform::Date date) {
  // Stamps resolve to one second of local time, so two dates within the same second, or an hour
  // apart when clocks go back, can give the same text.
  return platform::Text(platform::formatDate(date, platform::DatePattern::stamp, platform::TimeZone::current()));
}

bool CalendarArchive::isPlainFileName(std::string_view name) {
  // "../x" fails for its slash and ".." for naming the parent folder, while "a.b" passes. A zero
  // byte would end the name early in system calls that take C strings.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace dayloom
