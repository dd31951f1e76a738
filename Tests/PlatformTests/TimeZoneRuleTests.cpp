/*
 * Checks three steps of zone rules: turning a POSIX rule text into a rule, finding the span of
 * constant offset around an instant, and reading the rule text from the end of a zone file. The
 * span tests parse their rule first and pass it on with Unix seconds. The footer tests write small
 * byte strings into a folder that is made and removed for each test. One footer check reads a zone
 * file of the system, so it needs installed time-zone data.
 */
#include "Platform/Foundation/PosixTimeZoneRule.hpp"
#include "Support/Time.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>


namespace platform::tzrule {
namespace {

std::int64_t unix(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
  return static_cast<std::int64_t>(testsupport::utc(year, month, day, hour, minute).timeIntervalSince1970());
}

TEST(PosixRuleParse, RejectsMalformedRulesAndRulesWithoutSummerTime) {
  // Many texts sit just outside a range: month 13, week 6, weekday 7, J0 and J366, day 366, hour
  // 168, minute 60. EST5 is well formed but has no summer time, so an empty result does not prove
  // a syntax error.
  for (const char* text : {"", "EST5", "<-03>3", "EST5EDT", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,",
                           "EST5EDT,M3.2.0,M11.1.0,", "EST5EDT,M3.2.0,M11.1.0x", "ES5EDT,M3.2.0,M11.1.0",
                           "<AB>5EDT,M3.2.0,M11.1.0", "<ABC5EDT,M3.2.0,M11.1.0", "EST25EDT,M3.2.0,M11.1.0",
                           "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M0.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
                           "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J365", "EST5EDT,J366,J365", "EST5EDT,366,1",
                           "EST5EDT,M3.2.0/168,M11.1.0", "EST5EDT,M3.2.0/2:60,M11.1.0", "EST:60EDT,M3.2.0,M11.1.0",
                           "EST5EDT,M3.2.0,M11.1.0\n"}) {
    EXPECT_FALSE(parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(PosixRuleParse, ReadsOffsetsNamesAndTimes) {
  const auto chatham = parse("<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45");
  ASSERT_TRUE(chatham.has_value());
  // POSIX counts offsets west of Greenwich as positive, so the sign flips: -12:45 becomes 12 *
  // 3600 + 45 * 60 = 45900.
  EXPECT_EQ(chatham->standardOffset, 45900);
  EXPECT_EQ(chatham->daylightOffset, 49500);  // one hour more by default
  EXPECT_EQ(chatham->start.time, 9900);
  EXPECT_EQ(chatham->end.month, 4);
  const auto nuuk = parse("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
  ASSERT_TRUE(nuuk.has_value());
  EXPECT_EQ(nuuk->standardOffset, -7200);
  // A negative time counts back from midnight, so this change falls at 23:00 on the day before the
  // rule's Sunday.
  EXPECT_EQ(nuuk->start.time, -3600);
  const auto explicitDaylight = parse("AAA3BBB1:30,M3.2.0,M11.1.0");
  ASSERT_TRUE(explicitDaylight.has_value());
  // A written summer offset replaces the default, which would be -10800 + 3600 = -7200.
  EXPECT_EQ(explicitDaylight->daylightOffset, -5400);
  const auto gaza = parse("EET-2EEST,M3.4.4/50,M10.4.4/50");
  ASSERT_TRUE(gaza.has_value());
  EXPECT_EQ(gaza->start.time, 50 * 3600);
}

TEST(PosixRuleSpan, PlacesEachKindOfDay) {
  const struct {
    const char* rule;
    std::int64_t at;
    // Start of the span that holds the instant, in Unix seconds. For M3.4.4/50 in 2045 the fourth
    // Thursday is 23 March; 50 hours later it is 02:00 on the 25th, or 00:00 UTC at +2.
    std::int64_t begin;
    int offset;
  } cases[] = {
      // Julian days never count 29 February; zero-based days do.
      {"AAA0BBB,J60/0,J300/0", unix(2040, 3, 2), unix(2040, 3, 1), 3600},
      {"AAA0BBB,59/0,J300/0", unix(2040, 3, 2), unix(2040, 2, 29), 3600},
      {"AAA0BBB,59/0,J300/0", unix(2041, 3, 2), unix(2041, 3, 1), 3600},
      // The fifth week is the last one, also in months with four of that weekday.
      {"AAA0BBB,M2.5.4/0,M10.5.0/0", unix(2040, 3, 1), unix(2040, 2, 23), 3600},
      // Southern hemisphere: summer time spans the new year.
      {"AAA-10BBB,M10.1.0,M4.1.0/3", unix(2040, 1, 15), unix(2039, 10, 1, 16), 39600},
      {"AAA-10BBB,M10.1.0,M4.1.0/3", unix(2040, 6, 15), unix(2040, 3, 31, 16), 36000},
      // Transition times past 24:00 fall on a later day.
      {"EET-2EEST,M3.4.4/50,M10.4.4/50", unix(2045, 3, 25, 1), unix(2045, 3, 25), 10800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto rule = parse(c.rule);
    ASSERT_TRUE(rule.has_value());
    const Span span = spanAt(*rule, c.at);
    EXPECT_EQ(span.begin, c.begin);
    EXPECT_EQ(span.offset, c.offset);
    // A span includes its begin and excludes its end, and the next one starts exactly at that end.
    EXPECT_LE(span.begin, c.at);
    EXPECT_LT(c.at, span.end);
    EXPECT_EQ(spanAt(*rule, span.end).begin, span.end);
  }
  // Summer time all year round has no changes.
  const auto allYear = parse("EST5EDT,0/0,J365/25");
  // 25:00 summer time on 31 December is midnight standard time on 1 January, where the next summer
  // time starts, so winter has no length.
  ASSERT_TRUE(allYear.has_value());
  const Span permanent = spanAt(*allYear, unix(2040, 6, 1));
  EXPECT_EQ(permanent.offset, -14400);
  EXPECT_LT(permanent.begin, unix(2040, 1, 1));
  EXPECT_GT(permanent.end, unix(2041, 1, 1));
}

class FooterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("dayloom-footer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    // The unnamed stream closes at the end of the statement, so the bytes are on file before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(FooterFile, IsTheLastLineOfAVersion2File) {
  // The explicit length of 35 keeps the NUL bytes, at which a plain literal would end.
  EXPECT_EQ(readFooter(write("v2", std::string("TZif2\0\0data\nEST5EDT,M3.2.0,M11.1.0\n", 35))),
            "EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(readFooter(write("v1", "TZif\0data\nEST5EDT,M3.2.0,M11.1.0\n")), std::nullopt);
  EXPECT_EQ(readFooter(write("other", "not a zone\nEST5\n")), std::nullopt);
  EXPECT_EQ(readFooter(write("empty-footer", "TZif2 data\n\n")), std::nullopt);
  EXPECT_EQ(readFooter(write("unterminated", "TZif2 data\nEST5")), std::nullopt);
  EXPECT_EQ(readFooter(write("empty", "")), std::nullopt);
  EXPECT_EQ(readFooter(folder_), std::nullopt);  // a folder where a file is expected
  EXPECT_EQ(readFooter(folder_ / "missing"), std::nullopt);
  EXPECT_EQ(readFooter("/usr/share/zoneinfo/Europe/Berlin"), "CET-1CEST,M3.5.0,M10.5.0/3");
}

}  // namespace
}  // namespace platform::tzrule
