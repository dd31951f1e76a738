// A loaded backup laid beside the calendars as they are now, for a date range: one TimelineItem
// per occurrence shown (unchanged, changed or moved, deleted, or added since the backup), and the
// display instant at which the stored dates of a floating event are shown. The keys that pair a
// backup occurrence with a live event (the match key, and the title-start key that recognises a
// recreated copy) and the display range are the restore engine's (RestoreEngine::matchKey(),
// titleStart(), displayRange()), defined with the timeline.
//
// The timeline reads the backup's state and the live store that its owner, the restore engine,
// lends it (Timeline::Inputs) and changes neither; it runs synchronously on the engine's executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DayloomCore/BackupCalendar.hpp"
#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "DayloomCore/Differ.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/OccurrenceSet.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace platform {
class EKEvent;
}  // namespace platform

namespace dayloom {

class Timeline;

// One occurrence on the timeline. A plain value, built only by the timeline; it holds no
// reference to the backup, the engine or EventKit objects.
class TimelineItem {
 public:
  // What became of the occurrence since the backup.
  enum class State {
    // It exists now as it was, or a recreated copy of it exists.
    unchanged,
    // It exists no more.
    deleted,
    // It exists now and differs from the backup.
    changed,
    // A live event that no backup occurrence was paired with.
    added,
  };

  // The match key of the occurrence the item stands for; what restoring one item takes.
  const platform::Text& id() const { return id_; }
  // Trimmed of spaces and tabs at both ends; line breaks are kept.
  const platform::Text& title() const { return title_; }
  // Instants: as EventKit gives them for a live event, display instants for a backup one.
  platform::Date start() const { return start_; }
  platform::Date end() const { return end_; }
  bool isAllDay() const { return isAllDay_; }
  const std::optional<platform::Text>& location() const { return location_; }
  // The live calendar's label, or the backup snapshot's calendar name.
  const platform::Text& calendarName() const { return calendarName_; }
  // The live calendar's identifier, or the backup snapshot's calendar UUID.
  const std::optional<platform::Text>& calendarID() const { return calendarID_; }
  const std::optional<platform::Text>& colorHex() const { return colorHex_; }
  State state() const { return state_; }
  // The backup's range as display instants, when its start, end or all-day flag changed since;
  // both present or both absent.
  const std::optional<platform::Date>& previousStart() const { return previousStart_; }
  const std::optional<platform::Date>& previousEnd() const { return previousEnd_; }
  // From the backup to now; empty unless changed.
  const std::vector<FieldChange>& changes() const { return changes_; }
  // The row id of the backup's master or single event to recreate whole; only on deleted items
  // whose event is gone from the calendars as a whole.
  const std::optional<std::int64_t>& restoreID() const { return restoreID_; }
  // The item is an occurrence of a repeating event.
  bool isRepeating() const { return isRepeating_; }

  // True iff the item carries a previous range.
  bool moved() const { return previousStart_.has_value(); }

  // Every field equal, in declaration order (`changes` element by element). Dates compare so
  // that equality stays reflexive: NaN equals NaN.
  friend bool operator==(const TimelineItem& a, const TimelineItem& b);
  // Feeds every field in declaration order; an optional as a presence flag and its value, the
  // changes as their count and each change. 0 and -0 hash alike, as do all NaNs.
  std::size_t hash() const;

 private:
  friend class Timeline;
  TimelineItem() = default;

  platform::Text id_;
  platform::Text title_;
  platform::Date start_;
  platform::Date end_;
  bool isAllDay_ = false;
  std::optional<platform::Text> location_;
  platform::Text calendarName_;
  std::optional<platform::Text> calendarID_;
  std::optional<platform::Text> colorHex_;
  State state_ = State::unchanged;
  std::optional<platform::Date> previousStart_;
  std::optional<platform::Date> previousEnd_;
  std::vector<FieldChange> changes_;
  std::optional<std::int64_t> restoreID_;
  bool isRepeating_ = false;
};

// The display instant of the snapshot's start: unchanged with a time zone; for a floating
// snapshot its wall clock read in the current zone (d - off(d - off(d))).
platform::Date displayStart(const EventSnapshot& snapshot);
// The change's original date, turned into its display instant when the master is floating.
platform::Date displayDate(const OccurrenceChange& change);

// The timeline's internals over the state lent to them. Everything here is synchronous; the
// operations that ask EventKit use the one store of the source given.
class Timeline {
 public:
  // A backup's detached occurrences grouped by their master's row id, each group in load order.
  using DetachedByMaster = std::map<std::int64_t, std::vector<BackupEvent>>;

