// A property list as a tree of values: dictionaries with text keys, arrays, texts, integers,
// reals, Booleans, dates and data. Read from and written as the XML form only: the texts that
// reach the parser (a tool's output, the user-defaults file) are UTF-8 text, which a binary
// property list could not survive, so a binary list reads as none.
//
// Reading is strict: the whole text must be one well-formed UTF-8 XML document whose root is
// <plist> holding exactly one value, each element one of the property-list elements in its exact
// form. A dictionary alternates <key> and value (a key in value place is a text, as the macOS
// reader takes it); integers are decimal and fit 64 bits; reals are decimal and fit a double, or
// "nan", "inf" or "infinity" with an optional sign; dates are "yyyy-MM-ddTHH:mm:ssZ" in the years
// 0001 to 9999; data is padded base64. XML white space may surround a number and stand anywhere
// in data. Anything else (truncation, text after the root, an unknown element or stray text, a
// number out of range, a character XML forbids, a DTD that declares anything, containers nested
// more than 128 deep) makes the whole text read as none. Parsing never crashes, hangs, reaches
// the network or prints.
//
// Writing gives the standard XML form (the Apple PLIST 1.0 doctype, tab-indented), which reads
// back as the same tree, except that dates keep whole seconds (rounded down).
//
// Thread-safe: values are plain values, and every parse has a parser of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/Date.hpp"

namespace platform {

class PropertyList {
 public:
  using Array = std::vector<PropertyList>;
  // The entries in document order; each key appears once (a repeated key keeps its last value).
  using Dictionary = std::vector<std::pair<std::string, PropertyList>>;
  using Data = std::vector<std::uint8_t>;
  using Value = std::variant<bool, std::int64_t, double, std::string, Date, Data, Array, Dictionary>;

  PropertyList(Value value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  const Value& value() const { return value_; }
  Value& value() { return value_; }

  // The value when it is of type T, else null.
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }

  // The entry under `key` of a dictionary; null when this is no dictionary or has no such key.
  const PropertyList* find(std::string_view key) const;

  // The tree of an XML property list; absent when the text is not one (malformed, truncated,
  // binary, or refused as above).
  static std::optional<PropertyList> parse(std::string_view xml);

  // The XML form of the tree. Throws PlatformError, with nothing cut or left out, when a text or
  // key is one that XML cannot hold (see canHold), a date lies outside the years 0001 to 9999 or
  // containers nest more than 128 deep.
  std::string xml() const;

  // How deep containers may nest, in reading and in writing alike, so that whatever is written
  // reads back; deeper than any real property list, and it keeps the recursion small.
  static constexpr int kMaximumNesting = 128;

  // True iff XML can hold the text as a string or key: well-formed UTF-8 without U+0000, other
  // C0 control characters than tab, line feed and carriage return, U+FFFE or U+FFFF.
  static bool canHold(std::string_view text);

  friend bool operator==(const PropertyList&, const PropertyList&) = default;

 private:
  Value value_;
};

}  // namespace platform
