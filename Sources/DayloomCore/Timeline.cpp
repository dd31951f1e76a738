#include "DayloomCore/Timeline.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/HashCombine.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/RestoreEngine.hpp"
#include "DayloomCore/Restorer.hpp"
#include "DayloomCore/YearChunks.hpp"
#include "Platform/EventKit/EKEvent.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {

using platform::Date;
using platform::DateInterval;
using platform::EKEvent;
using platform::Text;

namespace {

// The search reaches a day beyond the range on each side, so that an occurrence moved there
// is still found by its match key.
constexpr double kSearchMargin = 86400;
// How far from its key's instant a moved occurrence is looked for: 60 days each way.
constexpr double kMovedReach = 5184000;

// Equality that stays reflexive for the NaN of a corrupted record.
bool sameInstant(Date a, Date b) {
  const double x = a.timeIntervalSinceReferenceDate;
  const double y = b.timeIntervalSinceReferenceDate;
  return x == y || (std::isnan(x) && std::isnan(y));
}

bool sameInstant(const std::optional<Date>& a, const std::optional<Date>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameInstant(*a, *b);
}

// Equal instants hash alike: -0 as 0, every NaN as one NaN.
std::size_t instantHash(Date date) {
  double value = date.timeIntervalSinceReferenceDate;
  if (value == 0) value = 0;
  if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
  return std::hash<double>{}(value);
}

template <typename T, typename Hash>
void combineOptional(std::size_t& seed, const std::optional<T>& value, Hash&& hash) {
  hashCombine(seed, value ? 1 : 0);
  if (value) hashCombine(seed, hash(*value));
}

const auto textHash = [](const Text& text) { return text.hash(); };

bool overlapsStrictly(const Timeline::Range& range, Date start, Date end) {
  return range.end > start && range.start < end;
}

Date displayInstant(Date stored, bool floating, const platform::TimeZone& zone) {
  return floating ? instantOfFloating(zone, stored) : stored;
}

bool isTimeField(const FieldChange& change) {
  return change.field == Text("start") || change.field == Text("end") || change.field == Text("all-day");
}

// A live event of the search window, under its match key.
struct LiveEntry {
  Text key;
  std::shared_ptr<EKEvent> event;
  EventSnapshot snapshot;
  std::optional<Text> titleStart;
  // Its calendar allows changes.
  bool writable = false;
  // A backup occurrence claimed it (the used keys: one entry per key).
  bool used = false;
};

// The sets and maps of one timeline hold views of texts that outlive them (the backup's events,
// the live entries). A Text compares and hashes by its canonical form, so a view of that form
// keys exactly as the Text would.
std::string_view canonicalView(const Text& text) { return text.canonical(); }

// The series key of an item identifier, as a view: NFC never changes the ASCII "/RID=", so the
// canonical form cut there is the canonical form of the series key.
std::string_view seriesView(const Text& uniqueIdentifier) {
  const std::string_view canonical = uniqueIdentifier.canonical();
  return canonical.substr(0, canonical.find(kRecurrenceIDMarker));
}

// The match key's series part: the text before its first "|".
std::string_view seriesOfMatchKey(std::string_view key) { return key.substr(0, key.find('|')); }

bool isOccurrence(const EKEvent& event) { return event.hasRecurrenceRules() || event.isDetached(); }

}  // namespace

// TimelineItem

bool operator==(const TimelineItem& a, const TimelineItem& b) {
  return a.id_ == b.id_ && a.title_ == b.title_ && sameInstant(a.start_, b.start_) && sameInstant(a.end_, b.end_) &&
         a.isAllDay_ == b.isAllDay_ && a.location_ == b.location_ && a.calendarName_ == b.calendarName_ &&
         a.calendarID_ == b.calendarID_ && a.colorHex_ == b.colorHex_ && a.state_ == b.state_ &&
         sameInstant(a.previousStart_, b.previousStart_) && sameInstant(a.previousEnd_, b.previousEnd_) &&
         a.changes_ == b.changes_ && a.restoreID_ == b.restoreID_ && a.isRepeating_ == b.isRepeating_;
}

