// A capture of the calendars through EventKit (EventKitSnapshot): what a restore point holds
// when the calendar database cannot be read, its ".calevents" file form (LZFSE-compressed
// compact JSON, dates as seconds since 1970) and its content fingerprint; and EventKitStore, the
// backup store that serves one snapshot as an opened backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "DayloomCore/BackupCalendar.hpp"
#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/BackupStore.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/OccurrenceSet.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/Text.hpp"

namespace platform {
class EKCalendar;
class EKEventStore;
}  // namespace platform

namespace dayloom {

struct EventKitSnapshot {
  // One captured calendar item: a single event, a series' master or a detached occurrence.
  struct Event {
    // The item's number in this snapshot, unique within it.
    std::int64_t rowID = 0;
    // A single event's external identifier, a master's series key, or a detached occurrence's
    // series key + "/RID=" + its occurrence key.
    platform::Text uniqueIdentifier;
    // The calendar item identifier; absent for detached occurrences.
    std::optional<platform::Text> uuid;
    bool hasRecurrences = false;
    // For a detached occurrence: its master's rowID and the occurrence it replaces.
    std::optional<std::int64_t> masterRowID;
    std::optional<platform::Date> originalDate;
    std::optional<platform::Date> lastModified;
    // The rowID of the item's calendar in `calendars`.
    std::int64_t calendarRowID = 0;
    EventSnapshot snapshot;
    bool hasAttendees = false;

    // Members in declaration order; absent optional members are left out.
    platform::json::Value encode(platform::json::DateCoding to) const;
    // Throws platform::json::DecodingError.
    static Event decode(const platform::json::Decoder& from);
  };

  static constexpr std::int64_t formatVersion = 1;
  // The capture window: from the start of today this many calendar years back and ahead.
  static constexpr int yearsBack = 30;
  static constexpr int yearsAhead = 3;

  std::int64_t version = formatVersion;
  platform::Date taken;
  platform::Date windowStart;
  platform::Date windowEnd;
  std::vector<BackupCalendar> calendars;
  // Single events, then each series' master followed by its detached occurrences.
  std::vector<Event> events;
  // Series key to the occurrence keys of the series inside the window, ascending.
  std::map<platform::Text, std::vector<std::int64_t>> occurrences;

  // From windowStart to windowEnd. REQUIRES: windowEnd is not before windowStart (decode
  // guarantees it; a reversed window throws std::invalid_argument).
  platform::DateInterval window() const;

  // The SHA-256 of the sorted-key compact JSON of `events`, then `occurrences`, then
  // `calendars`, as 64 lowercase hexadecimal digits. The version, the moment and the window do
  // not enter it. Never throws: a part that cannot be written is left out.
  std::string fingerprint() const;

  // The ".calevents" file content. Throws the platform's error (a date that is not finite has
  // no JSON form).
  std::vector<std::uint8_t> encoded() const;
  // Reads ".calevents" content. Throws the platform's CompressionError or DecodingError
  // unchanged; then RestoreError for a newer format version, a window that ends before it
  // starts, or a row id given to two calendars or two events.
  static EventKitSnapshot decode(std::span<const std::uint8_t> data);

  // Reads every calendar for events and the events of the window around `now` through the
  // store, on the caller's thread. Never throws; changes nothing in the store.
  static EventKitSnapshot capture(platform::EKEventStore& from, platform::Date now);

  // "#RRGGBB" of the calendar's first three colour components; absent without a colour, with
  // fewer than three components, or with one that is not finite. Components are clamped to 0-1.
  static std::optional<platform::Text> colorHex(const platform::EKCalendar& of);

  // The whole snapshot in its JSON form.
  platform::json::Value encode(platform::json::DateCoding to) const;
};

// One snapshot served as an opened backup. Fixed at construction; holds no files or platform
// objects. REQUIRES: external synchronization, as every BackupStore.
class EventKitStore final : public BackupStore {
 public:
  // Keeps every event whose calendar the snapshot lists; of repeated calendar or event row ids,
  // the first. Never throws for a snapshot whose window is not reversed.
  explicit EventKitStore(EventKitSnapshot snapshot);
  // The ".calevents" file read through the archive's file coordinator and decoded. Throws what
  // the read throws, then what decode throws.
  explicit EventKitStore(const std::filesystem::path& file);

  const EventKitSnapshot& snapshot() const { return snapshot_; }

  // The events of local, Exchange and CalDAV calendars, in snapshot order.
  std::vector<BackupEvent> loadEvents() override;
  // Always empty: a snapshot keeps occurrence keys, not exception dates.
  std::vector<platform::Date> exceptionDates(std::int64_t master) override;
  // The snapshot's window with the keys of each series.
  OccurrenceSet occurrences() override;
  // Every kept event, of every store.
  const std::vector<BackupEvent>& allEvents() const { return all_; }

 private:
  // The window and keys of the series of any kept row id (a detached occurrence's gives its
  // series'); absent for an unknown row id.
  std::optional<KeptOccurrences> keptOccurrencesOfMaster(std::int64_t master) override;

  EventKitSnapshot snapshot_;
  std::vector<BackupEvent> all_;
  std::unordered_map<std::int64_t, platform::Text> uidByRowID_;
};

}  // namespace dayloom
