// The kinds of calendar store (account), as the Calendar database's Store.type codes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace dayloom {

// There is no case for 3; codes without a case are kept raw where they are stored.
enum class StoreType : std::int64_t {
  local = 0,
  exchange = 1,
  calDAV = 2,
  subscribed = 4,
  birthdays = 5,
  reminders = 6,
};

// The case of a store code, absent for a code without one.
constexpr std::optional<StoreType> storeTypeFromRawValue(std::int64_t rawValue) {
  switch (rawValue) {
    case 0: return StoreType::local;
    case 1: return StoreType::exchange;
    case 2: return StoreType::calDAV;
    case 4: return StoreType::subscribed;
    case 5: return StoreType::birthdays;
    case 6: return StoreType::reminders;
    default: return std::nullopt;
  }
}

constexpr std::int64_t rawValue(StoreType type) { return static_cast<std::int64_t>(type); }

// The stores whose events count towards a restore point and that a database backup offers for
// restore, in this order.
inline constexpr std::array<StoreType, 3> restorableStoreTypes = {
    StoreType::local, StoreType::exchange, StoreType::calDAV};

// True iff the raw store code is that of a restorable store.
constexpr bool isRestorable(std::int64_t rawStoreType) {
  for (StoreType type : restorableStoreTypes) {
    if (rawValue(type) == rawStoreType) return true;
  }
  return false;
}

}  // namespace dayloom
