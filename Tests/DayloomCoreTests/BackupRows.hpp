// Backup rows built as values for the comparison tests: single events, weekly series and their
// detached occurrences in one of a few calendars, with instants counted from 2024-01-01.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/OccurrenceSet.hpp"
#include "DayloomCore/RecurrenceRule.hpp"
#include "Platform/Foundation/Date.hpp"

namespace testsupport::rows {

inline constexpr double kHour = 3600;
inline constexpr double kDay = 86400;
inline constexpr double kWeek = 7 * kDay;
// 2024-01-01 00:00 UTC.
inline constexpr double kJan1 = 725760000;

inline platform::Date at(double seconds) { return platform::Date(seconds); }

// A local calendar (restorable) and a subscribed one, as a backup records them.
inline dayloom::BackupCalendar homeCalendar() {
  return dayloom::BackupCalendar{1, platform::Text("C0A8E1F2-0001-4000-8000-000000000001"), "Home", platform::Text("local-home"),
                        "Default", 0, std::nullopt};
}
inline dayloom::BackupCalendar holidayCalendar() {
  return dayloom::BackupCalendar{4, platform::Text("C0A8E1F2-0004-4000-8000-000000000004"), "Holidays",
                        platform::Text("webcal-holidays"), "Subscribed Calendars", 4, std::nullopt};
}

// A single event of an hour in UTC, in the home calendar, with an item UUID made from its row.
inline dayloom::BackupEvent single(std::int64_t rowID, const std::string& uid, const std::string& title, double start) {
  dayloom::BackupEvent event;
  event.rowID = rowID;
  event.uniqueIdentifier = uid;
  event.uuid = platform::Text("ITEM-" + std::to_string(rowID));
  event.calendar = homeCalendar();
  event.snapshot.title = title;
  event.snapshot.start = at(start);
  event.snapshot.end = at(start + kHour);
  event.snapshot.timeZone = platform::Text("UTC");
  event.snapshot.calendarUUID = event.calendar->uuid;
  event.snapshot.calendarName = "Home (On My Mac)";
  return event;
}

inline dayloom::RecurrenceRule weekly() { return dayloom::RecurrenceRule::make(dayloom::RecurrenceRule::Frequency::weekly, 1); }

// The master of a weekly series starting at `start`.
inline dayloom::BackupEvent master(std::int64_t rowID, const std::string& uid, const std::string& title, double start) {
  dayloom::BackupEvent event = single(rowID, uid, title, start);
  event.hasRecurrences = true;
  event.snapshot.recurrence = weekly();
  return event;
}

// A detached occurrence of `series` that replaced the one at `originalDate`, with its own
// title; it keeps the original time unless `start` is given. Its identifier carries "/RID=".
inline dayloom::BackupEvent detached(std::int64_t rowID, const dayloom::BackupEvent& series, double originalDate, const std::string& title,
                            std::optional<double> start = std::nullopt) {
  dayloom::BackupEvent event = single(rowID, series.uniqueIdentifier.str() + "/RID=" + std::to_string(static_cast<std::int64_t>(originalDate)),
                             title, start.value_or(originalDate));
  event.calendar = series.calendar;
  event.snapshot.timeZone = series.snapshot.timeZone;
  event.snapshot.isAllDay = series.snapshot.isAllDay;
  event.masterRowID = series.rowID;
  event.originalDate = at(originalDate);
  return event;
}

// The occurrence keys of a weekly series from `start`, `count` of them, without those listed.
inline std::set<std::int64_t> weeklyKeys(double start, int count, const std::set<int>& without = {}) {
  std::set<std::int64_t> keys;
  for (int i = 0; i < count; ++i) {
    if (without.count(i) == 0) keys.insert(static_cast<std::int64_t>(start + i * kWeek));
  }
  return keys;
}

inline dayloom::OccurrenceSet occurrenceSet(double start, double end, std::map<platform::Text, std::set<std::int64_t>> dates = {}) {
  return dayloom::OccurrenceSet{platform::DateInterval(at(start), at(end)), std::move(dates)};
}

// The row ids of a list of events or of anything that holds one.
template <typename List, typename RowOf>
std::vector<std::int64_t> rowIDs(const List& list, RowOf rowOf) {
  std::vector<std::int64_t> ids;
  for (const auto& element : list) ids.push_back(rowOf(element));
  return ids;
}
inline std::vector<std::int64_t> rowIDs(const std::vector<dayloom::BackupEvent>& events) {
  return rowIDs(events, [](const dayloom::BackupEvent& event) { return event.rowID; });
}

}  // namespace testsupport::rows
