/*
 * Checks how a property list passes between XML text and a tree of values: PropertyList::parse
 * answers nullopt for a text it refuses, and xml() throws a PlatformError for a value the format
 * cannot hold. Small builders make the input: plistOf wraps a body in a plist element, nested
 * stacks tags, and diskInfo reads a fixture file. Plain tests cover round trips, layout, nesting
 * and dates, while three tables hold texts that must read, values at the ends of their ranges, and
 * texts that must be refused. Nesting depth and date range are tested in both directions, so
 * reader and writer have to change together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "Platform/Foundation/PropertyList.hpp"
#include "Platform/PlatformError.hpp"
#include "Support/Caught.hpp"
#include "Support/Files.hpp"
#include "Support/StandardError.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using platform::Date;
using platform::PropertyList;

// Several tests cut this text at places they search for ("<plist", "MountPoint", the last
// "</dict>" and "</plist>") or count its entries, so an edit to the fixture can change what they
// test. The directory comes from a macro that the build has to define.
std::string diskInfo() {
  return testsupport::readText(std::filesystem::path(DAYLOOM_FIXTURES_DIR) / "plist" / "diskutil-info.plist");
}

// The line breaks put around the body mean that a value has blank text on both sides, and that an
// empty body leaves a plist element holding nothing but blanks.
std::string plistOf(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Writes all the opening tags, then all the closing ones: depth 2 with the array tags gives
// "<array><array></array></array>". With an empty close and a self-closing open it gives a flat
// run of siblings instead.
std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// The parameter types of these two helpers settle which kind of value is built: a literal is
// already a std::string or a 64-bit integer when the PropertyList constructor sees it, so
// integer(1) cannot turn into a real or a boolean.
PropertyList text(const std::string& value) { return PropertyList(value); }
PropertyList integer(std::int64_t value) { return PropertyList(value); }

TEST(PropertyList, TheDiskToolsAnswerGivesItsMountPointAndEveryOtherEntry) {
  const std::optional<PropertyList> info = PropertyList::parse(diskInfo());
  ASSERT_TRUE(info.has_value());
  // find answers null for a key that is not there and get answers null for another type, so both
  // pointers are asserted before anything is read through them.
  const PropertyList* mountPoint = info->find("MountPoint");
  ASSERT_NE(mountPoint, nullptr);
  ASSERT_NE(mountPoint->get<std::string>(), nullptr);
  EXPECT_EQ(*mountPoint->get<std::string>(), "/Volumes/Backups of Büro & Home");

  const auto* entries = info->get<PropertyList::Dictionary>();
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(entries->size(), 28u);
  EXPECT_EQ(entries->front().first, "APFSContainerReference");  // document order
  // Two trillion is far past the 32-bit range, so this fails if the number is narrowed anywhere on
  // its way.
  EXPECT_EQ(*info->find("TotalSize")->get<std::int64_t>(), 2000000000000);
  EXPECT_EQ(*info->find("Writable")->get<bool>(), true);
  // An entry with an empty text is still an entry: it reads as "" and not as a missing key.
  EXPECT_EQ(*info->find("MediaName")->get<std::string>(), "");
  const auto* stores = info->find("APFSPhysicalStores")->get<PropertyList::Array>();
  ASSERT_NE(stores, nullptr);
  ASSERT_EQ(stores->size(), 1u);
  EXPECT_EQ(*stores->front().find("APFSPhysicalStore")->get<std::string>(), "disk4s2");
  EXPECT_EQ(info->find("mountpoint"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(mountPoint->find("MountPoint"), nullptr);  // a text has no entries
}

TEST(PropertyList, EveryTypeReadsAsItsValueAndWritesBackAsXml) {
  // Written by hand rather than by xml(), so that a mistake shared by reader and writer cannot
  // cancel itself out. The text needs both named references and a numeric one (&#233; is é)
  // resolved, and the base64 "AAEC/w==" stands for the four bytes 00 01 02 FF.
  const std::string xml = plistOf(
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
  // Dates count seconds from 2001-01-01T00:00:00Z. For 2025-03-01T08:30:00Z that is 8766 days to
  // the start of 2025 and 59 more to 1 March, so 8825 * 86400 = 762480000, plus 30600 for the time
  // of day: 762510600.
  const PropertyList expected(PropertyList::Dictionary{
      {"text", text("a <b> & é 日本")},
      {"empty", text("")},
      {"integer", integer(-42)},
      {"largest", integer(9223372036854775807)},
      {"real", PropertyList(0.25)},
      {"yes", PropertyList(true)},
      {"no", PropertyList(false)},
      {"date", PropertyList(Date(762510600))},
      {"data", PropertyList(PropertyList::Data{0x00, 0x01, 0x02, 0xFF})},
      {"list", PropertyList(PropertyList::Array{integer(1), text("two"), PropertyList(PropertyList::Array{})})},
      {"inner", PropertyList(PropertyList::Dictionary{{"k", text("v")}})},
  });
  // parse gives an optional, and an empty one is unequal to every value, so a refusal fails here
  // just as a wrong value does.
  EXPECT_EQ(PropertyList::parse(xml), expected);
  EXPECT_EQ(PropertyList::parse(expected.xml()), expected);
}

// Every type at its edges, nested in both kinds of container, written and read back.
TEST(PropertyList, EveryTypeAtItsEdgesSurvivesARoundTrip) {
  // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. Two hundred bytes are 66
  // groups of three and two left over, which makes 268 base64 characters, the last of them a pad.
  PropertyList::Data bytes;
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  // Each entry is one that a careless writer would lose. An XML reader turns a bare \r or \r\n
  // into \n, so carriage returns survive only as references, in keys as well as in texts. "]]>",
  // "&" and "<" need escaping, and the empty key is a key. Data of 0, 1, 2 and 3 bytes goes
  // through each padding length, and the first and last dates are the ends of the range that can
  // be written.
  const PropertyList tree(PropertyList::Dictionary{
      {"texts", PropertyList(PropertyList::Array{text(""), text("tab\tline\nreturn\r\nalone\r"),
                                                 text("]]> & <a> \"q\" 'a'"), text("  spaces kept  "),
                                                 text("Büro – 日本 🗓 \x7F")})},
      {"key <&> \r\n", PropertyList(true)},
      {"", PropertyList(false)},
      {"integers", PropertyList(PropertyList::Array{integer(0), integer(std::numeric_limits<std::int64_t>::min()),
                                                    integer(std::numeric_limits<std::int64_t>::max())})},
      {"reals", PropertyList(PropertyList::Array{PropertyList(0.1), PropertyList(-1.5e300), PropertyList(5e-324),
                                                 PropertyList(-0.0), PropertyList(123456789.125),
                                                 PropertyList(std::numeric_limits<double>::infinity()),
                                                 PropertyList(-std::numeric_limits<double>::infinity())})},
      {"dates", PropertyList(PropertyList::Array{PropertyList(Date(-63113904000)), PropertyList(Date(-3187296000)),
                                                 PropertyList(Date(2190542400)), PropertyList(Date(252423993599))})},
      {"data", PropertyList(PropertyList::Array{PropertyList(PropertyList::Data{}), PropertyList(PropertyList::Data{1}),
                                                PropertyList(PropertyList::Data{1, 2}),
                                                PropertyList(PropertyList::Data{1, 2, 3}), PropertyList(bytes)})},
      {"empty containers", PropertyList(PropertyList::Array{PropertyList(PropertyList::Array{}),
                                                            PropertyList(PropertyList::Dictionary{})})},
      {"deep", PropertyList(PropertyList::Array{PropertyList(PropertyList::Dictionary{
                   {"inner", PropertyList(PropertyList::Array{
                                 PropertyList(PropertyList::Dictionary{{"k", text("v")}})})}})})},
  });
  const std::string written = tree.xml();
  EXPECT_EQ(PropertyList::parse(written), tree) << written;

  // A NaN equals nothing, so it is compared as the text it writes back as.
  const PropertyList notANumber(PropertyList::Array{PropertyList(std::numeric_limits<double>::quiet_NaN())});
  // The writer has to choose a spelling of NaN that the reader takes back as a real; isnan then
  // looks at the number itself.
  const std::optional<PropertyList> again = PropertyList::parse(notANumber.xml());
  ASSERT_TRUE(again.has_value());
  const double* read = again->get<PropertyList::Array>()->front().get<double>();
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(std::isnan(*read));
}

TEST(PropertyList, IsWrittenInTheStandardXmlForm) {
  // A round trip cannot see the layout, because the reader skips blanks between elements, so the
  // whole text is compared here. The input picks the spots where the form has a choice: an empty
  // container closes itself, data stands on lines of its own at the indent of its tag, the .75 of
  // the date is dropped, and \r becomes &#13;.
  const PropertyList tree(PropertyList::Dictionary{
      {"a", PropertyList(PropertyList::Array{integer(-7), PropertyList(2.5), PropertyList(true)})},
      {"b", PropertyList(PropertyList::Dictionary{})},
      {"c", PropertyList(PropertyList::Data{0, 1, 2, 255})},
      {"d", PropertyList(Date(762510600.75))},
      {"e", text("x & y\r")},
  });
  EXPECT_EQ(tree.xml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>a</key>\n"
            "\t<array>\n"
            "\t\t<integer>-7</integer>\n"
            "\t\t<real>2.5</real>\n"
            "\t\t<true/>\n"
            "\t</array>\n"
            "\t<key>b</key>\n"
            "\t<dict/>\n"
            "\t<key>c</key>\n"
            "\t<data>\n"
            "\tAAEC/w==\n"
            "\t</data>\n"
            "\t<key>d</key>\n"
            "\t<date>2025-03-01T08:30:00Z</date>\n"
            "\t<key>e</key>\n"
            "\t<string>x &amp; y&#13;</string>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(PropertyList, ARepeatedKeyKeepsItsLastValueInItsFirstPlace) {
  // The second "a" replaces the value "1" with "2" but adds no entry and does not move behind "b",
  // so two entries remain from three pairs.
  const auto parsed = PropertyList::parse(
      plistOf("<dict><key>a</key><string>1</string><key>b</key><true/><key>a</key><string>2</string></dict>"));
  EXPECT_EQ(parsed, PropertyList(PropertyList::Dictionary{{"a", text("2")}, {"b", PropertyList(true)}}));
}

TEST(PropertyList, NestingUpToTheLimitIsRead) {
  // The limit is 128 containers inside one another, and this is the deepest text that reads; the
  // table of refused texts holds the same shape at 129.
  EXPECT_TRUE(PropertyList::parse(plistOf(nested(128, "<array>", "</array>"))).has_value());
  // Empty ones do not nest.
  EXPECT_TRUE(PropertyList::parse(plistOf("<array>" + nested(300, "<array/>", "") + "</array>")).has_value());
}

// Forms a strict reader still takes: what XML allows around and inside the values, and the
// spellings the macOS writer uses.
struct ReadCase {
  // Also becomes part of the test's name, so it must be unique within the table and made of
  // letters, digits and underscores only, as gtest demands.
  const char* name;
  std::string text;
  PropertyList expected;
};

// gtest finds this through the namespace of the type, so it has to stay beside it. Without it a
// failure would show the parameter as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PropertyListRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PropertyListRead, GivesItsValue) { EXPECT_EQ(PropertyList::parse(GetParam().text), GetParam().expected); }

// The table is built when gtest registers the tests, so the fixture is read before the first test
// runs. In lineEndsInAText the bare \r\n and \r both become \n, but the references &#13;&#10; stay
// as they are, giving "a\nb\nc\r\n". In commentAndCdataInAText the pieces around the comment and
// the CDATA section join into one text. wrappedData has blanks even between its two pads.
INSTANTIATE_TEST_SUITE_P(
    Table, PropertyListRead,
    testing::Values(
        ReadCase{"noDeclaration", "<plist version=\"1.0\"><true/></plist>", PropertyList(true)},
        ReadCase{"byteOrderMark", "\xEF\xBB\xBF" + plistOf("<false/>"), PropertyList(false)},
        ReadCase{"commentsAndBlanksBetween",
                 "<!-- a --><plist>\r\n\t<!-- b --><array> <integer>1</integer>\n<!-- c --></array> </plist>\n"
                 "<!-- d -->",
                 PropertyList(PropertyList::Array{integer(1)})},
        ReadCase{"commentAndCdataInAText", plistOf("<string>a<!-- gone -->b<![CDATA[<c> & d]]>e</string>"),
                 text("ab<c> & de")},
        ReadCase{"lineEndsInAText", plistOf("<string>a\r\nb\rc&#13;&#10;</string>"), text("a\nb\nc\r\n")},
        ReadCase{"whitespaceAroundAnInteger", plistOf("<integer>\n\t -12 \r\n</integer>"), integer(-12)},
        ReadCase{"plusSign", plistOf("<integer>+12</integer>"), integer(12)},
        ReadCase{"exponentReal", plistOf("<real>-2.5e-3</real>"), PropertyList(-2.5e-3)},
        ReadCase{"integralReal", plistOf("<real> 7 </real>"), PropertyList(7.0)},
        ReadCase{"infinity", plistOf("<real>+infinity</real>"), PropertyList(std::numeric_limits<double>::infinity())},
        ReadCase{"negativeInfinity", plistOf("<real>-infinity</real>"),
                 PropertyList(-std::numeric_limits<double>::infinity())},
        ReadCase{"shortInfinity", plistOf("<real>inf</real>"), PropertyList(std::numeric_limits<double>::infinity())},
        ReadCase{"openAndClosedBooleans", plistOf("<array><true></true><false></false></array>"),
                 PropertyList(PropertyList::Array{PropertyList(true), PropertyList(false)})},
        ReadCase{"wrappedData", plistOf("<data>\n\tAAEC\n\t/w= =\n\t</data>"),
                 PropertyList(PropertyList::Data{0, 1, 2, 255})},
        ReadCase{"emptyData", plistOf("<data>\n</data>"), PropertyList(PropertyList::Data{})},
        ReadCase{"aKeyAsAValue", plistOf("<dict><key>a</key><key>b</key></dict>"),
                 PropertyList(PropertyList::Dictionary{{"a", text("b")}})},
        ReadCase{"doctype", diskInfo().substr(0, diskInfo().find("<plist")) + "<plist><string/></plist>", text("")}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The edges of the integer and date ranges: each reads exactly, or the whole list reads as none.
struct EdgeCase {
  const char* name;
  // Only the element itself; the test puts it into an array inside a plist.
  std::string element;
  // nullopt means that the whole list must be refused.
  std::optional<PropertyList> expected;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class PropertyListEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(PropertyListEdge, ReadsExactlyOrAsNone) {
  const std::optional<PropertyList>& value = GetParam().expected;
  // The array around the element makes dropping it visible: a reader that skipped a bad element
  // would return an empty array, which is not nullopt.
  EXPECT_EQ(PropertyList::parse(plistOf("<array>" + GetParam().element + "</array>")),
            value ? std::optional(PropertyList(PropertyList::Array{*value})) : std::nullopt);
}

// The refused integers are those that would wrap into a plausible number: in 64 bits
// 9223372036854775808 becomes the smallest integer, 18446744073709551615 becomes -1 and
// 18446744073709551616 becomes 0. year0 and year10000 lie one second outside firstDate and
// lastDate, and 30 February must not roll over into March. 1e309 is refused rather than read as
// infinity, though infinity can be spelled out, while the subnormal 5e-324 has to be read and not
// taken for a range error.
INSTANTIATE_TEST_SUITE_P(
    Table, PropertyListEdge,
    testing::Values(
        EdgeCase{"smallestInteger", "<integer>-9223372036854775808</integer>",
                 integer(std::numeric_limits<std::int64_t>::min())},
        EdgeCase{"largestInteger", "<integer>9223372036854775807</integer>",
                 integer(std::numeric_limits<std::int64_t>::max())},
        EdgeCase{"oneBelowTheSmallest", "<integer>-9223372036854775809</integer>", std::nullopt},
        EdgeCase{"oneAboveTheLargest", "<integer>9223372036854775808</integer>", std::nullopt},
        EdgeCase{"largestUnsigned", "<integer>18446744073709551615</integer>", std::nullopt},
        EdgeCase{"twoToTheSixtyFourth", "<integer>18446744073709551616</integer>", std::nullopt},
        EdgeCase{"farBeyond", "<integer>-99999999999999999999999999</integer>", std::nullopt},
        EdgeCase{"firstDate", "<date>0001-01-01T00:00:00Z</date>", PropertyList(Date(-63113904000))},
        EdgeCase{"in1900", "<date>1900-01-01T00:00:00Z</date>", PropertyList(Date(-3187296000))},
        EdgeCase{"beforeThe32BitRange", "<date>1932-12-13T20:45:51Z</date>", PropertyList(Date(-2147483649))},
        EdgeCase{"startOfThe32BitRange", "<date>1932-12-13T20:45:52Z</date>", PropertyList(Date(-2147483648))},
        EdgeCase{"endOfThe32BitRange", "<date>2069-01-19T03:14:07Z</date>", PropertyList(Date(2147483647))},
        EdgeCase{"afterThe32BitRange", "<date>2069-01-19T03:14:08Z</date>", PropertyList(Date(2147483648))},
        EdgeCase{"in2070", "<date>2070-06-01T12:00:00Z</date>", PropertyList(Date(2190542400))},
        EdgeCase{"lastDate", "<date>9999-12-31T23:59:59Z</date>", PropertyList(Date(252423993599))},
        EdgeCase{"year10000", "<date>10000-01-01T00:00:00Z</date>", std::nullopt},
        EdgeCase{"year0", "<date>0000-12-31T23:59:59Z</date>", std::nullopt},
        EdgeCase{"noZone", "<date>2025-03-01T08:30:00</date>", std::nullopt},
        EdgeCase{"anOffset", "<date>2025-03-01T08:30:00+01:00</date>", std::nullopt},
        EdgeCase{"aFraction", "<date>2025-03-01T08:30:00.5Z</date>", std::nullopt},
        EdgeCase{"the30thOfFebruary", "<date>2025-02-30T08:30:00Z</date>", std::nullopt},
        EdgeCase{"largestReal", "<real>1.7976931348623157e308</real>", PropertyList(1.7976931348623157e308)},
        EdgeCase{"smallestReal", "<real>5e-324</real>", PropertyList(5e-324)},
        EdgeCase{"realBeyondADouble", "<real>1e309</real>", std::nullopt}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::string text;
};

// The name alone is printed because the texts hold NUL and invalid bytes, and the deepest one runs
// to 2.5 million characters.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Parsing also prints nothing: the XML library's messages are its own business.
class PropertyListRefused : public testing::TestWithParam<RefusedCase> {
 protected:
  // gtest builds the fixture anew for each case, so each has its own environment, whose root takes
  // the file of captured output.
  testsupport::TestEnvironment world;
};

TEST_P(PropertyListRefused, GivesNothingAndPrintsNothing) {
  // Has to be in place before parse runs, or a message printed during parsing would miss the
  // capture.
  testsupport::CapturedStandardError captured(world.root() / "stderr");
  EXPECT_EQ(PropertyList::parse(GetParam().text), std::nullopt);
  EXPECT_EQ(captured.text(), "");
}

// A binary list of one `true`: header, the object, an offset table of one entry, the trailer.
std::string binaryTrue() {
  // A well-formed list, so it is the binary format itself that is refused. The header fills bytes
  // 0 to 7, the object is byte 8, and byte 9 is the offset table, whose one entry, 8, points back
  // at the object. The trailer's numbers are big-endian, which is why the last byte of each wide
  // field is the one set.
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

// Has no declarations of its own between brackets, unlike the other doctypes in the entity cases.
const std::string kDoctype =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Less than a kilobyte that would expand to billions: "a" holds ten words, and each of the nine
// entities "b" to "j" repeats the one before it ten times, so &j; stands for 10^9 copies of "a",
// or 10^10 words. A reader that expanded entities before refusing them would run out of time or
// memory here.
std::string laughs() {
  std::string subset = "<!ENTITY a \"lol lol lol lol lol lol lol lol lol lol\">";
  for (char name = 'b'; name <= 'j'; ++name) {
    const std::string previous(1, static_cast<char>(name - 1));
    subset += std::string("<!ENTITY ") + name + " \"";
    for (int i = 0; i < 10; ++i) subset += "&" + previous + ";";
    subset += "\">";
  }
  return "<!DOCTYPE plist [" + subset + "]>\n<plist><string>&j;</string></plist>";
}

// Many rows sit one step from a text that reads. "AB==" leaves the bits 0001 over after its single
// byte, where "AA==" leaves zeros, and "A===" has six bits, too few for a byte. A declaration
// inside the doctype is enough for refusal, even of an entity nobody uses. &#57343; is 0xDFFF, the
// last surrogate, and C0 AF is "/" in two bytes instead of one. Texts with a NUL are built with an
// explicit length, 20 in nulByte, since a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, PropertyListRefused,
    testing::Values(
        RefusedCase{"empty", ""}, RefusedCase{"notXml", "MountPoint: /Volumes/Backups\n"},
        RefusedCase{"truncated", diskInfo().substr(0, diskInfo().size() / 2)},
        RefusedCase{"truncatedInAKey", diskInfo().substr(0, diskInfo().find("MountPoint") + 5)},
        RefusedCase{"truncatedInTheEndTag", diskInfo().substr(0, diskInfo().rfind("</plist>") + 4)},
        RefusedCase{"launchFailureText", "Couldn't run /usr/sbin/diskutil: No such file or directory"},
        RefusedCase{"unclosedString", plistOf("<dict><key>a</key><string>b</dict>")},
        RefusedCase{"binary", binaryTrue()},
        RefusedCase{"deeplyNestedArrays", plistOf(nested(129, "<array>", "</array>"))},
        RefusedCase{"deeplyNestedDictionaries", plistOf(nested(100000, "<dict><key>k</key>", "</dict>"))},
        RefusedCase{"nulByte", plistOf(std::string("<string>a\0b</string>", 20))},
        RefusedCase{"nulByteAfterTheEnd", plistOf("<true/>") + std::string(1, '\0') + "garbage"},
        RefusedCase{"nulReference", plistOf("<dict><key>a&#0;</key><true/></dict>")},
        RefusedCase{"nulHexReference", plistOf("<string>&#x0000;</string>")},
        // After the root
        RefusedCase{"textAfterTheEnd", plistOf("<true/>") + "trailing words"},
        RefusedCase{"aSecondRoot", plistOf("<true/>") + plistOf("<false/>")},
        RefusedCase{"anElementAfterTheEnd", plistOf("<true/>") + "<x/>"},
        // The root
        RefusedCase{"noPlistElement", "<dict><key>a</key><true/></dict>"},
        RefusedCase{"anotherRoot", "<list><true/></list>"},
        RefusedCase{"noValue", plistOf("")},
        RefusedCase{"emptyPlist", "<plist/>"},
        RefusedCase{"twoValues", plistOf("<true/><false/>")},
        RefusedCase{"textInThePlist", plistOf("word<true/>")},
        // Dictionaries
        RefusedCase{"aKeyWithoutAValue", plistOf("<dict><key>a</key></dict>")},
        RefusedCase{"aLastKeyWithoutAValue", plistOf("<dict><key>a</key><true/><key>b</key></dict>")},
        RefusedCase{"aValueWithoutAKey", plistOf("<dict><true/></dict>")},
        RefusedCase{"aValueInPlaceOfAKey", plistOf("<dict><key>a</key><true/><string>b</string><true/></dict>")},
        RefusedCase{"strayTextInADictionary", plistOf("<dict>x<key>a</key><true/></dict>")},
        RefusedCase{"cdataInADictionary", plistOf("<dict><![CDATA[ ]]><key>a</key><true/></dict>")},
        RefusedCase{"anElementInAKey", plistOf("<dict><key>a<b/></key><true/></dict>")},
        // Other elements
        RefusedCase{"strayTextInAnArray", plistOf("<array><true/>x</array>")},
        RefusedCase{"anUnknownElement", plistOf("<array><true/><uid>1</uid></array>")},
        RefusedCase{"anElementInAText", plistOf("<string>a<b>c</b></string>")},
        RefusedCase{"textInABoolean", plistOf("<true>yes</true>")},
        RefusedCase{"anAttributeOnAValue", plistOf("<string kind=\"x\">a</string>")},
        RefusedCase{"aNamespacedElement", plistOf("<x:string xmlns:x=\"urn:x\">a</x:string>")},
        RefusedCase{"aProcessingInstruction", plistOf("<array><?pi data?></array>")},
        // Numbers
        RefusedCase{"anEmptyInteger", plistOf("<integer/>")},
        RefusedCase{"aBlankInteger", plistOf("<integer> </integer>")},
        RefusedCase{"aFractionalInteger", plistOf("<integer>1.5</integer>")},
        RefusedCase{"aHexInteger", plistOf("<integer>0x10</integer>")},
        RefusedCase{"aSignAlone", plistOf("<integer>-</integer>")},
        RefusedCase{"aSpaceAfterTheSign", plistOf("<integer>- 1</integer>")},
        RefusedCase{"wordsInAnInteger", plistOf("<integer>12 apples</integer>")},
        RefusedCase{"anEmptyReal", plistOf("<real></real>")},
        RefusedCase{"wordsInAReal", plistOf("<real>two</real>")},
        RefusedCase{"aHexReal", plistOf("<real>0x1p3</real>")},
        // Data
        RefusedCase{"dataThatIsNoBase64", plistOf("<data>not base64!</data>")},
        RefusedCase{"dataCutShort", plistOf("<data>AAE</data>")},
        RefusedCase{"dataWithAPadInTheMiddle", plistOf("<data>AA==AAAA</data>")},
        RefusedCase{"dataWithThreePads", plistOf("<data>A===</data>")},
        RefusedCase{"dataWithBitsInThePad", plistOf("<data>AB==</data>")},
        RefusedCase{"dataWithAnElement", plistOf("<data>AA<b/>==</data>")},
        // Characters
        RefusedCase{"aSurrogateReference", plistOf("<string>&#xD800;</string>")},
        RefusedCase{"aLowSurrogateReference", plistOf("<string>a&#57343;</string>")},
        RefusedCase{"aSurrogateReferenceInAKey", plistOf("<dict><key>&#xDBFF;</key><true/></dict>")},
        RefusedCase{"aReferenceBeyondUnicode", plistOf("<string>&#x110000;</string>")},
        RefusedCase{"aNonCharacterReference", plistOf("<string>&#xFFFE;</string>")},
        RefusedCase{"aControlCharacterReference", plistOf("<string>&#1;</string>")},
        RefusedCase{"aControlCharacter", plistOf("<string>a\x01</string>")},
        RefusedCase{"anEncodedSurrogate", plistOf("<string>\xED\xA0\x80</string>")},
        RefusedCase{"anOverlongSlash", plistOf("<string>\xC0\xAF</string>")},
        RefusedCase{"aLoneContinuationByte", plistOf("<string>a\x80</string>")},
        RefusedCase{"latin1Bytes", plistOf("<string>B\xFCro</string>")},
        RefusedCase{"badUtf8InAComment", plistOf("<!-- \xFF --><true/>")},
        RefusedCase{"anotherDeclaredEncoding",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>B\xFCro</string></plist>"},
        // Entities and the DTD
        RefusedCase{"anUndeclaredEntity", kDoctype + "<plist><string>&nbsp;</string></plist>"},
        RefusedCase{"anInternalEntity",
                    "<!DOCTYPE plist [<!ENTITY e \"expanded\">]>\n<plist><string>&e;</string></plist>"},
        RefusedCase{"anUnusedInternalEntity", "<!DOCTYPE plist [<!ENTITY e \"x\">]>\n<plist><true/></plist>"},
        RefusedCase{"anExternalEntity", "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n"
                                        "<plist><string>&e;</string></plist>"},
        RefusedCase{"aParameterEntity",
                    "<!DOCTYPE plist [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]>\n<plist><string>&e;</string></plist>"},
        RefusedCase{"anElementDeclaration", "<!DOCTYPE plist [<!ELEMENT plist ANY>]>\n<plist><true/></plist>"},
        RefusedCase{"billionLaughs", laughs()}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// However little is missing, a list cut after its last value is no list.
TEST(PropertyList, AListCutAnywhereAfterItsLastValueReadsAsNone) {
  const std::string whole = diskInfo();
  // If the whole text did not parse, the refusals below would prove nothing.
  ASSERT_TRUE(PropertyList::parse(whole).has_value());
  // rfind gives the start of the tag, so its length is added to get past its end. The last
  // "</dict>" closes the outermost dictionary.
  const std::size_t lastValueEnd = whole.rfind("</dict>") + std::string("</dict>").size();
  const std::size_t end = whole.rfind("</plist>") + std::string("</plist>").size();
  // The first cut takes just the ">" of the last "</dict>" and the last cut just the ">" of
  // "</plist>". The length end itself is left out, because there the list is complete.
  for (std::size_t length = lastValueEnd - 1; length < end; ++length) {
    EXPECT_EQ(PropertyList::parse(whole.substr(0, length)), std::nullopt)
        << whole.substr(lastValueEnd, length - lastValueEnd);
  }
}

// Texts XML cannot hold: refused with the same error as a value, as a key and deep inside.
TEST(PropertyList, ATextXmlCannotHoldIsRefusedWhenWrittenNotCut) {
  // Three kinds: control characters that XML 1.0 excludes, the non-characters U+FFFE and U+FFFF,
  // and bytes that are not UTF-8. "cut" ends after two bytes of a three-byte character. The NUL
  // texts carry their length, 6 + 1 + 5 = 12 for the first, so that they are not shortened before
  // the writer sees them.
  const std::string unwritable[] = {
      std::string("before\0after", 12), std::string(1, '\0'), "bell \x07", "escape \x1B[0m", "\x1F",
      "non-character \xEF\xBF\xBE", "non-character \xEF\xBF\xBF", "latin-1 B\xFCro", "surrogate \xED\xA0\x80",
      "cut \xE6\x97",
  };
  for (const std::string& bad : unwritable) {
    // Keys and nested values may be written along other paths than a value at the top, so the same
    // text goes through all three.
    const PropertyList trees[] = {
        text(bad),
        PropertyList(PropertyList::Dictionary{{bad, PropertyList(true)}}),
        PropertyList(PropertyList::Array{
            PropertyList(PropertyList::Dictionary{{"k", PropertyList(PropertyList::Array{text(bad)})}})}),
    };
    for (const PropertyList& tree : trees) {
      const std::string message = testsupport::caughtText<platform::PlatformError>([&] { (void)tree.xml(); });
      // Looks for part of the wording, so that another PlatformError, such as the one for nesting,
      // does not pass for this one; a new wording in the writer has to keep these words or change
      // them here too.
      EXPECT_NE(message.find("cannot hold"), std::string::npos) << testing::PrintToString(bad) << ": " << message;
    }
  }
}

// What the reader would refuse is not written either.
TEST(PropertyList, NestingBeyondTheLimitIsRefusedWhenWritten) {
  PropertyList tree(PropertyList::Array{});
  // Starts at one empty array and wraps it 127 times, so the tree is 128 deep, with the innermost,
  // empty array counted as a level.
  for (int depth = 1; depth < 128; ++depth) tree = PropertyList(PropertyList::Array{tree});
  EXPECT_EQ(PropertyList::parse(tree.xml()), tree);
  // One level more, once as an array and once as a dictionary: both kinds of container count
  // towards the same limit.
  EXPECT_THROW(PropertyList(PropertyList::Array{tree}).xml(), platform::PlatformError);
  EXPECT_THROW(PropertyList(PropertyList::Dictionary{{"k", tree}}).xml(), platform::PlatformError);
}

TEST(PropertyList, ADateTheXmlFormCannotHoldIsRefusedWhenWritten) {
  const double kFirst = -63113904000;  // 0001-01-01T00:00:00Z
  const double kLast = 252423993599;   // 9999-12-31T23:59:59Z
  // kFirst - 0.5 is refused because rounding down takes it to the last second of year 0. A NaN
  // compares false with both ends, so a check for "too early" or "too late" alone would let it
  // through, and 1e300 is finite but far too large for a 64-bit count of seconds.
  for (const double seconds : {kFirst - 1, kFirst - 0.5, kLast + 1, 1e300, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(PropertyList(Date(seconds)).xml(), platform::PlatformError) << seconds;
    // The same date one level down, so the check cannot apply to the outermost value only.
    EXPECT_THROW(PropertyList(PropertyList::Array{PropertyList(Date(seconds))}).xml(), platform::PlatformError)
        << seconds;
  }
  // Whole seconds are kept, rounded down.
  EXPECT_EQ(PropertyList::parse(PropertyList(Date(kLast + 0.75)).xml()), PropertyList(Date(kLast)));
  // Below zero, rounding down and cutting off the fraction differ: -0.5 must become -1, which is
  // 2000-12-31T23:59:59Z, and not 0.
  EXPECT_EQ(PropertyList::parse(PropertyList(Date(-0.5)).xml()), PropertyList(Date(-1)));
}

}  // namespace
