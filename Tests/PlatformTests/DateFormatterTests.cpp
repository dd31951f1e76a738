#include "Platform/Foundation/DateFormatter.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TimeTestSupport.hpp"

namespace platform {
namespace {

using timetest::utc;
using timetest::zone;

TEST(ISO8601Format, WritesUTCWithTheFloorSecond) {
  const struct {
    Date date;
    const char* text;
  } cases[] = {
      {Date(0), "2001-01-01T00:00:00Z"},
      {Date(1.999), "2001-01-01T00:00:01Z"},
      {Date(-0.5), "2000-12-31T23:59:59Z"},
      {utc(2025, 3, 1, 8, 30), "2025-03-01T08:30:00Z"},
      {utc(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59Z"},
      {utc(1969, 12, 31, 23, 59, 59.5), "1969-12-31T23:59:59Z"},
      {utc(1900, 2, 28, 1, 2, 3), "1900-02-28T01:02:03Z"},
      {utc(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatISO8601(c.date), c.text);
}

TEST(ISO8601Parse, ReadsUTCAndOffsets) {
  const struct {
    const char* text;
    Date date;
  } cases[] = {
      {"2025-03-01T08:30:00Z", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T09:30:00+01:00", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T03:00:00-05:30", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T08:30:00+00:00", utc(2025, 3, 1, 8, 30)},
      {"2025-03-01T08:30:00-00:00", utc(2025, 3, 1, 8, 30)},
      {"2025-01-01T00:30:00+01:00", utc(2024, 12, 31, 23, 30)},
      {"1969-12-31T23:59:59Z", utc(1969, 12, 31, 23, 59, 59)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      {"0001-01-01T00:00:00Z", utc(1, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseISO8601(c.text), c.date);
  }
}

TEST(ISO8601Parse, RejectsFractionsAndAnythingElse) {
  for (const char* text : {
           "2025-03-01T08:30:00.5Z", "2025-03-01T08:30:00.000Z", "2025-03-01T08:30:00,5Z",
           "2025-03-01T08:30:00",  // no zone
           "2025-03-01T08:30:00z", "2025-03-01t08:30:00Z", "2025-03-01 08:30:00Z",
           "2025-03-01T08:30Z", "2025-03-01", "2025-3-01T08:30:00Z", "+2025-03-01T08:30:00Z",
           "2025-03-01T08:30:00+0100", "2025-03-01T08:30:00+01", "2025-03-01T08:30:00+24:00",
           "2025-03-01T08:30:00+01:60", "2025-03-01T08:30:00+01:00Z", "2025-03-01T08:30:00ZZ",
           "2025-02-29T08:30:00Z", "2025-13-01T08:30:00Z", "2025-00-01T08:30:00Z", "2025-03-00T08:30:00Z",
           "2025-03-01T24:00:00Z", "2025-03-01T08:60:00Z", "2025-03-01T08:30:60Z",
           "0000-01-01T00:00:00Z", " 2025-03-01T08:30:00Z", "2025-03-01T08:30:00Z ",
           "2025-03-01T08:30:00Z\n", "", "Z", "2025-03-01T08:30:0aZ",
           "\xEF\xBC\x92" "025-03-01T08:30:00Z",  // a full-width digit
       }) {
    EXPECT_EQ(parseISO8601(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(parseISO8601(std::string_view("2025-03-01T08:30:00Z\0", 21)), std::nullopt);
}

TEST(ISO8601RoundTrip, KeepsWholeSeconds) {
  for (double t : {0.0, -1.0, 1.5, -1e9 - 0.25, 7.6e8 + 0.999, -3.2e9}) {
    SCOPED_TRACE(t);
    const auto back = parseISO8601(formatISO8601(Date(t)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->timeIntervalSinceReferenceDate, std::floor(t));
  }
}

}  // namespace
}  // namespace platform
