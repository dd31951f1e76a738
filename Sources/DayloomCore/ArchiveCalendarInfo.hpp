// What a calendar database says about one calendar, for readers of .ics archives that find the
// calendar by its external identifier.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Foundation/Text.hpp"

namespace dayloom {

struct ArchiveCalendarInfo {
  std::optional<platform::Text> uuid;
  platform::Text title;      // "?" when the database has none
  platform::Text storeName;  // "?" when the database has none
  // The store's default alarms, in seconds relative to the start, for timed and all-day events.
  std::optional<std::int64_t> defaultAlarmOffset;
  std::optional<std::int64_t> defaultAllDayAlarmOffset;

  friend bool operator==(const ArchiveCalendarInfo&, const ArchiveCalendarInfo&) = default;
};

}  // namespace dayloom
