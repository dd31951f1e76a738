// A property list as a tree of values: dictionaries with text keys, arrays, texts, integers,
// reals, Booleans, dates and data. Read from and written as the XML form only: the texts that
// reach the parser (a tool's output, the user-defaults file) are UTF-8 text, which a binary
// property list could not survive.
//
// Parsing never crashes or hangs on hostile input: what would crash the property-list library
// (containers nested more than 128 deep, the character U+0000 as a byte or a character
// reference) is refused before it parses, as is a binary list and anything malformed.
//
// Limits of the library underneath: integers are kept in 64 bits (one above the signed range
// reads as its two's complement), dates to the whole second between the years 1933 and 2069.
//
// Thread-safe: values are plain values.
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

  // The XML form of the tree. Texts and keys end at a NUL character. Throws PlatformError for a
  // date the XML form cannot hold.
  std::string xml() const;

  friend bool operator==(const PropertyList&, const PropertyList&) = default;

 private:
  Value value_;
};

}  // namespace platform
