/*
 * Checks reading XML property lists into typed values, writing them back, and refusing what cannot
 * be read. Small helpers build the documents: one wraps a body in the plist envelope, another
 * repeats tags to reach a chosen depth, and a stored disk tool answer serves as the realistic
 * sample. Unreadable input gives nullopt rather than an exception, whereas writing a date out of
 * range throws. Dictionaries are compared as ordered lists of entries, so the order of keys is
 * part of each expected value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Foundation/PropertyList.hpp"
#include "Platform/PlatformError.hpp"
#include "Support/Files.hpp"

namespace {

using platform::Date;
using platform::PropertyList;

std::string diskInfo() {
  return testsupport::readText(std::filesystem::path(DAYLOOM_FIXTURES_DIR) / "plist" / "diskutil-info.plist");
}

std::string plistOf(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Writes all opening tags, then all closing ones: depth 2 gives "<array><array></array></array>".
// With a self-closing tag and an empty close it yields siblings instead of nesting.
std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(PropertyList, TheDiskToolsAnswerGivesItsMountPointAndEveryOtherEntry) {
  const std::optional<PropertyList> info = PropertyList::parse(diskInfo());
  ASSERT_TRUE(info.has_value());
  // find gives a pointer into the parsed list, or null when the key is missing, so info has to
  // outlive it.
  const PropertyList* mountPoint = info->find("MountPoint");
  ASSERT_NE(mountPoint, nullptr);
  // get returns null when the value is of another type, hence the check before it is dereferenced.
  ASSERT_NE(mountPoint->get<std::string>(), nullptr);
  EXPECT_EQ(*mountPoint->get<std::string>(), "/Volumes/Backups of Büro & Home");

  const auto* entries = info->get<PropertyList::Dictionary>();
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(entries->size(), 28u);
  EXPECT_EQ(entries->front().first, "APFSContainerReference");  // document order
  // Too large for 32 bits, so a narrower integer on the way would show.
  EXPECT_EQ(*info->find("TotalSize")->get<std::int64_t>(), 2000000000000);
  EXPECT_EQ(*info->find("Writable")->get<bool>(), true);
  // An empty string is a value in its own right, not a missing entry.
  EXPECT_EQ(*info->find("MediaName")->get<std::string>(), "");
  const auto* stores = info->find("APFSPhysicalStores")->get<PropertyList::Array>();
  ASSERT_NE(stores, nullptr);
  ASSERT_EQ(stores->size(), 1u);
  EXPECT_EQ(*stores->front().find("APFSPhysicalStore")->get<std::string>(), "disk4s2");
  EXPECT_EQ(info->find("mountpoint"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(mountPoint->find("MountPoint"), nullptr);  // a text has no entries
}

TEST(PropertyList, EveryTypeReadsAsItsValueAndWritesBackAsXml) {
  // One entry for each kind of value, plus the edges: escaped characters, a numeric reference, the
  // largest 64-bit integer, an empty string and an empty array.
  const std::string text = plistOf(
      "<dict>"
      "<key>text</key><string>a &lt;b&gt; &amp; &#233; 日本</string>"
      "<key>empty</key><string/>"
      "<key>integer</key><integer>-42</integer>"
      "<key>largest</key><integer>9223372036854775807</integer>"
      "<key>real</key><real>0.25</real>"
      "<key>yes</key><true/>"
      "<key>no</key><false/>"
      "<key>date</key><date>2025-03-01T08:30:00Z</date>"
      "<key>data</key><data>AAEC/w==</data>"
      "<key>list</key><array><integer>1</integer><string>two</string><array/></array>"
      "<key>inner</key><dict><key>k</key><string>v</string></dict>"
      "</dict>");
  // Date counts seconds from the start of 2001 in UTC: 8825 days of 86400 seconds plus 30600 for
  // 08:30 make 762510600. The data text AAEC/w== decodes to the bytes 00 01 02 FF.
  const PropertyList expected(PropertyList::Dictionary{
      {"text", PropertyList(std::string("a <b> & é 日本"))},
      {"empty", PropertyList(std::string())},
      {"integer", PropertyList(std::int64_t{-42})},
      {"largest", PropertyList(std::int64_t{9223372036854775807})},
      {"real", PropertyList(0.25)},
      {"yes", PropertyList(true)},
      {"no", PropertyList(false)},
      {"date", PropertyList(Date(762510600))},
      {"data", PropertyList(PropertyList::Data{0x00, 0x01, 0x02, 0xFF})},
      {"list", PropertyList(PropertyList::Array{PropertyList(std::int64_t{1}), PropertyList(std::string("two")),
                                                PropertyList(PropertyList::Array{})})},
      {"inner", PropertyList(PropertyList::Dictionary{{"k", PropertyList(std::string("v"))}})},
  });
  EXPECT_EQ(PropertyList::parse(text), expected);
  // The round trip compares values, not text, so the writer may lay out its XML differently from
  // the input.
  EXPECT_EQ(PropertyList::parse(expected.xml()), expected);
}

TEST(PropertyList, ARepeatedKeyKeepsItsLastValueInItsFirstPlace) {
  const auto parsed = PropertyList::parse(
      plistOf("<dict><key>a</key><string>1</string><key>b</key><true/><key>a</key><string>2</string></dict>"));
  // The repeated "a" takes the value "2" but stays ahead of "b"; removing and appending it would
  // change the order and fail.
  EXPECT_EQ(parsed, PropertyList(PropertyList::Dictionary{{"a", PropertyList(std::string("2"))}, {"b", PropertyList(true)}}));
}

TEST(PropertyList, NestingUpToTheLimitIsRead) {
  // 128 is the deepest nesting accepted; the refused cases below include 129.
  EXPECT_TRUE(PropertyList::parse(plistOf(nested(128, "<array>", "</array>"))).has_value());
  EXPECT_TRUE(PropertyList::parse(plistOf(nested(300, "<array/>", ""))).has_value());  // empty ones do not nest
}

struct RefusedCase {
  const char* name;
  // A std::string, since one case holds a real zero byte: its length of 20 keeps the text from
  // ending there.
  std::string text;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class PropertyListRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PropertyListRefused, GivesNothing) { EXPECT_EQ(PropertyList::parse(GetParam().text), std::nullopt); }

// A binary list of one `true`: header, the object, an offset table of one entry, the trailer.
std::string binaryTrue() {
  // The header fills bytes 0 to 7, the object sits at 8 and the one-entry offset table, holding
  // that 8, at 9. The list is complete and well formed, so it is refused for being binary and not
  // for being damaged.
  std::string bytes = "bplist00";
  bytes += '\x09';
  bytes += '\x08';
  std::string trailer(32, '\0');
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // reference size
  trailer[15] = 1;  // one object
  trailer[31] = 9;  // the offset table's place
  return bytes + trailer;
}

// Covers cut-off input, text that is no XML, nesting past the limit and zero characters, both raw
// and as references. The depth of 100000 would exhaust the stack of a parser that recursed without
// a limit.
INSTANTIATE_TEST_SUITE_P(
    Table, PropertyListRefused,
    testing::Values(RefusedCase{"empty", ""}, RefusedCase{"notXml", "MountPoint: /Volumes/Backups\n"},
                    RefusedCase{"truncated", diskInfo().substr(0, diskInfo().size() / 2)},
                    RefusedCase{"truncatedInAKey", diskInfo().substr(0, diskInfo().find("MountPoint") + 5)},
                    RefusedCase{"launchFailureText", "Couldn't run /usr/sbin/diskutil: No such file or directory"},
                    RefusedCase{"unclosedString", plistOf("<dict><key>a</key><string>b</dict>")},
                    RefusedCase{"binary", binaryTrue()},
                    RefusedCase{"deeplyNestedArrays", plistOf(nested(129, "<array>", "</array>"))},
                    RefusedCase{"deeplyNestedDictionaries", plistOf(nested(100000, "<dict><key>k</key>", "</dict>"))},
                    RefusedCase{"nulByte", plistOf(std::string("<string>a\0b</string>", 20))},
                    RefusedCase{"nulReference", plistOf("<dict><key>a&#0;</key><true/></dict>")},
                    RefusedCase{"nulHexReference", plistOf("<string>&#x0000;</string>")}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(PropertyList, ADateTheXmlFormCannotHoldIsRefusedWhenWritten) {
  EXPECT_THROW(PropertyList(Date(3e9)).xml(), platform::PlatformError);
  // The date sits inside an array, so the error must also come through from nested values; the
  // negative number tests the other end of the range.
  EXPECT_THROW(PropertyList(PropertyList::Array{PropertyList(Date(-3e9))}).xml(), platform::PlatformError);
}

}  // namespace
