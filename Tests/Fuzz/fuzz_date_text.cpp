// Arbitrary bytes as date texts and as POSIX TZ rules: a text that parses writes back to itself
// where the zone has one reading of it, and a parsed rule gives spans that hold their instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/PosixTimeZoneRule.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto date = parseISO8601(text)) {
    if (text.back() == 'Z' && formatISO8601(*date) != text) std::abort();
  }
  const TimeZone gmt = TimeZone::gmt();
  static const TimeZone berlin = TimeZone::named("Europe/Berlin").value_or(gmt);
  for (DatePattern pattern : {DatePattern::stamp, DatePattern::minute, DatePattern::allDay, DatePattern::basicDate,
                              DatePattern::basicDateTime, DatePattern::basicDateTimeUTC}) {
    if (const auto date = parseDate(text, pattern, gmt)) {
      if (formatDate(*date, pattern, gmt) != text) std::abort();
    }
    (void)parseDate(text, pattern, berlin);
  }

  if (const auto rule = tzrule::parse(text)) {
    for (std::int64_t at : {std::int64_t{-5000000000}, std::int64_t{0}, std::int64_t{2200000000},
                            std::int64_t{90000000000}}) {
      const tzrule::Span span = tzrule::spanAt(*rule, at);
      if (!(span.begin <= at && at < span.end)) std::abort();
    }
  }
  return 0;
}
