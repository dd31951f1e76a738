/*
 * Turns JSON text into strictly checked values, and values back into text. parse() bounds the
 * nesting before nlohmann builds the document; a Decoder then points at one value in it, and each
 * step down by key or index makes a new Decoder whose path is one entry longer, so a failure deep
 * inside carries its whole route. The getters check the type through expectType first and throw
 * through fail(). Writing goes the other way through one recursive Writer, and the three styles
 * differ only in the two flags it is given.
 */
#include "Platform/Foundation/JSON.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/DateFormatter.hpp"


namespace platform::json {

namespace {

constexpr const char* kReadMessage =
    "The data couldn't be read because it isn't in the correct format.";
constexpr const char* kWriteMessage =
    "The data couldn't be written because it isn't in the correct format.";

// Deeper documents are refused before parsing, so that no recursion over them (copying,
// writing, a caller's decoding) can exhaust the stack.
constexpr std::size_t kMaximumDepth = 512;

// The three number kinds share one wording because the kind follows from how the number was
// written: nlohmann parses 3 as unsigned, -3 as signed and 3.0 as floating.
std::string foundDescription(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "a number";
    case Value::value_t::string: return "a string";
    case Value::value_t::array: return "an array";
    case Value::value_t::object: return "a dictionary";
    default: return "an unsupported value";
  }
}

// Fails unless `ok`: valueNotFound for null, typeMismatch for a value of another type.
void expectType(const Decoder& decoder, bool ok, std::string_view type) {
  if (ok) return;
  // fail() does not return, so a null never goes on to the typeMismatch below. The getters count
  // on this too: once expectType has returned, the type holds and they read the value without
  // another test.
  if (decoder.value().is_null()) {
    decoder.fail(DecodingError::Kind::valueNotFound,
                 "Expected " + std::string(type) + " value but found null instead.");
  }
  decoder.fail(DecodingError::Kind::typeMismatch, "Expected to decode " + std::string(type) +
                                                       " but found " +
                                                       foundDescription(decoder.value()) +
                                                       " instead.");
}

// The check has to come before a lookup: nlohmann's find on a non-object just gives end(), which
// at() would report as a missing key and optional() as an absent member. The reference points into
// the document, not into the Decoder.
const Value& objectOf(const Decoder& decoder) {
  expectType(decoder, decoder.value().is_object(), "Dictionary<String, Any>");
  return decoder.value();
}

// Counts open brackets in one scan without recursing, and does not match their kinds, which is
// left to the parser. Brackets inside strings are skipped: [{"a":"]["}] gives 2.
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket leaves the count at zero, as the unsigned depth would wrap around
      // otherwise.
      --depth;
    }
  }
  return deepest;
}

// 32 bytes hold any number passed here, so the error code is not looked at: a 64-bit integer takes
// at most 20 characters and the shortest form of a double at most 24.
template <typename Number>
void appendNumber(std::string& out, Number number) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // An empty `repaired` means the text was well-formed. The string has to live to the end of the
  // function, since `text` may be a view of it from here on.
  const std::string repaired = isValidUTF8(text) ? std::string() : repairUTF8(text);
  if (!repaired.empty()) text = repaired;
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;  // as the platform encoder writes it
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;  // non-ASCII stays UTF-8
        }
    }
  }
  out += '"';
}

// The writer of all three styles. Pretty output indents by two spaces, puts " : " between key and
// value and writes an empty array or object with a blank line inside, as the platform encoder
// does.
class Writer {
 public:
  Writer(bool pretty, bool sortedKeys) : pretty_(pretty), sortedKeys_(sortedKeys) {}

  std::string write(const Value& value) {
    writeValue(value, 0);
    // Moves the buffer out, so a Writer serves for one call.
    return std::move(out_);
  }

