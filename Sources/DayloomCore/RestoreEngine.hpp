// The main application's compare-and-restore road in one object: it asks for calendar access,
// lists the calendars a restore may target, opens one backup at a time, compares it with the
// calendars as they are now, plans the restore of picked events and recreates them through
// EventKit with one outcome per event.
//
// An actor: every public operation is one job on the engine's own serial executor and returns a
// future of its result. The engine's state (below) and its EventKit store are touched only by
// those jobs, so operations never overlap and the engine takes no lock. Results are values;
// nothing of the engine's state or of EventKit leaves the executor.
//
// Thread-safe: operations may be called from any thread. Destroying the engine cancels the
// operations still queued, lets the running one finish, and closes the opened backup.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/CurrentEvents.hpp"
#include "Platform/Concurrency/SerialExecutor.hpp"
#include "Platform/EventKit/EKCalendar.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

class RestoreEngine {
 public:
  // One live event calendar, as the main application lists it.
  struct CalendarInfo {
    // The calendar's EventKit identifier.
    platform::Text id;
    platform::Text title;
    // "#RRGGBB" from the first three colour components; absent without three of them.
    std::optional<platform::Text> colorHex;
    // The account of a CalDAV or Exchange calendar; kOtherGroup for every other calendar and
    // for one of those without an account.
    platform::Text group;
    // The calendar allows content modifications.
    bool writable = false;

    friend bool operator==(const CalendarInfo&, const CalendarInfo&) = default;
    // The fields in order, colorHex as a presence flag followed by its text.
    std::size_t hash() const;
  };

  // A calendar that a restore may write into: its EventKit identifier and its label.
  struct WritableCalendar {
    std::string id;
    std::string name;

    friend bool operator==(const WritableCalendar&, const WritableCalendar&) = default;
  };

  // The group of calendars that belong to no account; listed last.
  static constexpr const char* kOtherGroup = "Other";

  // Creates the engine's own event store and its executor; asks EventKit for nothing.
  RestoreEngine();
  // Cancels the queued operations, lets the running one finish, then closes the opened backup.
  // REQUIRES: not called from one of the engine's own operations.
  ~RestoreEngine();
  RestoreEngine(const RestoreEngine&) = delete;
  RestoreEngine& operator=(const RestoreEngine&) = delete;

  // Makes sure the program has full calendar access, asking the user when the platform has not
  // decided yet; fails with the access error (SQLiteError) or the platform's error unchanged.
  platform::Future<void> requestCalendarAccess();

  // The calendars a restore may write into, sorted by label in the localized standard order
  // (ties in EventKit's order). Never fails; asks for no access.
  platform::Future<std::vector<WritableCalendar>> writableCalendars();
  // EventKit's default calendar for new events, writable or not; absent when there is none.
  platform::Future<std::optional<std::string>> defaultCalendarID();
  // Every event calendar, grouped by account: the groups in the localized standard order with
  // kOtherGroup last, each group's calendars by title (ties in EventKit's order). Groups that
  // the order calls the same count as one. Never fails; asks for no access.
  platform::Future<std::vector<CalendarInfo>> calendarList();

 private:
  // Runs `body` as one job on the engine's executor.
  template <typename Body>
  auto perform(Body body) {
    return executor_.submit(std::move(body));
  }

  // The steps behind the operations; each runs only on the executor.
  std::vector<WritableCalendar> listWritableCalendars() const;
  std::vector<CalendarInfo> listCalendars() const;

  // ---- State: touched only on executor_. ----

  // The live calendars through the engine's own store; every EventKit read and write of the
  // engine goes through ek_.store().
  const EventKitSource ek_;

  // Declared last: destroyed first, so that no job outlives the state it touches.
  platform::SerialExecutor executor_;
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::RestoreEngine::CalendarInfo> {
  std::size_t operator()(const dayloom::RestoreEngine::CalendarInfo& info) const noexcept { return info.hash(); }
};
