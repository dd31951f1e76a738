/*
 * Checks reading JSON through Decoder and writing it in three styles. On the reading side, parse
 * turns text into a Value, a Decoder wraps it together with a DateCoding, and steps through at()
 * and array() extend the coding path that a later DecodingError reports. On the writing side,
 * Values are built by hand and the writers' output is compared byte for byte, and a round trip
 * joins the two halves. Malformed text and excessive nesting fail in parse itself, before there is
 * any path to report.
 */
#include "Platform/Foundation/JSON.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/Caught.hpp"

namespace platform::json {
namespace {

using Kind = DecodingError::Kind;
using Path = std::vector<std::string>;
using testsupport::caught;

// The same text is expected for all four error kinds, so callers must look at kind() and
// codingPath() to tell failures apart.
constexpr const char* kFixedMessage =
    "The data couldn't be read because it isn't in the correct format.";

// The document must be declared before root, because members are initialized in declaration order
// and root is built from it. "max" and "min" are the ends of the signed 64-bit range, and "huge"
// is one past "max".
class DocumentTest : public ::testing::Test {
 protected:
  const Value document = parse(R"({
    "flag": true, "count": 3, "name": "x", "real": 1.5, "list": [1, "two"], "nothing": null,
    "nested": {"inner": {"deep": "s"}}, "whole": 3.0, "exponent": 1e3, "half": 3.5,
    "max": 9223372036854775807, "min": -9223372036854775808, "huge": 9223372036854775808,
    "big": 1e300
  })");
  const Decoder root{document, DateCoding::secondsSince1970};
};

TEST_F(DocumentTest, GettersFailWithKindAndCodingPath) {
  struct Case {
    const char* name;
    std::function<void(const Decoder&)> read;
    Kind kind;
    Path path;
  };
  // A value of the wrong type or a null is reported at its own path, but a missing member is
  // reported at the object that lacks it: looking up "gone" gives {"nested", "inner"}, and
  // "missing" at the root gives an empty path. A number that cannot be held as an integer (3.5,
  // 2^63, 1e300) is dataCorrupted, not typeMismatch, since its JSON type is right.
  const std::vector<Case> cases = {
      {"text as integer", [](const Decoder& d) { d.at("name").integer(); }, Kind::typeMismatch,
       {"name"}},
      {"integer as text", [](const Decoder& d) { d.at("count").text(); }, Kind::typeMismatch,
       {"count"}},
      {"bool as integer", [](const Decoder& d) { d.at("flag").integer(); }, Kind::typeMismatch,
       {"flag"}},
      {"number as bool", [](const Decoder& d) { d.at("count").boolean(); }, Kind::typeMismatch,
       {"count"}},
      {"text as real", [](const Decoder& d) { d.at("name").real(); }, Kind::typeMismatch,
       {"name"}},
      {"null required", [](const Decoder& d) { d.at("nothing").integer(); }, Kind::valueNotFound,
       {"nothing"}},
      {"null as object", [](const Decoder& d) { d.at("nothing").at("x"); }, Kind::valueNotFound,
       {"nothing"}},
      {"missing member", [](const Decoder& d) { d.at("missing"); }, Kind::keyNotFound, {}},
      {"missing nested member", [](const Decoder& d) { d.at("nested").at("inner").at("gone"); },
       Kind::keyNotFound, {"nested", "inner"}},
      {"nested type", [](const Decoder& d) { d.at("nested").at("inner").at("deep").integer(); },
       Kind::typeMismatch, {"nested", "inner", "deep"}},
      {"array element", [](const Decoder& d) { d.at("list").array().at(1).integer(); },
       Kind::typeMismatch, {"list", "Index 1"}},
      {"text as object", [](const Decoder& d) { d.at("name").at("x"); }, Kind::typeMismatch,
       {"name"}},
      {"object as array", [](const Decoder& d) { d.at("nested").array(); }, Kind::typeMismatch,
       {"nested"}},
      {"fraction as integer", [](const Decoder& d) { d.at("half").integer(); },
       Kind::dataCorrupted, {"half"}},
      {"beyond 64 bits", [](const Decoder& d) { d.at("huge").integer(); }, Kind::dataCorrupted,
       {"huge"}},
      {"large real as integer", [](const Decoder& d) { d.at("big").integer(); },
       Kind::dataCorrupted, {"big"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DecodingError> error = caught<DecodingError>([&] { c.read(root); });
    // This has to be an ASSERT, as the lines below dereference the optional. A failure here ends
    // the whole test, so later cases do not run.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->codingPath(), c.path);
    EXPECT_FALSE(error->debugDescription().empty());
    EXPECT_STREQ(error->what(), kFixedMessage);
    EXPECT_EQ(error->description(), kFixedMessage);
  }
}

TEST_F(DocumentTest, GettersReadTheirTypes) {
  EXPECT_TRUE(root.at("flag").boolean());
  EXPECT_EQ(root.at("count").integer(), 3);
  EXPECT_EQ(root.at("whole").integer(), 3);  // a whole number written with a fraction reads
  EXPECT_EQ(root.at("exponent").integer(), 1000);
  // Has to be read as an integer throughout: going through a double would round it up to 2^63,
  // which no longer fits.
  EXPECT_EQ(root.at("max").integer(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(root.at("min").integer(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(root.at("count").real(), 3.0);
  EXPECT_EQ(root.at("real").real(), 1.5);
  EXPECT_EQ(root.at("name").text(), Text("x"));
  const auto list = root.at("list").array();
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[1].text(), Text("two"));
  EXPECT_EQ(list[1].codingPath(), (Path{"list", "Index 1"}));
  // A null member still counts as contained, although optional() treats it as absent.
  EXPECT_TRUE(root.contains("nothing"));
  EXPECT_FALSE(root.contains("missing"));
  // Asking a non-object is simply false here, whereas at() and optional() throw a typeMismatch.
  EXPECT_FALSE(root.at("name").contains("x"));
}

TEST_F(DocumentTest, OptionalMembersAreAbsentWhenMissingOrNull) {
  EXPECT_FALSE(root.optional("missing").has_value());
  EXPECT_FALSE(root.optional("nothing").has_value());
  const auto present = root.optional("count");
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(present->integer(), 3);
  EXPECT_EQ(present->codingPath(), Path{"count"});

  // Only a missing or null member is absent. One of the wrong type is still returned, and the
  // error comes when it is read, so bad data is not mistaken for no data.
  const auto wrong = root.optional("name");
  ASSERT_TRUE(wrong.has_value());
  const std::optional<DecodingError> mismatch = caught<DecodingError>([&] { wrong->integer(); });
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->kind(), Kind::typeMismatch);
  // Asking a non-object for an optional member is a type mismatch, not an absence.
  const std::optional<DecodingError> error = caught<DecodingError>([&] { root.at("list").optional("x"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::typeMismatch);
  EXPECT_EQ(error->codingPath(), Path{"list"});
}

TEST(JSONTests, TaggedCaseNeedsExactlyOneCaseMember) {
  constexpr const char* kInvalid = "Invalid number of keys found, expected one.";
  struct Case {
    const char* alarm;
    std::string chosen;  // empty: fails
    std::int64_t payload;
    // Rows that succeed leave kind and path as {}; the loop continues before reading them.
    Kind kind;
    Path path;
    // Null when the wording is not checked, which sets apart the failures that do not come from
    // counting keys.
    const char* description;
  };
  const Path outer = {"alarms", "Index 0"};
  const Path relative = {"alarms", "Index 0", "relative"};
  // Only members named in the list given to taggedCase count, so "note" beside "relative" is
  // ignored, while "other" alone counts as none. None or two fail at the alarm itself; once a
  // single case is chosen, a bad payload fails at the path of that case.
  const std::vector<Case> cases = {
      {R"({"relative": {"_0": -900}})", "relative", -900, {}, {}, nullptr},
      {R"({"note": 1, "relative": {"_0": -900}})", "relative", -900, {}, {}, nullptr},
      {R"({"absolute": {"_0": 5, "extra": true}})", "absolute", 5, {}, {}, nullptr},
      {R"({})", "", 0, Kind::typeMismatch, outer, kInvalid},
      {R"({"other": {"_0": 1}})", "", 0, Kind::typeMismatch, outer, kInvalid},
      {R"({"relative": {"_0": 1}, "absolute": {"_0": 2}})", "", 0, Kind::typeMismatch, outer,
       kInvalid},
      {R"({"relative": {}})", "", 0, Kind::keyNotFound, relative, nullptr},
      {R"({"relative": 5})", "", 0, Kind::typeMismatch, relative, nullptr},
      {R"({"relative": null})", "", 0, Kind::valueNotFound, relative, nullptr},
      {R"([1])", "", 0, Kind::typeMismatch, outer, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alarm);
    const Value document = parse(std::string(R"({"alarms": [)") + c.alarm + "]}");
    const Decoder alarm = Decoder(document, DateCoding::secondsSince1970).at("alarms").array()[0];
    if (!c.chosen.empty()) {
      const auto [name, payload] = alarm.taggedCase({"relative", "absolute"});
      EXPECT_EQ(name, c.chosen);
      EXPECT_EQ(payload.integer(), c.payload);
      // The payload's path goes through the wrapper key too, for example {"alarms", "Index 0",
      // "relative", "_0"}.
      Path payloadPath = outer;
      payloadPath.push_back(c.chosen);
      payloadPath.push_back("_0");
      EXPECT_EQ(payload.codingPath(), payloadPath);
      continue;
    }
    const std::optional<DecodingError> error = caught<DecodingError>([&] { alarm.taggedCase({"relative", "absolute"}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->codingPath(), c.path);
    if (c.description != nullptr) {
      EXPECT_EQ(error->debugDescription(), c.description);
    }
  }
}

TEST(JSONTests, TaggedCaseWritesTheCaseObject) {
  // The counterpart of the reading test: this output has the same shape as the first row there.
  EXPECT_EQ(writeCompact(taggedCase("relative", Value(-900))), R"({"relative":{"_0":-900}})");
}

TEST(JSONTests, DatesInBothDocumentForms) {
  // 2024-03-01T09:30:00Z
  const Date date = Date::fromTimeIntervalSince1970(1709285400);
  EXPECT_EQ(writeCompact(encodeDate(date, DateCoding::iso8601)), R"("2024-03-01T09:30:00Z")");
  EXPECT_EQ(writeCompact(encodeDate(date, DateCoding::secondsSince1970)), "1709285400");
  EXPECT_EQ(writeCompact(encodeDate(date.addingTimeInterval(0.5), DateCoding::secondsSince1970)),
            "1709285400.5");

  struct Case {
    const char* json;
    DateCoding coding;
    std::optional<Date> expected;  // absent: fails with `kind`
    Kind kind;
  };
  // 10:30 at +01:00 is the same instant as 09:30Z. In the ISO form a fraction of a second is
  // rejected, while the seconds form keeps it. A number where ISO text is expected is a
  // typeMismatch; text that is no date is dataCorrupted. Dates count from the reference date,
  // 978307200 seconds after 1970, so -978307200 since 1970 lies twice that far before it, hence
  // the factor -2.
  const std::vector<Case> cases = {
      {R"("2024-03-01T09:30:00Z")", DateCoding::iso8601, date, {}},
      {R"("2024-03-01T10:30:00+01:00")", DateCoding::iso8601, date, {}},
      {R"("2024-03-01T09:30:00.5Z")", DateCoding::iso8601, std::nullopt, Kind::dataCorrupted},
      {R"("yesterday")", DateCoding::iso8601, std::nullopt, Kind::dataCorrupted},
      {"1709285400", DateCoding::iso8601, std::nullopt, Kind::typeMismatch},
      {"null", DateCoding::iso8601, std::nullopt, Kind::valueNotFound},
      {"1709285400", DateCoding::secondsSince1970, date, {}},
      {"1709285400.5", DateCoding::secondsSince1970, date.addingTimeInterval(0.5), {}},
      {"-978307200", DateCoding::secondsSince1970, Date(-2 * kReferenceDateSince1970), {}},
      {R"("2024-03-01T09:30:00Z")", DateCoding::secondsSince1970, std::nullopt,
       Kind::typeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Value document = parse(std::string(R"({"when": )") + c.json + "}");
    // The coding is given to the root decoder only, so at() has to hand it on for date() to know
    // which form to expect.
    const Decoder when = Decoder(document, c.coding).at("when");
    if (c.expected) {
      EXPECT_EQ(when.date(), *c.expected);
      continue;
    }
    const std::optional<DecodingError> error = caught<DecodingError>([&] { when.date(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->codingPath(), Path{"when"});
  }
}

TEST(JSONTests, WritersProduceTheThreeStylesExactly) {
  // Members go in out of order at both levels, so the sorted styles must sort nested objects too,
  // and writeCompact must keep insertion order.
  Value inner = Value::object();
  inner["b"] = Value::array({1, 2.5, "a/b"});
  inner["a"] = true;
  Value value = Value::object();
  value["zeta"] = 1;
  value["alpha"] = inner;
  value["empty"] = Value::array();
  value["none"] = Value::object();
  value["n"] = nullptr;
  value["text"] = "\xC3\xA9\"\\\n\t\x01\x7F";

  const std::string text = R"("é\"\\\n\t\u0001)" "\x7F\"";
  // Pretty output puts a space on both sides of the colon, leaves an empty line inside empty
  // containers, escapes the slash and ends without a newline.
  EXPECT_EQ(writePrettySorted(value),
            "{\n"
            "  \"alpha\" : {\n"
            "    \"a\" : true,\n"
            "    \"b\" : [\n"
            "      1,\n"
            "      2.5,\n"
            "      \"a\\/b\"\n"
            "    ]\n"
            "  },\n"
            "  \"empty\" : [\n"
            "\n"
            "  ],\n"
            "  \"n\" : null,\n"
            "  \"none\" : {\n"
            "\n"
            "  },\n"
            "  \"text\" : " + text + ",\n"
            "  \"zeta\" : 1\n"
            "}");
  EXPECT_EQ(writeCompact(value), R"({"zeta":1,"alpha":{"b":[1,2.5,"a\/b"],"a":true},"empty":[],)"
                                 R"("none":{},"n":null,"text":)" + text + "}");
  EXPECT_EQ(writeCompactSorted(value), R"({"alpha":{"a":true,"b":[1,2.5,"a\/b"]},"empty":[],)"
                                       R"("n":null,"none":{},"text":)" + text + R"(,"zeta":1})");
  EXPECT_EQ(writePrettySorted(Value::array()), "[\n\n]");
  EXPECT_EQ(writePrettySorted(Value(7)), "7");
}

TEST(JSONTests, WrittenTextReadsBackTheSameValue) {
  // Members in sorted order, so that all three styles keep the order that equality compares.
  Value value = Value::object();
  // One third has no exact decimal form and 4e-320 is subnormal, so the writers must give enough
  // digits for the parser to restore the identical double.
  value["numbers"] = Value::array({0.1, 1.0 / 3.0, 1709285400.5, -1e-300, 4e-320});
  // The bytes \xE2\x80\xA8 are U+2028, a line separator that some writers escape; here it must
  // stay as it is. The slashes are written as \/ and have to be unescaped on reading.
  value["unicode"] = "\xF0\x9F\x98\x80 caf\xC3\xA9 \xE2\x80\xA8 /path/";
  for (const auto& write : {writePrettySorted, writeCompact, writeCompactSorted}) {
    const std::string written = write(value);
    EXPECT_EQ(parse(written), value) << written;
    EXPECT_EQ(written.find("\\u"), std::string::npos) << written;  // non-ASCII stays UTF-8
  }
}

TEST(JSONTests, TextIsStoredWithItsBytes) {
  Value value = Value::object();
  // An e followed by a combining accent must not be composed into the two-byte é.
  value["title"] = Text("e\xCC\x81");
  EXPECT_EQ(writeCompact(value), "{\"title\":\"e\xCC\x81\"}");
}

TEST(JSONTests, NumbersAreWrittenInTheirShortestForm) {
  struct Case {
    Value number;
    const char* text;
  };
  // Whole doubles lose their fraction and stay in plain digits up to 2^53 = 9007199254740992; the
  // next double, 9007199254740994, switches to an exponent. Small values switch between 0.0001 and
  // 1e-05. Negative zero keeps its sign. Values stored as integers are not bound by 2^53 and print
  // in full up to the 64-bit limits.
  const std::vector<Case> cases = {
      {Value(5.0), "5"},
      {Value(-0.0), "-0"},
      {Value(0.1), "0.1"},
      {Value(2.5), "2.5"},
      {Value(1709285400.5), "1709285400.5"},
      {Value(1709285400.0), "1709285400"},
      {Value(1000000.0), "1000000"},
      {Value(1700000000.0), "1700000000"},
      {Value(-1700000000.25), "-1700000000.25"},
      {Value(0.0001), "0.0001"},
      {Value(9007199254740992.0), "9007199254740992"},
      {Value(9007199254740994.0), "9.007199254740994e+15"},
      {Value(1e16), "1e+16"},
      {Value(1.5e300), "1.5e+300"},
      {Value(1e-5), "1e-05"},
      {Value(-2.5e-7), "-2.5e-07"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeCompact(c.number), c.text);
  }
}

TEST(JSONTests, WritersRefuseNonFiniteNumbers) {
  for (const double number : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The bad number sits behind a good one inside an array, so a check of the top-level value
    // alone would miss it. JSON has no spelling for NaN or infinity.
    const Value value = Value::array({1, number});
    EXPECT_THROW(writeCompact(value), PlatformError);
    EXPECT_THROW(writePrettySorted(value), PlatformError);
    EXPECT_THROW(writeCompactSorted(value), PlatformError);
  }
}

TEST(JSONTests, WritersRepairIllFormedStrings) {
  // 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, so bad text is repaired where a bad
  // number throws. The literals are split before b because a hex escape would otherwise take it as
  // another digit.
  EXPECT_EQ(writeCompact(Value("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JSONTests, MalformedTextIsDataCorrupted) {
  // 1e400 is valid JSON grammar but overflows a double. The last text is balanced and well formed,
  // so it can fail only for its depth, unlike the unclosed one before it.
  const std::vector<std::string> texts = {
      "",
      "   ",
      "{",
      "[1,]",
      R"({"a":})",
      R"({"a" 1})",
      "nul",
      "'a'",
      "[1] x",
      "\"unterminated",
      "\"\xC3\"",  // ill-formed UTF-8 inside a string
      "1e400",
      "[01]",
      "{\"a\":1,}",
      std::string(600, '['),
      std::string(600, '[') + std::string(600, ']'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const std::optional<DecodingError> error = caught<DecodingError>([&] { parse(text); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::dataCorrupted);
    EXPECT_TRUE(error->codingPath().empty());
    EXPECT_STREQ(error->what(), kFixedMessage);
  }
}

// With 600 levels refused above, the limit lies from 500 up to 599. The second text has an escaped
// quote between its two runs of brackets: a depth count that took it for the end of the string
// would go on to count 600 braces and refuse the text.
TEST(JSONTests, NestingWithinTheLimitParses) {
  EXPECT_NO_THROW(parse(std::string(500, '[') + std::string(500, ']')));
  // Brackets inside strings are not nesting.
  EXPECT_NO_THROW(parse("[\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\"]"));
}

}  // namespace
}  // namespace platform::json
