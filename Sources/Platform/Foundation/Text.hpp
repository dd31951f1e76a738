// Text as the calendar data compares it: valid UTF-8 whose bytes are kept for output, but whose
// equality, ordering and hash go by canonical equivalence (NFC), with no case folding. Every
// record field and map or set key that is compared is a Text, so records can default their
// comparison operators.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Text {
 public:
  Text() = default;
  // Takes UTF-8 bytes; ill-formed sequences are replaced by U+FFFD.
  Text(std::string_view utf8);  // NOLINT(google-explicit-constructor): text literals read naturally
  Text(const char* utf8) : Text(utf8 != nullptr ? std::string_view(utf8) : std::string_view()) {}
  Text(const std::string& utf8) : Text(std::string_view(utf8)) {}
  // Keeps the given buffer when it is valid UTF-8 (no copy).
  Text(std::string&& utf8);

  // A deep copy: texts are plain values.
  Text(const Text& other);
  Text& operator=(const Text& other);
  Text(Text&&) noexcept = default;
  Text& operator=(Text&&) noexcept = default;
  ~Text() = default;

  // The bytes as given (after repair).
  const std::string& str() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

  // The canonical composition (NFC) of this text, the form that comparisons use.
  const std::string& canonical() const { return canonical_ ? *canonical_ : bytes_; }

  // Equal iff canonically equivalent; ordered by the code points of the canonical forms. The
  // ordering is weak: two equivalent texts may hold different bytes.
  friend bool operator==(const Text& a, const Text& b) { return a.canonical() == b.canonical(); }
  friend std::weak_ordering operator<=>(const Text& a, const Text& b) {
    return a.canonical().compare(b.canonical()) <=> 0;
  }
  std::size_t hash() const { return std::hash<std::string>{}(canonical()); }

 private:
  std::string bytes_;
  // Only when it differs from the bytes (never for ASCII): most texts are already NFC, and
  // every record field is a Text, so the common case carries one pointer, not a second string.
  std::unique_ptr<const std::string> canonical_;
};

// Every byte is kept except ill-formed UTF-8: each maximal ill-formed subpart (the longest start of
// a well-formed sequence, or else one byte) becomes one U+FFFD, as ICU and WHATWG decoders do.
std::string repairUTF8(std::string_view bytes);
// True iff the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);
// True iff every byte is below 0x80; such text is valid and already NFC.
bool isASCII(std::string_view bytes);

// The code points with the Unicode White_Space property: spaces and line breaks alike.
inline constexpr std::u32string_view kWhitespacesAndNewlines =
    U"\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004"
    U"\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
// Space characters (general category Zs) and the tab, without line breaks.
inline constexpr std::u32string_view kWhitespaces =
    U"\u0009\u0020\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
    U"\u200A\u202F\u205F\u3000";

// Trimmed at both ends of code points with the White_Space property (spaces and line breaks).
Text trimmed(const Text& text);
// Trimmed at both ends of the given code points.
Text trimmed(const Text& text, std::u32string_view characters);

// Number of user-perceived characters (extended grapheme clusters): "e" with a combining accent,
// an emoji sequence joined by ZWJ, a flag and CR LF are one character each.
std::size_t characterCount(const Text& text);
// The first `count` user-perceived characters.
Text prefix(const Text& text, std::size_t count);
// Everything after the first `count` user-perceived characters.
Text dropFirst(const Text& text, std::size_t count);
// True iff the text starts with `start` character by character, under canonical equivalence.
bool hasPrefix(const Text& text, const Text& start);

// Upper and lower case in the root locale.
Text uppercased(const Text& text);
Text lowercased(const Text& text);

// Strict numbers: the whole text, an optional "+" or "-", then ASCII digits only; no blanks, no
// "0x". A value beyond 64 bits does not read.
std::optional<std::int64_t> parseInteger(std::string_view text);
// The same sign rule, then a decimal number in the C locale (".5", "1.", "2e-3"). Only finite
// values read: "inf", "nan" and numbers beyond the range of a double (overflow, or underflow to
// zero) give nothing.
std::optional<double> parseDouble(std::string_view text);

}  // namespace platform

template <>
struct std::hash<platform::Text> {
  std::size_t operator()(const platform::Text& text) const noexcept { return text.hash(); }
};
