/*
 * Builds a repeat rule from a database row, an EventKit rule or JSON, and turns one into JSON, a
 * line of text or a hash. The database and EventKit readers both start from make(), which raises a
 * low interval to 1, and finish with sortLists(), so that the same rule listed in another order
 * compares equal. decode() does neither and keeps interval and list order as the JSON has them.
 * One table of number lists drives the text, hash and JSON methods, so these must agree with it on
 * order and names.
 */
#include "DayloomCore/RecurrenceRule.hpp"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "DayloomCore/HashCombine.hpp"
#include "DayloomCore/RecurrenceRuleText.hpp"
#include "Platform/EventKit/EKRecurrenceRule.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Joined.hpp"

namespace dayloom {

using platform::json::DateCoding;
using platform::json::Decoder;
using platform::json::Value;

namespace {

// A "D" item: a week number followed by a two-letter weekday code, such as "-1FR" or "0MO".
std::optional<RecurrenceRule::Day> readDay(std::string_view item) {
  // Any non-ASCII item fails below either way, so bytes serve as characters here.
  if (item.size() < 3) return std::nullopt;
  const auto& codes = RecurrenceRule::dayCodes();
  // The last two characters are the code and all before them is the number: "-1FR" splits into
  // "FR" and "-1" and gives weekday 6, week -1. A bare "MO" has already failed the length check,
  // so the number is required even when it is 0.
  auto code = codes.find(item.substr(item.size() - 2));
  if (code == codes.end()) return std::nullopt;
  auto week = platform::parseInteger(item.substr(0, item.size() - 2));
  if (!week) return std::nullopt;
  return RecurrenceRule::Day{code->second, *week};
}

std::string_view frequencyWord(RecurrenceRule::Frequency frequency) {
  switch (frequency) {
    case RecurrenceRule::Frequency::daily: return "DAILY";
    case RecurrenceRule::Frequency::weekly: return "WEEKLY";
    case RecurrenceRule::Frequency::monthly: return "MONTHLY";
    case RecurrenceRule::Frequency::yearly: return "YEARLY";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "?";
}

// The six list fields in declaration order with their member names and text-form names.
struct ListField {
  // A pointer to member, so one loop can reach the list in a const rule as well as in one being
  // filled.
  std::vector<std::int64_t> RecurrenceRule::*list;
  const char* member;
  const char* part;
};
// The order here sets the order of the parts in description() and of the values mixed into hash().
// The member names are the JSON keys that encode() writes and decode() looks up, so renaming one
// changes the stored format.
constexpr ListField kListFields[] = {
    {&RecurrenceRule::daysOfMonth, "daysOfMonth", "BYMONTHDAY"},
    {&RecurrenceRule::monthsOfYear, "monthsOfYear", "BYMONTH"},
    {&RecurrenceRule::weeksOfYear, "weeksOfYear", "BYWEEKNO"},
    {&RecurrenceRule::daysOfYear, "daysOfYear", "BYYEARDAY"},
    {&RecurrenceRule::setPositions, "setPositions", "BYSETPOS"},
};

std::vector<std::int64_t> toInt64(const std::optional<std::vector<int>>& values) {
  // An absent list and an empty one both become empty, so they compare equal afterwards.
  if (!values) return {};
  return std::vector<std::int64_t>(values->begin(), values->end());
}

}  // namespace

std::optional<RecurrenceRule::Frequency> RecurrenceRule::frequencyFromRawValue(std::int64_t rawValue) {
  // The check has to come before the cast: an enum with a fixed underlying type accepts any
  // number, so 0 or 5 would pass as a Frequency.
  if (rawValue < 1 || rawValue > 4) return std::nullopt;
  return static_cast<Frequency>(rawValue);
}

// Day

Value RecurrenceRule::Day::encode(DateCoding) const {
  Value object = Value::object();
  object["weekday"] = weekday;
  object["week"] = week;
  return object;
}

RecurrenceRule::Day RecurrenceRule::Day::decode(const Decoder& from) {
  Day day;
  day.weekday = from.at("weekday").integer();
  day.week = from.at("week").integer();
  return day;
}

// End

Value RecurrenceRule::End::encode(DateCoding to) const {
  if (isCount()) return platform::json::taggedCase("count", Value(countValue()));
  return platform::json::taggedCase("until", platform::json::encodeDate(untilDate(), to));
}

RecurrenceRule::End RecurrenceRule::End::decode(const Decoder& from) {
  auto [name, payload] = from.taggedCase({"count", "until"});
  if (name == "count") return End::count(payload.integer());
  // taggedCase() was given just two names, so what is not "count" is "until".
  return End::until(payload.date());
}

// Rule

RecurrenceRule RecurrenceRule::make(Frequency frequency, std::int64_t interval) {
  RecurrenceRule rule;
  rule.frequency = frequency;
  rule.interval = interval < 1 ? 1 : interval;
  return rule;
}

std::optional<RecurrenceRule> RecurrenceRule::fromDatabase(
    std::int64_t dbFrequency, std::int64_t interval, std::int64_t count, std::optional<double> endDate,
    const std::optional<platform::Text>& specifier) {
  auto frequency = frequencyFromRawValue(dbFrequency);
  if (!frequency) return std::nullopt;
  RecurrenceRule rule = make(*frequency, interval);
  // A positive count wins over an end date: a row with count 10 and a date ends after 10
  // occurrences. A count of 0 or less means no count, and the date is then used if there is one.
  if (count > 0) {
    rule.end = End::count(count);
  } else if (endDate) {
    rule.end = End::until(platform::Date(*endDate));
  }

  std::vector<std::string> unparsed;
  auto keepPart = [&](std::string_view part) { unparsed.emplace_back(part); };
  // A day item is kept without its neighbours, so "D=" is put back to make it a complete part
  // again.
  auto keepDay = [&](std::string_view item) { unparsed.push_back("D=" + std::string(item)); };

  std::string_view text = specifier ? specifier->view() : std::string_view();
  // For "D=0MO,XX;M=15,1;Q=3" this loop stores weekday 2 with week 0 and the month days 15 and 1,
  // and keeps "D=XX" and "Q=3". The result has month days 1, 15 and the unparsed text "D=XX;Q=3".
  for (std::string_view part : splitDroppingEmpty(text, ';')) {
    auto keyValue = splitKeyValue(part);
    if (!keyValue) {
      keepPart(part);
      continue;
    }
    auto [key, value] = *keyValue;
    if (key == "D") {
      for (std::string_view item : splitDroppingEmpty(value, ',')) {
        if (auto day = readDay(item)) {
          // Days are appended, so a second "D" part adds to the first, whereas a repeated number
          // key below replaces its list.
          rule.daysOfWeek.push_back(*day);
        } else {
          keepDay(item);
        }
      }
      continue;
    }
    bool known = false;
    for (auto [name, list] : {std::pair{"M", &rule.daysOfMonth}, std::pair{"O", &rule.monthsOfYear},
                              std::pair{"W", &rule.weeksOfYear}, std::pair{"Y", &rule.daysOfYear},
                              std::pair{"S", &rule.setPositions}}) {
      if (key == name) {
        *list = readNumbers(value);
        known = true;
      }
    }
    if (!known) keepPart(part);
  }

  // Left absent when nothing was kept, so encode() and description() leave the member out.
  if (!unparsed.empty()) {
    rule.unparsed = platform::Text(platform::joined(unparsed, ";"));
  }
  sortLists(rule);
  return rule;
}

RecurrenceRule RecurrenceRule::fromEventKit(const platform::EKRecurrenceRule& ek) {
  // EventKit counts its frequencies from 0 and this enum from 1, so weekly moves from 1 to 2.
  RecurrenceRule rule = make(
      frequencyFromRawValue(static_cast<std::int64_t>(ek.frequency()) + 1).value_or(Frequency::daily),
      ek.interval());
  if (const auto& days = ek.daysOfTheWeek()) {
    for (const auto& day : *days) rule.daysOfWeek.push_back(Day{day.dayOfTheWeek, day.weekNumber});
  }
  rule.daysOfMonth = toInt64(ek.daysOfTheMonth());
  rule.monthsOfYear = toInt64(ek.monthsOfTheYear());
  rule.weeksOfYear = toInt64(ek.weeksOfTheYear());
  rule.daysOfYear = toInt64(ek.daysOfTheYear());
  rule.setPositions = toInt64(ek.setPositions());
  if (const auto& end = ek.recurrenceEnd()) {
    // The count is tried first, as for a database row; an end with neither a positive count nor a
    // date leaves the rule without one.
    if (end->occurrenceCount() > 0) {
      rule.end = End::count(end->occurrenceCount());
    } else if (auto date = end->endDate()) {
      rule.end = End::until(*date);
    }
  }
  sortLists(rule);
  return rule;
}

const std::map<std::string, std::int64_t, std::less<>>& RecurrenceRule::dayCodes() {
  // std::less<> lets readDay() look up a string_view without building a string.
  static const std::map<std::string, std::int64_t, std::less<>> codes{
      {"SU", 1}, {"MO", 2}, {"TU", 3}, {"WE", 4}, {"TH", 5}, {"FR", 6}, {"SA", 7}};
  return codes;
}

std::optional<std::string_view> RecurrenceRule::dayCode(std::int64_t weekday) {
  for (const auto& [code, number] : dayCodes()) {
    // The view points into a key of the static map, so it stays valid after the return. Iterating
    // by copy would leave it dangling.
    if (number == weekday) return std::string_view(code);
  }
  return std::nullopt;
}

std::string RecurrenceRule::description() const {
  std::string text = "FREQ=" + std::string(frequencyWord(frequency));
  if (interval != 1) text += ";INTERVAL=" + std::to_string(interval);
  if (!daysOfWeek.empty()) {
    text += ";BYDAY=" + platform::joined(daysOfWeek, ",", [](const Day& day) {
              // Week 0 is written without a number: weekday 2 gives "MO", while weekday 6 with
              // week -1 gives "-1FR".
              std::string written = day.week != 0 ? std::to_string(day.week) : std::string();
              return written + std::string(dayCode(day.weekday).value_or("?"));
            });
  }
  for (const ListField& field : kListFields) {
    const auto& list = this->*field.list;
    if (list.empty()) continue;
    text += ";" + std::string(field.part) + "=" +
            platform::joined(list, ",", [](std::int64_t number) { return std::to_string(number); });
  }
  if (end) {
    text += end->isUntil() ? ";UNTIL=" + platform::formatISO8601(end->untilDate())
                           : ";COUNT=" + std::to_string(end->countValue());
  }
  // Placed last because the kept text can itself contain ";".
  if (unparsed) text += ";X-UNPARSED=" + unparsed->str();
  return text;
}

std::size_t RecurrenceRule::hash() const {
  std::size_t seed = 0;
  hashCombineValue(seed, rawValue(frequency));
  hashCombineValue(seed, interval);
  // Each list's size goes in before its items, so that a 1 in daysOfMonth and a 1 in monthsOfYear
  // feed different sequences. The presence flags below do the same for the optional fields.
  hashCombine(seed, daysOfWeek.size());
  for (const Day& day : daysOfWeek) hashCombineValue(seed, day);
  for (const ListField& field : kListFields) {
    const auto& list = this->*field.list;
    hashCombine(seed, list.size());
    for (std::int64_t number : list) hashCombineValue(seed, number);
  }
  hashCombine(seed, end.has_value());
  if (end) hashCombineValue(seed, *end);
  hashCombine(seed, unparsed.has_value());
  if (unparsed) hashCombineValue(seed, *unparsed);
  return seed;
}

Value RecurrenceRule::encode(DateCoding to) const {
  Value object = Value::object();
  object["frequency"] = rawValue(frequency);
  object["interval"] = interval;
  Value days = Value::array();
  for (const Day& day : daysOfWeek) days.push_back(day.encode(to));
  object["daysOfWeek"] = std::move(days);
  // Empty lists are written too, since decode() reads each of them with at() and not optional().
  for (const ListField& field : kListFields) object[field.member] = this->*field.list;
  if (end) object["end"] = end->encode(to);
  if (unparsed) object["unparsed"] = unparsed->str();
  return object;
}

RecurrenceRule RecurrenceRule::decode(const Decoder& from) {
  RecurrenceRule rule;
  // The value's own decoder is kept so that a bad number is reported through it and not through
  // the whole rule.
  Decoder frequencyValue = from.at("frequency");
  std::int64_t raw = frequencyValue.integer();
  auto frequency = frequencyFromRawValue(raw);
  if (!frequency) {
    frequencyValue.fail(platform::json::DecodingError::Kind::dataCorrupted,
                        "Cannot initialize Frequency from invalid Int value " + std::to_string(raw));
  }
  rule.frequency = *frequency;
  rule.interval = from.at("interval").integer();
  for (const Decoder& day : from.at("daysOfWeek").array()) rule.daysOfWeek.push_back(Day::decode(day));
  for (const ListField& field : kListFields) {
    auto& list = rule.*field.list;
    for (const Decoder& number : from.at(field.member).array()) list.push_back(number.integer());
  }
  if (auto end = from.optional("end")) rule.end = End::decode(*end);
  if (auto unparsed = from.optional("unparsed")) rule.unparsed = unparsed->text();
  return rule;
}

}  // namespace dayloom

std::size_t std::hash<dayloom::RecurrenceRule::Day>::operator()(
    const dayloom::RecurrenceRule::Day& day) const noexcept {
  std::size_t seed = 0;
  dayloom::hashCombineValue(seed, day.weekday);
  dayloom::hashCombineValue(seed, day.week);
  return seed;
}

std::size_t std::hash<dayloom::RecurrenceRule::End>::operator()(
    const dayloom::RecurrenceRule::End& end) const noexcept {
  // The variant's index is the starting seed, 0 for a count and 1 for a date, so equal numbers in
  // the two cases start apart.
  std::size_t seed = end.value.index();
  // The case must be tested before reading: std::get throws on the wrong one, and in a noexcept
  // function that ends the program.
  if (end.isCount()) {
    dayloom::hashCombineValue(seed, end.countValue());
  } else {
    dayloom::hashCombineValue(seed, end.untilDate().timeIntervalSinceReferenceDate);
  }
  return seed;
}
