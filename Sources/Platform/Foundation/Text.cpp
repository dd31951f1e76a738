#include "Platform/Foundation/Text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "Platform/Foundation/ASCII.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {

namespace {

// The length of the well-formed sequence that starts at `at`, or 0 when the bytes there are
// ill-formed. `*subpart` is then the length of the maximal ill-formed subpart (at least 1): the
// longest start of a well-formed sequence, which becomes one U+FFFD.
std::size_t wellFormedLength(std::string_view bytes, std::size_t at, std::size_t* subpart) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    *subpart = 1;  // stray continuation byte, C0, C1 or F5 to FF
    return 0;
  }
  std::size_t length = 1;
  for (; length <= needed; ++length) {
    if (at + length >= bytes.size()) break;
    const unsigned char next = byte(at + length);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
  }
  if (length > needed) return length;
  *subpart = length;
  return 0;
}

// The offset of the first ill-formed sequence at or after `from`, or npos.
std::size_t firstIllFormed(std::string_view bytes, std::size_t from) {
  std::size_t at = from;
  while (at < bytes.size()) {
    // Runs of ASCII are the common case and are skipped without decoding.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t subpart = 0;
    const std::size_t length = wellFormedLength(bytes, at, &subpart);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  // The instance is shared, immutable and thread-safe.
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) {
    throw PlatformError(std::string("ICU NFC data unavailable: ") + u_errorName(status));
  }
  return *normalizer;
}

// Repairs `bytes` in place and returns their NFC form, or null when they already are NFC.
// ASCII costs one pass and no allocation.
std::unique_ptr<const std::string> settle(std::string& bytes) {
  if (isASCII(bytes)) return nullptr;
  if (!isValidUTF8(bytes)) bytes = repairUTF8(bytes);
  const std::string_view valid = bytes;
  const icu::Normalizer2& normalizer = nfc();
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(valid.data(), static_cast<int32_t>(valid.size()));
  if (normalizer.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return nullptr;
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(valid.size()));
  status = U_ZERO_ERROR;
  normalizer.normalizeUTF8(0, piece, sink, nullptr, status);
  // Failure cannot happen for valid UTF-8; compare by the bytes then.
  if (U_FAILURE(status) || result == valid) return nullptr;
  return std::make_unique<const std::string>(std::move(result));
}

// The part of valid UTF-8 left when code points for which `strip` holds are removed at both ends.
template <typename Strip>
std::string_view trimmedView(std::string_view bytes, Strip strip) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(data, next, length, c);
    if (!strip(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(data, start, previous, c);
    if (!strip(c)) break;
    end = previous;
  }
  return bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The byte length of the first `count` user-perceived characters of valid UTF-8 and how many
// characters that is (fewer when the text is shorter).
std::pair<std::size_t, std::size_t> characterSpan(std::string_view bytes, std::size_t count) {
  std::size_t characters = 0;
  if (isASCII(bytes)) {
    // In ASCII only CR LF forms a character of two code points.
    std::size_t at = 0;
    while (at < bytes.size() && characters < count) {
      at += (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ? 2 : 1;
      ++characters;
    }
    return {at, characters};
  }
  // Break iterators are not thread-safe: one per thread.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) {
      throw PlatformError(std::string("ICU character breaks unavailable: ") +
                               u_errorName(status));
    }
    return made;
  }();
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), &status);
  const std::unique_ptr<UText, decltype(&utext_close)> owned(text, &utext_close);
  iterator->setText(text, status);
  if (U_FAILURE(status)) throw PlatformError("ICU character breaks failed");
  std::size_t at = 0;
  iterator->first();
  while (characters < count) {
    const int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) break;
    at = static_cast<std::size_t>(next);
    ++characters;
  }
  return {at, characters};
}

std::string mappedCase(std::string_view bytes, bool upper) {
  if (isASCII(bytes)) return upper ? ascii::uppercased(bytes) : ascii::lowercased(bytes);
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(bytes.size()));
  const icu::StringPiece piece(bytes.data(), static_cast<int32_t>(bytes.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no language-specific rules such as the Turkish dotted capital I.
  if (upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) return std::string(bytes);
  return result;
}

// Splits an optional leading sign off; the rest must then begin with an ASCII digit or a point.
std::optional<std::pair<bool, std::string_view>> unsignedPart(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const char first = text.front();
  if (!((first >= '0' && first <= '9') || first == '.')) return std::nullopt;
  return std::pair{negative, text};
}

}  // namespace

