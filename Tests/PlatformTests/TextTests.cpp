/*
 * Checks Text, which keeps its bytes as given apart from repairing ill-formed UTF-8, yet compares,
 * orders and hashes by canonical form. The functions built on it are tested too: trimming,
 * counting and cutting by user-perceived characters, prefix tests and case mapping. Strict number
 * parsing works on plain strings. Most tests run a table of cases in which SCOPED_TRACE names the
 * failing row, and inputs are written as escaped UTF-8 so that composed and decomposed spellings
 * stay distinct in the source.
 */
#include "Platform/Foundation/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>

namespace platform {
namespace {

// "é" composed and decomposed, and other canonically equivalent pairs.
const std::string kComposedE = "\xC3\xA9";
const std::string kDecomposedE = "e\xCC\x81";

TEST(TextTests, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {kComposedE, kDecomposedE, true},
      {"\xC3\x85", "\xE2\x84\xAB", true},  // Å and the Angstrom sign
      {"\xC3\x85", "A\xCC\x8A", true},     // Å and A with ring above
      {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true},  // Hangul syllable and jamo
      {"q\xCC\xA3\xCC\x87", "q\xCC\x87\xCC\xA3", true},  // combining marks in either order
      {"a", "A", false},                                // no case folding
      {"\xEF\xAC\x81", "fi", false},                    // compatibility is not canonical
      {kComposedE, "e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const Text a(c.a);
    const Text b(c.b);
    EXPECT_EQ(a == b, c.equal);
    // The three-way comparison has to agree with ==, or ordered and hashed containers would
    // disagree about duplicates.
    EXPECT_EQ((a <=> b) == 0, c.equal);
    // Only equal texts are held to equal hashes; different texts may collide, so nothing is asked
    // of them.
    if (c.equal) {
      EXPECT_EQ(a.hash(), b.hash());
    }
    // The bytes are kept as given.
    EXPECT_EQ(a.str(), c.a);
    EXPECT_EQ(b.str(), c.b);
  }
}

TEST(TextTests, TextAlreadyInCanonicalFormKeepsNoSecondCopy) {
  // The c_str() call makes every element a const char*, which the braced list needs to have a
  // single type.
  for (const std::string bytes : {"plain ascii", "", kComposedE.c_str(), "\xF0\x9F\x98\x80"}) {
    const Text text(bytes);
    // Compares addresses, not contents: when the bytes are already canonical, both accessors must
    // return the same string object.
    EXPECT_EQ(&text.canonical(), &text.str()) << bytes;
  }
  EXPECT_TRUE(Text(static_cast<const char*>(nullptr)).empty());
  // The counterexample: here the two forms differ, so the canonical one has to be stored apart and
  // the original bytes must survive.
  const Text decomposed(kDecomposedE);
  EXPECT_EQ(decomposed.canonical(), kComposedE);
  EXPECT_EQ(decomposed.str(), kDecomposedE);
}

TEST(TextTests, OrderingFollowsTheCanonicalFormWhateverTheBytes) {
  // Decomposed "é" starts with "e" but sorts as U+00E9, after "f" and before "ü".
  const Text decomposed(kDecomposedE);
  const Text composed(kComposedE);
  // By raw bytes this would fail, since the decomposed form begins with 0x65 and "f" is 0x66. The
  // canonical form begins with 0xC3.
  EXPECT_GT(decomposed, Text("f"));
  EXPECT_GT(composed, Text("f"));
  EXPECT_LT(decomposed, Text("\xC3\xBC"));
  // Order goes by code point, not by dictionary: Z is 0x5A and a is 0x61.
  EXPECT_LT(Text("Z"), Text("a"));

  // The composed and decomposed spellings count as one key, so four texts leave three entries
  // here, and three leave two in the hashed set below.
  const std::set<Text> ordered = {composed, Text("f"), decomposed, Text("e")};
  EXPECT_EQ(ordered.size(), 3U);
  const std::unordered_set<Text> hashed = {composed, decomposed, Text("e")};
  EXPECT_EQ(hashed.size(), 2U);
  EXPECT_EQ(hashed.count(Text(kDecomposedE)), 1U);
}

TEST(TextTests, IllFormedUTF8BecomesOneReplacementPerMaximalSubpart) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // A sequence that breaks off after a valid start gives one replacement: F0 9F 98 becomes a
  // single one. Where the second byte is already impossible, each byte gives its own: after E0
  // only A0 to BF may follow, so E0 80 AF becomes three. Literals are split where the next letter
  // is a hex digit and would join the escape.
  const std::vector<Case> cases = {
      {"stray continuation", "a\x80" "b", "a" + r + "b"},
      {"two stray continuations", "\x80\xBF", r + r},
      {"truncated two-byte at end", "a\xC3", "a" + r},
      {"truncated three-byte", "\xE2\x82x", r + "x"},
      {"truncated four-byte at end", "\xF0\x9F\x98", r},
      {"truncated four-byte before ASCII", "\xF0\x9F" "a", r + "a"},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lead byte F5", "\xF5\x80", r + r},
      {"byte FF", "x\xFFy", "x" + r + "y"},
      {"lead followed by lead", "\xC3\xC3\xA9", r + "\xC3\xA9"},
      {"Unicode table 3-8", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"valid four-byte kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"valid edge U+10FFFF kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"valid U+D7FF kept", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repairUTF8(c.input), c.expected);
    // The view and the owning string select different constructors, and both have to repair the
    // input.
    EXPECT_EQ(Text(std::string_view(c.input)).str(), c.expected);
    EXPECT_EQ(Text(std::string(c.input)).str(), c.expected);
  }
}

TEST(TextTests, TrimmingRemovesWhiteSpacePropertyOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Zero width space and byte order mark look blank but lack the White_Space property, so they
  // must stay. Text made only of white space becomes empty.
  const std::vector<Case> cases = {
      {" \t\nabc\r\n ", "abc"},
      {"a b", "a b"},
      {"\xC2\xA0" "abc\xE3\x80\x80", "abc"},      // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},          // line and paragraph separators
      {"\xC2\x85x\x0B\x0C", "x"},                  // next line, vertical tab, form feed
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space stays
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},           // byte order mark stays
      {" \n\xE3\x80\x80 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trimmed(Text(c.input)).str(), c.expected);
  }
  // The result compares by its own canonical form.
  EXPECT_EQ(trimmed(Text(" " + kDecomposedE + " ")), Text(kComposedE));
}

TEST(TextTests, TrimmingByAGivenSet) {
  // The line feed is not in this set, so trimming stops there and the space before it stays too.
  EXPECT_EQ(trimmed(Text("  Lunch \n"), kWhitespaces).str(), "Lunch \n");
  EXPECT_EQ(trimmed(Text("\t\xC2\xA0Lunch\xE2\x80\x83"), kWhitespaces).str(), "Lunch");
  const std::u32string commas = std::u32string(kWhitespacesAndNewlines) + U",";
  // Only the ends are trimmed; the spaces inside the address remain.
  EXPECT_EQ(trimmed(Text(", Main Street 1,\n"), commas).str(), "Main Street 1");
  // The set holds code points while the text is UTF-8, so the two bytes C3 A9 have to be matched
  // together as one é.
  EXPECT_EQ(trimmed(Text("\xC3\xA9x\xC3\xA9"), U"\u00E9").str(), "x");
  // An empty set removes nothing.
  EXPECT_EQ(trimmed(Text("abc"), U"").str(), "abc");
}

TEST(TextTests, WhitespaceSetsMatchTheUnicodeProperties) {
  std::u32string whiteSpace;
  // The tab is added by hand because its general category is control, not space separator, so the
  // loop below does not find it.
  std::u32string spaces = U"\t";
  // Walks every code point, so a character missing from the constants shows up as well as one too
  // many.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) whiteSpace.push_back(static_cast<char32_t>(c));
    if (u_charType(c) == U_SPACE_SEPARATOR) spaces.push_back(static_cast<char32_t>(c));
  }
  std::sort(spaces.begin(), spaces.end());
  // Comparing whole strings also fixes the layout of the constants: ascending code points without
  // duplicates.
  EXPECT_EQ(whiteSpace, std::u32string(kWhitespacesAndNewlines));
  EXPECT_EQ(spaces, std::u32string(kWhitespaces));
}

