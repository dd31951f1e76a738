/*
 * Turns events and their alarms into JSON and back, and supplies the ordering and hashes that
 * alarms and field changes need. Encoding an event descends into its recurrence rule and then its
 * alarms, and decoding takes the same path with the same member names, so a change on one side
 * needs its counterpart on the other. Absent optional values are left out when writing and come
 * back as absent. The snapshot fingerprint is computed over this JSON, so its shape affects stored
 * fingerprints too.
 */
#include "DayloomCore/EventSnapshot.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "DayloomCore/HashCombine.hpp"

namespace dayloom {

using platform::json::DateCoding;
using platform::json::Decoder;
using platform::json::Value;

namespace {

// Every absolute alarm sorts after any offset a calendar holds.
constexpr double kAbsoluteAlarmKeyBase = 1e12;

void putOptional(Value& object, const char* name, const std::optional<platform::Text>& text) {
  if (text) object[name] = text->str();
}

std::optional<platform::Text> readOptionalText(const Decoder& from, std::string_view name) {
  if (auto value = from.optional(name)) return value->text();
  return std::nullopt;
}

}  // namespace

// AlarmSpec

double AlarmSpec::sortKey() const {
  // Relative alarms sort by their signed offset in seconds: -900 comes before 0, and 0 before 600.
  // An absolute alarm at 5000 seconds after the reference date gets 1000000005000 and lands behind
  // them all.
  if (isRelative()) return static_cast<double>(relativeOffset());
  return absoluteDate().timeIntervalSinceReferenceDate + kAbsoluteAlarmKeyBase;
}

std::size_t AlarmSpec::hash() const {
  std::size_t seed = 0;
  // The index of the alternative goes in first, so a relative offset of 0 and an absolute date of
  // 0 seconds feed different input to the hash.
  hashCombine(seed, value.index());
  if (isRelative()) {
    hashCombineValue(seed, relativeOffset());
  } else {
    hashCombineValue(seed, absoluteDate().timeIntervalSinceReferenceDate);
  }
  return seed;
}

Value AlarmSpec::encode(DateCoding to) const {
  if (isRelative()) return platform::json::taggedCase("relative", Value(relativeOffset()));
  return platform::json::taggedCase("absolute", platform::json::encodeDate(absoluteDate(), to));
}

AlarmSpec AlarmSpec::decode(const Decoder& from) {
  // The case name selects the payload's type, an integer offset or a date. The names must match
  // those written by encode.
  auto [name, payload] = from.taggedCase({"relative", "absolute"});
  if (name == "relative") return relative(payload.integer());
  return absolute(payload.date());
}

// Alarms that compare as equal keep their given order, so sorting an already sorted list changes
// nothing.
void sortAlarms(std::vector<AlarmSpec>& alarms) { std::stable_sort(alarms.begin(), alarms.end()); }

// FieldChange

std::size_t FieldChange::hash() const {
  // The values are combined one after another, with the old text before the new one, so the two
  // have distinct places in the hash.
  std::size_t seed = 0;
  hashCombineValue(seed, field);
  hashCombineValue(seed, old);
  hashCombineValue(seed, newValue);
  return seed;
}

// EventSnapshot

Value EventSnapshot::encode(DateCoding to) const {
  Value object = Value::object();
  object["title"] = title.str();
  object["start"] = platform::json::encodeDate(start, to);
  object["end"] = platform::json::encodeDate(end, to);
  object["isAllDay"] = isAllDay;
  putOptional(object, "timeZone", timeZone);
  putOptional(object, "location", location);
  putOptional(object, "notes", notes);
  putOptional(object, "url", url);
  putOptional(object, "calendarUUID", calendarUUID);
  object["calendarName"] = calendarName.str();
  if (recurrence) object["recurrence"] = recurrence->encode(to);
  // The list is written even when it is empty, because decode asks for "alarms" as a required
  // member, unlike the recurrence rule above.
  Value alarmList = Value::array();
  for (const AlarmSpec& alarm : alarms) alarmList.push_back(alarm.encode(to));
  object["alarms"] = std::move(alarmList);
  return object;
}

EventSnapshot EventSnapshot::decode(const Decoder& from) {
  // Members are read in declaration order, so the first failing one is the one reported.
  EventSnapshot snapshot;
  snapshot.title = from.at("title").text();
  snapshot.start = from.at("start").date();
  snapshot.end = from.at("end").date();
  snapshot.isAllDay = from.at("isAllDay").boolean();
  snapshot.timeZone = readOptionalText(from, "timeZone");
  snapshot.location = readOptionalText(from, "location");
  snapshot.notes = readOptionalText(from, "notes");
  snapshot.url = readOptionalText(from, "url");
  snapshot.calendarUUID = readOptionalText(from, "calendarUUID");
  snapshot.calendarName = from.at("calendarName").text();
  // Without this member the rule stays unset, which marks an event that does not repeat; a rule
  // that is present but malformed fails the whole event.
  if (auto rule = from.optional("recurrence")) snapshot.recurrence = RecurrenceRule::decode(*rule);
  for (const Decoder& alarm : from.at("alarms").array()) snapshot.alarms.push_back(AlarmSpec::decode(alarm));
  return snapshot;
}

}  // namespace dayloom
