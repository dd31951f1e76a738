// The calendar of an item as a backup recorded it. Equal and hashed over all seven fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

struct BackupCalendar {
  std::int64_t rowID = 0;
  std::optional<platform::Text> uuid;
  // As the store holds it, placeholder titles such as "DEFAULT_CALENDAR_NAME" included.
  platform::Text title;
  std::optional<platform::Text> externalID;
  platform::Text storeName;
  // The store's raw type code (see StoreType), -1 when unknown; codes without a case survive.
  std::int64_t storeType = -1;
  // The colour text as the source gives it; the one field that may change after creation.
  std::optional<platform::Text> colorHex;

  // The title ("Calendar" and "Reminders" for the store's placeholder titles), then " (", the
  // store's name ("On My Mac" for the local store named "Default") and ")".
  platform::Text displayName() const;

  friend bool operator==(const BackupCalendar&, const BackupCalendar&) = default;
  std::size_t hash() const;

  // An object keyed by the field names in declaration order; absent optional fields are left
  // out. The calendar holds no dates, so the document's date form changes nothing.
  platform::json::Value encode(platform::json::DateCoding to) const;
  // Unknown members are ignored; a missing optional member or null reads as absent. Throws
  // platform::json::DecodingError for a missing required member or a value of the wrong type.
  static BackupCalendar decode(const platform::json::Decoder& from);
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::BackupCalendar> {
  std::size_t operator()(const dayloom::BackupCalendar& calendar) const noexcept {
    return calendar.hash();
  }
};
