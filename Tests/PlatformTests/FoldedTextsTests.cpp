// Searching many folded texts kept end to end: a hit is a text that holds the query, never bytes
// that run from one text into the next.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Foundation/FoldedTexts.hpp"
#include "Platform/Foundation/TextSearch.hpp"

namespace platform {
namespace {

FoldedTexts textsOf(const std::vector<std::string>& texts) {
  FoldedTexts folded;
  for (const std::string& text : texts) folded.append(text);
  folded.shrinkToFit();
  return folded;
}

// Every text holding the query, in order, by calling firstHolding from the one after each hit.
std::vector<std::size_t> everyHolding(const FoldedTexts& texts, const std::string& query) {
  std::vector<std::size_t> found;
  for (std::size_t i = texts.firstHolding(query); i < texts.size(); i = texts.firstHolding(query, i + 1)) {
    found.push_back(i);
  }
  return found;
}

TEST(FoldedTextsTest, FindsTheTextsThatHoldTheQueryAndNothingAcrossTheirEnds) {
  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::string query;
    std::vector<std::size_t> holding;
  } cases[] = {
      {"one text", {"quarterly review"}, "review", {0}},
      {"several, in order", {"team sync", "lunch", "sync up", "sync"}, "sync", {0, 2, 3}},
      {"the whole text", {"abc", "abcd"}, "abcd", {1}},
      {"longer than every text", {"ab", "cd"}, "abcd", {}},
      {"across two ends only", {"xa", "ab"}, "aa", {}},
      {"across an end, then inside the next", {"ca", "bcab"}, "ab", {1}},
      {"across an end into a later text", {"zz", "a", "", "b", "ab"}, "ab", {4}},
      {"across an empty text", {"a", "", "b"}, "ab", {}},
      {"at the very end", {"one", "two", "three"}, "ee", {2}},
      {"at the very start", {"planning", "plan"}, "pla", {0, 1}},
      {"empty texts hold nothing", {"", "", ""}, "a", {}},
      {"the empty query is in every text", {"a", "", "b"}, "", {0, 1, 2}},
      {"a line break is a byte like any other", {"line\nbreak", "line break"}, "e\nb", {0}},
      {"a NUL byte too", {std::string("a\0b", 3), "ab"}, std::string("\0b", 2), {0}},
      {"multi-byte text", {"caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t", {1}},
      {"no texts", {}, "a", {}},
  };
  for (const auto& c : cases) {
    const FoldedTexts texts = textsOf(c.texts);
    ASSERT_EQ(texts.size(), c.texts.size()) << c.name;
    for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(texts[i], c.texts[i]) << c.name;
    EXPECT_EQ(everyHolding(texts, c.query), c.holding) << c.name;
  }
}

TEST(FoldedTextsTest, StartsLookingAtTheGivenText) {
  const FoldedTexts texts = textsOf({"sync", "lunch", "sync", "review"});
  EXPECT_EQ(texts.firstHolding("sync", 0), 0U);
  EXPECT_EQ(texts.firstHolding("sync", 1), 2U);
  EXPECT_EQ(texts.firstHolding("sync", 3), 4U) << "none left: size()";
  EXPECT_EQ(texts.firstHolding("sync", 4), 4U);
  EXPECT_EQ(texts.firstHolding("sync", 99), 4U);
  EXPECT_EQ(texts.firstHolding("", 3), 3U);
  EXPECT_EQ(texts.firstHolding("", 4), 4U);
}

// Many texts over a two-letter alphabet, so that hits across ends are common: the one pass finds
// exactly what a search of each text on its own finds.
TEST(FoldedTextsTest, AgreesWithSearchingEachTextOnItsOwn) {
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1664525U + 1013904223U;
    return (state >> 16) % bound;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> texts(1 + next(12));
    for (std::string& text : texts) {
      text.resize(next(7));
      for (char& c : text) c = next(2) == 0 ? 'a' : 'b';
    }
    std::string query(1 + next(4), 'a');
    for (char& c : query) c = next(2) == 0 ? 'a' : 'b';

    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (foldedContains(texts[i], query)) expected.push_back(i);
    }
    ASSERT_EQ(everyHolding(textsOf(texts), query), expected) << "round " << round << ", query " << query;
  }
}

}  // namespace
}  // namespace platform