  // What one timeline reads; references to its owner's state, valid for the call.
  struct Inputs {
    // Every event of the loaded backup in load order: single events, masters, detached rows.
    const std::vector<BackupEvent>& allEvents;
    // The backup's occurrence set; absent when its store has none.
    const std::optional<OccurrenceSet>& backupOccurrences;
    const DetachedByMaster& detachedByMaster;
    // The live calendars; every EventKit call goes through its store.
    const EventKitSource& ek;
  };

  // A start and an end as instants.
  struct Range {
    platform::Date start;
    platform::Date end;
  };

  // One occurrence of a backup event as the backup holds it.
  struct OccurrencePair {
    // Absent for a single event.
    std::optional<std::int64_t> key;
    // Stored dates (a floating event's in wall-clock form).
    EventSnapshot snapshot;
  };

  // A live event found elsewhere than its backup occurrence.
  struct Moved {
    std::shared_ptr<platform::EKEvent> event;
    EventSnapshot snapshot;
  };

  // One item. `snapshot` is the live event's snapshot when there is a live event, else the
  // backup occurrence's; `calendar` is the backup event's, for the colour of an item without a
  // live event. Never fails.
  static TimelineItem item(platform::Text id, const EventSnapshot& snapshot, const platform::EKEvent* event,
                           TimelineItem::State state, std::optional<Range> previous, std::vector<FieldChange> changes,
                           std::optional<std::int64_t> restoreID, bool repeating, const BackupCalendar* calendar);

  // What the backup shows of one master or single event inside the window: the single event
  // itself, or the occurrences its occurrence set holds, each detached one in its edited form
  // (the later of two rows with one original date wins). Judged by display range, both ends
  // strict. `detached` is the master's group (empty when it has none). Never throws.
  static std::vector<OccurrencePair> backupOccurrences(const BackupEvent& of, const platform::DateInterval& in,
                                                       const std::optional<OccurrenceSet>& occurrences,
                                                       const std::vector<BackupEvent>& detached);

  // The live counterpart of a backup occurrence that lies elsewhere: for a single event (no
  // key) the series' master or single event wherever it lies, preferring the backup's calendar;
  // for an occurrence the first live event of the series with that live occurrence key within
  // 60 days either side of the key's instant. One EventKit request; never throws.
  static std::optional<Moved> movedElsewhere(const BackupEvent& event, std::optional<std::int64_t> key,
                                             const EventKitSource& ek);

  // Answers the moved-occurrence searches of one timeline whose search window is given, for
  // the occurrences (series key, occurrence key) it is told it will be asked, from one read of
  // that window widened by the 60-day reach (made at the first search that needs it), each
  // answer the one movedElsewhere() gives. A search for anything else, whose anchor lies outside
  // the window, or whose answer turns on an event at the very edge of its 120 days, asks
  // EventKit itself. Keeps the events it found; REQUIRES: one caller at a time.
  class MovedSearch {
   public:
    // A window's live events over every calendar, as its owner read them: chunk after chunk
    // from the window's start, each chunk in EventKit's order.
    using WindowEvents = std::vector<std::shared_ptr<platform::EKEvent>>;

    MovedSearch(const EventKitSource& ek, const platform::DateInterval& search,
                std::set<std::pair<platform::Text, std::int64_t>> wanted);
    // Given the search window's events already read, only the 60 days on each side of it are
    // read; the answers stay those of the reading above.
    MovedSearch(const EventKitSource& ek, const platform::DateInterval& search,
                std::set<std::pair<platform::Text, std::int64_t>> wanted, WindowEvents window);
    std::optional<Moved> find(const BackupEvent& event, std::optional<std::int64_t> key);

   private:
    struct Candidate {
      platform::Date start;
      platform::Date end;
      std::shared_ptr<platform::EKEvent> event;
    };
    void read();
    void consider(std::shared_ptr<platform::EKEvent> live);

    const EventKitSource& ek_;
    platform::DateInterval search_;
    std::optional<WindowEvents> window_;
    std::set<std::pair<platform::Text, std::int64_t>> wanted_;
    std::unordered_set<std::int64_t> wantedKeys_;
    bool read_ = false;
    // The wanted occurrences' live events in EventKit's order.
    std::map<std::pair<platform::Text, std::int64_t>, std::vector<Candidate>> candidates_;
  };

  // The timeline of the range, sorted by start and then title. Empty, with no query, for a
  // range with a bound that is not finite. Never throws.
  static std::vector<TimelineItem> timeline(const platform::DateInterval& range, const Inputs& inputs);
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::TimelineItem> {
  std::size_t operator()(const dayloom::TimelineItem& item) const noexcept { return item.hash(); }
};
