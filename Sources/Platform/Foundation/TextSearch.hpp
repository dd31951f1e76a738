// Finding a piece of text inside another the way a person searching expects: case is ignored in
// the user's language (Turkish and Azerbaijani fold "I" to dotless "ı"), accents count, and
// composed and decomposed spellings are one.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Foundation/Text.hpp"

namespace platform {

// The searched form of a text: full Unicode case folding ("ß" becomes "ss"), Turkic for a Turkish
// or Azerbaijani locale, then NFC. `localeIdentifier` is an ICU or POSIX identifier such as
// "tr_TR"; empty for the user's default locale. Keep it to search the same text many times.
std::string searchFolded(const Text& text, std::string_view localeIdentifier = {});

// True iff the searched form of `text` holds that of `query`, code point by code point. An empty
// query is held by every text.
bool localizedStandardContains(const Text& text, const Text& query, std::string_view localeIdentifier = {});

// The same on searched forms made by searchFolded.
inline bool foldedContains(std::string_view folded, std::string_view foldedQuery) {
  // UTF-8 never matches in the middle of a code point, so byte containment is code-point
  // containment.
  return folded.find(foldedQuery) != std::string_view::npos;
}

}  // namespace platform
