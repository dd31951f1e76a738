// JSON coding over nlohmann: strict typed reading with the coding path of every failure, the
// tagged-union form of enumerations with payloads, the two date forms, and the three writer
// styles the files use. Only nlohmann's declarations come with this header: a source file that
// builds or reads a Value includes <nlohmann/json.hpp> itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/PlatformError.hpp"

namespace platform::json {

// Objects keep their members in the order they were added (declaration order when written).
using Value = nlohmann::ordered_json;

// How dates are written in a document: ISO 8601 internet date-time text in UTC with whole
// seconds ("2024-03-01T09:30:00Z", see DateFormatter.hpp), or a number of seconds since 1970.
enum class DateCoding { iso8601, secondsSince1970 };

// A document that cannot be decoded. Its user-facing text is always
// "The data couldn't be read because it isn't in the correct format."; the kind, the coding path
// and the debug description say what was wrong.
class DecodingError : public PlatformError {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  DecodingError(Kind kind, std::vector<std::string> codingPath, std::string debugDescription);

  Kind kind() const { return kind_; }
  const std::vector<std::string>& codingPath() const { return codingPath_; }
  const std::string& debugDescription() const { return debugDescription_; }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string debugDescription_;
};

// One value of a document being read, with its coding path and the document's date form.
// Getters are strict: a value of another JSON type fails with typeMismatch, a missing member
// with keyNotFound, a null where a value is required with valueNotFound. An optional member
// that is missing or null is absent; present with the wrong type it fails.
// REQUIRES: the document outlives every Decoder made from it.
class Decoder {
 public:
  Decoder(const Value& value, DateCoding dates, std::vector<std::string> codingPath = {});

  const Value& value() const { return *value_; }
  DateCoding dateCoding() const { return dates_; }
  const std::vector<std::string>& codingPath() const { return path_; }

  // This value read as one type.
  bool boolean() const;
  // A JSON number that is a whole number in the 64-bit range: 3 and 3.0 and 3e0 read as 3; 3.5
  // or 2^63 fail with dataCorrupted. A bool is no number.
  std::int64_t integer() const;
  double real() const;           // any JSON number
  Text text() const;
  Date date() const;             // in the document's date form; ISO text that fails to read is
                                 // dataCorrupted
  std::vector<Decoder> array() const;  // elements with the paths "Index 0", "Index 1", ...

  // Members of an object value; a value that is no object fails with typeMismatch (valueNotFound
  // for null). A missing required member fails with keyNotFound at this value's path.
  bool contains(std::string_view key) const;                    // false for a non-object
  Decoder at(std::string_view key) const;                       // required
  std::optional<Decoder> optional(std::string_view key) const;  // missing or null = absent

  // Tagged-union form: an object with exactly one member named after a case, holding
  // {"_0": value}. Members with other names are ignored; none or more than one case member fails
  // with typeMismatch at this value's path and "Invalid number of keys found, expected one.".
  // Returns the case name and the decoder of its "_0".
  std::pair<std::string, Decoder> taggedCase(std::initializer_list<std::string_view> cases) const;

  // A failure at this value's path.
  [[noreturn]] void fail(DecodingError::Kind kind, const std::string& debugDescription) const;

 private:
  const Value* value_;
  DateCoding dates_;
  std::vector<std::string> path_;
};

// Date writing in a document's date form.
Value encodeDate(Date date, DateCoding dates);
// The tagged-union form {case: {"_0": payload}}.
Value taggedCase(std::string_view name, Value payload);

// Parses JSON text; malformed text, and documents nested deeper than 512 arrays and objects,
// throw DecodingError of kind dataCorrupted.
Value parse(std::string_view text);

// The three writer styles: pretty-printed with sorted keys (index.json), compact in the order
// members were added (.calevents, mac.json), compact with sorted keys (fingerprints).
// All three write text as the platform encoder does, so that the same content always gives the
// same bytes: keys sorted by their UTF-8 bytes at every level; strings with "/" escaped as "\/",
// control characters escaped and everything else, non-ASCII included, as UTF-8 (ill-formed bytes
// become U+FFFD); doubles as the shortest digits that read back the same ("5", "0.25",
// "1709285400.5", "1e+16"). Pretty output indents by two spaces, writes " : " after a key and an
// empty array or object as a bracket pair around a blank line. A NaN or infinite double has no
// JSON text: writing one throws PlatformError "The data couldn't be written because it isn't in
// the correct format.".
std::string writePrettySorted(const Value& value);
std::string writeCompact(const Value& value);
std::string writeCompactSorted(const Value& value);

}  // namespace platform::json

namespace platform {

// Lets a Text be stored in a document directly: value["title"] = snapshot.title.
void to_json(json::Value& value, const Text& text);

}  // namespace platform
