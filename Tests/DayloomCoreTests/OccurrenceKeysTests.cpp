/*
 * Checks how a date becomes an occurrence key and how an identifier becomes a series key. Tables
 * fix the exact keys, including those at the edges of the integer range; two shorter tests then
 * compare the keys of different inputs that must count as the same, or as different.
 */
#include "DayloomCore/OccurrenceKeys.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dayloom {
namespace {

struct KeyCase {
  double seconds;
  std::optional<std::int64_t> key;
};

// Converting a double outside the range of int64 is undefined in C++, so such values must give no
// key. The range is uneven: -2^63 fits exactly, while the largest value is 2^63 - 1.
TEST(OccurrenceKey, RoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const KeyCase cases[] = {
      {0, 0},
      {0.5, 1},
      {-0.5, -1},
      {2.5, 3},
      {-2.5, -3},
      {1.4999, 1},
      {-1.4999, -1},
      {725986800.4, 725986800},
      {725986800.5, 725986801},
      {-12527395200, -12527395200},  // a birthday of "year unknown"
      {9007199254740992.0, 9007199254740992},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {9223372036854775808.0, std::nullopt},  // 2^63 does not fit
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {kNaN, std::nullopt},
      {kInfinity, std::nullopt},
      {-kInfinity, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(occurrenceKey(platform::Date(c.seconds)), c.key) << "seconds " << c.seconds;
  }
}

TEST(OccurrenceKey, DatesWithinOneRoundedSecondAreOneOccurrence) {
  // 100.2 and 99.6 both round to 100, whereas 100.49 gives 100 and 100.5 gives 101.
  EXPECT_EQ(occurrenceKey(platform::Date(100.2)), occurrenceKey(platform::Date(99.6)));
  EXPECT_NE(occurrenceKey(platform::Date(100.49)), occurrenceKey(platform::Date(100.5)));
}

struct SeriesCase {
  const char* identifier;
  const char* key;
};

// The marker is "/RID=" in full: "/rid=" and "/RID" without the equals sign leave the identifier
// whole, and a marker at the very start leaves an empty key.
TEST(SeriesKey, CutsBeforeTheFirstCaseSensitiveMarker) {
  const SeriesCase cases[] = {
      {"SERIES-1@example.com/RID=728406000", "SERIES-1@example.com"},
      {"SERIES-1@example.com", "SERIES-1@example.com"},
      {"/RID=728406000", ""},
      {"A/RID=1/RID=2", "A"},
      {"SERIES-1@example.com/rid=728406000", "SERIES-1@example.com/rid=728406000"},
      {"SERIES/RID", "SERIES/RID"},
      {"", ""},
      {"Caf\xC3\xA9/RID=5", "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seriesKey(platform::Text(c.identifier)).str(), c.key) << c.identifier;
  }
}

TEST(SeriesKey, CanonicallyEquivalentIdentifiersGiveEqualKeys) {
  // "é" precomposed and as "e" with a combining accent.
  EXPECT_EQ(seriesKey(platform::Text("caf\xC3\xA9/RID=1")), seriesKey(platform::Text("cafe\xCC\x81")));
}

}  // namespace
}  // namespace dayloom
