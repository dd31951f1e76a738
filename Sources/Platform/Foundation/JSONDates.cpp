// Dates in a document's date form: ISO 8601 internet date-time text, or seconds since 1970.
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/JSON.hpp"

namespace platform::json {

Date Decoder::date() const {
  if (dates_ == DateCoding::secondsSince1970) return Date::fromTimeIntervalSince1970(real());
  const auto date = parseISO8601(text().view());
  if (!date) fail(DecodingError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
  return *date;
}

Value encodeDate(Date date, DateCoding dates) {
  if (dates == DateCoding::secondsSince1970) return Value(date.timeIntervalSince1970());
  return Value(formatISO8601(date));
}

}  // namespace platform::json
