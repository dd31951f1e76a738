/*
 * Checks the iCalendar reader stage by stage on literal input: joining folded lines, cutting one
 * line into name, parameters and value, resolving escapes in text values, and building the
 * component tree. Most tests run a table of cases and print the case in the failure message, so
 * one bad row can be told from its neighbours. Tree cases compare a plain text rendering made by
 * treeText instead of walking nodes. The tests share only the two UTF-8 constants and can run in
 * any order; the last one measures extreme nesting with the helper above it.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DayloomCore/ICalendar.hpp"
#include "DayloomCoreTests/ICalTreeText.hpp"

namespace dayloom {
namespace {

using testsupport::treeText;
using testsupport::withLineEnds;
using Params = std::map<std::string, std::string, std::less<>>;

// U+0301 COMBINING ACUTE ACCENT, which joins the character before it into one grapheme cluster.
constexpr const char* kAcute = "\xCC\x81";
// U+FFFD in UTF-8, expected wherever the input holds a byte that is not well-formed UTF-8.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// --- Unfolding --------------------------------------------------------------------------------

TEST(ICalUnfold, JoinsContinuationsAndCutsAtEveryLineEnd) {
  struct Case {
    const char* name;
    std::string text;
    // The complete expected output in order. In "A:1\rB:2\r c\r\rD:3" there is no LF, so each CR
    // cuts: " c" joins "B:2" to give "B:2c", the empty line between the two CRs yields nothing,
    // and "D:3" counts although no line end follows it.
    std::vector<std::string> lines;
  } cases[] = {
      {"one blank joins with nothing between", "A:b\r\n c\r\n", {"A:bc"}},
      {"two blanks leave one", "A:b\r\n  c", {"A:b c"}},
      {"a tab folds too", "A:b\r\n\tc", {"A:bc"}},
      {"an empty line does not end a fold", "A:b\r\n\r\n\r\n c\r\nD:e", {"A:bc", "D:e"}},
      {"a blank first line is a line of its own", " X:y\r\n z\r\nB:c", {" X:yz", "B:c"}},
      {"LF alone ends lines", "A:1\nB:2\n", {"A:1", "B:2"}},
      {"a lone CR stays in its line where LF ends lines", "A:1\rx\nB:2", {"A:1\rx", "B:2"}},
      {"a CR before CR LF stays", "A:1\r\r\nB:2", {"A:1\r", "B:2"}},
      {"a CR at the very end stays", "A:1\nB:2\r", {"A:1", "B:2\r"}},
      {"without any LF every CR ends a line", "A:1\rB:2\r c\r\rD:3", {"A:1", "B:2c", "D:3"}},
      {"a byte-order mark at the start is dropped", "\xEF\xBB\xBF" "BEGIN:X\r\nEND:X", {"BEGIN:X", "END:X"}},
      {"a byte-order mark elsewhere is text", "A:\xEF\xBB\xBF", {"A:\xEF\xBB\xBF"}},
      {"a fold before a combining mark", std::string("A:b\r\n ") + kAcute + "c", {std::string("A:b") + kAcute + "c"}},
      {"ill-formed bytes are replaced", "A:\xFF" "b\r\n \xC3", {std::string("A:") + kReplacement + "b" + kReplacement}},
      {"empty text", "", {}},
      {"only line ends", "\r\n\r\n\n", {}},
  };
  for (const Case& c : cases) {
    // Whole vectors are compared, so a stray empty line in the result fails as surely as a wrong
    // one.
    EXPECT_EQ(ICalParser::unfold(c.text), c.lines) << c.name;
  }
}

TEST(ICalUnfold, ManyContinuationsMakeOneLine) {
  // Each continuation appends in amortised constant time, so this stays quick.
  std::string text = "DESCRIPTION:";
  constexpr int kPieces = 200000;
  // Four bytes go in and one comes out: the CR LF and the blank that marks the fold vanish,
  // leaving the x. The value is therefore exactly kPieces letters long.
  for (int i = 0; i < kPieces; ++i) text += "\r\n x";
  const auto lines = ICalParser::unfold(text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "DESCRIPTION:" + std::string(kPieces, 'x'));
}

// --- Reading a line ---------------------------------------------------------------------------

struct Line {
  // Expected in upper case and without any group prefix: "item1.tel" gives "TEL", and
  // "a.B.summary" gives "SUMMARY".
  std::string name;
  // Keys are upper-cased, while values keep their case and lose their double quotes.
  Params params;
  // Everything after the first colon outside quotes, with blanks and backslashes untouched;
  // escapes are resolved by ICalParser::text, tested further down.
  std::string value;
};

TEST(ICalParseLine, CutsNameParametersAndValue) {
  struct Case {
    std::string line;
    // Empty when the line has no colon outside quotes. In A;B="x"y":z the third quote opens a new
    // quoted stretch that hides the colon. In x;FLAG;EMPTY=;==k=v=w;K2=1;k2=2;:v the pieces
    // without a key or a value are dropped, K keeps "v=w" because only the first equals sign after
    // the key cuts, and the later k2 replaces K2.
    std::optional<Line> expected;
  } cases[] = {
      {"DTSTART;TZID=Europe/Berlin:20240301T093000", Line{"DTSTART", {{"TZID", "Europe/Berlin"}}, "20240301T093000"}},
      {"ATTENDEE;CN=\"Doe; Jane: Dr\";ROLE=REQ-PARTICIPANT:mailto:jane@example.com",
       Line{"ATTENDEE", {{"CN", "Doe; Jane: Dr"}, {"ROLE", "REQ-PARTICIPANT"}}, "mailto:jane@example.com"}},
      {"DTSTART;TZID=\"Eastern Standard Time\":20240301T093000",
       Line{"DTSTART", {{"TZID", "Eastern Standard Time"}}, "20240301T093000"}},
      {"X-A;P=\"a:b\"", std::nullopt},
      {"NO COLON", std::nullopt},
      {"", std::nullopt},
      {":value", Line{"", {}, "value"}},
      {";K=v:value", Line{"", {{"K", "v"}}, "value"}},
      {"item1.tel;type=CELL:+1 555", Line{"TEL", {{"TYPE", "CELL"}}, "+1 555"}},
      {"a.B.summary:x", Line{"SUMMARY", {}, "x"}},
      {"x;FLAG;EMPTY=;==k=v=w;K2=1;k2=2;:v", Line{"X", {{"K", "v=w"}, {"K2", "2"}}, "v"}},
      {"SUMMARY:  keep\\, as is  ", Line{"SUMMARY", {}, "  keep\\, as is  "}},
      {"SUMMARY:", Line{"SUMMARY", {}, ""}},
      {"A;B=\"x\"y\":z", std::nullopt},
      {"A;B=a\"b;c\"d:v", Line{"A", {{"B", "ab;cd"}}, "v"}},
      // Full case mapping, beyond ASCII.
      {"\xC4\xB1" "d:x", Line{"ID", {}, "x"}},
      {"stra\xC3\x9F" "e;gr\xC3\xBC\xC3\x9F" "e=Sch\xC3\xB6n:v", Line{"STRASSE", {{"GR\xC3\x9C" "SSE", "Sch\xC3\xB6n"}}, "v"}},
      // Delimiters count before a combining mark.
      {std::string("A:") + kAcute + "x", Line{"A", {}, std::string(kAcute) + "x"}},
      {std::string("B;K=\"a\"") + kAcute + ":v", Line{"B", {{"K", std::string("a") + kAcute}}, "v"}},
      {std::string("C;K=a;") + kAcute + "=b:v", Line{"C", {{"K", "a"}, {kAcute, "b"}}, "v"}},
      {"D;K=\xFF:v\xFE", Line{"D", {{"K", kReplacement}}, std::string("v") + kReplacement}},
  };
  for (const Case& c : cases) {
    const auto property = ICalParser::parseLine(c.line);
    // Must come before the field checks, since it stops the test when only one side holds a line;
    // past the next line both do.
    ASSERT_EQ(property.has_value(), c.expected.has_value()) << c.line;
    if (!property) continue;
    EXPECT_EQ(property->name, c.expected->name) << c.line;
    EXPECT_EQ(property->params, c.expected->params) << c.line;
    EXPECT_EQ(property->value, c.expected->value) << c.line;
  }
}

TEST(ICalParseLine, ParameterLookUpUpperCasesTheName) {
  const auto property = ICalParser::parseLine("DTSTART;tzid=America/New_York:20241103T013000");
  ASSERT_TRUE(property);
  EXPECT_EQ(property->param("tzid"), "America/New_York");
  EXPECT_EQ(property->param("TZID"), "America/New_York");
  EXPECT_EQ(property->param("Tzid"), "America/New_York");
  // An absent parameter gives nullopt, not an empty string.
  EXPECT_EQ(property->param("VALUE"), std::nullopt);
}

// --- TEXT values ------------------------------------------------------------------------------

TEST(ICalText, ResolvesEscapes) {
  // Pairs of raw value and resolved text. Escapes are consumed from left to right: in the input
  // \\n the first two characters make one backslash, so the n stays a letter and no line break
  // appears. A backslash before any other character just disappears, as it does at the very end.
  const std::pair<std::string, std::string> cases[] = {
      {"a\\,b\\;c\\\\d\\ne", "a,b;c\\d\ne"},
      {"line\\Nbreak", "line\nbreak"},
      {"ends in\\", "ends in"},
      {"\\q\\t\\:", "qt:"},
      {"\\\\n", "\\n"},
      {"", ""},
      {"plain, text; as is", "plain, text; as is"},
      {std::string("\\") + kAcute + "x", std::string(kAcute) + "x"},
      {"\\\xC3\xA9", "\xC3\xA9"},
      {"bad\xC3", std::string("bad") + kReplacement},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ICalParser::text(value), text) << value;
}

// --- The tree ---------------------------------------------------------------------------------

TEST(ICalParse, NestsComponentsByBeginAndEnd) {
  struct Case {
    const char* name;
    const char* text;
    // The rendering lists a component's properties before its children, whatever their order in
    // the text. In the case where END:VEVENT closes the alarm, UID:1 thus lands on the event and
    // is printed above the alarm that preceded it.
    const char* tree;
  } cases[] = {
      {"calendar around an event",
       "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:1\nEND:VEVENT\nEND:VCALENDAR\n",
       "BEGIN VCALENDAR\nVERSION:2.0\nBEGIN VEVENT\nUID:1\nEND\nEND\n"},
      {"lower-case BEGIN value", "begin:vevent\nuid:1\nend:vevent\n", "BEGIN VEVENT\nUID:1\nEND\n"},
      {"BEGIN value is not trimmed", "BEGIN:VEVENT \nEND:VEVENT\n", "BEGIN VEVENT \nEND\n"},
      {"any END closes the innermost",
       "BEGIN:VEVENT\nBEGIN:VALARM\nACTION:DISPLAY\nEND:VEVENT\nUID:1\nEND:VEVENT\n",
       "BEGIN VEVENT\nUID:1\nBEGIN VALARM\nACTION:DISPLAY\nEND\nEND\n"},
      {"a missing last END drops the calendar", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\n", ""},
      {"two calendars", "BEGIN:VCALENDAR\nEND:VCALENDAR\nBEGIN:VCALENDAR\nX:1\nEND:VCALENDAR\n",
       "BEGIN VCALENDAR\nEND\nBEGIN VCALENDAR\nX:1\nEND\n"},
      {"an event without END takes the calendar's END, and the calendar is lost",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:1\nEND:VCALENDAR\nBEGIN:VEVENT\nUID:2\nEND:VEVENT\n", ""},
      {"properties outside components and stray ENDs change nothing",
       "PRODID:x\nEND:VCALENDAR\nBEGIN:VCALENDAR\nEND:VCALENDAR\nEND:VCALENDAR\nX:1\n",
       "BEGIN VCALENDAR\nEND\n"},
      {"lines without a colon are skipped", "BEGIN:A\nnothing here\nB;P=\":\"\nEND:A\n", "BEGIN A\nEND\n"},
      {"BEGIN and END with parameters and groups", "g.begin;x=1:vtodo\nEND;Y=2:anything\n", "BEGIN VTODO\nEND\n"},
      {"a byte-order mark does not hide the first BEGIN", "\xEF\xBB\xBF" "BEGIN:VCALENDAR\nEND:VCALENDAR\n",
       "BEGIN VCALENDAR\nEND\n"},
      {"a first line folded from nothing", " BEGIN:A\nEND:A\n", ""},
  };
  for (const Case& c : cases) {
    // Each tree must come out the same for all three line ends. The failure message tells them
    // apart by their characters: a lone CR has the string's terminator at end[1].
    for (const char* end : {"\r\n", "\n", "\r"}) {
      EXPECT_EQ(treeText(withLineEnds(c.text, end)), c.tree) << c.name << " with ends " << (end[0] == '\n' ? "LF" : end[1] ? "CR LF" : "CR");
    }
  }
}

TEST(ICalParse, LookUpsCompareNamesExactly) {
  const auto roots = ICalParser::parse(
      "BEGIN:VEVENT\r\nATTENDEE:a\r\nUID:1\r\nattendee:b\r\nBEGIN:VALARM\r\nEND:VALARM\r\n"
      "BEGIN:X-OTHER\r\nEND:X-OTHER\r\nBEGIN:valarm\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\n");
  ASSERT_EQ(roots.size(), 1u);
  // Borrowed from roots, which must outlive it and the pointers taken from it below.
  const ICalComponent& event = *roots[0];
  EXPECT_EQ(event.name, "VEVENT");
  ASSERT_NE(event.first("UID"), nullptr);
  EXPECT_EQ(event.first("UID")->value, "1");
  EXPECT_EQ(event.first("ATTENDEE")->value, "a");
  EXPECT_EQ(event.first("uid"), nullptr);
  EXPECT_EQ(event.first("SUMMARY"), nullptr);
  // Both spellings are found because names are upper-cased when read; the look-up itself does not
  // convert, so asking for "uid" above finds nothing.
  const auto attendees = event.all("ATTENDEE");
  ASSERT_EQ(attendees.size(), 2u);
  EXPECT_EQ(attendees[1]->value, "b");
  EXPECT_TRUE(event.all("DTSTART").empty());
  const auto alarms = event.components("VALARM");
  // The X-OTHER between them is left out and the order of the text is kept: the empty alarm first,
  // then the one written as "valarm".
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_TRUE(alarms[0]->properties.empty());
  EXPECT_EQ(alarms[1]->first("TRIGGER")->value, "-PT5M");
  EXPECT_TRUE(event.components("valarm").empty());
}

// Depth of the deepest component and the number of components, walked with a stack.
std::pair<std::size_t, std::size_t> depthAndCount(const std::vector<std::unique_ptr<ICalComponent>>& roots) {
  // An explicit stack on the heap, because a recursive walk would need a call frame for each level
  // of a tree a million deep. Roots count as depth 1.
  std::vector<std::pair<const ICalComponent*, std::size_t>> pending;
  for (const auto& root : roots) pending.emplace_back(root.get(), 1);
  std::size_t deepest = 0;
  std::size_t count = 0;
  while (!pending.empty()) {
    // Copies the pair, so the pop and the pushes that follow cannot leave node or depth dangling.
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    ++count;
    for (const auto& child : node->children) pending.emplace_back(child.get(), depth + 1);
  }
  return {deepest, count};
}

TEST(ICalParse, AMillionNestedComponentsParseAndDrop) {
  constexpr std::size_t kDepth = 1000000;
  std::string begins;
  begins.reserve(kDepth * 9);
  for (std::size_t i = 0; i < kDepth; ++i) begins += "BEGIN:X\n";
  std::string closed = begins;
  // Each END line takes 6 bytes, the figure by which the last check cuts this text one END short,
  // leaving just the outermost component open.
  for (std::size_t i = 0; i < kDepth; ++i) closed += "END:X\n";

  {
    auto roots = ICalParser::parse(closed);
    // Depth equal to count proves a single chain, with no component lost or attached as a sibling.
    EXPECT_EQ(depthAndCount(roots), std::make_pair(kDepth, kDepth));
  }  // the tree is torn down here, without recursion
  // With no END at all nothing is complete, so there is not even a partial root.
  EXPECT_TRUE(ICalParser::parse(begins).empty());
  // Closed below, open at the top: every complete subtree drops with its open parent.
  EXPECT_TRUE(ICalParser::parse(begins + std::string(closed.substr(begins.size(), 6 * (kDepth - 1)))).empty());
}

}  // namespace
}  // namespace dayloom
