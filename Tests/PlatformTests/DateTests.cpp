/*
 * Checks the date value type at the edges of floating point: casts to 64-bit integers, the
 * distance to the 1970 epoch, closed intervals and a total sorting rule. Dates are plain doubles,
 * so NaN, both infinities and the two zeros can reach each of these operations. Conversions answer
 * them with nothing, interval construction throws on NaN, and sorting gives them fixed places.
 */
#include "Platform/Foundation/Date.hpp"

#include <cstdint>
#include <iterator>
#include <optional>
#include <limits>

#include "Platform/PlatformError.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^63 is exact as a double but one more than the largest 64-bit integer, which itself has no
// exact double. An upper bound must therefore exclude this value, while -2^63 fits and is
// included.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// For one input, the result cut towards zero and the result rounded to nearest; nullopt where the
// value has no 64-bit integer.
struct ConversionCase {
  double value;
  std::optional<std::int64_t> checked;
  std::optional<std::int64_t> rounded;
};

// The value just under one half guards the rounding: adding 0.5 to it gives exactly 1.0 in double
// arithmetic, so rounding by adding a half and flooring would yield 1 instead of 0. Out-of-range
// values must be caught before the cast, because casting them is undefined behaviour.
TEST(DateConversion, ChecksEveryDoubleBeforeCastingIt) {
  const ConversionCase cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {1.9, 1, 2},
      {-1.9, -1, -2},
      {2.5, 2, 3},
      {-2.5, -2, -3},  // half away from zero
      {0.49999999999999994, 0, 0},
      {1e15 + 0.5, 1000000000000000, 1000000000000001},
      {kNaN, std::nullopt, std::nullopt},
      {kInf, std::nullopt, std::nullopt},
      {-kInf, std::nullopt, std::nullopt},
      {kTwoTo63, std::nullopt, std::nullopt},
      {-kTwoTo63, kMin, kMin},
      {-kTwoTo63 - 4096.0, std::nullopt, std::nullopt},  // the next double below
      {9223372036854774784.0, 9223372036854774784, 9223372036854774784},  // the largest below 2^63
      {1e300, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(checkedInt64(c.value), c.checked);
    EXPECT_EQ(roundedInt64(c.value), c.rounded);
  }
}

TEST(DateValue, CountsFromTheReferenceDate) {
  // 978307200 is the number of seconds from the start of 1970 to the start of 2001.
  EXPECT_EQ(Date::fromTimeIntervalSince1970(978307200), Date(0));
  EXPECT_EQ(Date(-1).timeIntervalSince1970(), 978307199);
  EXPECT_EQ(Date(10).addingTimeInterval(-20), Date(-10));
  EXPECT_EQ(Date(10).timeIntervalSince(Date(-5)), 15);
  EXPECT_LT(Date(-1), Date(0));
  const Date now = Date::now();
  EXPECT_GT(now.timeIntervalSince1970(), 1.7e9);  // after 2023
}

// Both constructors throw for a reversed interval, and NaN is refused at either end, even with a
// valid duration. Equal ends are allowed.
TEST(DateIntervalValue, IsNeverReversed) {
  EXPECT_THROW(DateInterval(Date(10), Date(9)), PlatformError);
  EXPECT_THROW(DateInterval(Date(10), -1.0), PlatformError);
  EXPECT_THROW(DateInterval(Date(10), Date(kNaN)), PlatformError);
  EXPECT_THROW(DateInterval(Date(kNaN), 0.0), PlatformError);

  const DateInterval empty(Date(5), 0.0);
  EXPECT_EQ(empty.duration(), 0);
  // Both ends belong to the interval, so one of zero length still contains its single instant.
  EXPECT_TRUE(empty.contains(Date(5)));

  const DateInterval window(Date(-10), Date(10));
  EXPECT_EQ(window.duration(), 20);
  for (double inside : {-10.0, 0.0, 10.0}) EXPECT_TRUE(window.contains(Date(inside))) << inside;
  for (double outside : {-10.5, 10.5, kNaN}) EXPECT_FALSE(window.contains(Date(outside))) << outside;
  EXPECT_EQ(window, DateInterval(Date(-10), 20.0));
}

struct IntersectionCase {
  const char* name;
  DateInterval a;
  DateInterval b;
  std::optional<DateInterval> overlap;
};

// The overlap runs from the later start to the earlier end: 0 to 100 and 50 to 150 share 50 to
// 100. Since ends are included, intervals that touch at 100 share an interval of zero length,
// while a start at 100.5 leaves nothing.
TEST(DateIntervalValue, IntersectionIsTheCommonPartOrNothing) {
  const IntersectionCase cases[] = {
      {"inside", {Date(0), Date(100)}, {Date(10), Date(20)}, DateInterval(Date(10), Date(20))},
      {"partly", {Date(0), Date(100)}, {Date(50), Date(150)}, DateInterval(Date(50), Date(100))},
      {"equal", {Date(0), Date(100)}, {Date(0), Date(100)}, DateInterval(Date(0), Date(100))},
      {"touching", {Date(0), Date(100)}, {Date(100), Date(200)}, DateInterval(Date(100), 0.0)},
      {"zero length inside", {Date(0), Date(100)}, {Date(40), 0.0}, DateInterval(Date(40), 0.0)},
      {"disjoint", {Date(0), Date(100)}, {Date(100.5), Date(200)}, std::nullopt},
      {"unbounded", {Date(-kInf), Date(kInf)}, {Date(-5), Date(5)}, DateInterval(Date(-5), Date(5))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.intersection(c.b), c.overlap) << c.name;
    EXPECT_EQ(c.b.intersection(c.a), c.overlap) << c.name << " (swapped)";
  }
}

// Sorting algorithms require such an order, and the plain less-than does not give one once NaN is
// present. Here a NaN with its sign bit set comes before everything and a positive one after
// everything.
TEST(DateOrder, SortsBeforeIsAStrictWeakOrderForEveryValue) {
  const double values[] = {-kNaN, -kInf, -1e300, -1, -0.0, 0.0, 0.5, 1e300, kInf, kNaN};
  // Listed in the order's sequence: each sorts before every later one except -0 and +0, which
  // are equivalent; nothing sorts before itself.
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_FALSE(sortsBefore(Date(values[i]), Date(values[i]))) << i;
    for (std::size_t j = i + 1; j < std::size(values); ++j) {
      // Positions 4 and 5 hold -0.0 and 0.0, the one pair where neither direction may report true.
      const bool zeros = i == 4 && j == 5;
      EXPECT_EQ(sortsBefore(Date(values[i]), Date(values[j])), !zeros) << i << " " << j;
      EXPECT_FALSE(sortsBefore(Date(values[j]), Date(values[i]))) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace platform
