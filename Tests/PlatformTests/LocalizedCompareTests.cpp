// The localized standard comparison: case ignored, accents kept, digit runs by value, canonical
// equivalents tied, and a strict weak order that a sort can rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/LocalizedCompare.hpp"

namespace {

using platform::Text;
using platform::localizedStandardCompare;

// The expected value is a weak ordering: equivalent means that the names tie in a sort, not that
// their bytes are equal.
struct Case {
  const char* a;
  const char* b;
  std::weak_ordering expected;
};

// Digit runs compare as numbers before later letters count: file9b precedes file10a because 9 <
// 10, although b follows a. In the UTF-8 names the literal is split after the escape, because c is
// a hex digit and "\x89cole" would take it into the escape.
TEST(LocalizedStandardCompare, OrdersNamesAsPeopleReadThem) {
  const std::vector<Case> cases = {
      {"Calendar 2", "Calendar 10", std::weak_ordering::less},
      {"Calendar 10", "Calendar 2", std::weak_ordering::greater},
      {"file9b", "file10a", std::weak_ordering::less},
      {"007", "7", std::weak_ordering::equivalent},  // leading zeros do not change the value
      {"work", "Work", std::weak_ordering::equivalent},
      {"WORK", "work", std::weak_ordering::equivalent},
      {"apple", "Banana", std::weak_ordering::less},
      {"Banana", "apple", std::weak_ordering::greater},
      {"Ecole", "\xC3\x89" "cole", std::weak_ordering::less},  // the accent counts
      {"\xC3\xA9" "cole", "E\xCC\x81" "cole", std::weak_ordering::equivalent},  // é precomposed, É decomposed
      {"e\xCC\x81", "\xC3\xA9", std::weak_ordering::equivalent},
      {"", "a", std::weak_ordering::less},
      {"", "", std::weak_ordering::equivalent},
      {"Home", "Holidays", std::weak_ordering::greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localizedStandardCompare(Text(c.a), Text(c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(LocalizedStandardCompare, IsAStrictWeakOrderOverMixedNames) {
  const std::vector<Text> names = {"Work", "work", "Calendar 10", "calendar 2", "Calendar 2", "Ecole",
                                   "\xC3\x89" "cole", "e\xCC\x81" "cole", "Other", "other", "B", "a", "10", "9"};
  const auto less = [](const Text& x, const Text& y) { return localizedStandardCompare(x, y) < 0; };
  // Tries every triple of the 14 names, 2744 in all, for the properties std::sort needs; without
  // them its behaviour is undefined.
  for (const Text& x : names) {
    EXPECT_FALSE(less(x, x));
    for (const Text& y : names) {
      if (less(x, y)) {
        EXPECT_FALSE(less(y, x));
      }
      for (const Text& z : names) {
        if (less(x, y) && less(y, z)) {
          EXPECT_TRUE(less(x, z));
        }
        // Names that are neither less nor greater count as tied, and ties must carry over: if x
        // ties with y and y with z, x must tie with z. Otherwise the groups of equal names would
        // depend on the input order.
        const bool xy = !less(x, y) && !less(y, x);
        const bool yz = !less(y, z) && !less(z, y);
        if (xy && yz) {
          EXPECT_TRUE(!less(x, z) && !less(z, x)) << x.str() << " " << y.str() << " " << z.str();
        }
      }
    }
  }
}

TEST(LocalizedStandardCompare, GivesTheSameAnswersOnEveryThread) {
  std::vector<std::thread> threads;
  // One counter per thread, allocated before any thread starts, so the threads share no element
  // and need no lock.
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // t is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 500; ++i) {
        // Each pair differs in case and by one in value, so less is the one right answer, also
        // where the digit count grows, as from 9 to 10.
        if (localizedStandardCompare(Text("Calendar " + std::to_string(i)), Text("calendar " + std::to_string(i + 1))) >= 0) {
          ++wrong[t];
        }
      }
    });
  }
  // The counters may be read only after the joins.
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}

}  // namespace