std::size_t TimelineItem::hash() const {
  std::size_t seed = 0;
  hashCombine(seed, id_.hash());
  hashCombine(seed, title_.hash());
  hashCombine(seed, instantHash(start_));
  hashCombine(seed, instantHash(end_));
  hashCombine(seed, isAllDay_ ? 1 : 0);
  combineOptional(seed, location_, textHash);
  hashCombine(seed, calendarName_.hash());
  combineOptional(seed, calendarID_, textHash);
  combineOptional(seed, colorHex_, textHash);
  hashCombine(seed, static_cast<std::size_t>(state_));
  combineOptional(seed, previousStart_, instantHash);
  combineOptional(seed, previousEnd_, instantHash);
  hashCombine(seed, changes_.size());
  for (const auto& change : changes_) hashCombine(seed, change.hash());
  combineOptional(seed, restoreID_, [](std::int64_t id) { return std::hash<std::int64_t>{}(id); });
  hashCombine(seed, isRepeating_ ? 1 : 0);
  return seed;
}

// Display instants

Date displayStart(const EventSnapshot& snapshot) {
  return displayInstant(snapshot.start, snapshot.isFloating(), platform::TimeZone::current());
}

Date displayDate(const OccurrenceChange& change) {
  return displayInstant(change.originalDate(), change.master().snapshot.isFloating(), platform::TimeZone::current());
}

// The pairing keys and the display range, which the restore engine offers

Text RestoreEngine::matchKey(const Text& uid, std::optional<std::int64_t> key) {
  if (!key) return uid;
  return Text(uid.str() + "|" + std::to_string(*key));
}

std::optional<Text> RestoreEngine::titleStart(const EventSnapshot& snapshot) {
  const auto key = occurrenceKey(snapshot.start);
  if (!key) return std::nullopt;
  return Text(platform::trimmed(snapshot.title).str() + "|" + std::to_string(*key));
}

Timeline::Range RestoreEngine::displayRange(const EventSnapshot& snapshot) {
  if (!snapshot.isFloating()) return Timeline::Range{snapshot.start, snapshot.end};
  const Date start = instantOfFloating(platform::TimeZone::current(), snapshot.start);
  const Date end = instantOfFloating(platform::TimeZone::current(), snapshot.end);
  return Timeline::Range{start, end};
}

// Timeline

TimelineItem Timeline::item(Text id, const EventSnapshot& snapshot, const EKEvent* event, TimelineItem::State state,
                            std::optional<Range> previous, std::vector<FieldChange> changes,
                            std::optional<std::int64_t> restoreID, bool repeating, const BackupCalendar* calendar) {
  TimelineItem item;
  item.id_ = std::move(id);
  item.state_ = state;
  item.changes_ = std::move(changes);
  item.restoreID_ = restoreID;
  item.isRepeating_ = repeating;
  if (previous) {
    item.previousStart_ = previous->start;
    item.previousEnd_ = previous->end;
  }
  item.title_ = platform::trimmed(snapshot.title, platform::kWhitespaces);
  if (event) {
    item.start_ = event->startDate();
    item.end_ = event->endDate();
  } else {
    const Range range = RestoreEngine::displayRange(snapshot);
    item.start_ = range.start;
    item.end_ = range.end;
  }
  item.isAllDay_ = snapshot.isAllDay;
  item.location_ = snapshot.location;
  const platform::EKCalendar* live = event ? event->calendar().get() : nullptr;
  if (live) {
    item.calendarName_ = Text(calendarLabel(*live));
    item.calendarID_ = Text(live->calendarIdentifier());
    item.colorHex_ = EventKitSnapshot::colorHex(*live);
  } else {
    item.calendarName_ = snapshot.calendarName;
    item.calendarID_ = snapshot.calendarUUID;
    if (!event && calendar) item.colorHex_ = calendar->colorHex;
  }
  return item;
}

