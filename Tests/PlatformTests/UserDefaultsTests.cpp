/*
 * Checks how UserDefaults stores typed values in one property list per domain, and what it does
 * when that file is damaged, blocked or has nowhere to live. Tests based on the fixture run in a
 * TestEnvironment with a home of its own; they write through UserDefaults or put a file in place
 * by hand, then read back through the API, the raw file text, or both. UserDefaults::standard()
 * takes its domain and home from the installed environment, so the environment must exist before
 * the first call, and a test that reinstalls it has to ask for standard() again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

namespace FileManager = platform::FileManager;
namespace fs = std::filesystem;
using platform::Date;
using platform::UserDefaults;
using testsupport::TestEnvironment;
using Value = UserDefaults::Value;

// The members initialise in declaration order and build on one another: world must come first
// because preferences asks it for the home, and file extends preferences.
class UserDefaultsTest : public testing::Test {
 protected:
  TestEnvironment world;
  // Only a path; nothing is created here. Tests that write the file by hand call
  // create_directories first, while set() makes the missing folders itself.
  fs::path preferences = world.home() / "Library" / "Preferences";
  fs::path file = preferences / "com.vantrope.dayloom.plist";
};

struct RoundTripCase {
  // Becomes the suffix of the generated test name, so GoogleTest needs it to be unique within the
  // suite and made of letters and digits.
  const char* name;
  std::string key;
  Value value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class UserDefaultsRoundTrip : public UserDefaultsTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(UserDefaultsRoundTrip, AValueReadsBackAsStoredThroughAFreshObject) {
  UserDefaults::standard().set(GetParam().value, GetParam().key);
  // A second change after the first shows that storing one key carries the value already stored
  // along unaltered.
  UserDefaults::standard().set(std::string("neighbour"), "other key");
  EXPECT_EQ(UserDefaults("com.vantrope.dayloom").object(GetParam().key), GetParam().value);
  EXPECT_EQ(UserDefaults::standard().stringForKey("other key"), "neighbour");
}

// Dates are seconds from 2001-01-01 UTC: -3187296000 is 36890 days earlier, 1900-01-01, and
// 2190542400 falls in June 2070, beyond what 32-bit Unix seconds can hold. The line-end case
// matters because a conforming XML parser turns a literal carriage return into a line feed, so
// "\r" survives only if it is written escaped. The markup key would break the file, or come back
// changed, if keys were not escaped like values.
INSTANTIATE_TEST_SUITE_P(
    Values, UserDefaultsRoundTrip,
    testing::Values(
        RoundTripCase{"true", "iCloudBackup", Value(true)}, RoundTripCase{"false", "iCloudBackup", Value(false)},
        RoundTripCase{"zero", "count", Value(std::int64_t{0})},
        RoundTripCase{"negative", "count", Value(std::int64_t{-5})},
        RoundTripCase{"smallest", "count", Value(std::numeric_limits<std::int64_t>::min())},
        RoundTripCase{"largest", "count", Value(std::numeric_limits<std::int64_t>::max())},
        RoundTripCase{"fraction", "ratio", Value(0.1)}, RoundTripCase{"hugeDouble", "ratio", Value(-1.5e300)},
        RoundTripCase{"text", "iCloudBackupError", Value(std::string("iCloud isn't available: \"x\" < y & z"))},
        RoundTripCase{"emptyText", "iCloudBackupError", Value(std::string())},
        RoundTripCase{"nonAsciiText", "note", Value(std::string("Büro – 日本 🗓"))},
        RoundTripCase{"date", "iCloudBackupSynced", Value(Date(734000000))},
        RoundTripCase{"dateBefore2001", "iCloudBackupSynced", Value(Date(-86400 * 365))},
        RoundTripCase{"dateIn1900", "iCloudBackupSynced", Value(Date(-3187296000))},
        RoundTripCase{"dateIn2070", "iCloudBackupSynced", Value(Date(2190542400))},
        RoundTripCase{"lineEnds", "iCloudBackupError", Value(std::string("first\r\nsecond\rthird\n"))},
        RoundTripCase{"nonAsciiKey", "Schlüssel 日本", Value(std::string("wert"))},
        RoundTripCase{"markupKey", "<key>&amp;</key>", Value(true)}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, TheStandardDomainIsTheEnvironmentsAndLivesInAnXmlPropertyList) {
  EXPECT_EQ(UserDefaults::standard().domain(), "com.vantrope.dayloom");
  EXPECT_EQ(UserDefaults::standard().fileURL(), file);
  UserDefaults::standard().set(true, "iCloudBackup");
  const std::string xml = testsupport::readText(file);
  // With a start position of 0, rfind can match only at the very beginning, so this tests for a
  // prefix.
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
  EXPECT_NE(xml.find("<key>iCloudBackup</key>"), std::string::npos) << xml;
  EXPECT_EQ(FileManager::contentsOfDirectory(preferences, true).size(), 1u);  // no temporary left

  // Only the domain changes and the home stays, so the value stored above must not show through in
  // the new domain's file.
  world.reinstall([](platform::Environment& environment) { environment.defaultsDomain = "com.vantrope.helper"; });
  EXPECT_EQ(UserDefaults::standard().fileURL(), preferences / "com.vantrope.helper.plist");
  EXPECT_FALSE(UserDefaults::standard().boolForKey("iCloudBackup"));
}

// Numbers convert between types and text does not: integer 1 reads as true and as 1.0, and 2.75 is
// cut to 2, but integer 1 is not offered as a string, nor text as a date.
TEST_F(UserDefaultsTest, TypedReadsOfMissingOrOtherTypesGiveTheirEmptyValue) {
  UserDefaults defaults = UserDefaults::standard();
  defaults.set(std::string("not a date"), "iCloudBackupSynced");
  defaults.set(std::int64_t{1}, "one");
  defaults.set(2.75, "real");
  EXPECT_EQ(defaults.dateForKey("iCloudBackupSynced"), std::nullopt);
  EXPECT_FALSE(defaults.boolForKey("iCloudBackupSynced"));
  EXPECT_EQ(defaults.stringForKey("one"), std::nullopt);
  EXPECT_TRUE(defaults.boolForKey("one"));
  EXPECT_EQ(defaults.integerForKey("real"), 2);
  EXPECT_EQ(defaults.doubleForKey("one"), 1.0);
  EXPECT_FALSE(defaults.boolForKey("missing"));
  EXPECT_EQ(defaults.stringForKey("missing"), std::nullopt);
  EXPECT_EQ(defaults.integerForKey("missing"), 0);
  EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
  EXPECT_EQ(defaults.dateForKey("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, ATextOrKeyTheFileCannotHoldIsRefusedAndNothingChanges) {
  UserDefaults defaults = UserDefaults::standard();
  defaults.set(std::string("kept"), "note");
  const std::string before = testsupport::readText(file);
  // The explicit length of 12 keeps the NUL and what follows it; built from the bare literal, the
  // string would end at "before" and be valid.
  EXPECT_THROW(defaults.set(std::string("before\0after", 12), "note"), platform::PlatformError);
  EXPECT_THROW(defaults.set(std::string("bell \x07"), "note"), platform::PlatformError);
  EXPECT_THROW(defaults.set(true, std::string("note\0suffix", 11)), platform::PlatformError);
  // A lone 0xFC byte is not valid UTF-8, so here the key is refused for its encoding rather than
  // for a control character.
  EXPECT_THROW(defaults.set(true, "B\xFCro"), platform::PlatformError);
  EXPECT_EQ(testsupport::readText(file), before);
  EXPECT_EQ(defaults.stringForKey("note"), "kept");
  EXPECT_EQ(defaults.object(std::string("note\0suffix", 11)), std::nullopt);  // no key is cut to another
  EXPECT_EQ(FileManager::contentsOfDirectory(preferences, true).size(), 1u);  // no temporary left
}

// 1e30 is far above the largest int64, about 9.2e18. Converting such a double directly is
// undefined behaviour in C++, so the range has to be tested before the cast.
TEST_F(UserDefaultsTest, ADoubleTooLargeForAnIntegerReadsAsZero) {
  UserDefaults::standard().set(1e30, "big");
  EXPECT_EQ(UserDefaults::standard().integerForKey("big"), 0);
}

TEST_F(UserDefaultsTest, DatesKeepWholeSecondsRoundedDownAndRefuseWhatTheFileCannotHold) {
  UserDefaults defaults = UserDefaults::standard();
  defaults.set(Date(100.75), "a");
  defaults.set(Date(-0.5), "b");
  EXPECT_EQ(defaults.dateForKey("a"), Date(100));
  // Tells rounding down from truncation: -0.5 becomes -1, where cutting off the fraction would
  // give 0.
  EXPECT_EQ(defaults.dateForKey("b"), Date(-1));
  EXPECT_THROW(defaults.set(Date(3e11), "c"), platform::PlatformError);  // after the year 9999
  EXPECT_THROW(defaults.set(Date(-7e10), "c"), platform::PlatformError);  // before the year 1
  // NaN compares false with every bound, so a check that only asks whether the value is too small
  // or too large would let it through.
  EXPECT_THROW(defaults.set(Date(std::numeric_limits<double>::quiet_NaN()), "c"), platform::PlatformError);
  EXPECT_EQ(defaults.object("c"), std::nullopt);
}

// Each thread uses its own UserDefaults object on the same file, so a lock held per object would
// not be enough: two overlapping changes could each start from the same old content, and the later
// write would drop the other's key. The threads use distinct keys, so 8 * 20 = 160 entries must
// remain, and key "7/19" holds 7 * 1000 + 19 = 7019.
TEST_F(UserDefaultsTest, ChangesFromManyThreadsAreAllKept) {
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      UserDefaults defaults = UserDefaults::standard();
      for (int k = 0; k < kKeysEach; ++k)
        defaults.set(std::int64_t{t * 1000 + k}, std::to_string(t) + "/" + std::to_string(k));
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::map<std::string, Value> all = UserDefaults::standard().dictionaryRepresentation();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kKeysEach));
  EXPECT_EQ(UserDefaults::standard().integerForKey("7/19"), 7019);
}

TEST_F(UserDefaultsTest, RemovingAKeyKeepsTheOthers) {
  UserDefaults defaults = UserDefaults::standard();
  defaults.set(std::string("failed"), "iCloudBackupError");
  defaults.set(Date(5), "iCloudBackupSynced");
  defaults.removeObject("iCloudBackupError");
  // Removing a key that was never stored is accepted and leaves the other entries as they are.
  defaults.removeObject("never there");
  EXPECT_EQ(defaults.dictionaryRepresentation(), (std::map<std::string, Value>{{"iCloudBackupSynced", Date(5)}}));
  EXPECT_TRUE(defaults.synchronize());
}

TEST_F(UserDefaultsTest, RemovingADomainDeletesOnlyItsFile) {
  UserDefaults("com.vantrope.dayloom").set(true, "iCloudBackup");
  UserDefaults("com.vantrope.helper").set(true, "shown");
  UserDefaults::removePersistentDomain("com.vantrope.dayloom");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(UserDefaults::standard().dictionaryRepresentation().size(), 0u);
  EXPECT_TRUE(UserDefaults("com.vantrope.helper").boolForKey("shown"));
  UserDefaults::removePersistentDomain("com.vantrope.dayloom");  // already gone: no error
}

// Arrays and data have no Value to be read as, so object() reports them as absent, yet a change to
// another key must write them back rather than drop them.
TEST_F(UserDefaultsTest, EntriesOfOtherTypesSurviveAChange) {
  fs::create_directories(preferences);
  // The raw string opens directly with the XML declaration, since XML allows nothing before it,
  // not even a line feed.
  FileManager::write(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>NSWindow Frame</key><array><integer>1</integer><integer>2</integer></array>
  <key>blob</key><data>AAEC</data>
  <key>iCloudBackup</key><true/>
</dict>
</plist>
)");
  UserDefaults defaults = UserDefaults::standard();
  EXPECT_TRUE(defaults.boolForKey("iCloudBackup"));
  EXPECT_EQ(defaults.object("blob"), std::nullopt);
  defaults.set(false, "iCloudBackup");
  const std::string xml = testsupport::readText(file);
  EXPECT_NE(xml.find("<key>NSWindow Frame</key>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<data>"), std::string::npos) << xml;
  EXPECT_FALSE(defaults.boolForKey("iCloudBackup"));
}

// Wraps one true in depth arrays; depth 2 gives <array><array><true/></array></array>.
std::string nestedArrays(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<array>";
  xml += "<true/>";
  for (int i = 0; i < depth; ++i) xml += "</array>";
  return xml;
}

// The counterpart to the deeplyNested case below: 100 levels must be accepted where 1000000 are
// rejected. The key that is checked comes last, so the reader has to get past the deep value and
// the empty containers to find it.
TEST_F(UserDefaultsTest, NestingWithinReasonIsRead) {
  fs::create_directories(preferences);
  FileManager::write(file,
                     "<plist version=\"1.0\"><dict><key>deep</key>" + nestedArrays(100) +
                         "<key>empty</key><array/><key>none</key><dict/><key>iCloudBackup</key><true/></dict></plist>");
  EXPECT_TRUE(UserDefaults::standard().boolForKey("iCloudBackup"));
}

struct CorruptCase {
  const char* name;
  std::string content;
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptDefaults : public UserDefaultsTest, public testing::WithParamInterface<CorruptCase> {};

// Damage discards the whole file, not just the broken part. Several cases hold a complete
// iCloudBackup entry before the fault, and even that must read as absent. The next set() then
// starts from an empty dictionary instead of failing.
TEST_P(CorruptDefaults, ReadAsEmptyAndAreReplacedByTheNextChange) {
  fs::create_directories(preferences);
  FileManager::write(file, GetParam().content);
  EXPECT_EQ(UserDefaults::standard().object("iCloudBackup"), std::nullopt);
  EXPECT_TRUE(UserDefaults::standard().dictionaryRepresentation().empty());
  UserDefaults::standard().set(true, "iCloudBackup");
  EXPECT_TRUE(UserDefaults::standard().boolForKey("iCloudBackup"));
}

// Contents with embedded NULs are built with an explicit length, which must be recounted when the
// text is edited; "a\0b" with its tags comes to 60 bytes. The deeplyNested case would exhaust the
// stack of a reader that recursed once per level without a limit.
INSTANTIATE_TEST_SUITE_P(
    Files, CorruptDefaults,
    testing::Values(
        CorruptCase{"empty", ""}, CorruptCase{"garbage", std::string("\x00\x01\xfe garbage", 11)},
        CorruptCase{"truncatedXml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>iCloud"},
        CorruptCase{"unclosedValue", "<plist><dict><key>iCloudBackup</key><string>x</dict></plist>"},
        CorruptCase{"arrayRoot", "<plist version=\"1.0\"><array><true/></array></plist>"},
        CorruptCase{"binaryHeaderOnly", "bplist00"},
        CorruptCase{"nulInText", std::string("<plist><dict><key>s</key><string>a\0b</string></dict></plist>", 60)},
        CorruptCase{"nulReferenceInKey", "<plist><dict><key>a&#0;b</key><true/></dict></plist>"},
        CorruptCase{"nulHexReference", "<plist><dict><key>s</key><string>&#x000;</string></dict></plist>"},
        CorruptCase{"deeplyNested", "<plist><dict><key>a</key>" + nestedArrays(1000000) + "</dict></plist>"},
        CorruptCase{"cutInTheEndTag", "<plist><dict><key>iCloudBackup</key><true/></dict></pl"},
        CorruptCase{"textAfterTheEnd", "<plist><dict><key>iCloudBackup</key><true/></dict></plist>\nleft over"},
        CorruptCase{"aLastKeyWithoutValue", "<plist><dict><key>iCloudBackup</key><true/><key>x</key></dict></plist>"},
        CorruptCase{"binaryGarbage", std::string("bplist00\xd1\x01\x02\xff\xff\xff\xff\xff\xff\xff", 18)}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, AFolderInPlaceOfTheFileReadsAsEmptyAndRefusesChanges) {
  // The inner folder makes the obstacle non-empty, so neither renaming a file over it nor a plain
  // remove could clear the way.
  fs::create_directories(file / "inner");
  EXPECT_TRUE(UserDefaults::standard().dictionaryRepresentation().empty());
  EXPECT_THROW(UserDefaults::standard().set(true, "iCloudBackup"), platform::FileError);
  EXPECT_TRUE(fs::is_directory(file / "inner"));
}

// With no home there is no file, and changes vanish without an exception. It uses TEST because the
// fixture builds its paths from a home.
TEST(UserDefaultsWithoutHome, ReadNothingAndDropChanges) {
  TestEnvironment world([](platform::Environment& environment) { environment.home.reset(); });
  UserDefaults defaults = UserDefaults::standard();
  EXPECT_EQ(defaults.fileURL(), std::nullopt);
  defaults.set(true, "iCloudBackup");
  defaults.removeObject("iCloudBackup");
  UserDefaults::removePersistentDomain("com.vantrope.dayloom");
  EXPECT_FALSE(defaults.boolForKey("iCloudBackup"));
}

// Unlike having no home at all, a home that is set but does not exist makes a change throw. set()
// may create folders below the home, but not the home itself.
TEST(UserDefaultsWithMissingHome, NeverCreateTheHome) {
  TestEnvironment world;
  world.reinstall([&](platform::Environment& environment) { environment.home = world.root() / "gone"; });
  EXPECT_THROW(UserDefaults::standard().set(true, "iCloudBackup"), platform::PlatformError);
  EXPECT_FALSE(fs::exists(world.root() / "gone"));
}

// The domain becomes part of a file name, so one with a separator could leave the Preferences
// folder: "../escape" would lead to Library/escape.plist. Such domains behave as if there were no
// home, dropping changes silently.
TEST_F(UserDefaultsTest, ADomainThatIsNoPlainFileNameHasNoFile) {
  for (const char* domain : {"", ".", "..", "../escape", "a/b"}) {
    UserDefaults defaults(domain);
    EXPECT_EQ(defaults.fileURL(), std::nullopt) << domain;
    defaults.set(true, "k");
    EXPECT_FALSE(defaults.boolForKey("k")) << domain;
  }
  // Looks at the home rather than at Preferences, so a file that strayed one level up, or a
  // Library folder created needlessly, would be noticed too.
  EXPECT_EQ(FileManager::contentsOfDirectory(world.home(), true).size(), 0u);
}

}  // namespace