 private:
  void writeValue(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Value::value_t::null: out_ += "null"; break;
      case Value::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; break;
      case Value::value_t::number_integer: appendNumber(out_, value.get<std::int64_t>()); break;
      case Value::value_t::number_unsigned: appendNumber(out_, value.get<std::uint64_t>()); break;
      case Value::value_t::number_float: writeDouble(value.get<double>()); break;
      case Value::value_t::string: appendString(out_, value.get_ref<const std::string&>()); break;
      case Value::value_t::array: writeArray(value, depth); break;
      case Value::value_t::object: writeObject(value, depth); break;
      default: throw PlatformError(kWriteMessage);  // binary values have no JSON text
    }
  }

  // The shortest digits that read back as the same double, in positional notation from 1e-4 up
  // to 2^53 (integral values without ".0") and in exponent notation beyond, as the platform
  // encoder writes numbers: 5, 0.25, 1709285400.5, 1e+16, 1e-05.
  void writeDouble(double number) {
    if (!std::isfinite(number)) throw PlatformError(kWriteMessage);
    const double magnitude = std::fabs(number);
    // The limits also keep the buffer large enough: a tiny double in positional notation could
    // need hundreds of digits. 2^53 itself is written as 9007199254740992, the next double as
    // 9.007199254740994e+15.
    const bool positional = magnitude == 0 || (magnitude >= 1e-4 && magnitude <= 0x1p53);
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number,
                      positional ? std::chars_format::fixed : std::chars_format::scientific);
    out_.append(buffer, result.ptr);
  }

  void writeArray(const Value& array, std::size_t depth) {
    open('[');
    bool first = true;
    for (const Value& element : array) {
      separate(first, depth + 1);
      writeValue(element, depth + 1);
    }
    close(']', depth);
  }

  void writeObject(const Value& object, std::size_t depth) {
    // Pointers into the object, so that sorting neither copies the members nor disturbs the order
    // in the document.
    std::vector<std::pair<const std::string*, const Value*>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
      members.emplace_back(&it.key(), &it.value());
    }
    if (sortedKeys_) {
      // std::string compares bytes as unsigned, so "Z" comes before "a" and both before "é".
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    open('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      separate(first, depth + 1);
      appendString(out_, *key);
      out_ += pretty_ ? " : " : ":";
      writeValue(*member, depth + 1);
    }
    close('}', depth);
  }

  // open() ends its line and close() starts a new one, so [5] becomes bracket, newline, indented
  // 5, newline, bracket. With no element between them the two newlines meet, which gives the blank
  // line of an empty container.
  void open(char bracket) {
    out_ += bracket;
    if (pretty_) out_ += '\n';
  }

  // Goes before each element rather than after it, so no comma trails the last one. `first`
  // belongs to the caller's loop and is cleared here; `depth` is that of the elements, one more
  // than close() gets.
  void separate(bool& first, std::size_t depth) {
    if (!first) out_ += pretty_ ? ",\n" : ",";
    first = false;
    if (pretty_) out_.append(2 * depth, ' ');
  }

  void close(char bracket, std::size_t depth) {
    if (pretty_) {
      out_ += '\n';
      out_.append(2 * depth, ' ');
    }
    out_ += bracket;
  }

  bool pretty_;
  bool sortedKeys_;
  std::string out_;
};

}  // namespace

DecodingError::DecodingError(Kind kind, std::vector<std::string> codingPath,
                             std::string debugDescription)
    : PlatformError(kReadMessage),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)) {}

Decoder::Decoder(const Value& value, DateCoding dates, std::vector<std::string> codingPath)
    : value_(&value), dates_(dates), path_(std::move(codingPath)) {}

void Decoder::fail(DecodingError::Kind kind, const std::string& debugDescription) const {
  throw DecodingError(kind, path_, debugDescription);
}

bool Decoder::boolean() const {
  expectType(*this, value_->is_boolean(), "Bool");
  return value_->get<bool>();
}

std::int64_t Decoder::integer() const {
  expectType(*this, value_->is_number(), "Int");
  // nlohmann counts unsigned numbers as integers too, hence the second test. What remains is
  // signed and fits as it is.
  if (value_->is_number_integer() && !value_->is_number_unsigned()) {
    return value_->get<std::int64_t>();
  }
  std::string text;
  if (value_->is_number_unsigned()) {
    const auto number = value_->get<std::uint64_t>();
    // 9223372036854775807 passes; one more falls through to the failure, with its digits in the
    // message.
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    appendNumber(text, number);
  } else {
    // A number written with a fraction or an exponent reads when it is a whole number in range.
    const double number = value_->get<double>();
    // 3e0 equals its truncation and goes on to the range check; 3.5 truncates to 3 and fails.
    // Integers too large for 64 unsigned bits arrive here as well, since nlohmann parses them as
    // doubles.
    if (std::trunc(number) == number) {
      if (const auto whole = checkedInt64(number)) return *whole;
    }
    appendNumber(text, number);
  }
  fail(DecodingError::Kind::dataCorrupted, "Parsed JSON number <" + text + "> does not fit in Int.");
}

