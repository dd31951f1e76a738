// Capturing the calendars through EventKit: every calendar for events, the single events of the
// window, each series' masters (one per calendar that shows it) with their detached
// occurrences, and the occurrence keys of every series inside the window.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/StoreType.hpp"
#include "DayloomCore/YearChunks.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Calendar.hpp"

namespace dayloom {

using platform::EKCalendarType;
using platform::EKEvent;
using platform::Text;

namespace {

// Each EventKit calendar type maps to the store type that is kept in BackupCalendar.
// EventKitStore::loadEvents later filters on that value, so the choice made here decides whether a
// calendar's events are offered for restoring.
StoreType storeTypeOf(EKCalendarType type) {
  switch (type) {
    case EKCalendarType::local: return StoreType::local;
    case EKCalendarType::calDAV: return StoreType::calDAV;
    case EKCalendarType::exchange: return StoreType::exchange;
    case EKCalendarType::subscription: return StoreType::subscribed;
    case EKCalendarType::birthday: return StoreType::birthdays;
  }
  // Reached only for a value outside the enumerators above. With no default label in the switch, a
  // compiler can warn when a new enumerator is not handled.
  return StoreType::subscribed;
}

// One colour component times 255 as a byte; absent when not finite.
std::optional<std::int64_t> colorByte(double component) {
  // This has to come before the clamp: a NaN passes through std::clamp unchanged, and an infinity
  // would turn into a plausible 0 or 1.
  if (!std::isfinite(component)) return std::nullopt;
  // An out-of-range component is pulled to the nearest end: 1.5 becomes 1.0 and gives 255, -0.2
  // becomes 0.0 and gives 0.
  return platform::checkedInt64(std::clamp(component, 0.0, 1.0) * 255);
}

// The working state of one capture. The calendar index is filled first, then classify sorts every
// fetched event into the maps, and then emitSingles and emitSeries turn the maps into numbered
// events. Both emitters look calendars up in the index and draw from the same row counter.
struct Capture {
  // Keyed by calendar identifier. The pointers that indexed returns point into this map, so
  // entries must not be erased while events are emitted.
  std::unordered_map<Text, BackupCalendar> calendarIndex;
  std::unordered_map<std::string, std::shared_ptr<EKEvent>> singles;
  // Every occurrence key seen in the window, detached ones included. The set drops repeats and
  // keeps the keys ascending, the order the snapshot promises.
  std::map<Text, std::set<std::int64_t>> keysBySeries;
  // The calendars in which at least one occurrence of the series was seen; emitSeries takes
  // masters from these only.
  std::map<Text, std::set<Text>> calendarsBySeries;
  std::unordered_map<Text, std::map<std::int64_t, std::shared_ptr<EKEvent>>> detachedBySeries;
  std::vector<EventKitSnapshot::Event> events;
  // Row numbers start at 1 and run on from the singles into the series, so they are unique across
  // the whole snapshot.
  std::int64_t nextRow = 1;

  // Gives null both for an event without a calendar and for one whose calendar was not listed at
  // the start of the capture; callers skip such events.
  const BackupCalendar* indexed(const EKEvent& event) const {
    if (!event.calendar()) return nullptr;
    const auto found = calendarIndex.find(Text(event.calendar()->calendarIdentifier()));
    return found == calendarIndex.end() ? nullptr : &found->second;
  }

  // Files one fetched event as a single event or as an occurrence of a series. An event without an
  // external identifier or a calendar is dropped, and emitSingles relies on this when it
  // dereferences the external identifier.
  void classify(const std::shared_ptr<EKEvent>& event) {
    const auto& external = event->calendarItemExternalIdentifier();
    if (!external || !event->calendar()) return;
    Text series = seriesKey(Text(*external));
    // Being detached is tested as well as having rules, so that a changed occurrence without rules
    // of its own still goes to its series and not among the singles.
    if (event->hasRecurrenceRules() || event->isDetached()) {
      if (!event->occurrenceDate()) return;
      const auto key = EventKitSource::occurrenceKey(*event);
      if (!key) return;
      keysBySeries[series].insert(*key);
      calendarsBySeries[series].insert(Text(event->calendar()->calendarIdentifier()));
      // A detached occurrence is also kept as an event, because its content differs from the
      // master's. For an ordinary occurrence the key recorded above is enough.
      if (event->isDetached()) detachedBySeries[series].insert_or_assign(*key, event);
      return;
    }
    // An event that crosses a chunk boundary is fetched with both chunks; keyed by item
    // identifier, it still ends up as one entry.
    singles.insert_or_assign(event->calendarItemIdentifier(), event);
  }

