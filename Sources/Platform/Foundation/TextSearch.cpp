/*
 * Reduces text and query to one case-folded NFC spelling so that a plain byte search can answer
 * whether one holds the other, which works only when both are folded under the same locale.
 */
#include "Platform/Foundation/TextSearch.hpp"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

namespace platform {
namespace {

bool isTurkic(std::string_view localeIdentifier) {
  const icu::Locale locale =
      localeIdentifier.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeIdentifier).c_str());
  // The region plays no part: "tr_TR" and "tr" both give "tr". The view points into `locale`,
  // which must outlive it.
  const std::string_view language = locale.getLanguage();
  return language == "tr" || language == "az";
}

}  // namespace

std::string searchFolded(const Text& text, std::string_view localeIdentifier) {
  const std::string_view bytes = text.view();
  const bool turkic = isTurkic(localeIdentifier);
  // ASCII folds to lower case, except a Turkic "I", which becomes the non-ASCII dotless i.
  if (isASCII(bytes) && !(turkic && bytes.find('I') != std::string_view::npos)) {
    std::string folded(bytes);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded;
  }
  std::string folded;
  icu::StringByteSink<std::string> sink(&folded, static_cast<int32_t>(bytes.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "İ" becomes plain "i" with the Turkic option, but "i" plus a combining dot by default.
  icu::CaseMap::utf8Fold(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT,
                         icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())), sink, nullptr, status);
  // Folding valid UTF-8 cannot fail; search the text as it stands if it ever does.
  if (U_FAILURE(status)) folded = std::string(bytes);
  // Folding can leave sequences that are not NFC, so normalization comes last; the return copies
  // the string before the temporary Text dies.
  return Text(std::move(folded)).canonical();
}

bool localizedStandardContains(const Text& text, const Text& query, std::string_view localeIdentifier) {
  // "Straße" folds to "strasse", so the query "SS", folded to "ss", is found.
  return foldedContains(searchFolded(text, localeIdentifier), searchFolded(query, localeIdentifier));
}

}  // namespace platform
