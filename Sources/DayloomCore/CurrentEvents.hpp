// The calendars as they are now, as every comparison with a backup reads them: the read
// interface CurrentEventSource with its occurrence answer CurrentOccurrences, the live source
// EventKitSource over an EKEventStore, the index DatabaseSource of a staged live database or an
// EventKit snapshot, and the calendar-access rules of CalendarAccess.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/OccurrenceSet.hpp"
#include "Platform/EventKit/EKTypes.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace platform {
class EKEvent;
class EKEventStore;
}  // namespace platform

namespace dayloom {

class CalendarDatabase;
struct EventKitSnapshot;
class EventKitStore;

// Yields the caller's event store when called; called at most once, and only by code that takes
// the EventKit road. A null store counts as no calendar access.
using EventStoreSupplier = std::function<std::shared_ptr<platform::EKEventStore>()>;

// The occurrences of some series found now in a window.
struct CurrentOccurrences {
  // The span the answer covers; occurrences are judged only inside it.
  platform::DateInterval window;
  // Series key to the occurrence keys found. A series of which nothing was found has no entry.
  std::map<platform::Text, std::set<std::int64_t>> dates;
  // Series key to the content of each detached occurrence found, by occurrence key.
  std::map<platform::Text, std::map<std::int64_t, EventSnapshot>> detached;
};

// The calendars as they are now. Implementations answer from the live calendars or from an
// index of them; callers are written once for any of them.
class CurrentEventSource {
 public:
  virtual ~CurrentEventSource() = default;

  // True iff the calendars hold this backup event's own item, found by its identifiers.
  virtual bool contains(const BackupEvent& event) const = 0;
  // True iff the calendars hold an event with the same trimmed title and the same start
  // occurrence key (a recreated copy); an implementation may narrow which events count.
  virtual bool hasEquivalent(const BackupEvent& event) const = 0;
  // The current content of the event's counterpart (its series master for an occurrence).
  virtual std::optional<EventSnapshot> snapshot(const BackupEvent& event) const = 0;
  // The occurrences of the series with these keys in the window, with the content of each
  // detached one. The only operation that may throw.
  virtual CurrentOccurrences occurrences(const std::set<platform::Text>& of, platform::DateInterval in) const = 0;

 protected:
  CurrentEventSource() = default;
  CurrentEventSource(const CurrentEventSource&) = default;
  CurrentEventSource& operator=(const CurrentEventSource&) = default;
};

// Whether the program may read the calendars through EventKit.
namespace CalendarAccess {

// True iff a request in this process (under the installed environment) was granted full
// access. Read and written atomically; set only by EventKitSource::requestAccess().
bool grantedInThisProcess();

// The platform's authorization for events, with "not determined" read as full access when
// access was granted in this process.
platform::EKAuthorizationStatus status();

// Full access, or not determined and granted in this process.
bool isGranted();

}  // namespace CalendarAccess

// The live calendars, asked afresh through the store on every call. Keeps nothing between
// calls. REQUIRES: one caller at a time (the store's item objects are not shared).
class EventKitSource final : public CurrentEventSource {
 public:
  // REQUIRES: store is not null.
  explicit EventKitSource(std::shared_ptr<platform::EKEventStore> store);

  const std::shared_ptr<platform::EKEventStore>& store() const { return store_; }

  // Makes sure the program has full calendar access, asking the user when the platform has not
  // decided yet; blocks until the platform's answer has arrived. Throws SQLiteError when access
  // is refused or was refused before, or the platform's error unchanged.
  void requestAccess() const;

