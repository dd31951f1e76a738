/*
 * Turns the text of a daylight-time rule into a Rule, and works out from it which offset holds at
 * a given instant and for how long. The text can come from readFooter, which cuts it from the end
 * of a zoneinfo file; parse then walks it once with a Reader, front to back. spanAt places the two
 * yearly transitions on the Unix time line through dayOf and instantOf, for the year of the
 * instant and both its neighbours, and picks the latest one that has passed. Nothing is cached
 * between calls.
 */
#include "Platform/Foundation/PosixTimeZoneRule.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/Foundation/CivilDate.hpp"

namespace platform::tzrule {
namespace {

using civil::kSecondsPerDay;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A small cursor over the TZ string.
class Reader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader. A method that fails may already
  // have consumed part of the text, so parse gives up at the first failure instead of trying
  // another reading.
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return text_.empty(); }
  bool peek(char c) const { return !text_.empty() && text_.front() == c; }
  // Consumes the character only on a match, so callers can use it both as a test for an optional
  // part and as the step past it.
  bool take(char c) {
    if (!peek(c)) return false;
    text_.remove_prefix(1);
    return true;
  }

  // A zone abbreviation: three or more letters, or anything but '>' in angle brackets.
  bool name() {
    if (take('<')) {
      // The "<" is already consumed, so `close` equals the length of the name: 3 for "<+03>", the
      // shortest accepted.
      const std::size_t close = text_.find('>');
      if (close == std::string_view::npos || close < 3) return false;
      text_.remove_prefix(close + 1);
      return true;
    }
    std::size_t length = 0;
    while (length < text_.size() && isAlpha(text_[length])) ++length;
    if (length < 3) return false;
    text_.remove_prefix(length);
    return true;
  }

