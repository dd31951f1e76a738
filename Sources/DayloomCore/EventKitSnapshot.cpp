// The snapshot's JSON form, its ".calevents" file form and its fingerprint.
#include "DayloomCore/EventKitSnapshot.hpp"

#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Crypto/SHA256.hpp"

namespace dayloom {

using platform::json::DateCoding;
using platform::json::Decoder;
using platform::json::Value;

namespace {

// A missing member is simply absent, but one that is present with the wrong type still fails in
// text(), so damaged data is not mistaken for an absent value.
std::optional<platform::Text> optionalText(const Decoder& from, std::string_view key) {
  if (auto member = from.optional(key)) return member->text();
  return std::nullopt;
}

std::optional<platform::Date> optionalDate(const Decoder& from, std::string_view key) {
  if (auto member = from.optional(key)) return member->date();
  return std::nullopt;
}

std::optional<std::int64_t> optionalInteger(const Decoder& from, std::string_view key) {
  if (auto member = from.optional(key)) return member->integer();
  return std::nullopt;
}

Value encodeCalendars(const std::vector<BackupCalendar>& calendars, DateCoding to) {
  Value list = Value::array();
  for (const BackupCalendar& calendar : calendars) list.push_back(calendar.encode(to));
  return list;
}

Value encodeEvents(const std::vector<EventKitSnapshot::Event>& events, DateCoding to) {
  Value list = Value::array();
  for (const EventKitSnapshot::Event& event : events) list.push_back(event.encode(to));
  return list;
}

// The keys are written as a plain array in the order they are held, so the ascending order of the
// lists carries over into the file and the fingerprint.
Value encodeOccurrences(const std::map<platform::Text, std::vector<std::int64_t>>& occurrences) {
  Value object = Value::object();
  for (const auto& [series, keys] : occurrences) object[series.str()] = keys;
  return object;
}

std::map<platform::Text, std::vector<std::int64_t>> decodeOccurrences(const Decoder& from) {
  // The check is needed because items() also iterates over arrays and single values, which would
  // then be read as series with invented names.
  if (!from.value().is_object()) {
    from.fail(from.value().is_null() ? platform::json::DecodingError::Kind::valueNotFound
                                     : platform::json::DecodingError::Kind::typeMismatch,
              "Expected to decode Dictionary<String, Any> but found another value instead.");
  }
  std::map<platform::Text, std::vector<std::int64_t>> occurrences;
  for (const auto& [series, keys] : from.value().items()) {
    // The decoder for each list is built by hand, so the series name is added to the path here; an
    // error in a key then points to the series it belongs to.
    std::vector<std::string> path = from.codingPath();
    path.push_back(series);
    std::vector<std::int64_t> list;
    for (const Decoder& key : Decoder(keys, from.dateCoding(), std::move(path)).array()) list.push_back(key.integer());
    // Canonically equivalent names are one series; the later list is kept.
    occurrences.insert_or_assign(platform::Text(series), std::move(list));
  }
  return occurrences;
}

// Only reads the members; whether they fit together is left to checkConsistent. The first member
// that fails ends the decoding.
EventKitSnapshot decodeSnapshot(const Decoder& from) {
  EventKitSnapshot snapshot;
  snapshot.version = from.at("version").integer();
  snapshot.taken = from.at("taken").date();
  snapshot.windowStart = from.at("windowStart").date();
  snapshot.windowEnd = from.at("windowEnd").date();
  for (const Decoder& calendar : from.at("calendars").array()) snapshot.calendars.push_back(BackupCalendar::decode(calendar));
  for (const Decoder& event : from.at("events").array()) snapshot.events.push_back(EventKitSnapshot::Event::decode(event));
  snapshot.occurrences = decodeOccurrences(from.at("occurrences"));
  return snapshot;
}

// A file this program never writes: refused before anything is built from it.
void checkConsistent(const EventKitSnapshot& snapshot) {
  // An empty window, with equal start and end, is accepted. A reversed one would make window()
  // throw later, when the store is already in use.
  if (snapshot.windowEnd < snapshot.windowStart) {
    throw RestoreError("This snapshot's window ends before it starts.");
  }
  // Calendar and event row ids are separate number ranges: calendar 1 and event 1 may both exist,
  // but two calendars numbered 1 may not.
  std::set<std::int64_t> calendars;
  for (const BackupCalendar& calendar : snapshot.calendars) {
    if (!calendars.insert(calendar.rowID).second) {
      throw RestoreError("This snapshot has two calendars with the row id " + std::to_string(calendar.rowID) + ".");
    }
  }
  std::set<std::int64_t> events;
  // A repeated event id would leave it open which event a masterRowID refers to. An event whose
  // calendarRowID is not listed passes here; EventKitStore leaves it out.
  for (const EventKitSnapshot::Event& event : snapshot.events) {
    if (!events.insert(event.rowID).second) {
      throw RestoreError("This snapshot has two events with the row id " + std::to_string(event.rowID) + ".");
    }
  }
}

}  // namespace

// These member names are both the file format and part of the fingerprint's input. Renaming or
// adding one changes stored fingerprints and must be matched in decode.
Value EventKitSnapshot::Event::encode(DateCoding to) const {
  Value object = Value::object();
  object["rowID"] = rowID;
  object["uniqueIdentifier"] = uniqueIdentifier.str();
  // An absent optional writes no member at all, and decode reads a missing member as absent, so
  // the two states survive a round trip.
  if (uuid) object["uuid"] = uuid->str();
  object["hasRecurrences"] = hasRecurrences;
  if (masterRowID) object["masterRowID"] = *masterRowID;
  if (originalDate) object["originalDate"] = platform::json::encodeDate(*originalDate, to);
  if (lastModified) object["lastModified"] = platform::json::encodeDate(*lastModified, to);
  object["calendarRowID"] = calendarRowID;
  object["snapshot"] = snapshot.encode(to);
  object["hasAttendees"] = hasAttendees;
  return object;
}

EventKitSnapshot::Event EventKitSnapshot::Event::decode(const Decoder& from) {
  Event event;
  event.rowID = from.at("rowID").integer();
  event.uniqueIdentifier = from.at("uniqueIdentifier").text();
  event.uuid = optionalText(from, "uuid");
  event.hasRecurrences = from.at("hasRecurrences").boolean();
  event.masterRowID = optionalInteger(from, "masterRowID");
  event.originalDate = optionalDate(from, "originalDate");
  event.lastModified = optionalDate(from, "lastModified");
  event.calendarRowID = from.at("calendarRowID").integer();
  event.snapshot = EventSnapshot::decode(from.at("snapshot"));
  event.hasAttendees = from.at("hasAttendees").boolean();
  return event;
}

platform::DateInterval EventKitSnapshot::window() const { return platform::DateInterval(windowStart, windowEnd); }

// Unlike the fingerprint, the file form includes the version, the moment of capture and the
// window, all of which decodeSnapshot requires.
Value EventKitSnapshot::encode(DateCoding to) const {
  Value object = Value::object();
  object["version"] = version;
  object["taken"] = platform::json::encodeDate(taken, to);
  object["windowStart"] = platform::json::encodeDate(windowStart, to);
  object["windowEnd"] = platform::json::encodeDate(windowEnd, to);
  object["calendars"] = encodeCalendars(calendars, to);
  object["events"] = encodeEvents(events, to);
  object["occurrences"] = encodeOccurrences(occurrences);
  return object;
}

std::string EventKitSnapshot::fingerprint() const {
  // Every stored "ek:" fingerprint depends on these bytes: sorted keys at every level, the
  // shortest round-trip number forms and the escaping of the JSON writer.
  platform::SHA256 digest;
  // The part is passed as a callable so that encoding it, and not just writing it, happens inside
  // the try. The digest is updated only once the complete text exists, so a failing part adds no
  // bytes at all and the remaining parts still count.
  auto feed = [&digest](auto&& encodePart) {
    try {
      digest.update(platform::json::writeCompactSorted(encodePart()));
    } catch (const platform::PlatformError&) {
      // A part that has no JSON form (a date that is not finite) is left out.
    }
  };
  // The order of the three parts and the date coding are fixed, since changing either would give
  // unchanged content a new fingerprint. Row ids and the order of events enter as well, which is
  // why capture sorts before it numbers.
  feed([&] { return encodeEvents(events, DateCoding::secondsSince1970); });
  feed([&] { return encodeOccurrences(occurrences); });
  feed([&] { return encodeCalendars(calendars, DateCoding::secondsSince1970); });
  return platform::hexDigest(digest.finalize());
}

// Written without sorting the keys, so these bytes are not the ones that fingerprint hashes.
std::vector<std::uint8_t> EventKitSnapshot::encoded() const {
  const std::string json = platform::json::writeCompact(encode(DateCoding::secondsSince1970));
  return platform::lzfse::compress(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

EventKitSnapshot EventKitSnapshot::decode(std::span<const std::uint8_t> data) {
  // The limit bounds the decompressed size, so a small file cannot expand without end in memory.
  const std::vector<std::uint8_t> json = platform::lzfse::decompress(data, CalendarArchive::maxRestorePointSize);
  const Value document =
      platform::json::parse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  // The document is decoded in full before its version is compared, so a missing or mistyped
  // member is reported as a decoding error first. Versions up to formatVersion are accepted.
  EventKitSnapshot snapshot = decodeSnapshot(Decoder(document, DateCoding::secondsSince1970));
  if (snapshot.version > formatVersion) throw RestoreError("This snapshot was made by a newer version of Dayloom.");
  // Comes last because it compares members with each other and needs the complete snapshot. Once
  // it passes, window() can be called and row ids identify one item each.
  checkConsistent(snapshot);
  return snapshot;
}

}  // namespace dayloom
