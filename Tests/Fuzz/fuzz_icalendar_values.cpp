// Arbitrary bytes as a TZID (up to the first LF) and a value (the rest), read as a date, a
// duration and an RRULE: a DATE or "Z" value formats back to its trimmed text, durations agree
// with a slow 128-bit model, and rules keep their invariants.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "DayloomCore/ICalendar.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Text.hpp"

namespace {

using namespace dayloom;

void check(bool condition) {
  if (!condition) std::abort();
}

// Formatted dates are compared with this trimmed form, because spaces around a value are not
// written back.
std::string trimmedText(std::string_view value) {
  return platform::trimmed(platform::Text(value), platform::kWhitespaces).str();
}

// The duration grammar walked again with 128-bit sums, overflow judged only at the end of each
// step.
std::optional<std::int64_t> slowDuration(std::string_view value) {
  const std::string text = trimmedText(value);
  if (!platform::isASCII(text)) return std::nullopt;
  std::string_view rest = text;
  __int128 sign = 1;
  if (!rest.empty() && rest.front() == '-') {
    sign = -1;
    rest.remove_prefix(1);
  } else if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() != 'P') return std::nullopt;
  rest.remove_prefix(1);
  // The limit applies to the magnitude, before the sign, so the lowest result is -INT64_MAX and
  // the final cast cannot overflow.
  constexpr __int128 kMax = INT64_MAX;
  __int128 total = 0;
  __int128 number = 0;
  bool haveDigits = false;
  bool time = false;
  // For "-P1DT2H" the total goes 86400, then 93600, and the result is -93600. Once T is seen, time
  // stays set, so W and D are refused after it and H, M and S before it.
  for (char c : rest) {
    if (c == 'T') {
      time = true;
    } else if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > kMax) number = kMax + 1;  // saturate: too large either way
      haveDigits = true;
    } else {
      __int128 unit = 0;
      if (time && c == 'H') unit = 3600;
      if (time && c == 'M') unit = 60;
      if (time && c == 'S') unit = 1;
      if (!time && c == 'W') unit = 604800;
      if (!time && c == 'D') unit = 86400;
      if (unit == 0 || !haveDigits || number > kMax) return std::nullopt;
      // Both factors are bounded: number is below 2^63 and unit below 2^20, so the product fits
      // easily in 128 bits and the check after it sees the true sum.
      total += number * unit;
      if (total > kMax) return std::nullopt;
      number = 0;
      haveDigits = false;
    }
  }
  // Digits still waiting for a unit, as in "PT5", make the whole value invalid.
  if (haveDigits) return std::nullopt;
  return static_cast<std::int64_t>(sign * total);
}

// A refused value passes. An accepted one is formatted back by its kind: date only, UTC, or
// without a zone.
void checkDate(std::string_view value, std::optional<std::string_view> tzid) {
  const auto date = ICalDate::parse(value, tzid);
  if (!date) return;
  const platform::TimeZone utc = platform::TimeZone::named("UTC").value();
  const std::string text = trimmedText(value);
  if (date->isDateOnly) {
    check(!date->timeZone && platform::formatDate(date->date, platform::DatePattern::basicDate, utc) == text);
  } else if (text.back() == 'Z') {
    // A trailing Z must win over the TZID, since this holds whichever tzid was passed in.
    check(date->timeZone == platform::Text("UTC"));
    check(platform::formatDate(date->date, platform::DatePattern::basicDateTimeUTC, utc) == text);
  } else if (!date->timeZone) {
    // A date without a zone has its clock time stored as if in UTC, so formatting in UTC restores
    // the text. Values that carry another zone are not compared.
    check(platform::formatDate(date->date, platform::DatePattern::basicDateTime, utc) == text);
  }
}

// Equal neighbours pass, so this proves order but not that entries are unique.
template <typename List>
void checkSorted(const List& list) {
  check(std::is_sorted(list.begin(), list.end()));
}

void checkRule(std::string_view value, std::optional<std::string_view> tzid) {
  const auto rule = recurrenceRuleFromRRULE(value, tzid);
  if (!rule) return;
  check(rule->interval >= 1);
  checkSorted(rule->daysOfWeek);
  // Checked apart from the order, since a sorted list could still hold a weekday outside 1 to 7.
  for (const auto& day : rule->daysOfWeek) check(day.weekday >= 1 && day.weekday <= 7);
  checkSorted(rule->daysOfMonth);
  checkSorted(rule->monthsOfYear);
  checkSorted(rule->weeksOfYear);
  checkSorted(rule->daysOfYear);
  checkSorted(rule->setPositions);
  check(!rule->unparsed || !rule->unparsed->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  // "Europe/Berlin", an LF and "20240101" give that zone and that date. Without an LF there is no
  // TZID and the whole input is the value; a leading LF gives an empty TZID, which is not the same
  // as none.
  const std::optional<std::string_view> tzid =
      cut == std::string_view::npos ? std::nullopt : std::optional(input.substr(0, cut));
  const std::string_view value = cut == std::string_view::npos ? input : input.substr(cut + 1);

  checkDate(value, tzid);
  checkDate(value, std::nullopt);
  // Comparing the optionals also demands that both sides refuse the same inputs, not just that
  // their numbers agree.
  check(iCalDuration(value) == slowDuration(value));
  checkRule(value, tzid);
  // The second pass drops the TZID, so the same rule text is also read without a zone.
  checkRule(value, std::nullopt);
  return 0;
}
