// The user-locale date styles of DateFormatter.hpp, through ICU.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include "Platform/Foundation/CivilDate.hpp"
#include "Platform/Foundation/DateFormatter.hpp"

namespace platform {
namespace {

// The pattern of a style in a locale: the locale's own short forms of "yMMMd" and "jmm", joined
// the way the locale joins a long date and a time ("{1} 'at' {0}" in English), as the platform's
// abbreviated date with shortened time reads.
icu::UnicodeString patternFor(DateStyle style, const icu::Locale& locale, UErrorCode& status) {
  if (style == DateStyle::longDate) {
    std::unique_ptr<icu::DateFormat> longDate(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, locale));
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(longDate.get());
    if (simple == nullptr) {
      status = U_UNSUPPORTED_ERROR;
      return {};
    }
    icu::UnicodeString pattern;
    return simple->toPattern(pattern);
  }
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString date = generator->getBestPattern(u"yMMMd", status);
  const icu::UnicodeString time = generator->getBestPattern(u"jmm", status);
  icu::UnicodeString joined = generator->getDateTimeFormat(UDAT_LONG, status);
  if (U_FAILURE(status)) return {};
  joined.findAndReplace(u"{1}", date);
  joined.findAndReplace(u"{0}", time);
  return joined;
}

// ICU formatters are not thread-safe: each thread keeps its own, one per locale and style.
icu::SimpleDateFormat* formatterFor(DateStyle style, const icu::Locale& locale) {
  thread_local std::map<std::pair<std::string, DateStyle>, std::unique_ptr<icu::SimpleDateFormat>> formatters;
  auto key = std::make_pair(std::string(locale.getName()), style);
  if (auto found = formatters.find(key); found != formatters.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString pattern = patternFor(style, locale, status);
  if (U_FAILURE(status)) return nullptr;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return formatters.emplace(std::move(key), std::move(formatter)).first->second.get();
}

}  // namespace

std::string formatDate(Date date, DateStyle style, const TimeZone& zone, std::string_view localeIdentifier) {
  const icu::Locale locale = localeIdentifier.empty()
                                 ? icu::Locale::getDefault()
                                 : icu::Locale::createCanonical(std::string(localeIdentifier).c_str());
  icu::SimpleDateFormat* formatter = locale.isBogus() ? nullptr : formatterFor(style, locale);
  if (formatter == nullptr) return formatDate(date, DatePattern::minute, zone);
  const double unixSeconds = civil::supportedUnixSeconds(date.timeIntervalSince1970());
  const Date instant = Date::fromTimeIntervalSince1970(unixSeconds);
  formatter->setTimeZone(icu::SimpleTimeZone(zone.secondsFromGMT(instant) * 1000, icu::UnicodeString::fromUTF8(zone.identifier())));
  icu::UnicodeString text;
  formatter->format(unixSeconds * 1000.0, text);
  std::string out;
  return text.toUTF8String(out);
}

}  // namespace platform