TEST(TextTests, CharactersAreExtendedGraphemeClusters) {
  // Three emoji joined by two zero width joiners: five code points in 18 bytes, but one character.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string thumbsToned = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  // Four regional indicators in a row. They pair up from the left, which gives two flags rather
  // than one or four characters.
  const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  struct Case {
    std::string text;
    std::size_t count;
  };
  // CR LF is one character, but LF CR is two, so "a\r\nb\n\r" counts a, CR LF, b, LF and CR: 5.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\r\n", 1},
      {"a\r\nb\n\r", 5},
      {kDecomposedE, 1},
      {"q\xCC\xA3\xCC\x87x", 2},
      {family, 1},
      {"a" + family + "b", 3},
      {thumbsToned, 1},
      {flags, 2},
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(characterCount(Text(c.text)), c.count);
  }
}

TEST(TextTests, PrefixAndDropFirstCutBetweenCharacters) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
  struct Case {
    std::string text;
    std::size_t count;
    std::string prefix;
    std::string rest;
  };
  // In each row prefix and rest add up to the whole text. A count beyond the end is allowed and
  // gives all of it and an empty rest.
  const std::vector<Case> cases = {
      {"abc", 0, "", "abc"},
      {"abc", 2, "ab", "c"},
      {"abc", 9, "abc", ""},
      {"\r\nx", 1, "\r\n", "x"},
      {kDecomposedE + "abc", 1, kDecomposedE, "abc"},
      {family + "x", 1, family, "x"},
      {"x" + family, 1, "x", family},
      {"", 3, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.count));
    EXPECT_EQ(prefix(Text(c.text), c.count).str(), c.prefix);
    EXPECT_EQ(dropFirst(Text(c.text), c.count).str(), c.rest);
  }
}

