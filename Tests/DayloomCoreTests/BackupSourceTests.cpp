/*
 * Checks what a backup source derives from its kind and date: its id, subtitle and title, its
 * equality and hash, and whether its kind is cacheable. A parameterized suite builds one undated
 * source per row inside a private environment and compares the texts with those the row computes
 * from that environment's home folder. The remaining tests cover dated titles, identity by id
 * alone and the stricter comparison of kinds, which looks at the payload too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "DayloomCore/BackupSource.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using dayloom::BackupSource;
using Kind = dayloom::BackupSource::Kind;
using testsupport::TestEnvironment;

// One row of the table. The values are functions of the home folder because the rows are built
// when the suite is registered, before the test has an environment whose home they could name.
struct KindCase {
  const char* name;
  std::function<Kind(const std::string& home)> kind;
  std::function<std::string(const std::string& home)> id;
  std::function<std::string(const std::string& home)> subtitle;
  std::function<std::string(const std::string& home)> undatedTitle;
};

// GoogleTest finds this by overload and prints the row's name; without it a failure would show the
// raw bytes of the functions.
void PrintTo(const KindCase& row, std::ostream* out) { *out << row.name; }

// For an expected text that does not depend on the home folder. The text is copied into the
// function, so it outlives the argument.
std::function<std::string(const std::string&)> fixed(std::string text) {
  return [text](const std::string&) { return text; };
}

class BackupSourceKinds : public testing::TestWithParam<KindCase> {};

// The source has no date, so its title falls back to something taken from the kind. The
// environment has to exist first: the "~" in some subtitles is relative to its home folder.
TEST_P(BackupSourceKinds, GiveTheirIdSubtitleAndUndatedTitle) {
  const KindCase& row = GetParam();
  TestEnvironment world;
  const std::string home = world.home().string();
  const BackupSource source(row.kind(home), std::nullopt, true);
  EXPECT_EQ(source.id().str(), row.id(home));
  EXPECT_EQ(source.subtitle(), row.subtitle(home));
  EXPECT_EQ(source.title(), row.undatedTitle(home));
  EXPECT_TRUE(source.isPicked());
}

// Without a date, files and .ics archives are titled by the last part of their path and the other
// kinds by their id. The id keeps the path exactly as given: "/Volumes/Old/" has its slash in the
// id, but loses it in the subtitle and the title.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupSourceKinds,
    testing::Values(
        KindCase{"LocalSnapshot", [](auto&) { return Kind::localSnapshot("com.apple.TimeMachine.2024-03-01-093000.local"); },
                 fixed("local:com.apple.TimeMachine.2024-03-01-093000.local"), fixed("Local snapshot"),
                 fixed("local:com.apple.TimeMachine.2024-03-01-093000.local")},
        // The Time Machine parent stays as it is, even below the home folder.
        KindCase{"TimeMachine", [](auto& home) { return Kind::timeMachine(home + "/TM/2024-03-01-093000.backup"); },
                 [](auto& home) { return "tm:" + home + "/TM/2024-03-01-093000.backup"; },
                 [](auto& home) { return "Time Machine \u00B7 " + home + "/TM"; },
                 [](auto& home) { return "tm:" + home + "/TM/2024-03-01-093000.backup"; }},
        KindCase{"FileBelowHome", [](auto& home) { return Kind::file(home + "/Backups/Calendar.sqlitedb"); },
                 [](auto& home) { return "file:" + home + "/Backups/Calendar.sqlitedb"; },
                 fixed("~/Backups/Calendar.sqlitedb"), fixed("Calendar.sqlitedb")},
        KindCase{"FileElsewhere", [](auto&) { return Kind::file("/Volumes/Old/"); }, fixed("file:/Volumes/Old/"),
                 fixed("/Volumes/Old"), fixed("Old")},
        KindCase{"IcsArchive", [](auto& home) { return Kind::icsArchive(home + "/Exports/2024-03-01-093000"); },
                 [](auto& home) { return "ics:" + home + "/Exports/2024-03-01-093000"; },
                 fixed(".ics archive \u00B7 ~/Exports"), fixed("2024-03-01-093000")},
        KindCase{"AppSnapshot", [](auto&) { return Kind::appSnapshot("/a/2024-03-01-093000.calsnap"); },
                 fixed("app:/a/2024-03-01-093000.calsnap"), fixed("Dayloom snapshot"),
                 fixed("app:/a/2024-03-01-093000.calsnap")},
        KindCase{"ICloudSnapshot", [](auto&) { return Kind::iCloudSnapshot("/i/x.calevents", "Office Mac"); },
                 fixed("icloud:/i/x.calevents"), fixed("iCloud \u00B7 Office Mac"), fixed("icloud:/i/x.calevents")},
        KindCase{"TimeMachineImport", [](auto&) { return Kind::timeMachineImport("/t/x.calsnap"); },
                 fixed("tmi:/t/x.calsnap"), fixed("Time Machine (via the helper)"), fixed("tmi:/t/x.calsnap")}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// 1709285400 is 2024-03-01 09:30 UTC, which is 10:30 in Berlin, an hour ahead in winter.
TEST(BackupSourceTitle, ADatedSourceShowsItsDateInTheUsersStyle) {
  TestEnvironment world([](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; });
  const platform::Date date = platform::Date::fromTimeIntervalSince1970(1709285400);
  const BackupSource source(Kind::file("/a/Calendar.sqlitedb"), date, false);
  EXPECT_EQ(source.title(), platform::formatDate(date, platform::DateStyle::abbreviatedWithShortenedTime,
                                                 platform::TimeZone::current()));
  // Checks the hour on its own, since the comparison above would also hold if the title and the
  // formatter both used a wrong time zone.
  EXPECT_NE(source.title().find("10:30"), std::string::npos) << source.title();
}

// The two sources share kind and path but differ in device name, date and the picked flag. They
// are equal and hash alike, as an unordered set needs, while their kinds still differ.
TEST(BackupSourceIdentity, SourcesAreEqualByIdAlone) {
  const platform::Date date(1000);
  const BackupSource a(Kind::iCloudSnapshot("/i/x.calsnap", "Office Mac"), date, false);
  const BackupSource b(Kind::iCloudSnapshot("/i/x.calsnap", "Home Mac"), std::nullopt, true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<BackupSource>{}(a), std::hash<BackupSource>{}(b));
  EXPECT_NE(a.kind(), b.kind());

  // The same path under every kind gives as many different ids.
  const std::vector<Kind> kinds{Kind::localSnapshot("/p"), Kind::timeMachine("/p"),    Kind::file("/p"),
                                Kind::icsArchive("/p"),    Kind::appSnapshot("/p"),    Kind::iCloudSnapshot("/p", "M"),
                                Kind::timeMachineImport("/p")};
  // A set keeps one of several equal sources, so its size matches the list only if the kind is
  // part of each id.
  std::unordered_set<BackupSource> distinct;
  for (const Kind& kind : kinds) distinct.insert(BackupSource(kind, std::nullopt, false));
  EXPECT_EQ(distinct.size(), kinds.size());
}

// Unlike sources, kinds compare their whole payload: the device name "M" or "N" alone makes two
// iCloud snapshots differ, although it is not part of the source's id.
TEST(BackupSourceIdentity, KindsCompareCaseAndEveryPayload) {
  EXPECT_EQ(Kind::iCloudSnapshot("/p", "M"), Kind::iCloudSnapshot("/p", "M"));
  EXPECT_EQ(std::hash<Kind>{}(Kind::iCloudSnapshot("/p", "M")), std::hash<Kind>{}(Kind::iCloudSnapshot("/p", "M")));
  EXPECT_NE(Kind::iCloudSnapshot("/p", "M"), Kind::iCloudSnapshot("/p", "N"));
  EXPECT_NE(Kind::file("/p"), Kind::icsArchive("/p"));
  EXPECT_NE(Kind::file("/p"), Kind::file("/q"));
  // Canonically equivalent texts are one payload.
  EXPECT_EQ(Kind::file("/caf\u00E9"), Kind::file("/cafe\u0301"));
  // Cacheability depends on the kind and not on the path: with the same text, local snapshots and
  // Time Machine backups are cacheable, while picked files and Time Machine imports are not.
  EXPECT_TRUE(Kind::localSnapshot("x").isCacheable());
  EXPECT_TRUE(Kind::timeMachine("x").isCacheable());
  EXPECT_FALSE(Kind::file("x").isCacheable());
  EXPECT_FALSE(Kind::timeMachineImport("x").isCacheable());
}

}  // namespace
