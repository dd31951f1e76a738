/*
 * Formats and parses date texts by walking one small pattern language in both directions. A
 * pattern is split into tokens by forEachToken; formatting turns a date into wall-clock fields in
 * a zone and appends each token, while parsing eats each token from the front of a string view and
 * then checks the fields' ranges. What parsing leaves in that view matters: parseISO8601 reads it
 * as the offset, and parseDate demands that it be empty. No state outlives a call.
 */
#include "Platform/Foundation/DateFormatter.hpp"

#include <cmath>
#include <cstdint>

#include "Platform/Foundation/CivilDate.hpp"

namespace platform {
namespace {

// One piece of a pattern: a numeric field (its letter and width) or literal text.
struct Token {
  char field = 0;  // 'y', 'M', 'd', 'H', 'm', 's'; 0 for literal text
  int width = 0;
  // A view into the pattern, so it is valid only as long as the pattern's characters are.
  std::string_view literal;
};

// Calls `visit` with each token of a pattern in Unicode notation; returns false as soon as a
// visit does. Text in single quotes is literal; letters outside quotes are fields.
template <typename Visit>
bool forEachToken(std::string_view pattern, Visit visit) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    std::size_t end = i + 1;
    Token token;
    if (c == '\'') {
      end = pattern.find('\'', i + 1);
      // An unclosed quote makes the rest of the pattern literal.
      if (end == std::string_view::npos) end = pattern.size();
      token.literal = pattern.substr(i + 1, end - i - 1);
      // Steps over the closing quote: in "'T'HH" the quote is found at 2, the literal is "T" and
      // the next token starts at 3.
      end = end < pattern.size() ? end + 1 : end;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      while (end < pattern.size() && pattern[end] == c) ++end;
      token.field = c;
      token.width = static_cast<int>(end - i);
    } else {
      token.literal = pattern.substr(i, 1);
    }
    if (!visit(token)) return false;
    i = end;
  }
  return true;
}

// The width is a minimum: 7 at width 2 gives "07", while a five-digit year at width 4 is written
// in full.
void appendNumber(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string formatFields(Date date, std::string_view pattern, const TimeZone& zone) {
  const DateComponents c = zone.wallClock(date);
  std::string out;
  forEachToken(pattern, [&](const Token& token) {
    switch (token.field) {
      case 0: out += token.literal; break;
      // Year 0 is 1 BC and becomes 1, year -1 becomes 2. Widening to 64 bits first keeps the
      // subtraction from overflowing for the lowest years.
      case 'y': appendNumber(out, c.year > 0 ? c.year : 1 - static_cast<std::int64_t>(c.year), token.width); break;
      case 'M': appendNumber(out, c.month, token.width); break;
      case 'd': appendNumber(out, c.day, token.width); break;
      case 'H': appendNumber(out, c.hour, token.width); break;
      case 'm': appendNumber(out, c.minute, token.width); break;
      case 's': appendNumber(out, static_cast<std::int64_t>(std::floor(c.second)), token.width); break;
    }
    return true;
  });
  return out;
}

// Reads exactly `width` ASCII digits from the front of `text`.
std::optional<int> takeDigits(std::string_view& text, int width) {
  // On failure `text` is left untouched, since the prefix is removed only after every digit has
  // passed.
  if (static_cast<int>(text.size()) < width) return std::nullopt;
  int value = 0;
  for (int i = 0; i < width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  text.remove_prefix(width);
  return value;
}

// The month is tested before daysInMonth is asked about it. Hour, minute and second need no lower
// bound here, because takeDigits accepts no sign.
bool inRange(const DateComponents& c) {
  return c.year >= 1 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= civil::daysInMonth(c.year, c.month) && c.hour <= 23 && c.minute <= 59 && c.second <= 59;
}

// Reads the pattern's fields from the front of `text` and removes what it read. Fields the
// pattern lacks stay at the start of their range (a date alone is midnight).
std::optional<DateComponents> takeFields(std::string_view& text, std::string_view pattern) {
  DateComponents c;
  c.year = 1;
  const bool matched = forEachToken(pattern, [&](const Token& token) {
    if (token.field == 0) {
      // substr clamps to what is left, so a text that ends early compares unequal instead of being
      // read past its end.
      if (text.substr(0, token.literal.size()) != token.literal) return false;
      text.remove_prefix(token.literal.size());
      return true;
    }
    // The exact width is what splits patterns without separators: "20240301" under "yyyyMMdd"
    // gives 2024, 3 and 1.
    const auto value = takeDigits(text, token.width);
    if (!value) return false;
    switch (token.field) {
      case 'y': c.year = *value; break;
      case 'M': c.month = *value; break;
      case 'd': c.day = *value; break;
      case 'H': c.hour = *value; break;
      case 'm': c.minute = *value; break;
      case 's': c.second = *value; break;
    }
    return true;
  });
  if (!matched || !inRange(c)) return std::nullopt;
  return c;
}

constexpr std::string_view kISO8601Fields = "yyyy-MM-dd'T'HH:mm:ss";

// "Z", or "+hh:mm"/"-hh:mm", as seconds east of GMT.
std::optional<int> parseOffset(std::string_view text) {
  if (text == "Z") return 0;
  // The length is tested first, so the indexing that follows stays inside the text.
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  std::string_view hours = text.substr(1, 2);
  std::string_view minutes = text.substr(4, 2);
  const auto h = takeDigits(hours, 2);
  const auto m = takeDigits(minutes, 2);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  // "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
  const int magnitude = *h * 3600 + *m * 60;
  return text[0] == '-' ? -magnitude : magnitude;
}

}  // namespace

std::string formatISO8601(Date date) {
  return formatFields(date, kISO8601Fields, TimeZone::gmt()) + "Z";
}

std::optional<Date> parseISO8601(std::string_view text) {
  const auto fields = takeFields(text, kISO8601Fields);
  if (!fields) return std::nullopt;
  // The offset is mandatory: an empty remainder is refused by parseOffset.
  const auto offset = parseOffset(text);
  if (!offset) return std::nullopt;
  // The fields are read as if they were GMT, then the offset is taken away: 09:30:00+02:00 becomes
  // 09:30 less 7200 seconds, 07:30 GMT.
  return TimeZone::gmt().instant(*fields).addingTimeInterval(-*offset);
}

std::string_view patternText(DatePattern pattern) {
  switch (pattern) {
    case DatePattern::stamp: return "yyyy-MM-dd-HHmmss";
    case DatePattern::minute: return "yyyy-MM-dd HH:mm";
    // Without the quotes the letters of "all day" would be taken as fields.
    case DatePattern::allDay: return "yyyy-MM-dd '(all day)'";
    case DatePattern::basicDate: return "yyyyMMdd";
    case DatePattern::basicDateTime: return "yyyyMMdd'T'HHmmss";
    // The quoted Z converts nothing; the fields are in whatever zone the caller passes.
    case DatePattern::basicDateTimeUTC: return "yyyyMMdd'T'HHmmss'Z'";
    case DatePattern::dateTime: return kISO8601Fields;
  }
  return {};
}

std::string formatDate(Date date, DatePattern pattern, const TimeZone& zone) {
  return formatFields(date, patternText(pattern), zone);
}

std::optional<Date> parseDate(std::string_view text, DatePattern pattern, const TimeZone& zone) {
  const auto fields = takeFields(text, patternText(pattern));
  // Leftover text is refused, so "20240301T093000" does not pass as a basicDate.
  if (!fields || !text.empty()) return std::nullopt;
  return zone.instant(*fields);
}

}  // namespace platform
