// The comparable content of one calendar event (EventSnapshot) and its alarms (AlarmSpec): what
// every reader of events builds, what is compared field by field (changes(to, options)), shown in
// reports and written back when an event is recreated. Plain values, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DayloomCore/RecurrenceRule.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

// One alarm: `relative`, signed seconds from the event's start (negative = before), or
// `absolute`, an instant.
struct AlarmSpec {
  struct Relative {
    std::int64_t seconds = 0;
    friend bool operator==(const Relative&, const Relative&) = default;
  };
  struct Absolute {
    platform::Date date;
    friend bool operator==(const Absolute&, const Absolute&) = default;
  };
  std::variant<Relative, Absolute> value;

  static AlarmSpec relative(std::int64_t seconds) { return AlarmSpec{Relative{seconds}}; }
  static AlarmSpec absolute(platform::Date date) { return AlarmSpec{Absolute{date}}; }

  bool isRelative() const { return std::holds_alternative<Relative>(value); }
  bool isAbsolute() const { return std::holds_alternative<Absolute>(value); }
  // REQUIRES: the matching case.
  std::int64_t relativeOffset() const { return std::get<Relative>(value).seconds; }
  platform::Date absoluteDate() const { return std::get<Absolute>(value).date; }

  // The sort key: the offset for a relative alarm; the date's seconds since 2001 plus 1e12 for an
  // absolute one, so relative alarms sort before absolute ones.
  double sortKey() const;

  // Same case and equal payload.
  friend bool operator==(const AlarmSpec&, const AlarmSpec&) = default;
  // Orders by sortKey(). Equal keys are neither less nor greater, even when the alarms differ,
  // so this order is deliberately not derived from equality.
  friend bool operator<(const AlarmSpec& a, const AlarmSpec& b) { return a.sortKey() < b.sortKey(); }
  friend bool operator<=(const AlarmSpec& a, const AlarmSpec& b) { return !(b < a); }
  friend bool operator>(const AlarmSpec& a, const AlarmSpec& b) { return b < a; }
  friend bool operator>=(const AlarmSpec& a, const AlarmSpec& b) { return !(a < b); }

  // Feeds the case number (0 relative, 1 absolute), then the payload.
  std::size_t hash() const;

  // "at start", "15m before", "25h after", "1d before", "at 2024-03-05 08:00" (the Mac's zone).
  std::string description() const;

  // {"relative": {"_0": seconds}} or {"absolute": {"_0": date}}.
  platform::json::Value encode(platform::json::DateCoding to) const;
  // Throws platform::json::DecodingError, also when neither or both cases are present.
  static AlarmSpec decode(const platform::json::Decoder& from);
};

// Sorts an event's alarms ascending by the alarm order, stably: alarms with equal keys keep the
// order in which they were read. Every reader that builds a snapshot from a calendar store calls
// this before storing the list.
void sortAlarms(std::vector<AlarmSpec>& alarms);

// One changed field of an event: its name ("title", "all-day", "start", "end", "location",
// "notes", "url", "calendar", "recurrence", "alarms") and its old and new texts as shown.
struct FieldChange {
  platform::Text field;
  platform::Text old;
  platform::Text newValue;

  friend bool operator==(const FieldChange&, const FieldChange&) = default;
  std::size_t hash() const;
};

// Which optional steps of the comparison run; all on by default.
struct CompareOptions {
  bool recurrence = true;
  bool calendar = true;
  bool alarms = true;
};

// The comparable content of one event. There is deliberately no equality: snapshots are
// compared only through changes(to, options). Built field by field (designated initializers);
// the six optional fields may be left out and are then absent.
struct EventSnapshot {
  platform::Text title;
  // For a floating event the wall-clock reading written as if it were UTC.
  platform::Date start;
  platform::Date end;
  bool isAllDay = false;
  // Absent = floating. A present empty identifier is not floating.
  std::optional<platform::Text> timeZone{};
  std::optional<platform::Text> location{};
  std::optional<platform::Text> notes{};
  std::optional<platform::Text> url{};
  std::optional<platform::Text> calendarUUID{};
  platform::Text calendarName;
  std::optional<RecurrenceRule> recurrence{};
  std::vector<AlarmSpec> alarms;

  bool isFloating() const { return !timeZone.has_value(); }

  // The date text of the core's reports: "yyyy-MM-dd HH:mm", or "yyyy-MM-dd (all day)" when
  // allDay; in UTC when floating, else in the current time zone at the moment of the call.
  static std::string format(platform::Date date, bool floating, bool allDay);
  // format(start, isFloating(), isAllDay).
  std::string startText() const;

  // The fields that differ between this snapshot (old) and `to` (new), at most one change per
  // field, in the order title, all-day, start, end, location, notes, url, calendar, recurrence,
  // alarms. Empty when nothing differs.
  std::vector<FieldChange> changes(const EventSnapshot& to, const CompareOptions& options = {}) const;

  // Members in declaration order; optional fields only when present.
  platform::json::Value encode(platform::json::DateCoding to) const;
  // Throws platform::json::DecodingError; no partial snapshot is returned.
  static EventSnapshot decode(const platform::json::Decoder& from);
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::AlarmSpec> {
  std::size_t operator()(const dayloom::AlarmSpec& alarm) const noexcept { return alarm.hash(); }
};
template <>
struct std::hash<dayloom::FieldChange> {
  std::size_t operator()(const dayloom::FieldChange& change) const noexcept { return change.hash(); }
};
