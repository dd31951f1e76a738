/*
 * Checks formatDate's text for given dates, styles, time zones and locales, with ICU behind it.
 * Expected strings hold ordinary spaces, so results with a time of day pass through plainSpaces
 * before they are compared with literals. Besides the table of locales and zones, the tests cover
 * dates that are not finite, a malformed locale name, ICU's process-wide default locale and
 * formatting on several threads at once. Tests that change the default locale must use the
 * DefaultLocale fixture, which puts it back.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "Platform/Foundation/DateFormatter.hpp"
#include "Support/Time.hpp"

namespace platform {
namespace {

using testsupport::utc;
using testsupport::zone;

// ICU writes narrow or plain no-break spaces around times; the tests read them as spaces.
std::string plainSpaces(std::string text) {
  for (const std::string special : {"\u202F", "\u00A0"}) {
    // Each special space is several bytes in UTF-8 and is replaced whole by one byte. The search
    // goes on from the same position, and ends because every replacement removes one occurrence.
    for (auto at = text.find(special); at != std::string::npos; at = text.find(special, at)) {
      text.replace(at, special.size(), " ");
    }
  }
  return text;
}

struct StyleCase {
  const char* locale;
  const char* zone;
  Date date;
  DateStyle style;
  const char* text;
};

TEST(LocalizedDate, FollowsTheLocaleInTheZonesOffset) {
  // Dates are given in UTC and the text is local. 23:30 on 29 February is 00:30 on 1 March in
  // Berlin, and 4:00 at GMT+0530 is 9:30. The Lord Howe case falls on the instant when summer time
  // starts: 15:30 plus 10:30 would be 2:00, but clocks move on by half an hour to 2:30. Mexico
  // City stays at UTC-6 in July 2023, and New York is still expected at UTC-4 in July 2040.
  const StyleCase cases[] = {
      {"en_US", "GMT", utc(2024, 3, 1, 9, 30), DateStyle::abbreviatedWithShortenedTime, "Mar 1, 2024 at 9:30 AM"},
      {"en_US", "GMT", utc(2024, 3, 1, 9, 30), DateStyle::longDate, "March 1, 2024"},
      {"en_US", "America/New_York", utc(2024, 3, 1, 14, 30), DateStyle::abbreviatedWithShortenedTime,
       "Mar 1, 2024 at 9:30 AM"},
      {"en_US", "Europe/Berlin", utc(2024, 2, 29, 23, 30), DateStyle::longDate, "March 1, 2024"},
      {"en_US", "GMT+0530", utc(2024, 3, 1, 4), DateStyle::abbreviatedWithShortenedTime, "Mar 1, 2024 at 9:30 AM"},
      {"de_DE", "Europe/Berlin", utc(2024, 3, 1, 8, 30), DateStyle::abbreviatedWithShortenedTime,
       "1. März 2024 um 09:30"},
      {"de_DE", "Europe/Berlin", utc(2024, 3, 1, 8, 30), DateStyle::longDate, "1. März 2024"},
      {"en_GB", "Europe/London", utc(2024, 7, 1, 8, 30), DateStyle::abbreviatedWithShortenedTime,
       "1 Jul 2024 at 09:30"},
      // Mexico gave up summer time in 2022, after ICU's own zone data was made.
      {"en_US", "America/Mexico_City", utc(2023, 7, 1, 18), DateStyle::abbreviatedWithShortenedTime,
       "Jul 1, 2023 at 12:00 PM"},
      {"en_US", "America/New_York", utc(2040, 7, 1, 16), DateStyle::abbreviatedWithShortenedTime,
       "Jul 1, 2040 at 12:00 PM"},
      {"en_US", "Australia/Lord_Howe", utc(2024, 10, 5, 15, 30), DateStyle::abbreviatedWithShortenedTime,
       "Oct 6, 2024 at 2:30 AM"},
      {"en_US", "GMT", utc(1969, 7, 20, 20, 17), DateStyle::abbreviatedWithShortenedTime, "Jul 20, 1969 at 8:17 PM"},
      // POSIX locale names, as LANG holds them.
      {"de_DE.UTF-8", "Europe/Berlin", utc(2024, 3, 1, 8, 30), DateStyle::longDate, "1. März 2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
    EXPECT_EQ(plainSpaces(formatDate(c.date, c.style, zone(c.zone), c.locale)), c.text);
  }
}

TEST(LocalizedDate, OddDatesAndLocalesStillGiveText) {
  const TimeZone gmt = TimeZone::gmt();
  // NaN has a fixed result, the text for midnight on 1 January 2001. For infinity and the
  // malformed locale the exact text is left open; it just must not be empty.
  EXPECT_EQ(plainSpaces(formatDate(Date(std::numeric_limits<double>::quiet_NaN()),
                                   DateStyle::abbreviatedWithShortenedTime, gmt, "en_US")),
            "Jan 1, 2001 at 12:00 AM");
  EXPECT_FALSE(formatDate(Date(std::numeric_limits<double>::infinity()), DateStyle::longDate, gmt, "en_US").empty());
  EXPECT_FALSE(formatDate(Date(0), DateStyle::longDate, gmt, "!!not a locale!!").empty());
}

// Restores ICU's default locale when the test ends.
class DefaultLocale : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test body early. Without it the changed default would leak
  // into later tests of the same process.
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }
  // Read when the fixture is constructed, before the test body can change the default.
  icu::Locale saved_ = icu::Locale::getDefault();
};

TEST_F(DefaultLocale, IsUsedWithoutAnExplicitLocale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(formatDate(utc(2024, 3, 1, 8, 30), DateStyle::longDate, zone("Europe/Berlin")), "1. März 2024");
  // Switching a second time shows that the result of the first default is not kept for later
  // calls.
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  EXPECT_EQ(formatDate(utc(2024, 3, 1, 8, 30), DateStyle::longDate, zone("Europe/Berlin")), "March 1, 2024");
}

TEST(LocalizedDate, ThreadsFormatIndependently) {
  const char* locales[] = {"en_US", "de_DE", "fr_FR", "ja_JP"};
  const TimeZone berlin = zone("Europe/Berlin");
  // The expected texts are made on this thread before the others start, and are only read after
  // that.
  std::vector<std::string> expected;
  for (const char* locale : locales) {
    expected.push_back(formatDate(utc(2024, 3, 1, 8, 30), DateStyle::abbreviatedWithShortenedTime, berlin, locale));
  }
  // An empty slot means no mismatch; otherwise it holds the last wrong text. Each thread writes to
  // its own slot.
  std::vector<std::string> seen(std::size(locales));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(locales); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 200; ++round) {
        const std::string text =
            formatDate(utc(2024, 3, 1, 8, 30), DateStyle::abbreviatedWithShortenedTime, berlin, locales[i]);
        if (text != expected[i]) seen[i] = text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < std::size(locales); ++i) EXPECT_EQ(seen[i], "") << locales[i];
}

}  // namespace
}  // namespace platform
