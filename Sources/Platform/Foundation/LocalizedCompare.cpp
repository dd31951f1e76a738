#include "Platform/Foundation/LocalizedCompare.hpp"

#include <cstring>
#include <memory>
#include <string>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include "Platform/PlatformError.hpp"

namespace platform {

namespace {

// The locale whose collation applies. ICU turns the C and POSIX locales into en_US_POSIX, whose
// collation orders ASCII by code point and so tells case apart; a user without a language gets
// the root order instead.
icu::Locale collationLocale() {
  const icu::Locale& locale = icu::Locale::getDefault();
  if (std::strcmp(locale.getVariant(), "POSIX") == 0) return icu::Locale::getRoot();
  return locale;
}

// ICU collators are not thread-safe: each thread keeps its own, made again if the default
// locale changes.
const icu::Collator& collator() {
  struct Cached {
    std::string localeName;
    std::unique_ptr<icu::Collator> collator;
  };
  thread_local Cached cached;
  const icu::Locale locale = collationLocale();
  if (cached.collator && cached.localeName == locale.getName()) return *cached.collator;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !made) throw PlatformError(std::string("ICU collation unavailable: ") + u_errorName(status));
  // Secondary strength: letters and accents count, case does not.
  made->setStrength(icu::Collator::SECONDARY);
  made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  // Canonically equivalent texts must tie, whatever the locale's default.
  made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  if (U_FAILURE(status)) throw PlatformError(std::string("ICU collation unavailable: ") + u_errorName(status));
  cached.localeName = locale.getName();
  cached.collator = std::move(made);
  return *cached.collator;
}

}  // namespace

std::weak_ordering localizedStandardCompare(const Text& a, const Text& b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = collator().compareUTF8(
      icu::StringPiece(a.canonical().data(), static_cast<std::int32_t>(a.canonical().size())),
      icu::StringPiece(b.canonical().data(), static_cast<std::int32_t>(b.canonical().size())), status);
  if (U_FAILURE(status)) throw PlatformError(std::string("ICU collation failed: ") + u_errorName(status));
  if (result == UCOL_LESS) return std::weak_ordering::less;
  if (result == UCOL_GREATER) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

}  // namespace platform