Text::Text(std::string_view utf8) : bytes_(utf8), canonical_(settle(bytes_)) {}

Text::Text(std::string&& utf8) : bytes_(std::move(utf8)), canonical_(settle(bytes_)) {}

Text::Text(const Text& other)
    : bytes_(other.bytes_),
      canonical_(other.canonical_ ? std::make_unique<const std::string>(*other.canonical_)
                                  : nullptr) {}

Text& Text::operator=(const Text& other) {
  if (this == &other) return *this;
  // The copy of the canonical form is made first, so a failure leaves this text unchanged.
  std::unique_ptr<const std::string> canonical =
      other.canonical_ ? std::make_unique<const std::string>(*other.canonical_) : nullptr;
  bytes_ = other.bytes_;
  canonical_ = std::move(canonical);
  return *this;
}

std::string repairUTF8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t at = firstIllFormed(bytes, 0);
  if (at == std::string_view::npos) return std::string(bytes);
  std::string repaired;
  repaired.reserve(bytes.size() + 8);
  std::size_t copied = 0;  // bytes before this offset are in `repaired` already
  while (at != std::string_view::npos) {
    std::size_t subpart = 0;
    wellFormedLength(bytes, at, &subpart);
    repaired.append(bytes.substr(copied, at - copied));
    repaired.append(kReplacement);
    copied = at + subpart;
    at = firstIllFormed(bytes, copied);
  }
  repaired.append(bytes.substr(copied));
  return repaired;
}

bool isValidUTF8(std::string_view bytes) {
  return firstIllFormed(bytes, 0) == std::string_view::npos;
}

bool isASCII(std::string_view bytes) {
  // Eight bytes at a time without an early exit: most text is ASCII to the end.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t seen = 0;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    seen |= word;
  }
  for (; at < bytes.size(); ++at) seen |= static_cast<unsigned char>(bytes[at]);
  return (seen & kHighBits) == 0;
}

Text trimmed(const Text& text) {
  return Text(std::string(trimmedView(text.view(), [](UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
  })));
}

Text trimmed(const Text& text, std::u32string_view characters) {
  return Text(std::string(trimmedView(text.view(), [characters](UChar32 c) {
    return characters.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
  })));
}

std::size_t characterCount(const Text& text) {
  return characterSpan(text.view(), std::numeric_limits<std::size_t>::max()).second;
}

Text prefix(const Text& text, std::size_t count) {
  return Text(std::string(text.view().substr(0, characterSpan(text.view(), count).first)));
}

Text dropFirst(const Text& text, std::size_t count) {
  return Text(std::string(text.view().substr(characterSpan(text.view(), count).first)));
}

bool hasPrefix(const Text& text, const Text& start) {
  if (start.empty()) return true;
  const std::string_view bytes = text.view();
  if (isASCII(bytes) && isASCII(start.view())) {
    // Starting with "\r" is no character prefix of "\r\n".
    const std::string_view head = start.view();
    return bytes.starts_with(head) &&
           !(head.back() == '\r' && bytes.size() > head.size() && bytes[head.size()] == '\n');
  }
  const std::size_t count = characterCount(start);
  const auto [length, characters] = characterSpan(bytes, count);
  return characters == count && Text(std::string(bytes.substr(0, length))) == start;
}

Text uppercased(const Text& text) { return Text(mappedCase(text.view(), true)); }

Text lowercased(const Text& text) { return Text(mappedCase(text.view(), false)); }

std::optional<std::int64_t> parseInteger(std::string_view text) {
  const auto part = unsignedPart(text);
  if (!part || part->second.front() == '.') return std::nullopt;
  const auto [negative, digits] = *part;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // Negated in unsigned arithmetic so that the most negative value needs no overflow.
  return static_cast<std::int64_t>(~magnitude + 1);
}

std::optional<double> parseDouble(std::string_view text) {
  const auto part = unsignedPart(text);
  if (!part) return std::nullopt;
  const auto [negative, digits] = *part;
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace platform