namespace {

// What the backup shows of one master or single event inside the window, without copying a
// snapshot: visit(key, form, shaped, start, end) for each occurrence in the set's order, where
// `form` is the occurrence itself (the single event, a detached form) or, when `shaped`, the
// master whose copy moved to [start, end) it is.
template <typename Visit>
void forEachBackupOccurrence(const BackupEvent& of, const DateInterval& in, const std::optional<OccurrenceSet>& occurrences,
                             const std::vector<BackupEvent>& detached, Visit&& visit) {
  const Timeline::Range window{in.start(), in.end()};
  const EventSnapshot& master = of.snapshot;
  if (!master.recurrence) {
    const Timeline::Range range = RestoreEngine::displayRange(master);
    if (overlapsStrictly(window, range.start, range.end)) visit(std::nullopt, master, false, master.start, master.end);
    return;
  }
  if (!occurrences) return;
  const auto series = occurrences->dates.find(of.externalIdentifier());
  if (series == occurrences->dates.end()) return;

  const double duration = master.end.timeIntervalSince(master.start);
  std::unordered_map<std::int64_t, const EventSnapshot*> edited;
  for (const auto& row : detached) {
    if (!row.originalDate) continue;
    if (const auto key = occurrenceKey(*row.originalDate)) edited.insert_or_assign(*key, &row.snapshot);
  }

  const platform::TimeZone zone = platform::TimeZone::current();
  for (const std::int64_t key : series->second) {
    const auto form = edited.find(key);
    if (form != edited.end()) {
      const EventSnapshot& snapshot = *form->second;
      const Timeline::Range range = RestoreEngine::displayRange(snapshot);
      if (overlapsStrictly(window, range.start, range.end)) visit(key, snapshot, false, snapshot.start, snapshot.end);
      continue;
    }
    const Date start(static_cast<double>(key));
    const Date end = start.addingTimeInterval(duration);
    if (overlapsStrictly(window, displayInstant(start, master.isFloating(), zone),
                         displayInstant(end, master.isFloating(), zone))) {
      visit(key, master, true, start, end);
    }
  }
}

}  // namespace

std::vector<Timeline::OccurrencePair> Timeline::backupOccurrences(const BackupEvent& of, const DateInterval& in,
                                                                  const std::optional<OccurrenceSet>& occurrences,
                                                                  const std::vector<BackupEvent>& detached) {
  std::vector<OccurrencePair> pairs;
  forEachBackupOccurrence(of, in, occurrences, detached,
                          [&](std::optional<std::int64_t> key, const EventSnapshot& form, bool shaped, Date start, Date end) {
                            pairs.push_back(OccurrencePair{key, form});
                            if (shaped) {
                              pairs.back().snapshot.start = start;
                              pairs.back().snapshot.end = end;
                            }
                          });
  return pairs;
}

std::optional<Timeline::Moved> Timeline::movedElsewhere(const BackupEvent& event, std::optional<std::int64_t> key,
                                                        const EventKitSource& ek) {
  if (!key) {
    auto live = ek.seriesEvent(event);
    if (!live) return std::nullopt;
    EventSnapshot snapshot = EventKitSource::snapshot(*live);
    return Moved{std::move(live), std::move(snapshot)};
  }
  const Text series = event.externalIdentifier();
  const Date anchor(static_cast<double>(*key));
  const platform::EKEventStore& store = *ek.store();
  for (auto& live : store.eventsMatchingPredicate(store.predicateForEvents(
           anchor.addingTimeInterval(-kMovedReach), anchor.addingTimeInterval(kMovedReach), std::nullopt))) {
    const auto& external = live->calendarItemExternalIdentifier();
    if (!external || seriesKey(Text(*external)) != series) continue;
    if (EventKitSource::occurrenceKey(*live) != key) continue;
    EventSnapshot snapshot = EventKitSource::snapshot(*live);
    return Moved{std::move(live), std::move(snapshot)};
  }
  return std::nullopt;
}

Timeline::MovedSearch::MovedSearch(const EventKitSource& ek, const DateInterval& search,
                                   std::set<std::pair<Text, std::int64_t>> wanted)
    : ek_(ek), search_(search), wanted_(std::move(wanted)) {
  for (const auto& [series, key] : wanted_) wantedKeys_.insert(key);
}

