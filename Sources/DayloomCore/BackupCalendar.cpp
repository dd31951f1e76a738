/*
 * Turns a recorded calendar into a label, a hash and JSON, and reads it back from JSON. Encoding
 * and decoding share key names and treat optional fields alike, so an absent value survives the
 * round trip as absent. The label's replacements are for display only: the stored title and store
 * name are hashed and encoded unchanged.
 */
#include "DayloomCore/BackupCalendar.hpp"

#include <nlohmann/json.hpp>

#include "DayloomCore/HashCombine.hpp"

namespace dayloom {
namespace {

// Adding 1 keeps a text whose hash is 0 apart from an absent one.
std::size_t hashOptional(const std::optional<platform::Text>& text) {
  return text ? text->hash() + 1 : 0;
}

void encodeOptional(platform::json::Value& object, const char* key,
                    const std::optional<platform::Text>& text) {
  if (text) object[key] = text->str();
}

std::optional<platform::Text> decodeOptional(const platform::json::Decoder& from,
                                             std::string_view key) {
  if (auto member = from.optional(key)) return member->text();
  return std::nullopt;
}

}  // namespace

// For example, "DEFAULT_TASK_CALENDAR_NAME" in a store of type 0 named "Default" gives "Reminders
// (On My Mac)". With another store type the name "Default" stays.
platform::Text BackupCalendar::displayName() const {
  const platform::Text name = title == platform::Text("DEFAULT_CALENDAR_NAME")        ? "Calendar"
                              : title == platform::Text("DEFAULT_TASK_CALENDAR_NAME") ? "Reminders"
                                                                                      : title;
  const platform::Text& store =
      storeType == 0 && storeName == platform::Text("Default") ? platform::Text("On My Mac") : storeName;
  return platform::Text(name.str() + " (" + store.str() + ")");
}

// Covers the same fields as equality. That includes colorHex, so don't change it while the
// calendar is a key in a hashed container.
std::size_t BackupCalendar::hash() const {
  std::size_t seed = std::hash<std::int64_t>{}(rowID);
  hashCombine(seed, hashOptional(uuid));
  hashCombine(seed, title.hash());
  hashCombine(seed, hashOptional(externalID));
  hashCombine(seed, storeName.hash());
  hashCombine(seed, std::hash<std::int64_t>{}(storeType));
  hashCombine(seed, hashOptional(colorHex));
  return seed;
}

platform::json::Value BackupCalendar::encode(platform::json::DateCoding /*to*/) const {
  platform::json::Value object = platform::json::Value::object();
  object["rowID"] = rowID;
  encodeOptional(object, "uuid", uuid);
  object["title"] = title.str();
  encodeOptional(object, "externalID", externalID);
  object["storeName"] = storeName.str();
  object["storeType"] = storeType;
  encodeOptional(object, "colorHex", colorHex);
  return object;
}

BackupCalendar BackupCalendar::decode(const platform::json::Decoder& from) {
  // The keys must match those in encode(). A missing storeType throws; the member's default of -1
  // doesn't stand in for it.
  return BackupCalendar{
      .rowID = from.at("rowID").integer(),
      .uuid = decodeOptional(from, "uuid"),
      .title = from.at("title").text(),
      .externalID = decodeOptional(from, "externalID"),
      .storeName = from.at("storeName").text(),
      .storeType = from.at("storeType").integer(),
      .colorHex = decodeOptional(from, "colorHex"),
  };
}

}  // namespace dayloom