// Integers convert as well, and beyond 2^53 they may round: 9007199254740993 reads as
// 9007199254740992.
double Decoder::real() const {
  expectType(*this, value_->is_number(), "Double");
  return value_->get<double>();
}

Text Decoder::text() const {
  expectType(*this, value_->is_string(), "String");
  return Text(value_->get_ref<const std::string&>());
}

Date Decoder::date() const {
  if (dates_ == DateCoding::secondsSince1970) return Date::fromTimeIntervalSince1970(real());
  const auto date = parseISO8601(text().view());
  if (!date) fail(DecodingError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
  return *date;
}

// Only the array itself is checked here; an element of the wrong type fails later, when its own
// getter is called.
std::vector<Decoder> Decoder::array() const {
  expectType(*this, value_->is_array(), "Array<Any>");
  std::vector<Decoder> elements;
  elements.reserve(value_->size());
  for (std::size_t index = 0; index < value_->size(); ++index) {
    auto path = path_;
    path.push_back("Index " + std::to_string(index));
    elements.emplace_back((*value_)[index], dates_, std::move(path));
  }
  return elements;
}

// A member holding null counts as present here, while optional() treats it as absent.
bool Decoder::contains(std::string_view key) const {
  return value_->is_object() && value_->contains(key);
}

Decoder Decoder::at(std::string_view key) const {
  const Value& object = objectOf(*this);
  const auto found = object.find(key);
  if (found == object.end()) {
    fail(DecodingError::Kind::keyNotFound,
         "No value associated with key \"" + std::string(key) + "\".");
  }
  auto path = path_;
  path.emplace_back(key);
  // A null member is returned like any other, so it fails in the getter with valueNotFound at the
  // member's path, whereas a missing one has failed above at the parent's.
  return Decoder(*found, dates_, std::move(path));
}

std::optional<Decoder> Decoder::optional(std::string_view key) const {
  const Value& object = objectOf(*this);
  const auto found = object.find(key);
  // Only absence is settled here. A member of the wrong type still gets a Decoder, and its getter
  // reports the mismatch.
  if (found == object.end() || found->is_null()) return std::nullopt;
  auto path = path_;
  path.emplace_back(key);
  return Decoder(*found, dates_, std::move(path));
}

// Counts the listed names that are present, not the object's members: with cases a and b,
// {"b":{"_0":1},"x":2} gives "b" and a decoder of 1 whose path ends in "b", "_0". A name listed
// twice would be counted twice.
std::pair<std::string, Decoder> Decoder::taggedCase(
    std::initializer_list<std::string_view> cases) const {
  const Value& object = objectOf(*this);
  std::optional<std::string_view> chosen;
  std::size_t present = 0;
  for (const std::string_view name : cases) {
    if (object.contains(name)) {
      chosen = name;
      ++present;
    }
  }
  if (present != 1) {
    fail(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
  }
  // Exactly one match means `chosen` is set. A payload that is no object, or has no "_0", fails
  // inside the second at(), with the case name in the path.
  return {std::string(*chosen), at(*chosen).at("_0")};
}

Value encodeDate(Date date, DateCoding dates) {
  if (dates == DateCoding::secondsSince1970) return Value(date.timeIntervalSince1970());
  return Value(formatISO8601(date));
}

// The counterpart of Decoder::taggedCase: the name "b" and the payload 1 give {"b":{"_0":1}}. The
// payload is moved through both levels, not copied.
Value taggedCase(std::string_view name, Value payload) {
  Value inner = Value::object();
  inner["_0"] = std::move(payload);
  Value outer = Value::object();
  outer[std::string(name)] = std::move(inner);
  return outer;
}

Value parse(std::string_view text) {
  // Runs on the raw text, before any value is built: 512 levels pass, 513 are refused.
  if (nestingDepth(text) > kMaximumDepth) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data was not valid JSON: too many nested arrays or objects.");
  }
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& error) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        std::string("The given data was not valid JSON: ") + error.what());
  }
}

std::string writePrettySorted(const Value& value) { return Writer(true, true).write(value); }
std::string writeCompact(const Value& value) { return Writer(false, false).write(value); }
std::string writeCompactSorted(const Value& value) { return Writer(false, true).write(value); }

}  // namespace platform::json

namespace platform {

// nlohmann finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// Text rather than in platform::json.
void to_json(json::Value& value, const Text& text) { value = text.str(); }

}  // namespace platform
