// The one normalized form of an event's repeat rule, whichever shape it arrived in: a row of the
// Calendar database's Recurrence table, an iCalendar RRULE line or an EventKit rule. Rules are
// compared by equality and shown through their one-line text form; they travel inside
// EventSnapshot and are written to .calevents files in their JSON form.
//
// Plain values, safe to use on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/Text.hpp"

namespace platform {
class EKRecurrenceRule;
}

namespace dayloom {

struct RecurrenceRule {
  // The period of repetition; the raw values are the Calendar database's frequency codes.
  enum class Frequency : std::int64_t { daily = 1, weekly = 2, monthly = 3, yearly = 4 };

  // The case for a raw value 1 to 4, absent for any other.
  static std::optional<Frequency> frequencyFromRawValue(std::int64_t rawValue);
  static std::int64_t rawValue(Frequency frequency) { return static_cast<std::int64_t>(frequency); }

  // A weekday with a week number: weekday 1 = Sunday to 7 = Saturday; week 0 = every week,
  // otherwise the signed week number the source gives. Ordered by week, then weekday.
  struct Day {
    std::int64_t weekday = 1;
    std::int64_t week = 0;

    friend bool operator==(const Day&, const Day&) = default;
    friend std::strong_ordering operator<=>(const Day& a, const Day& b) {
      if (auto order = a.week <=> b.week; order != 0) return order;
      return a.weekday <=> b.weekday;
    }

    platform::json::Value encode(platform::json::DateCoding to) const;
    // Throws platform::json::DecodingError.
    static Day decode(const platform::json::Decoder& from);
  };

  // When the repetition stops: after `count` occurrences or at the instant `until`.
  struct End {
    struct Count {
      std::int64_t value = 0;
      friend bool operator==(const Count&, const Count&) = default;
    };
    struct Until {
      platform::Date date;
      friend bool operator==(const Until&, const Until&) = default;
    };
    std::variant<Count, Until> value;

    static End count(std::int64_t count) { return End{Count{count}}; }
    static End until(platform::Date date) { return End{Until{date}}; }

    bool isCount() const { return std::holds_alternative<Count>(value); }
    bool isUntil() const { return std::holds_alternative<Until>(value); }
    // REQUIRES: the matching case.
    std::int64_t countValue() const { return std::get<Count>(value).value; }
    platform::Date untilDate() const { return std::get<Until>(value).date; }

    friend bool operator==(const End&, const End&) = default;

    // {"count": {"_0": n}} or {"until": {"_0": date}}.
    platform::json::Value encode(platform::json::DateCoding to) const;
    // Throws platform::json::DecodingError, also when neither or both cases are present.
    static End decode(const platform::json::Decoder& from);
  };

  // Fields in declaration order. A rule made field by field carries exactly what it is given;
  // the readers below store an interval of at least 1, sorted lists and a non-empty `unparsed`.
  Frequency frequency = Frequency::daily;
  std::int64_t interval = 1;
  std::vector<Day> daysOfWeek{};
  std::vector<std::int64_t> daysOfMonth{};
  std::vector<std::int64_t> monthsOfYear{};
  std::vector<std::int64_t> weeksOfYear{};
  std::vector<std::int64_t> daysOfYear{};
  std::vector<std::int64_t> setPositions{};
  std::optional<End> end{};
  // The parts of the source rule that no field models, joined with ";": in source order from a
  // database specifier; from RRULE text, the unreadable BYDAY items in order, then the other
  // unknown keys sorted by key (recurrenceRuleFromRRULE in ICalendar.hpp).
  std::optional<platform::Text> unparsed{};

  // A rule with that frequency and interval (1 when below 1), empty lists, no end, no unparsed.
  static RecurrenceRule make(Frequency frequency, std::int64_t interval);

  // Reads one Recurrence row of a Calendar database. The caller passes 0 for a NULL frequency,
  // 1 for a NULL interval, 0 for a NULL count and absent for a NULL end date or specifier.
  // Returns absent iff dbFrequency is not 1 to 4; otherwise never fails: specifier parts it
  // cannot take are kept in `unparsed`.
  static std::optional<RecurrenceRule> fromDatabase(std::int64_t dbFrequency, std::int64_t interval,
                                                    std::int64_t count,
                                                    std::optional<double> endDate,
                                                    const std::optional<platform::Text>& specifier);

  // Reads an EventKit rule; a frequency EventKit does not know reads as daily. Never fails.
  static RecurrenceRule fromEventKit(const platform::EKRecurrenceRule& ek);

  // Two-letter weekday code ("SU" to "SA", upper case only) to weekday number 1 to 7. Made once,
  // on first use, safely across threads.
  static const std::map<std::string, std::int64_t, std::less<>>& dayCodes();
  // The inverse of dayCodes(): the code of weekday 1 to 7, absent for any other number.
  static std::optional<std::string_view> dayCode(std::int64_t weekday);

  // The rule as one RRULE-like line, such as "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;COUNT=10".
  std::string description() const;

  friend bool operator==(const RecurrenceRule&, const RecurrenceRule&) = default;
  std::size_t hash() const;

  // Members in declaration order; `end` and `unparsed` only when present.
  platform::json::Value encode(platform::json::DateCoding to) const;
  // Throws platform::json::DecodingError.
  static RecurrenceRule decode(const platform::json::Decoder& from);
};

}  // namespace dayloom

template <>
struct std::hash<dayloom::RecurrenceRule> {
  std::size_t operator()(const dayloom::RecurrenceRule& rule) const noexcept { return rule.hash(); }
};
template <>
struct std::hash<dayloom::RecurrenceRule::Day> {
  std::size_t operator()(const dayloom::RecurrenceRule::Day& day) const noexcept;
};
template <>
struct std::hash<dayloom::RecurrenceRule::End> {
  std::size_t operator()(const dayloom::RecurrenceRule::End& end) const noexcept;
};
