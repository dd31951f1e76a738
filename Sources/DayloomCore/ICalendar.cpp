#include "DayloomCore/ICalendar.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "DayloomCore/RecurrenceRuleText.hpp"
#include "Platform/Foundation/DateFormatter.hpp"

namespace dayloom {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Valid UTF-8 for the input: the input itself when it already is, else a repaired copy kept in
// `storage`.
std::string_view validUTF8(std::string_view text, std::string& storage) {
  if (platform::isValidUTF8(text)) return text;
  storage = platform::repairUTF8(text);
  return storage;
}

// Full upper-case mapping of valid UTF-8 ("ı" gives "I", "ß" gives "SS") into `out`; ASCII in
// place without ICU.
void assignUppercased(std::string& out, std::string_view text) {
  out.assign(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = platform::uppercased(platform::Text(text)).str();
      return;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::string uppercased(std::string_view text) {
  std::string result;
  assignUppercased(result, text);
  return result;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts valid UTF-8 into logical lines one at a time, so that a parse never holds the lines of a
// whole file. A line without continuations is a view into the text; one with continuations is
// gathered in a buffer that grows by amortised appends.
class LogicalLines {
 public:
  explicit LogicalLines(std::string_view text) : text_(text) {
    if (text_.starts_with(kByteOrderMark)) text_.remove_prefix(kByteOrderMark.size());
    // A text without any LF comes from a producer that ends lines with CR alone.
    separator_ = text_.find('\n') == std::string_view::npos ? '\r' : '\n';
  }

  // The next logical line, or absent after the last. The view is valid until the next call.
  std::optional<std::string_view> next() {
    while (auto piece = nextPiece()) {
      if (piece->empty()) continue;  // ends no fold
      if (!hasLine_) {
        start(*piece);
      } else if (isBlank(piece->front())) {
        append(piece->substr(1));
      } else {
        std::string_view done = take();
        start(*piece);
        return done;
      }
    }
    if (!hasLine_) return std::nullopt;
    std::string_view done = take();
    hasLine_ = false;
    return done;
  }

 private:
  // The next physical line: cut at the separator, a CR before an LF dropped (so CR LF ends a
  // line as LF does); a CR anywhere else stays.
  std::optional<std::string_view> nextPiece() {
    if (at_ > text_.size()) return std::nullopt;
    const std::size_t stop = text_.find(separator_, at_);
    if (stop == std::string_view::npos) {
      std::string_view piece = text_.substr(at_);
      at_ = text_.size() + 1;
      return piece;
    }
    std::string_view piece = text_.substr(at_, stop - at_);
    at_ = stop + 1;
    if (separator_ == '\n' && piece.ends_with('\r')) piece.remove_suffix(1);
    return piece;
  }

  void start(std::string_view piece) {
    line_ = piece;
    gathered_ = false;
    hasLine_ = true;
  }

  void append(std::string_view continuation) {
    if (!gathered_) {
      buffer_.assign(line_);
      gathered_ = true;
    }
    buffer_.append(continuation);
  }

  // The finished line; a gathered one moves to the output buffer, whose old storage is reused.
  std::string_view take() {
    if (!gathered_) return line_;
    output_.swap(buffer_);
    buffer_.clear();
    gathered_ = false;
    return output_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  char separator_ = '\n';
  bool hasLine_ = false;
  bool gathered_ = false;
  std::string_view line_;
  std::string buffer_;
  std::string output_;
};

// The offset of the first colon outside double quotes, or npos.
std::size_t valueColon(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The property name of the head's first part: upper-cased, a group prefix dropped.
void assignPropertyName(std::string& name, std::string_view part) {
  assignUppercased(name, part);
  if (const std::size_t stop = name.rfind('.'); stop != std::string::npos) name.erase(0, stop + 1);
}

void addParameter(ICalProperty& property, std::string_view part) {
  if (auto keyValue = splitKeyValue(part)) {
    property.params.insert_or_assign(uppercased(keyValue->first), std::string(keyValue->second));
  }
}

// A logical line cut at its first colon outside double quotes.
struct LineParts {
  std::string_view head;
  std::string_view value;
};

std::optional<LineParts> cutLine(std::string_view line) {
  const std::size_t colon = valueColon(line);
  if (colon == std::string_view::npos) return std::nullopt;
  return LineParts{line.substr(0, colon), line.substr(colon + 1)};
}

// The name and parameters that a head of valid UTF-8 gives, set in `property`.
void readHead(std::string_view head, ICalProperty& property) {
  if (head.find('"') == std::string_view::npos) {
    // The common head: parts are plain slices between semicolons.
    std::size_t stop = head.find(';');
    assignPropertyName(property.name, head.substr(0, stop));
    while (stop != std::string_view::npos) {
      const std::size_t start = stop + 1;
      stop = head.find(';', start);
      addParameter(property, head.substr(start, stop == std::string_view::npos ? stop : stop - start));
    }
    return;
  }

  // Quotes group text (semicolons and colons inside them belong to the part) and are dropped.
  std::string part;
  bool quoted = false;
  bool isName = true;
  auto finish = [&] {
    if (isName) {
      assignPropertyName(property.name, part);
      isName = false;
    } else {
      addParameter(property, part);
    }
    part.clear();
  };
  for (char c : head) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      finish();
    } else {
      part.push_back(c);
    }
  }
  finish();
}

std::string unescapedText(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  bool escaped = false;
  for (char c : value) {
    if (escaped) {
      result.push_back(c == 'n' || c == 'N' ? '\n' : c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

// Builds the tree from logical lines. Open components stay on a stack of their own until their
// END, so a component joins its parent only once complete and unclosed ones drop with the stack.
// The properties of all open components wait on one shared stack (each component's are
// contiguous, as a child's are taken off before its parent's next one arrives) and move into a
// list of exactly their number at the END: one allocation per component instead of a growing
// list each.
std::vector<std::unique_ptr<ICalComponent>> buildTree(LogicalLines& lines) {
  std::vector<std::unique_ptr<ICalComponent>> top;
  struct Open {
    std::unique_ptr<ICalComponent> component;
    std::size_t firstProperty;
  };
  std::vector<Open> open;
  std::vector<ICalProperty> waiting;
  while (auto line = lines.next()) {
    const auto parts = cutLine(*line);
    if (!parts) continue;
    // Read in place on the waiting stack rather than into a temporary that is moved there.
    ICalProperty& property = waiting.emplace_back();
    readHead(parts->head, property);
    if (property.name == "BEGIN") {
      waiting.pop_back();
      open.push_back(Open{std::make_unique<ICalComponent>(uppercased(parts->value)), waiting.size()});
    } else if (property.name == "END") {
      waiting.pop_back();
      if (open.empty()) continue;
      Open closed = std::move(open.back());
      open.pop_back();
      const auto first = waiting.begin() + static_cast<std::ptrdiff_t>(closed.firstProperty);
      closed.component->properties.assign(std::make_move_iterator(first), std::make_move_iterator(waiting.end()));
      waiting.erase(first, waiting.end());
      (open.empty() ? top : open.back().component->children).push_back(std::move(closed.component));
    } else if (open.empty()) {
      waiting.pop_back();
    } else {
      property.value.assign(parts->value);
    }
  }
  return top;
}

// --- Values ---------------------------------------------------------------------------------

// The text trimmed of blanks (spaces and tabs, and other Unicode spaces, but no line breaks), or
// absent when what remains is not ASCII: no date or duration holds anything else, so byte
// lengths serve as character counts.
std::optional<std::string_view> trimmedASCII(std::string_view text, std::string& storage) {
  if (platform::isASCII(text)) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string_view();
    const std::size_t stop = text.find_last_not_of(" \t");
    return text.substr(start, stop - start + 1);
  }
  storage = platform::trimmed(platform::Text(text), platform::kWhitespaces).str();
  if (!platform::isASCII(storage)) return std::nullopt;
  return storage;
}

const platform::TimeZone& utc() {
  static const platform::TimeZone zone = platform::TimeZone::named("UTC").value();
  return zone;
}

struct WindowsZone {
  std::string_view name;
  std::string_view identifier;
};
constexpr std::array<WindowsZone, 6> kWindowsZones{{
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"Mountain Standard Time", "America/Denver"},
    {"Central Standard Time", "America/Chicago"},
    {"Eastern Standard Time", "America/New_York"},
    {"GMT Standard Time", "Europe/London"},
    {"UTC", "UTC"},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The seconds per unit of a duration designator, or 0 for a designator that is not allowed there.
std::int64_t secondsPerUnit(char designator, bool inTimePart) {
  if (inTimePart) {
    switch (designator) {
      case 'H': return 3600;
      case 'M': return 60;
      case 'S': return 1;
      default: return 0;
    }
  }
  switch (designator) {
    case 'W': return 7 * 86400;
    case 'D': return 86400;
    default: return 0;
  }
}

// RRULE keys that a field models, or that are known and ignored (WKST).
constexpr std::array<std::string_view, 11> kKnownRuleKeys{
    "FREQ",     "INTERVAL", "BYDAY", "BYMONTHDAY", "BYMONTH", "BYWEEKNO",
    "BYYEARDAY", "BYSETPOS", "COUNT", "UNTIL",      "WKST"};

std::optional<RecurrenceRule::Frequency> frequencyNamed(std::string_view value) {
  using Frequency = RecurrenceRule::Frequency;
  const std::string name = uppercased(value);
  if (name == "DAILY") return Frequency::daily;
  if (name == "WEEKLY") return Frequency::weekly;
  if (name == "MONTHLY") return Frequency::monthly;
  if (name == "YEARLY") return Frequency::yearly;
  return std::nullopt;
}

// A BYDAY item of valid UTF-8: a two-letter weekday code in any case, after an optional signed
// week number, such as "-1FR" or "mo". The code is the last two characters.
std::optional<RecurrenceRule::Day> readWeekday(std::string_view item) {
  std::string_view week;
  std::string code;
  if (platform::isASCII(item)) {
    const std::size_t split = item.size() > 2 ? item.size() - 2 : 0;
    week = item.substr(0, split);
    code = uppercased(item.substr(split));
  } else {
    // Upper-casing can turn a letter that is not ASCII into a code ("ſu" gives "SU"). Only an ASCII
    // prefix can be a number, so the prefix needs no text of its own.
    const platform::Text text(item);
    const std::size_t count = platform::characterCount(text);
    const std::size_t split = count > 2 ? count - 2 : 0;
    const platform::Text last = platform::dropFirst(text, split);
    week = item.substr(0, item.size() - last.view().size());
    code = uppercased(last.view());
  }
  const auto& codes = RecurrenceRule::dayCodes();
  const auto found = codes.find(code);
  if (found == codes.end()) return std::nullopt;
  if (week.empty()) return RecurrenceRule::Day{found->second, 0};
  const auto number = platform::parseInteger(week);
  if (!number) return std::nullopt;
  return RecurrenceRule::Day{found->second, *number};
}

}  // namespace

// --- Tree -------------------------------------------------------------------------------------

std::optional<std::string_view> ICalProperty::param(std::string_view key) const {
  const auto found = params.find(uppercased(key));
  if (found == params.end()) return std::nullopt;
  return std::string_view(found->second);
}

ICalComponent::~ICalComponent() {
  // Descendants are taken apart with a worklist of our own: a recursive teardown would overflow
  // the stack on deeply nested input.
  std::vector<std::unique_ptr<ICalComponent>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<ICalComponent> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

const ICalProperty* ICalComponent::first(std::string_view key) const {
  for (const ICalProperty& property : properties) {
    if (property.name == key) return &property;
  }
  return nullptr;
}

std::vector<const ICalProperty*> ICalComponent::all(std::string_view key) const {
  std::vector<const ICalProperty*> found;
  for (const ICalProperty& property : properties) {
    if (property.name == key) found.push_back(&property);
  }
  return found;
}

std::vector<const ICalComponent*> ICalComponent::components(std::string_view key) const {
  std::vector<const ICalComponent*> found;
  for (const auto& child : children) {
    if (child->name == key) found.push_back(child.get());
  }
  return found;
}

namespace ICalParser {

std::vector<std::unique_ptr<ICalComponent>> parse(std::string_view text) {
  std::string storage;
  LogicalLines lines(validUTF8(text, storage));
  return buildTree(lines);
}

std::vector<std::string> unfold(std::string_view text) {
  std::string storage;
  LogicalLines lines(validUTF8(text, storage));
  std::vector<std::string> result;
  while (auto line = lines.next()) result.emplace_back(*line);
  return result;
}

std::optional<ICalProperty> parseLine(std::string_view line) {
  std::string storage;
  const auto parts = cutLine(validUTF8(line, storage));
  if (!parts) return std::nullopt;
  ICalProperty property;
  readHead(parts->head, property);
  property.value.assign(parts->value);
  return property;
}

std::string text(std::string_view value) {
  std::string storage;
  return unescapedText(validUTF8(value, storage));
}

}  // namespace ICalParser

// --- Dates and durations ----------------------------------------------------------------------

std::optional<ICalDate> ICalDate::parse(std::string_view value, std::optional<std::string_view> tzid) {
  using platform::DatePattern;
  std::string storage;
  const auto text = trimmedASCII(value, storage);
  if (!text || text->empty()) return std::nullopt;

  if (text->size() == 8) {
    const auto day = platform::parseDate(*text, DatePattern::basicDate, utc());
    if (!day) return std::nullopt;
    return ICalDate{*day, true, std::nullopt};
  }
  if (text->back() == 'Z') {
    const auto instant = platform::parseDate(*text, DatePattern::basicDateTimeUTC, utc());
    if (!instant) return std::nullopt;
    return ICalDate{*instant, false, platform::Text("UTC")};
  }

  std::optional<platform::TimeZone> zone;
  std::optional<platform::Text> identifier;
  if (tzid) {
    if ((zone = platform::TimeZone::named(*tzid))) {
      identifier = platform::Text(*tzid);
    } else if ((zone = windowsZone(*tzid))) {
      identifier = platform::Text(zone->identifier());
    }
  }
  const auto instant = platform::parseDate(*text, DatePattern::basicDateTime, zone ? *zone : utc());
  if (!instant) return std::nullopt;
  return ICalDate{*instant, false, std::move(identifier)};
}

std::optional<platform::TimeZone> ICalDate::windowsZone(std::string_view name) {
  for (const WindowsZone& row : kWindowsZones) {
    if (row.name == name) return platform::TimeZone::named(row.identifier);
  }
  return std::nullopt;
}

std::optional<std::int64_t> iCalDuration(std::string_view value) {
  std::string storage;
  const auto trimmed = trimmedASCII(value, storage);
  if (!trimmed) return std::nullopt;
  std::string_view text = *trimmed;
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  } else if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (!text.starts_with('P')) return std::nullopt;
  text.remove_prefix(1);

  std::int64_t total = 0;
  // A "T" neither uses nor clears the digits before it: "P1T2H" is twelve hours.
  std::string digits;
  bool inTimePart = false;
  for (char c : text) {
    if (c == 'T') {
      inTimePart = true;
    } else if (isDigit(c)) {
      digits.push_back(c);
    } else {
      const std::int64_t unit = secondsPerUnit(c, inTimePart);
      if (unit == 0 || digits.empty()) return std::nullopt;
      const auto number = platform::parseInteger(digits);
      digits.clear();
      std::int64_t amount = 0;
      if (!number || __builtin_mul_overflow(*number, unit, &amount) ||
          __builtin_add_overflow(total, amount, &total)) {
        return std::nullopt;
      }
    }
  }
  if (!digits.empty()) return std::nullopt;
  return negative ? -total : total;
}

// --- Recurrence rules -------------------------------------------------------------------------

std::optional<RecurrenceRule> recurrenceRuleFromRRULE(std::string_view rrule,
                                                      std::optional<std::string_view> tzid) {
  std::string storage;
  const std::string_view text = validUTF8(rrule, storage);

  // Keys upper-cased; a later part with the same key replaces the earlier one without trace.
  std::map<std::string, std::string_view, std::less<>> parts;
  for (std::string_view part : splitDroppingEmpty(text, ';')) {
    if (auto keyValue = splitKeyValue(part)) {
      parts.insert_or_assign(uppercased(keyValue->first), keyValue->second);
    }
  }
  auto valueOf = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto found = parts.find(key);
    if (found == parts.end()) return std::nullopt;
    return found->second;
  };

  const auto frequencyValue = valueOf("FREQ");
  const auto frequency = frequencyValue ? frequencyNamed(*frequencyValue) : std::nullopt;
  if (!frequency) return std::nullopt;

  const auto interval = platform::parseInteger(valueOf("INTERVAL").value_or(""));
  RecurrenceRule rule = RecurrenceRule::make(*frequency, interval.value_or(1));

  std::vector<std::string> unread;
  for (std::string_view item : splitDroppingEmpty(valueOf("BYDAY").value_or(""), ',')) {
    if (auto day = readWeekday(item)) {
      rule.daysOfWeek.push_back(*day);
    } else {
      unread.push_back("BYDAY=" + std::string(item));
    }
  }
  rule.daysOfMonth = readNumbers(valueOf("BYMONTHDAY").value_or(""));
  rule.monthsOfYear = readNumbers(valueOf("BYMONTH").value_or(""));
  rule.weeksOfYear = readNumbers(valueOf("BYWEEKNO").value_or(""));
  rule.daysOfYear = readNumbers(valueOf("BYYEARDAY").value_or(""));
  rule.setPositions = readNumbers(valueOf("BYSETPOS").value_or(""));

  // Any count that reads is kept, zero and negative ones too; only then is UNTIL looked at.
  if (const auto count = platform::parseInteger(valueOf("COUNT").value_or(""))) {
    rule.end = RecurrenceRule::End::count(*count);
  } else if (const auto untilValue = valueOf("UNTIL")) {
    if (const auto until = ICalDate::parse(*untilValue, tzid)) {
      // A DATE ends with the last second of its day, in floating time.
      rule.end = RecurrenceRule::End::until(until->isDateOnly ? until->date.addingTimeInterval(86399)
                                                              : until->date);
    }
  }

  for (const auto& [key, value] : parts) {
    if (std::find(kKnownRuleKeys.begin(), kKnownRuleKeys.end(), key) != kKnownRuleKeys.end()) continue;
    unread.push_back(key + "=" + std::string(value));
  }
  if (!unread.empty()) {
    std::string joined = unread.front();
    for (std::size_t i = 1; i < unread.size(); ++i) joined.append(";").append(unread[i]);
    rule.unparsed = platform::Text(std::move(joined));
  }
  sortLists(rule);
  return rule;
}

}  // namespace dayloom
