// The iCalendar reader under the .ics archive: a tolerant, read-only parser of .ics text into a
// tree of components and properties, and the readers of the values the event mapping needs from
// it (dates with their zones, durations, recurrence rules).
//
// Nothing here fails on malformed content: what cannot be read is dropped or gives no value, and
// the rest is used. Every string in a tree is valid UTF-8 (ill-formed input is repaired with
// U+FFFD on entry) and is compared byte for byte. Delimiters (colon, quote, semicolon, equals
// sign, backslash, the blank of a fold) are code points wherever they stand, also before a
// combining mark.
//
// All functions are pure and safe to call from any thread; a parsed tree is only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DayloomCore/RecurrenceRule.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {

// One content line: NAME;KEY=value;...:value.
struct ICalProperty {
  // Upper case, without a group prefix ("item1.TEL" is "TEL").
  std::string name;
  // Upper-case keys; values as written less every double quote; the last of a repeated key.
  std::map<std::string, std::string, std::less<>> params;
  // Everything after the first colon outside double quotes: not trimmed, not unescaped.
  std::string value;

  // The parameter of that name (upper-cased before the look-up), or absent.
  std::optional<std::string_view> param(std::string_view name) const;

  friend bool operator==(const ICalProperty&, const ICalProperty&) = default;
};

// A node of the parsed tree: a BEGIN/END block with its properties and nested blocks.
// Trees may nest arbitrarily deep: nothing recurses over them, teardown included.
class ICalComponent {
 public:
  explicit ICalComponent(std::string name) : name(std::move(name)) {}
  ~ICalComponent();
  ICalComponent(const ICalComponent&) = delete;
  ICalComponent& operator=(const ICalComponent&) = delete;

  // The upper-cased, untrimmed value of the BEGIN line ("VEVENT", "VALARM").
  const std::string name;
  // In file order; BEGIN and END lines are not among them.
  std::vector<ICalProperty> properties;
  std::vector<std::unique_ptr<ICalComponent>> children;

  // Names compare exactly and case-sensitively: callers pass upper-case names.
  // The first property with that name, or null.
  const ICalProperty* first(std::string_view name) const;
  // Every property with that name, in file order.
  std::vector<const ICalProperty*> all(std::string_view name) const;
  // Every child component with that name, in file order.
  std::vector<const ICalComponent*> components(std::string_view name) const;
};

namespace ICalParser {

// The top-level components of the text, in file order. Any END closes the innermost open
// component; components left open at the end are dropped with everything in them. Never fails;
// time and memory stay linear in the input whatever its nesting.
std::vector<std::unique_ptr<ICalComponent>> parse(std::string_view text);

// The logical lines of the text: CR LF and LF end lines (CR alone too in a text without any LF),
// a line starting with a space or tab continues the one before (that one blank removed), empty
// lines are skipped without ending a fold. A byte-order mark at the very start is dropped.
std::vector<std::string> unfold(std::string_view text);

// One logical line as a property, or absent when no colon stands outside double quotes.
std::optional<ICalProperty> parseLine(std::string_view line);

// A TEXT value unescaped: "\n" and "\N" give a line feed, a backslash before any other character
// gives that character, a backslash at the very end is dropped.
std::string text(std::string_view value);

}  // namespace ICalParser

// A DATE or DATE-TIME value read into the calendar data's conventions.
struct ICalDate {
  // 00:00 UTC of a DATE; the instant of a UTC or zoned value; a floating value's wall-clock time
  // read as if it were UTC.
  platform::Date date;
  bool isDateOnly = false;
  // "UTC" for a value ending in "Z"; the TZID as written when the tz database knows it, or the
  // zone identifier of a known Windows name; absent for DATE and floating values.
  std::optional<platform::Text> timeZone;

  // Reads "yyyyMMdd", "yyyyMMdd'T'HHmmss'Z'" or "yyyyMMdd'T'HHmmss" (in the TZID's zone, floating
  // when there is none or it names no zone), blanks around the value ignored. A day or time that
  // does not exist (30 February, hour 24) gives nothing; a local time that occurs twice takes the
  // first instant and one that is skipped moves forward by the gap.
  static std::optional<ICalDate> parse(std::string_view value, std::optional<std::string_view> tzid);

  // The zone of one of six Windows zone names, compared exactly; absent for any other name.
  static std::optional<platform::TimeZone> windowsZone(std::string_view name);

  friend bool operator==(const ICalDate&, const ICalDate&) = default;
};

// A DURATION value as signed whole seconds: an optional sign, "P", then numbers with W or D
// before a "T" and H, M or S after it, in any order, repeats summed. Absent for anything else,
// and when the total does not fit 64 bits.
std::optional<std::int64_t> iCalDuration(std::string_view text);

// Reads an RRULE value, with the TZID of the event's start for a local UNTIL. Absent when FREQ is
// missing or not DAILY, WEEKLY, MONTHLY or YEARLY (in any case); otherwise never fails: keys no
// field models and unreadable BYDAY items are kept in `unparsed`, other unreadable pieces are
// dropped. Lists come sorted and the interval is at least 1.
std::optional<RecurrenceRule> recurrenceRuleFromRRULE(std::string_view rrule,
                                                      std::optional<std::string_view> tzid);

}  // namespace dayloom