TEST(TextTests, CharactersCanBeCountedOnSeveralThreadsAtOnce) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
  const std::vector<std::pair<std::string, std::size_t>> texts = {
      {family + "ab" + kDecomposedE, 4}, {"x" + kDecomposedE, 2}, {kComposedE + family, 2}};
  // One counter per thread, so the threads never write to the same element; the counters are read
  // only after the joins.
  std::vector<std::size_t> wrong(texts.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    threads.emplace_back([&, t] {
      // Each thread builds its own Text, so the only thing they could disturb in each other is
      // state held behind the functions under test.
      const Text text(texts[t].first);
      for (int i = 0; i < 2000; ++i) {
        // Mismatches are counted rather than asserted, which keeps 2000 rounds from flooding the
        // output.
        if (characterCount(text) != texts[t].second) ++wrong[t];
        if (prefix(text, 1).empty()) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<std::size_t>(texts.size(), 0));
}

TEST(TextTests, HasPrefixComparesWholeCharacters) {
  const std::string man = "\xF0\x9F\x91\xA8";
  const std::string family = man + "\xE2\x80\x8D\xF0\x9F\x91\xA9";
  struct Case {
    std::string text;
    std::string start;
    bool expected;
  };
  // A match in bytes is not enough: the start must end where a character of the text ends.
  // Decomposed é begins with the byte of "e", and the family with the bytes of the man, yet
  // neither counts as a prefix. Conversely, é matches in either spelling although the bytes
  // differ.
  const std::vector<Case> cases = {
      {"abc", "ab", true},
      {"abc", "", true},
      {"", "", true},
      {"ab", "abc", false},
      {"abc", "b", false},
      {kDecomposedE + "x", "e", false},
      {kComposedE + "x", kDecomposedE, true},
      {kDecomposedE + "x", kComposedE, true},
      {"\r\nx", "\r", false},
      {"\r\nx", "\r\n", true},
      {family + "x", man, false},
      {"Stra\xC3\x9F" "e 5", "Stra\xC3\x9F" "e", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.start);
    EXPECT_EQ(hasPrefix(Text(c.text), Text(c.start)), c.expected);
  }
}

TEST(TextTests, CaseMappingUsesTheRootLocale) {
  struct Case {
    std::string text;
    std::string upper;
    std::string lower;
  };
  // Mapping can change the length, as ß becomes SS, and can depend on the position: the last sigma
  // of ΣΑΣ becomes ς while the first becomes σ. It need not be reversible either, since dotless ı
  // goes up to plain I.
  const std::vector<Case> cases = {
      {"abc XYZ 09", "ABC XYZ 09", "abc xyz 09"},
      {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},
      {"i", "I", "i"},                              // no dotted capital I
      {"\xC4\xB1", "I", "\xC4\xB1"},                // dotless i
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},        // capital I with dot above
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // final sigma
      {kComposedE, "\xC3\x89", kComposedE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uppercased(Text(c.text)).str(), c.upper);
    EXPECT_EQ(lowercased(Text(c.text)).str(), c.lower);
  }
}

TEST(TextTests, IntegersReadStrictly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  // The limits are tested from both sides. INT64_MIN has a magnitude one larger than INT64_MAX, so
  // reading the digits as a positive number and negating it afterwards would not do.
  // 18446744073709551616 is 2^64, which would wrap to 0 in an unsigned 64-bit sum.
  const std::vector<Case> cases = {
      {"0", 0},
      {"42", 42},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"\xD9\xA1\xD9\xA2", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseInteger(c.text), c.expected);
  }
}

TEST(TextTests, DoublesReadStrictlyAndOnlyFinite) {
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  // The range rules show in the small numbers. 4e-320 is subnormal but still representable, so it
  // is kept; 1e-400 would collapse to zero and is refused; 0e-500 really is zero and is accepted.
  // Digits may be missing on one side of the point, but not on both.
  const std::vector<Case> cases = {
      {"1.5", 1.5},
      {"-0.25", -0.25},
      {"+2", 2.0},
      {".5", 0.5},
      {"1.", 1.0},
      {"1e3", 1000.0},
      {"2E-3", 0.002},
      {"739000000.5", 739000000.5},
      {"4e-320", 4e-320},
      {"0e-500", 0.0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,5", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e-400", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is exact, with no tolerance, so the parser must give the same double as the
    // compiler does for the literal.
    EXPECT_EQ(parseDouble(c.text), c.expected);
  }
  // Needs signbit because -0.0 == 0.0 is true, so the table could not tell whether the sign was
  // lost.
  EXPECT_TRUE(std::signbit(*parseDouble("-0")));
}

}  // namespace
}  // namespace platform