  // Appends the event with the next row number and returns that number.
  std::int64_t emit(const EKEvent& event, const BackupCalendar& calendar, Text uniqueIdentifier,
                    std::optional<Text> uuid, std::optional<std::int64_t> masterRowID,
                    std::optional<platform::Date> originalDate) {
    EventSnapshot snapshot = EventKitSource::snapshot(event);
    // The name comes from the index entry, so all events of one calendar carry the same display
    // name as the calendar stored in the snapshot.
    snapshot.calendarName = calendar.displayName();
    const std::int64_t row = nextRow++;
    events.push_back(EventKitSnapshot::Event{
        .rowID = row,
        .uniqueIdentifier = std::move(uniqueIdentifier),
        .uuid = std::move(uuid),
        .hasRecurrences = event.hasRecurrenceRules(),
        .masterRowID = masterRowID,
        .originalDate = originalDate,
        .lastModified = event.lastModifiedDate(),
        .calendarRowID = calendar.rowID,
        .snapshot = std::move(snapshot),
        .hasAttendees = event.hasAttendees(),
    });
    return row;
  }

  // An unordered map has no dependable order, and both the row numbers and the fingerprint follow
  // the order of the events. Sorting by external identifier, then by item identifier, also settles
  // copies of one event that share an external identifier.
  void emitSingles() {
    std::vector<const EKEvent*> sorted;
    sorted.reserve(singles.size());
    for (const auto& [identifier, event] : singles) sorted.push_back(event.get());
    std::sort(sorted.begin(), sorted.end(), [](const EKEvent* a, const EKEvent* b) {
      const Text externalA(*a->calendarItemExternalIdentifier());
      const Text externalB(*b->calendarItemExternalIdentifier());
      if (externalA != externalB) return externalA < externalB;
      return Text(a->calendarItemIdentifier()) < Text(b->calendarItemIdentifier());
    });
    for (const EKEvent* event : sorted) {
      if (const BackupCalendar* calendar = indexed(*event)) {
        emit(*event, *calendar, Text(*event->calendarItemExternalIdentifier()), Text(event->calendarItemIdentifier()),
             std::nullopt, std::nullopt);
      }
    }
  }

  // Emits each series' masters, each followed by its detached occurrences. The window query yields
  // occurrences, so the masters are looked up in the store by external identifier.
  void emitSeries(platform::EKEventStore& store) {
    for (const auto& [series, calendarsShowing] : calendarsBySeries) {
      std::set<Text> used;
      for (const auto& item : store.calendarItemsWithExternalIdentifier(series.str())) {
        const auto master = std::dynamic_pointer_cast<EKEvent>(item);
        // The lookup can return items that are not events, for which the cast gives null, as well
        // as detached occurrences of the same series; neither can serve as a master.
        if (!master || master->isDetached() || !master->hasRecurrenceRules() || !master->calendar()) continue;
        const Text calendarID(master->calendar()->calendarIdentifier());
        // The first test short-circuits, so only a calendar that shows the series is marked as
        // used. A second master in the same calendar is then skipped, which keeps its detached
        // occurrences from being emitted twice.
        if (calendarsShowing.count(calendarID) == 0 || !used.insert(calendarID).second) continue;
        const BackupCalendar* calendar = indexed(*master);
        if (calendar == nullptr) continue;
        // The master has to be emitted before its detached occurrences, since they store the row
        // number returned here.
        const std::int64_t masterRow =
            emit(*master, *calendar, series, Text(master->calendarItemIdentifier()), std::nullopt, std::nullopt);
        const auto detached = detachedBySeries.find(series);
        if (detached == detachedBySeries.end()) continue;
        for (const auto& [key, occurrence] : detached->second) {
          // The map holds detached occurrences from all calendars showing the series; only those
          // in this master's calendar belong under its row.
          if (!occurrence->calendar() || Text(occurrence->calendar()->calendarIdentifier()) != calendarID) continue;
          if (indexed(*occurrence) == nullptr) continue;
          // The key is appended to the series key to tell the occurrences apart: series "ABC" with
          // key 7200 becomes "ABC", the marker, then "7200". The same key is turned back into the
          // date of the occurrence being replaced.
          emit(*occurrence, *calendar, Text(series.str() + std::string(kRecurrenceIDMarker) + std::to_string(key)),
               std::nullopt, masterRow, platform::Date(static_cast<double>(key)));
        }
      }
    }
  }
};

}  // namespace

std::optional<Text> EventKitSnapshot::colorHex(const platform::EKCalendar& of) {
  const auto& components = of.colorComponents();
  // Components after the third, such as opacity, are ignored. A grey colour given as brightness
  // and opacity has only two and yields no text.
  if (!components || components->size() < 3) return std::nullopt;
  const auto red = colorByte((*components)[0]);
  const auto green = colorByte((*components)[1]);
  const auto blue = colorByte((*components)[2]);
  if (!red || !green || !blue) return std::nullopt;
  // Room for "#", six digits and the terminating zero. colorByte keeps each value within 0 to 255,
  // so two digits are enough for each: 1, 0, 0 gives "#FF0000".
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(*red), static_cast<unsigned>(*green),
                static_cast<unsigned>(*blue));
  return Text(text);
}