  // By the series key among the external identifiers (events only), then by the item UUID
  // (any kind of item).
  bool contains(const BackupEvent& event) const override;
  // Only events of calendars that allow changes count; the start is compared by occurrence key.
  bool hasEquivalent(const BackupEvent& event) const override;
  // The content of a master or single event of the series, preferring the one in the backup
  // event's calendar; else of the item the UUID names when it is an event.
  std::optional<EventSnapshot> snapshot(const BackupEvent& event) const override;
  // The master or single event of the event's series now (never a detached occurrence), the
  // first in the store's order that lies in the backup event's calendar, else the first; null
  // when the series has none.
  std::shared_ptr<platform::EKEvent> seriesEvent(const BackupEvent& event) const;
  // Asked in chunks of one calendar year; never throws.
  CurrentOccurrences occurrences(const std::set<platform::Text>& of, platform::DateInterval in) const override;

  // The content of one EventKit event in the system's event model. A floating event's times
  // are its wall clock written as UTC.
  static EventSnapshot snapshot(const platform::EKEvent& event);

  // The occurrence key of an occurrence of a series: the number after "/RID=" in its external
  // identifier when that reads as a 64-bit key, else the key of its occurrence date (its wall
  // clock written as UTC when floating). Absent when it has neither.
  static std::optional<std::int64_t> occurrenceKey(const platform::EKEvent& event);

 private:
  std::shared_ptr<platform::EKEventStore> store_;
};

// An index of the calendars as they were when it was built: of a staged copy of the live
// database, or of an EventKit capture with the live source as fallback for what it does not
// hold. Read-only after construction; safe for concurrent readers as far as `lookup` is.
class DatabaseSource final : public CurrentEventSource {
 public:
  // Indexes every given event, of every store; never throws.
  DatabaseSource(const std::vector<BackupEvent>& events, OccurrenceSet occurrences);
  // The events of every store and the occurrence set of an opened copy; throws what the
  // database's reads throw.
  explicit DatabaseSource(CalendarDatabase& database);
  // Every event of the capture whose calendar it lists (of every store), its occurrences, and
  // `lookup` (may be null) for what the capture does not hold.
  DatabaseSource(EventKitSnapshot eventKit, std::shared_ptr<const EventKitSource> lookup);

  DatabaseSource(const DatabaseSource&) = delete;
  DatabaseSource& operator=(const DatabaseSource&) = delete;

  // By the series key (masters, single events and detached occurrences), then by the UUID of
  // any indexed item, then through `lookup` when there is one.
  bool contains(const BackupEvent& event) const override;
  // From the index alone: only masters and single events of local, Exchange and CalDAV
  // calendars count.
  bool hasEquivalent(const BackupEvent& event) const override;
  // True iff a master or single event of a restorable store has that trimmed title and start key.
  bool hasEquivalent(const platform::Text& title, platform::Date start) const;
  // The content of a master or single event of the series (never a detached occurrence's),
  // preferring the one in the backup event's calendar; else what `lookup` answers.
  std::optional<EventSnapshot> snapshot(const BackupEvent& event) const override;
  // The window is the overlap of the requested one and the index's, or the zero-length window
  // at the requested start when they do not meet; the keys are not narrowed to it. Never throws.
  CurrentOccurrences occurrences(const std::set<platform::Text>& of, platform::DateInterval in) const override;

  // The event's title trimmed of whitespace and newlines, "|", and its start's occurrence key
  // in decimal; absent when the start has no key.
  static std::optional<platform::Text> titleStartKey(const BackupEvent& event);

 private:
  using Contents = std::pair<std::vector<BackupEvent>, OccurrenceSet>;
  explicit DatabaseSource(Contents&& contents);
  static Contents read(CalendarDatabase& database);
  static Contents read(EventKitStore&& store);

  std::unordered_set<platform::Text> uuids_;
  std::unordered_map<platform::Text, std::vector<BackupEvent>> byUID_;
  std::unordered_map<platform::Text, std::map<std::int64_t, EventSnapshot>> detached_;
  OccurrenceSet occurrenceSet_;
  std::unordered_set<platform::Text> titleStarts_;
  std::shared_ptr<const EventKitSource> lookup_;
};

}  // namespace dayloom