  // Reads at most maxDigits digits and leaves a further one in place, where the caller's next take
  // refuses it: in "M3.55.0" the week is 5 and the following "5" is not the expected ".". The
  // callers ask for three digits at most, so the value cannot overflow.
  std::optional<int> number(int maxDigits) {
    int value = 0;
    int digits = 0;
    while (digits < maxDigits && !text_.empty() && isDigit(text_.front())) {
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  // [+-]hh[:mm[:ss]] in seconds, hours up to maxHours.
  std::optional<int> duration(int maxHours) {
    // The sign is set aside and applied to the whole sum at the end, so "-1:30" is -(3600 + 1800)
    // = -5400 and not -3600 + 1800.
    const bool negative = take('-');
    if (!negative) take('+');
    const auto hours = number(3);
    if (!hours || *hours > maxHours) return std::nullopt;
    int seconds = *hours * 3600;
    // First minutes, then seconds; a missing ":" ends the loop, so seconds can be given only after
    // minutes.
    for (int factor : {60, 1}) {
      if (!take(':')) break;
      const auto part = number(2);
      if (!part || *part > 59) return std::nullopt;
      seconds += *part * factor;
    }
    return negative ? -seconds : seconds;
  }

  // Starts from a default Transition, so a text without "/" keeps the time of 7200, which is
  // 02:00.
  std::optional<Transition> transition() {
    Transition t;
    if (take('M')) {
      t.kind = Transition::Kind::monthWeekDay;
      const auto month = number(2);
      if (!month || *month < 1 || *month > 12 || !take('.')) return std::nullopt;
      const auto week = number(1);
      if (!week || *week < 1 || *week > 5 || !take('.')) return std::nullopt;
      const auto day = number(1);
      if (!day || *day > 6) return std::nullopt;
      t.month = *month;
      t.week = *week;
      t.day = *day;
    } else {
      const bool julian = take('J');
      const auto day = number(3);
      if (!day || (julian ? (*day < 1 || *day > 365) : *day > 365)) return std::nullopt;
      t.kind = julian ? Transition::Kind::julianNoLeap : Transition::Kind::zeroBasedDay;
      t.day = *day;
    }
    if (take('/')) {
      const auto time = duration(167);
      if (!time) return std::nullopt;
      t.time = *time;
    }
    return t;
  }

 private:
  std::string_view text_;
};

// Days from 1970-01-01 to the day of the transition in that year.
std::int64_t dayOf(const Transition& t, std::int64_t year) {
  const std::int64_t january1 = civil::daysFromCivil(year, 1, 1);
  switch (t.kind) {
    case Transition::Kind::julianNoLeap:
      // Jn does not count February 29, so J60 is March 1 in every year: 59 days after January 1,
      // and one more in a leap year.
      return january1 + t.day - 1 + (civil::isLeapYear(year) && t.day >= 60 ? 1 : 0);
    case Transition::Kind::zeroBasedDay:
      return january1 + t.day;
    case Transition::Kind::monthWeekDay: {
      const std::int64_t first = civil::daysFromCivil(year, t.month, 1);
      const int firstWeekday = civil::weekday(first) - 1;  // 0 = Sunday
      // The first term finds the first wanted weekday of the month; adding 7 keeps the remainder
      // from going negative. For M3.5.0 with March 1 on a Thursday (4), that is (0 - 4 + 7) % 7 =
      // 3 days on, March 4. Four more weeks give "March 32", which the loop below takes back to
      // March 25, the last Sunday.
      std::int64_t day = first + (t.day - firstWeekday + 7) % 7 + static_cast<std::int64_t>(t.week - 1) * 7;
      const std::int64_t last = first + civil::daysInMonth(year, t.month) - 1;
      while (day > last) day -= 7;
      return day;
    }
  }
  return january1;
}

// The Unix seconds of a transition in that year, its local time read at `offset`.
std::int64_t instantOf(const Transition& t, std::int64_t year, int offset) {
  // Local time is ahead of GMT by the offset, hence the subtraction: 02:00 at offset 3600 is 7200
  // - 3600, or 01:00 GMT.
  return dayOf(t, year) * kSecondsPerDay + t.time - offset;
}

}  // namespace

std::optional<Rule> parse(std::string_view text) {
  Reader reader(text);
  Rule rule;
  if (!reader.name()) return std::nullopt;
  const auto standard = reader.duration(24);
  if (!standard) return std::nullopt;
  rule.standardOffset = -*standard;  // POSIX counts west of GMT
  if (reader.atEnd()) return std::nullopt;
  if (!reader.name()) return std::nullopt;
  // An hour ahead of standard time is the default when no offset follows the daylight name. In
  // "CET-1CEST,..." standard time is 3600, so daylight time becomes 7200. The comma is only peeked
  // at below, because the take after it still has to consume it.
  rule.daylightOffset = rule.standardOffset + 3600;
  if (!reader.peek(',')) {
    const auto daylight = reader.duration(24);
    if (!daylight) return std::nullopt;
    rule.daylightOffset = -*daylight;
  }
  if (!reader.take(',')) return std::nullopt;
  const auto start = reader.transition();
  if (!start || !reader.take(',')) return std::nullopt;
  const auto end = reader.transition();
  // Text left over after the second transition makes the whole rule malformed.
  if (!end || !reader.atEnd()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

Span spanAt(const Rule& rule, std::int64_t unixSeconds) {
  // This is the year in GMT. Near New Year the local year can differ, which is one reason the
  // neighbouring years are laid out too.
  const std::int64_t year = civil::civilFromDays(civil::floorDiv(unixSeconds, kSecondsPerDay)).year;
  // Daylight time all year round ("J1/0,J365/25") has no transitions to speak of.
  const std::int64_t yearStart = civil::daysFromCivil(year, 1, 1) * kSecondsPerDay;
  const std::int64_t nextYearStart = civil::daysFromCivil(year + 1, 1, 1) * kSecondsPerDay;
  // Offset 0 compares plain local clock times. For "J1/0,J365/25" with the default hour, the start
  // falls on the year's first second and the end 3600 seconds into the next year, exactly the
  // difference of the offsets, so daylight time never lapses.
  if (instantOf(rule.start, year, 0) <= yearStart &&
      instantOf(rule.end, year, 0) >= nextYearStart + (rule.daylightOffset - rule.standardOffset)) {
    return {yearStart - kSecondsPerDay * 366 * 2, nextYearStart + kSecondsPerDay * 366 * 2, rule.daylightOffset};
  }
  struct Change {
    std::int64_t at;
    int offset;  // in effect from `at` on
  };
  std::array<Change, 6> changes{};
  for (std::int64_t i = 0; i < 3; ++i) {
    const std::int64_t y = year - 1 + i;
    // Each change is read in the time in force just before it: the start in standard time, the end
    // in daylight time.
    changes[i * 2] = {instantOf(rule.start, y, rule.standardOffset), rule.daylightOffset};
    changes[i * 2 + 1] = {instantOf(rule.end, y, rule.daylightOffset), rule.standardOffset};
  }
  // Within a year the end may come before the start, as in the southern hemisphere, so the order
  // of filling is not the order in time that the search below needs.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
  // Going backwards, the first change not later than the instant is the one in force. An instant
  // equal to a change already has the new offset.
  for (std::size_t i = changes.size(); i-- > 0;) {
    if (changes[i].at <= unixSeconds) {
      const std::int64_t end = i + 1 < changes.size() ? changes[i + 1].at : nextYearStart + kSecondsPerDay * 366;
      return {changes[i].at, end, changes[i].offset};
    }
  }
  // Before the first change of the previous year: cannot happen for an instant of this year.
  return {yearStart - kSecondsPerDay * 366, changes[0].at, changes[0].offset == rule.daylightOffset
                                                                ? rule.standardOffset
                                                                : rule.daylightOffset};
}

std::optional<std::string> readFooter(const std::filesystem::path& file) {
  // Zoneinfo files are a few kilobytes; anything far larger is no zone.
  constexpr std::size_t kMaxSize = 1 << 20;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  // One byte more than the limit is requested, so that a file over the limit shows itself by its
  // size without being read whole.
  data.resize(kMaxSize + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  // The minimum size is tested before data[4], the version byte, is read. Version 1 files have a
  // NUL there and no footer.
  if (data.size() > kMaxSize || data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2') {
    return std::nullopt;
  }
  // The footer stands between two newlines. The last one is removed first, so that rfind meets the
  // one before the footer; if that is then the last character, the footer is empty.
  if (data.back() != '\n') return std::nullopt;
  data.pop_back();
  const std::size_t start = data.rfind('\n');
  if (start == std::string::npos || start + 1 == data.size()) return std::nullopt;
  return data.substr(start + 1);
}

}  // namespace platform::tzrule
