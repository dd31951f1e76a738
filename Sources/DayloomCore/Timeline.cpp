#include "DayloomCore/Timeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/HashCombine.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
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
};

// The match key's series part: the text before its first "|".
Text seriesOfMatchKey(const Text& key) {
  const auto bar = key.view().find('|');
  return bar == std::string_view::npos ? key : Text(key.view().substr(0, bar));
}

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

// Timeline

Text Timeline::matchKey(const Text& uid, std::optional<std::int64_t> key) {
  if (!key) return uid;
  return Text(uid.str() + "|" + std::to_string(*key));
}

std::optional<Text> Timeline::titleStart(const EventSnapshot& snapshot) {
  const auto key = occurrenceKey(snapshot.start);
  if (!key) return std::nullopt;
  return Text(platform::trimmed(snapshot.title).str() + "|" + std::to_string(*key));
}

Timeline::Range Timeline::displayRange(const EventSnapshot& snapshot) {
  if (!snapshot.isFloating()) return Range{snapshot.start, snapshot.end};
  const Date start = instantOfFloating(platform::TimeZone::current(), snapshot.start);
  const Date end = instantOfFloating(platform::TimeZone::current(), snapshot.end);
  return Range{start, end};
}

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
    const Range range = displayRange(snapshot);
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

std::vector<Timeline::OccurrencePair> Timeline::backupOccurrences(const BackupEvent& of, const DateInterval& in,
                                                                  const std::optional<OccurrenceSet>& occurrences,
                                                                  const std::vector<BackupEvent>& detached) {
  const Range window{in.start(), in.end()};
  const EventSnapshot& master = of.snapshot;
  if (!master.recurrence) {
    const Range range = displayRange(master);
    if (overlapsStrictly(window, range.start, range.end)) return {OccurrencePair{std::nullopt, master}};
    return {};
  }
  if (!occurrences) return {};
  const auto series = occurrences->dates.find(of.externalIdentifier());
  if (series == occurrences->dates.end()) return {};

  const double duration = master.end.timeIntervalSince(master.start);
  std::unordered_map<std::int64_t, const EventSnapshot*> edited;
  for (const auto& row : detached) {
    if (!row.originalDate) continue;
    if (const auto key = occurrenceKey(*row.originalDate)) edited.insert_or_assign(*key, &row.snapshot);
  }

  std::vector<OccurrencePair> pairs;
  const platform::TimeZone zone = platform::TimeZone::current();
  for (const std::int64_t key : series->second) {
    const auto form = edited.find(key);
    if (form != edited.end()) {
      const Range range = displayRange(*form->second);
      if (overlapsStrictly(window, range.start, range.end)) pairs.push_back(OccurrencePair{key, *form->second});
      continue;
    }
    // Judged before the copy is made: most keys of a long occurrence set lie outside the window.
    const Date start(static_cast<double>(key));
    const Date end = start.addingTimeInterval(duration);
    if (!overlapsStrictly(window, displayInstant(start, master.isFloating(), zone),
                          displayInstant(end, master.isFloating(), zone))) {
      continue;
    }
    EventSnapshot occurrence = master;
    occurrence.start = start;
    occurrence.end = end;
    pairs.push_back(OccurrencePair{key, std::move(occurrence)});
  }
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
  std::unordered_set<Text> backupSeries;
  for (const auto& event : inputs.allEvents) {
    if (event.calendar->uuid) backupCalendars.insert(*event.calendar->uuid);
    backupSeries.insert(event.externalIdentifier());
  }

  std::vector<std::shared_ptr<platform::EKCalendar>> considered;
  for (auto& calendar : store.calendars(platform::EKEntityType::event)) {
    if (backupCalendars.count(Text(calendar->calendarIdentifier())) != 0 ||
        (calendar->allowsContentModifications() && calendar->type() != platform::EKCalendarType::birthday)) {
      considered.push_back(std::move(calendar));
    }
  }

  // The live map in EventKit's order; a later event under one key takes the earlier's place.
  std::vector<LiveEntry> live;
  std::unordered_map<Text, std::size_t> liveByKey;
  if (!considered.empty()) {
    // EventKit answers a limited span per query, so the window is read a year at a time; an
    // event across a chunk's end comes twice and keeps its one entry.
    forEachYearChunk(search.start(), search.end(), [&](Date chunkStart, Date chunkEnd) {
      for (auto& event : store.eventsMatchingPredicate(store.predicateForEvents(chunkStart, chunkEnd, considered))) {
        const auto& external = event->calendarItemExternalIdentifier();
        if (!external) continue;
        const Text uid = seriesKey(Text(*external));
        const auto key = isOccurrence(*event) ? EventKitSource::occurrenceKey(*event) : std::nullopt;
        LiveEntry entry{matchKey(uid, key), event, EventKitSource::snapshot(*event), std::nullopt};
        entry.titleStart = titleStart(entry.snapshot);
        const auto [found, inserted] = liveByKey.try_emplace(entry.key, live.size());
        if (inserted) {
          live.push_back(std::move(entry));
        } else {
          live[found->second] = std::move(entry);
        }
      }
    });
  }

  std::unordered_set<Text> liveSeries;
  std::unordered_set<Text> liveTitleStarts;
  std::unordered_map<Text, Text> copyCandidates;
  for (const auto& entry : live) {
    Text series = seriesOfMatchKey(entry.key);
    if (entry.titleStart) {
      liveTitleStarts.insert(*entry.titleStart);
      if (backupSeries.count(series) == 0) copyCandidates.insert_or_assign(*entry.titleStart, entry.key);
    }
    liveSeries.insert(std::move(series));
  }

  std::unordered_set<Text> used;
  std::vector<TimelineItem> items;
  const auto compared = [&](Text id, const EventSnapshot& backup, const EKEvent& event, const EventSnapshot& now,
                            std::optional<std::int64_t> key) {
    std::vector<FieldChange> changes =
        backup.changes(now, CompareOptions{.recurrence = !key.has_value(), .calendar = true, .alarms = true});
    const TimelineItem::State state = changes.empty() ? TimelineItem::State::unchanged : TimelineItem::State::changed;
    std::optional<Range> previous;
    if (std::any_of(changes.begin(), changes.end(), isTimeField)) previous = displayRange(backup);
    items.push_back(item(std::move(id), now, &event, state, previous, std::move(changes), std::nullopt, key.has_value(),
                         nullptr));
  };

  static const std::vector<BackupEvent> kNoDetached;
  for (const auto& event : inputs.allEvents) {
    if (event.masterRowID) continue;
    const auto group = inputs.detachedByMaster.find(event.rowID);
    const auto& detached = group != inputs.detachedByMaster.end() ? group->second : kNoDetached;
    const Text uid = event.externalIdentifier();
    // Whether the whole event can be recreated; asked at most once per event.
    std::optional<std::optional<std::int64_t>> restoreID;

    for (auto& [key, snapshot] : backupOccurrences(event, search, inputs.backupOccurrences, detached)) {
      Text id = matchKey(uid, key);
      if (const auto found = liveByKey.find(id); found != liveByKey.end()) {
        used.insert(id);
        const LiveEntry& entry = live[found->second];
        compared(std::move(id), snapshot, *entry.event, entry.snapshot, key);
        continue;
      }
      if (const auto moved = movedElsewhere(event, key, inputs.ek)) {
        compared(std::move(id), snapshot, *moved->event, moved->snapshot, key);
        continue;
      }
      const auto title = titleStart(snapshot);
      if (title) {
        if (const auto candidate = copyCandidates.find(*title); candidate != copyCandidates.end()) {
          const Text& copyKey = candidate->second;
          const auto copy = liveByKey.find(copyKey);
          if (used.count(copyKey) == 0 && copy != liveByKey.end()) {
            used.insert(copyKey);
            const LiveEntry& entry = live[copy->second];
            items.push_back(item(copyKey, entry.snapshot, entry.event.get(), TimelineItem::State::unchanged, std::nullopt,
                                 {}, std::nullopt, isOccurrence(*entry.event), nullptr));
            continue;
          }
        }
        if (liveTitleStarts.count(*title) != 0) continue;
      }
      if (!restoreID) {
        const bool gone = liveSeries.count(uid) == 0 && !inputs.ek.contains(event) && !inputs.ek.hasEquivalent(event);
        restoreID = gone ? std::optional<std::int64_t>(event.rowID) : std::nullopt;
      }
      items.push_back(item(std::move(id), snapshot, nullptr, TimelineItem::State::deleted, std::nullopt, {}, *restoreID,
                           key.has_value(), &event.calendar.get()));
    }
  }

  for (const auto& entry : live) {
    if (used.count(entry.key) != 0) continue;
    items.push_back(item(entry.key, entry.snapshot, entry.event.get(), TimelineItem::State::added, std::nullopt, {},
                         std::nullopt, isOccurrence(*entry.event), nullptr));
  }

  // Kept when the item or its previous place overlaps the range itself; one item per id, the
  // first kept (two masters of one series key, as an invitation in two calendars, share ids).
  const Range shown{range.start(), range.end()};
  std::unordered_set<Text> ids;
  std::vector<TimelineItem> kept;
  for (auto& candidate : items) {
    const bool overlaps = overlapsStrictly(shown, candidate.start(), candidate.end()) ||
                          (candidate.previousStart() && candidate.previousEnd() &&
                           overlapsStrictly(shown, *candidate.previousStart(), *candidate.previousEnd()));
    if (!overlaps || !ids.insert(candidate.id()).second) continue;
    kept.push_back(std::move(candidate));
  }

  std::stable_sort(kept.begin(), kept.end(), [](const TimelineItem& a, const TimelineItem& b) {
    if (platform::sortsBefore(a.start(), b.start())) return true;
    if (platform::sortsBefore(b.start(), a.start())) return false;
    return a.title() < b.title();
  });
  return kept;
}

}  // namespace dayloom
