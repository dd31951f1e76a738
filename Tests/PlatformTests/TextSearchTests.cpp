// Searching text as a person does: case ignored by the language's rules, accents kept, spellings
// that are canonically one found alike.
#include <string>

#include <gtest/gtest.h>

#include "Platform/Foundation/TextSearch.hpp"

namespace platform {
namespace {

TEST(TextSearchTest, ContainmentIgnoresCaseByTheLanguageAndKeepsAccents) {
  const struct {
    const char* name;
    const char* text;
    const char* query;
    const char* locale;
    bool found;
  } cases[] = {
      {"ASCII case", "Quarterly Planning", "PLAN", "en_US", true},
      {"not there", "Quarterly Planning", "plans", "en_US", false},
      {"accents count", "Caf\xC3\xA9 Bleu", "cafe", "en_US", false},
      {"accent matched", "Caf\xC3\xA9 Bleu", "CAF\xC3\x89", "en_US", true},
      {"NFD text, NFC query", "Cafe\xCC\x81 Bleu", "caf\xC3\xA9", "en_US", true},
      {"NFC text, NFD query", "Caf\xC3\xA9 Bleu", "CAFE\xCC\x81", "en_US", true},
      {"sharp s folds to ss", "Stra\xC3\x9F" "enfest", "STRASSE", "de_DE", true},
      {"ss finds sharp s", "STRASSENFEST", "stra\xC3\x9F" "e", "de_DE", true},
      {"capital sharp s", "\xE1\xBA\x9E" "E", "ss", "de_DE", true},
      {"English I is i", "ISTANBUL", "istanbul", "en_US", true},
      {"Turkish I is dotless", "ISTANBUL", "istanbul", "tr_TR", false},
      {"Turkish I finds dotless i", "ISTANBUL", "\xC4\xB1stanbul", "tr_TR", true},
      {"Turkish dotted capital", "\xC4\xB0zmir", "izmir", "tr_TR", true},
      {"Azerbaijani too", "BAKI", "bak\xC4\xB1", "az_AZ", true},
      {"English dotless i is its own", "ISTANBUL", "\xC4\xB1stanbul", "en_US", false},
      {"empty query", "anything", "", "en_US", true},
      {"empty text", "", "a", "en_US", false},
      {"greek final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "el_GR", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localizedStandardContains(Text(c.text), Text(c.query), c.locale), c.found) << c.name;
  }
}

TEST(TextSearchTest, FoldedFormsAreKeptAndSearchedWithoutFoldingAgain) {
  // The literal is split after \x9F because the following e is a hex digit and would be read as
  // part of the escape.
  const std::string folded = searchFolded(Text("Stra\xC3\x9F" "e IM Park"), "de_DE");
  EXPECT_EQ(folded, "strasse im park");
  // Both sides are folded beforehand with the same locale; foldedContains takes no locale, so the
  // caller has to keep the two alike.
  EXPECT_TRUE(foldedContains(folded, searchFolded(Text("STRASSE"), "de_DE")));
  EXPECT_EQ(searchFolded(Text("Izmir"), "tr_TR"), "\xC4\xB1zmir") << "the ASCII shortcut keeps the Turkic rule";
  // The same bytes under English rules, to show that the result above comes from the locale and
  // not from the text.
  EXPECT_EQ(searchFolded(Text("Izmir"), "en_US"), "izmir");
}

}  // namespace
}  // namespace platform