EventKitSnapshot EventKitSnapshot::capture(platform::EKEventStore& from, platform::Date now) {
  EventKitSnapshot snapshot;
  snapshot.version = formatVersion;
  snapshot.taken = now;
  const platform::Calendar gregorian = platform::Calendar::current();
  // Counting from the start of the day gives two captures on the same day, say at 9:00 and at
  // 18:00, the same window.
  const platform::Date today = gregorian.startOfDay(now);
  snapshot.windowStart = gregorian.addingYears(-yearsBack, today);
  snapshot.windowEnd = gregorian.addingYears(yearsAhead, today);

  Capture capture;
  auto calendars = from.calendars(platform::EKEntityType::event);
  // Row ids are handed out in this order, so sorting by identifier makes them independent of the
  // order in which the store lists its calendars.
  std::stable_sort(calendars.begin(), calendars.end(), [](const auto& a, const auto& b) {
    return Text(a->calendarIdentifier()) < Text(b->calendarIdentifier());
  });
  std::int64_t position = 0;
  for (const auto& calendar : calendars) {
    const auto source = calendar->source();
    capture.calendarIndex.insert_or_assign(Text(calendar->calendarIdentifier()),
                                           BackupCalendar{
                                               .rowID = ++position,
                                               .uuid = Text(calendar->calendarIdentifier()),
                                               .title = Text(calendar->title()),
                                               .externalID = std::nullopt,
                                               .storeName = Text(source ? source->title() : std::string("?")),
                                               .storeType = rawValue(storeTypeOf(calendar->type())),
                                               .colorHex = colorHex(*calendar),
                                           });
  }

  // EventKit limits the time span that one event predicate can match, so the window of 33 years is
  // queried in pieces.
  forEachYearChunk(snapshot.windowStart, snapshot.windowEnd, [&](platform::Date chunkStart, platform::Date chunkEnd) {
    for (const auto& event : from.eventsMatchingPredicate(from.predicateForEvents(chunkStart, chunkEnd, std::nullopt))) {
      capture.classify(event);
    }
  });

  // Must wait until every chunk is classified: a later chunk can still add calendars, keys or
  // detached occurrences to a series. Singles go first because the snapshot lists them before the
  // series.
  capture.emitSingles();
  capture.emitSeries(from);

  // Calendars without events are kept too. The index is unordered, so the list is sorted by row id
  // again; otherwise equal captures could differ in their fingerprint.
  for (const auto& [identifier, calendar] : capture.calendarIndex) snapshot.calendars.push_back(calendar);
  std::sort(snapshot.calendars.begin(), snapshot.calendars.end(),
            [](const BackupCalendar& a, const BackupCalendar& b) { return a.rowID < b.rowID; });
  snapshot.events = std::move(capture.events);
  // Keys are stored for every series seen, even when emitSeries found no master for it.
  for (const auto& [series, keys] : capture.keysBySeries) {
    snapshot.occurrences.emplace(series, std::vector<std::int64_t>(keys.begin(), keys.end()));
  }
  return snapshot;
}

}  // namespace dayloom