Timeline::MovedSearch::MovedSearch(const EventKitSource& ek, const DateInterval& search,
                                   std::set<std::pair<Text, std::int64_t>> wanted, WindowEvents window)
    : MovedSearch(ek, search, std::move(wanted)) {
  window_ = std::move(window);
}

void Timeline::MovedSearch::consider(std::shared_ptr<EKEvent> live) {
  const auto& external = live->calendarItemExternalIdentifier();
  if (!external) return;
  // Most events are passed over by their key alone.
  const auto key = EventKitSource::occurrenceKey(*live);
  if (!key || wantedKeys_.count(*key) == 0) return;
  std::pair<Text, std::int64_t> wanted{seriesKey(Text(*external)), *key};
  if (wanted_.count(wanted) == 0) return;
  const Date start = live->startDate();
  const Date end = live->endDate();
  candidates_[std::move(wanted)].push_back(Candidate{start, end, std::move(live)});
}

void Timeline::MovedSearch::read() {
  read_ = true;
  const platform::EKEventStore& store = *ek_.store();
  const auto readChunks = [&](Date from, Date to) {
    forEachYearChunk(from, to, [&](Date chunkStart, Date chunkEnd) {
      for (auto& live : store.eventsMatchingPredicate(store.predicateForEvents(chunkStart, chunkEnd, std::nullopt))) {
        consider(std::move(live));
      }
    });
  };
  const Date low = search_.start().addingTimeInterval(-kMovedReach);
  const Date high = search_.end().addingTimeInterval(kMovedReach);
  if (!window_) {
    readChunks(low, high);
    return;
  }
  // The widened window in three consecutive parts, each read chunk after chunk in EventKit's
  // order: the events come first where they would first come in one read of the whole.
  readChunks(low, search_.start());
  for (auto& live : *window_) consider(std::move(live));
  window_.reset();
  readChunks(search_.end(), high);
}

std::optional<Timeline::Moved> Timeline::MovedSearch::find(const BackupEvent& event, std::optional<std::int64_t> key) {
  const Date anchor(key ? static_cast<double>(*key) : 0.0);
  if (!key || !(search_.start() <= anchor && anchor <= search_.end())) return movedElsewhere(event, key, ek_);
  std::pair<Text, std::int64_t> wanted{event.externalIdentifier(), *key};
  if (wanted_.count(wanted) == 0) return movedElsewhere(event, key, ek_);
  if (!read_) read();
  const auto found = candidates_.find(wanted);
  if (found == candidates_.end()) return std::nullopt;

  // The events came chunk after chunk, each in EventKit's order, so their first appearances
  // keep that order (an event across a chunk's end comes again later, and changes nothing).
  // Only the edge rule of EventKit's window is not taken for granted: within a second of an
  // edge the store is asked.
  constexpr double kEdge = 1;
  const double low = anchor.timeIntervalSinceReferenceDate - kMovedReach;
  const double high = anchor.timeIntervalSinceReferenceDate + kMovedReach;
  for (const Candidate& candidate : found->second) {
    const double start = candidate.start.timeIntervalSinceReferenceDate;
    const double end = std::max(candidate.end.timeIntervalSinceReferenceDate, start);
    const bool inside = start < high - kEdge && end > low + kEdge && (end > start || start > low + kEdge);
    const bool outside = start > high + kEdge || end < low - kEdge;
    if (inside) return Moved{candidate.event, EventKitSource::snapshot(*candidate.event)};
    if (!outside) return movedElsewhere(event, key, ek_);
  }
  return std::nullopt;
}

