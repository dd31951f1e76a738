#include "DayloomCore/Differ.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "DayloomCore/OccurrenceKeys.hpp"

namespace dayloom {

using platform::Date;
using platform::DateInterval;
using platform::Text;

std::string OccurrenceChange::id() const { return std::to_string(master_->rowID) + "@" + std::to_string(key_); }

std::string OccurrenceChange::kindText() const {
  if (kind_.isEdited()) return "edited";
  if (kind_.isDeleted()) return "deleted";
  return "edit undone";
}

std::string OccurrenceChange::dateText() const {
  const EventSnapshot& series = master_->snapshot;
  return EventSnapshot::format(originalDate(), series.isFloating(), series.isAllDay);
}

namespace Differ {

struct Reports {
  static MissingReport missing(const std::vector<BackupEvent>& backup, const CurrentEventSource& current);
  static ChangeReport changes(const std::vector<BackupEvent>& backup,
                              const std::optional<OccurrenceSet>& backupOccurrences,
                              const CurrentEventSource& current);
};

namespace {

// Events are compared on every field; a detached pair without its recurrence, which belongs to
// the series, not to the occurrence.
constexpr CompareOptions kEventOptions{.recurrence = true, .calendar = true, .alarms = true};
constexpr CompareOptions kOccurrenceOptions{.recurrence = false, .calendar = true, .alarms = true};

// Sorts stably by the date each element gives, in an order that no corrupted date can break.
// The reports' elements are large, so callers sort pointers or small records and build the
// report in the order found.
template <typename T, typename DateOf>
void sortByDate(std::vector<T>& elements, DateOf dateOf) {
  std::stable_sort(elements.begin(), elements.end(),
                   [&dateOf](const T& a, const T& b) { return platform::sortsBefore(dateOf(a), dateOf(b)); });
}

// Once the series' start, all-day flag or rule changed, its occurrences no longer line up with
// the backup's: comparing them would report every one as deleted.
bool changesSeriesShape(const std::vector<FieldChange>& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const FieldChange& change) {
    const std::string_view field = change.field.view();
    return field == "start" || field == "all-day" || field == "recurrence";
  });
}

// One repeating event whose occurrences are compared, with the detached rows recorded for it.
struct ComparedSeries {
  Text key;
  // The last master with this series key in backup order.
  const BackupEvent* master = nullptr;
  // The detached rows by occurrence key; a later row with the same key replaces an earlier one.
  std::map<std::int64_t, const BackupEvent*> detached;
  // The master as the series' changes carry it, copied once when the first change is made.
  std::shared_ptr<const BackupEvent> shared;

  const std::shared_ptr<const BackupEvent>& sharedMaster() {
    if (!shared) shared = std::make_shared<const BackupEvent>(*master);
    return shared;
  }
};

// The compared series in the order in which their keys first entered the table, found by key.
class SeriesTable {
 public:
  void enter(const BackupEvent& master) {
    Text key = master.externalIdentifier();
    const auto [position, inserted] = index_.try_emplace(key, series_.size());
    if (inserted) {
      series_.push_back(ComparedSeries{std::move(key), &master, {}, {}});
    } else {
      series_[position->second].master = &master;
    }
  }

  ComparedSeries* find(const Text& key) {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &series_[found->second];
  }

  bool empty() const { return series_.empty(); }
  std::vector<ComparedSeries>& series() { return series_; }

  std::set<Text> keys() const {
    std::set<Text> keys;
    for (const ComparedSeries& series : series_) keys.insert(series.key);
    return keys;
  }