std::vector<TimelineItem> Timeline::timeline(const DateInterval& range, const Inputs& inputs) {
  // An unbounded range would show every occurrence of the backup as deleted beside a live read
  // that EventKit cannot answer.
  if (!std::isfinite(range.start().timeIntervalSinceReferenceDate) ||
      !std::isfinite(range.end().timeIntervalSinceReferenceDate)) {
    return {};
  }
  const DateInterval search(range.start().addingTimeInterval(-kSearchMargin), range.end().addingTimeInterval(kSearchMargin));
  const platform::EKEventStore& store = *inputs.ek.store();

  std::unordered_set<Text> backupCalendars;
  std::unordered_set<std::string_view> backupSeries;
  backupSeries.reserve(inputs.allEvents.size());
  for (const auto& event : inputs.allEvents) {
    if (event.calendar->uuid) backupCalendars.insert(*event.calendar->uuid);
    backupSeries.insert(seriesView(event.uniqueIdentifier));
  }

  std::vector<std::shared_ptr<platform::EKCalendar>> considered;
  bool everyWritableRead = true;
  bool everyCalendarRead = true;
  for (auto& calendar : store.calendars(platform::EKEntityType::event)) {
    if (backupCalendars.count(Text(calendar->calendarIdentifier())) != 0 ||
        (calendar->allowsContentModifications() && calendar->type() != platform::EKCalendarType::birthday)) {
      considered.push_back(std::move(calendar));
      continue;
    }
    everyCalendarRead = false;
    if (calendar->allowsContentModifications()) everyWritableRead = false;
  }
  // When the live read covers every calendar, the moved search takes its events for the search
  // window and reads only the 60 days on each side; worth it once the window is longer than
  // those two, since each read has a cost of its own.
  const bool reuseWindow = everyCalendarRead && !considered.empty() && search.duration() > 2 * kMovedReach;

  // EventKit answers a limited span per query, so the window is read a year at a time; an
  // event across a chunk's end comes twice and keeps its one entry.
  MovedSearch::WindowEvents read;
  if (!considered.empty()) {
    forEachYearChunk(search.start(), search.end(), [&](Date chunkStart, Date chunkEnd) {
      auto chunk = store.eventsMatchingPredicate(store.predicateForEvents(chunkStart, chunkEnd, considered));
      read.insert(read.end(), std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end()));
    });
  }

  // The live map in EventKit's order; a later event under one key takes the earlier's place.
  // Room for every event read is made first, so that each entry, and so the texts viewed
  // below, stays where it is.
  std::vector<LiveEntry> live;
  live.reserve(read.size());
  std::unordered_map<std::string_view, std::size_t> liveByKey;
  liveByKey.reserve(read.size());
  // The title-start keys of events read in a writable calendar that the live map does not
  // keep: those without an external identifier and those replaced under their key.
  std::deque<Text> otherWritableTitleStarts;
  for (const auto& event : read) {
    const bool writable = event->calendar() && event->calendar()->allowsContentModifications();
    const auto& external = event->calendarItemExternalIdentifier();
    if (!external) {
      if (auto title = writable ? RestoreEngine::titleStart(EventKitSource::snapshot(*event)) : std::nullopt) {
        otherWritableTitleStarts.push_back(*std::move(title));
      }
      continue;
    }
    const auto key = isOccurrence(*event) ? EventKitSource::occurrenceKey(*event) : std::nullopt;
    Text id = RestoreEngine::matchKey(seriesKey(Text(*external)), key);
    EventSnapshot snapshot = EventKitSource::snapshot(*event);
    std::optional<Text> title = RestoreEngine::titleStart(snapshot);
    const auto found = liveByKey.find(canonicalView(id));
    if (found == liveByKey.end()) {
      live.push_back(LiveEntry{std::move(id), event, std::move(snapshot), std::move(title), writable});
      liveByKey.emplace(canonicalView(live.back().key), live.size() - 1);
      continue;
    }
    // The key stays, so that the views of it stay valid.
    LiveEntry& entry = live[found->second];
    if (entry.writable && entry.titleStart) otherWritableTitleStarts.push_back(*std::move(entry.titleStart));
    entry.event = event;
    entry.snapshot = std::move(snapshot);
    entry.titleStart = std::move(title);
    entry.writable = writable;
  }

  std::unordered_set<std::string_view> liveSeries;
  // The title-start keys of the events read, each marked as a live map entry's (kInLiveMap)
  // and as one read in a writable calendar (kWritable): one table for both sets.
  constexpr unsigned char kInLiveMap = 1;
  constexpr unsigned char kWritable = 2;
  std::unordered_map<std::string_view, unsigned char> titleStarts;
  // Title-start key to the live entry (by position) that may stand in as a recreated copy.
  std::unordered_map<std::string_view, std::size_t> copyCandidates;
  titleStarts.reserve(live.size() + otherWritableTitleStarts.size());
  for (std::size_t position = 0; position < live.size(); ++position) {
    const LiveEntry& entry = live[position];
    const std::string_view key = canonicalView(entry.key);
    const std::string_view series = seriesOfMatchKey(key);
    liveSeries.insert(series);
    if (!entry.titleStart) continue;
    const std::string_view title = canonicalView(*entry.titleStart);
    titleStarts[title] |= entry.writable ? kInLiveMap | kWritable : kInLiveMap;
    if (backupSeries.count(series) == 0) copyCandidates.insert_or_assign(title, position);
  }
  for (const Text& title : otherWritableTitleStarts) titleStarts[canonicalView(title)] |= kWritable;
  const auto titleStartIs = [&](const Text& title, unsigned char mark) {
    const auto found = titleStarts.find(canonicalView(title));
    return found != titleStarts.end() && (found->second & mark) != 0;
  };

  // The backup's occurrences in the window, each with the live entry of its match key, and the
  // occurrences that entry is missing for, which the moved search looks for in one read.
  struct Occurrence {
    const BackupEvent* event;
    std::optional<std::int64_t> key;
    // The occurrence's snapshot, or the master it is a moved copy of (`shaped`).
    const EventSnapshot* form;
    bool shaped;
    Date start;
    Date end;
    Text id;
    LiveEntry* live;
  };
  std::vector<Occurrence> occurrences;
  std::set<std::pair<Text, std::int64_t>> missing;
  static const std::vector<BackupEvent> kNoDetached;
  for (const auto& event : inputs.allEvents) {
    if (event.masterRowID) continue;
    const auto group = inputs.detachedByMaster.find(event.rowID);
    const auto& detached = group != inputs.detachedByMaster.end() ? group->second : kNoDetached;
    const Text uid = event.externalIdentifier();
    forEachBackupOccurrence(event, search, inputs.backupOccurrences, detached,
                            [&](std::optional<std::int64_t> key, const EventSnapshot& form, bool shaped, Date start, Date end) {
                              Text id = RestoreEngine::matchKey(uid, key);
                              const auto found = liveByKey.find(canonicalView(id));
                              LiveEntry* entry = found != liveByKey.end() ? &live[found->second] : nullptr;
                              if (!entry && key) missing.emplace(uid, *key);
                              occurrences.push_back(Occurrence{&event, key, &form, shaped, start, end, std::move(id), entry});
                            });
  }
  MovedSearch moved = reuseWindow ? MovedSearch(inputs.ek, search, std::move(missing), std::move(read))
                                   : MovedSearch(inputs.ek, search, std::move(missing));

  // EventKitSource::hasEquivalent() looks for a same-title event within a minute of the
  // event's start in a writable calendar. When every writable calendar was read and that minute
  // lies in the search window, such an event was read too, with the event's title-start key:
  // without that key there is none, and EventKit need not be asked.
  const auto hasEquivalent = [&](const BackupEvent& event) {
    const auto title = RestoreEngine::titleStart(event.snapshot);
    if (!title) return false;
    const Date at = displayStart(event.snapshot);
    if (everyWritableRead && search.start() <= at.addingTimeInterval(-60) && at.addingTimeInterval(60) <= search.end() &&
        !titleStartIs(*title, kWritable)) {
      return false;
    }
    return inputs.ek.hasEquivalent(event);
  };

  std::vector<TimelineItem> items;
  items.reserve(occurrences.size() + live.size());
  const auto compared = [&](Text id, const EventSnapshot& backup, const EKEvent& event, const EventSnapshot& now,
                            std::optional<std::int64_t> key) {
    std::vector<FieldChange> changes =
        backup.changes(now, CompareOptions{.recurrence = !key.has_value(), .calendar = true, .alarms = true});
    const TimelineItem::State state = changes.empty() ? TimelineItem::State::unchanged : TimelineItem::State::changed;
    std::optional<Range> previous;
    if (std::any_of(changes.begin(), changes.end(), isTimeField)) previous = RestoreEngine::displayRange(backup);
    items.push_back(item(std::move(id), now, &event, state, previous, std::move(changes), std::nullopt, key.has_value(),
                         nullptr));
  };

  // Whether an event can be recreated whole; asked at most once per event.
  const BackupEvent* restoreFor = nullptr;
  std::optional<std::int64_t> restoreID;
  // A moved copy of a master is made in one place, copied from the master once per series.
  EventSnapshot shaped;
  const EventSnapshot* shapedFrom = nullptr;
  for (auto& [eventOf, key, form, isShaped, start, end, id, entry] : occurrences) {
    const BackupEvent& event = *eventOf;
    if (isShaped) {
      if (shapedFrom != form) {
        shaped = *form;
        shapedFrom = form;
      }
      shaped.start = start;
      shaped.end = end;
    }
    const EventSnapshot& snapshot = isShaped ? shaped : *form;
    if (entry) {
      entry->used = true;
      compared(std::move(id), snapshot, *entry->event, entry->snapshot, key);
      continue;
    }
    if (const auto elsewhere = moved.find(event, key)) {
      compared(std::move(id), snapshot, *elsewhere->event, elsewhere->snapshot, key);
      continue;
    }
    const auto title = RestoreEngine::titleStart(snapshot);
    if (title) {
      if (const auto candidate = copyCandidates.find(canonicalView(*title)); candidate != copyCandidates.end()) {
        LiveEntry& copied = live[candidate->second];
        if (!copied.used) {
          copied.used = true;
          items.push_back(item(copied.key, copied.snapshot, copied.event.get(), TimelineItem::State::unchanged,
                               std::nullopt, {}, std::nullopt, isOccurrence(*copied.event), nullptr));
          continue;
        }
      }
      if (titleStartIs(*title, kInLiveMap)) continue;
    }
    if (restoreFor != &event) {
      restoreFor = &event;
      const bool gone = liveSeries.count(seriesView(event.uniqueIdentifier)) == 0 && !inputs.ek.contains(event) &&
                        !hasEquivalent(event);
      restoreID = gone ? std::optional<std::int64_t>(event.rowID) : std::nullopt;
    }
    items.push_back(item(std::move(id), snapshot, nullptr, TimelineItem::State::deleted, std::nullopt, {}, restoreID,
                         key.has_value(), &event.calendar.get()));
  }

  for (const auto& entry : live) {
    if (entry.used) continue;
    items.push_back(item(entry.key, entry.snapshot, entry.event.get(), TimelineItem::State::added, std::nullopt, {},
                         std::nullopt, isOccurrence(*entry.event), nullptr));
  }

  // Kept when the item or its previous place overlaps the range itself; one item per id, the
  // first kept (two masters of one series key, as an invitation in two calendars, share ids).
  const Range shown{range.start(), range.end()};
  std::unordered_set<std::string_view> ids;
  ids.reserve(items.size());
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TimelineItem& candidate = items[i];
    const bool overlaps = overlapsStrictly(shown, candidate.start(), candidate.end()) ||
                          (candidate.previousStart() && candidate.previousEnd() &&
                           overlapsStrictly(shown, *candidate.previousStart(), *candidate.previousEnd()));
    if (overlaps && ids.insert(canonicalView(candidate.id())).second) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const TimelineItem& a = items[x];
    const TimelineItem& b = items[y];
    if (platform::sortsBefore(a.start(), b.start())) return true;
    if (platform::sortsBefore(b.start(), a.start())) return false;
    return a.title() < b.title();
  });
  std::vector<TimelineItem> kept;
  kept.reserve(order.size());
  for (const std::size_t i : order) kept.push_back(std::move(items[i]));
  return kept;
}

}  // namespace dayloom