 private:
  std::unordered_map<Text, std::size_t> index_;
  std::vector<ComparedSeries> series_;
};

template <typename Map>
const typename Map::mapped_type* entry(const Map& map, const typename Map::key_type& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

bool holds(const std::set<std::int64_t>* keys, std::int64_t key) { return keys != nullptr && keys->count(key) != 0; }

std::int64_t keyOf(std::int64_t key) { return key; }
template <typename Value>
std::int64_t keyOf(const std::pair<const std::int64_t, Value>& entry) {
  return entry.first;
}

// Answers whether an ascending container holds each of a series of keys asked in ascending
// order, walking it once instead of searching it for every key.
template <typename Container>
class AscendingProbe {
 public:
  explicit AscendingProbe(const Container& keys) : at_(keys.begin()), end_(keys.end()) {}

  bool holds(std::int64_t key) {
    while (at_ != end_ && keyOf(*at_) < key) ++at_;
    return at_ != end_ && keyOf(*at_) == key;
  }

 private:
  typename Container::const_iterator at_;
  typename Container::const_iterator end_;
};

// A changed event before its report entry is made.
struct PendingChange {
  const BackupEvent* row;
  EventSnapshot now;
  std::vector<FieldChange> differences;
};

// An occurrence change before its report entry is made; the backup's detached row, if any.
struct FoundChange {
  ComparedSeries* series;
  std::int64_t key;
  const BackupEvent* row;
  OccurrenceChange::Kind kind;
};

}  // namespace

MissingReport Reports::missing(const std::vector<BackupEvent>& backup, const CurrentEventSource& current) {
  MissingReport report;
  std::vector<const BackupEvent*> missing;
  std::unordered_set<std::int64_t> missingRows;
  for (const BackupEvent& event : backup) {
    // A detached occurrence follows its master.
    if (event.isDetachedOccurrence() || current.contains(event)) continue;
    if (current.hasEquivalent(event)) {
      report.restoredCopies_.push_back(event);
    } else {
      missing.push_back(&event);
      missingRows.insert(event.rowID);
    }
  }
  sortByDate(missing, [](const BackupEvent* event) { return event->start(); });
  report.missing_.reserve(missing.size());
  for (const BackupEvent* event : missing) report.missing_.push_back(*event);
  if (!missingRows.empty()) {
    for (const BackupEvent& event : backup) {
      if (event.masterRowID && missingRows.count(*event.masterRowID) != 0) {
        report.detachedOccurrences_[*event.masterRowID].push_back(event);
      }
    }
  }
  report.backupEventCount_ = backup.size();
  return report;
}

ChangeReport Reports::changes(const std::vector<BackupEvent>& backup,
                              const std::optional<OccurrenceSet>& backupOccurrences,
                              const CurrentEventSource& current) {
  ChangeReport report;
  SeriesTable table;
  std::vector<PendingChange> changed;
  for (const BackupEvent& event : backup) {
    if (event.isDetachedOccurrence()) continue;
    std::optional<EventSnapshot> now = current.snapshot(event);
    // An event without a counterpart is missing, not changed.
    if (!now) continue;
    std::vector<FieldChange> differences = event.snapshot.changes(*now, kEventOptions);
    if (differences.empty()) {
      if (event.hasRecurrences) table.enter(event);
      continue;
    }
    if (event.hasRecurrences) {
      if (changesSeriesShape(differences)) {
        ++report.seriesSkipped_;
      } else {
        table.enter(event);
      }
    }
    changed.push_back(PendingChange{&event, std::move(*now), std::move(differences)});
  }
  std::vector<PendingChange*> byStart;
  byStart.reserve(changed.size());
  for (PendingChange& change : changed) byStart.push_back(&change);
  sortByDate(byStart, [](const PendingChange* change) { return change->row->start(); });
  report.changed_.reserve(byStart.size());
  for (PendingChange* change : byStart) {
    report.changed_.push_back(ChangedEvent(*change->row, std::move(change->now), std::move(change->differences)));
  }

  // Detached rows belong to the series their own identifier names; a master row id can be
  // stale or point at a row of another series.
  for (const BackupEvent& event : backup) {
    if (!event.isDetachedOccurrence() || !event.originalDate) continue;
    ComparedSeries* series = table.find(event.externalIdentifier());
    if (series == nullptr) continue;
    const std::optional<std::int64_t> key = occurrenceKey(*event.originalDate);
    if (!key) continue;
    series->detached.insert_or_assign(*key, &event);
  }
  if (table.empty()) return report;

  // The span to ask the present about: the backup's own window widened over every recorded
  // detached row. Without a window the bounds start beyond any real date, so that only the
  // detached rows set them.
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  if (backupOccurrences) {
    low = backupOccurrences->window.start().timeIntervalSinceReferenceDate;
    high = backupOccurrences->window.end().timeIntervalSinceReferenceDate;
  }
  for (const ComparedSeries& series : table.series()) {
    for (const auto& [key, row] : series.detached) {
      // A date with a key is finite.
      low = std::min(low, row->originalDate->timeIntervalSinceReferenceDate);
      high = std::max(high, row->originalDate->timeIntervalSinceReferenceDate);
    }
  }
  if (!(low < high)) return report;

  const CurrentOccurrences now = current.occurrences(
      table.keys(), DateInterval(Date(low).addingTimeInterval(-kWindowMargin), Date(high).addingTimeInterval(kWindowMargin)));
  const std::optional<DateInterval> trusted = inset(now.window, kWindowMargin);

  // Found in this order: detached rows before plain occurrences, series in table order, keys
  // ascending; the stable sort by date below keeps it among equal dates.
  std::vector<FoundChange> found;
  for (ComparedSeries& series : table.series()) {
    const auto* presentDetached = entry(now.detached, series.key);
    const auto* presentKeys = entry(now.dates, series.key);
    for (const auto& [key, row] : series.detached) {
      const EventSnapshot* detachedNow = presentDetached != nullptr ? entry(*presentDetached, key) : nullptr;
      if (detachedNow != nullptr) {
        std::vector<FieldChange> differences = row->snapshot.changes(*detachedNow, kOccurrenceOptions);
        if (!differences.empty()) {
          found.push_back(FoundChange{&series, key, row, OccurrenceChange::Kind::edited(std::move(differences))});
        }
        continue;
      }
      if (!trusted || !trusted->contains(Date(static_cast<double>(key)))) continue;
      found.push_back(FoundChange{&series, key, row,
                                  holds(presentKeys, key) ? OccurrenceChange::Kind::editReverted()
                                                          : OccurrenceChange::Kind::deleted()});
    }
  }

  // Plain occurrences only where both sides are trusted to know them.
  if (backupOccurrences && trusted) {
    if (const std::optional<DateInterval> backupTrusted = inset(backupOccurrences->window, kWindowMargin)) {
      report.occurrenceWindow_ = trusted->intersection(*backupTrusted);
    }
  }
  if (report.occurrenceWindow_) {
    const DateInterval& window = *report.occurrenceWindow_;
    for (ComparedSeries& series : table.series()) {
      const std::set<std::int64_t>* backupKeys = entry(backupOccurrences->dates, series.key);
      if (backupKeys == nullptr) continue;
      // Every key set here is ascending: one walk through each.
      static const std::set<std::int64_t> kNone;
      const std::set<std::int64_t>* presentKeys = entry(now.dates, series.key);
      AscendingProbe present(presentKeys != nullptr ? *presentKeys : kNone);
      AscendingProbe recorded(series.detached);
      for (const std::int64_t key : *backupKeys) {
        if (!window.contains(Date(static_cast<double>(key))) || recorded.holds(key) || present.holds(key)) continue;
        found.push_back(FoundChange{&series, key, nullptr, OccurrenceChange::Kind::deleted()});
      }
    }
  }
  sortByDate(found, [](const FoundChange& change) { return Date(static_cast<double>(change.key)); });
  report.occurrenceChanges_.reserve(found.size());
  for (FoundChange& change : found) {
    report.occurrenceChanges_.push_back(
        OccurrenceChange(change.series->sharedMaster(), change.key,
                         change.row != nullptr ? std::optional<BackupEvent>(*change.row) : std::nullopt,
                         std::move(change.kind)));
  }
  return report;
}

MissingReport missing(const std::vector<BackupEvent>& backup, const CurrentEventSource& current) {
  return Reports::missing(backup, current);
}

ChangeReport changes(const std::vector<BackupEvent>& backup, const std::optional<OccurrenceSet>& backupOccurrences,
                     const CurrentEventSource& current) {
  return Reports::changes(backup, backupOccurrences, current);
}

std::optional<DateInterval> inset(const DateInterval& interval, double by) {
  // False for a NaN margin or an unbounded window of no definite length.
  if (!(interval.duration() > 2 * by)) return std::nullopt;
  return DateInterval(interval.start().addingTimeInterval(by), interval.end().addingTimeInterval(-by));
}

}  // namespace Differ

}  // namespace dayloom
