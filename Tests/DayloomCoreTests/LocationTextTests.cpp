/*
 * Checks how a location's title and address are joined into one text. A single table drives three
 * functions: CalendarDatabase::locationText, locationtext::general and, for rows of plain ASCII,
 * locationtext::ascii. All of them are held to the same expected text, so a new rule needs just a
 * new row here.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "DayloomCore/CalendarDatabase.hpp"
#include "DayloomCore/LocationText.hpp"

namespace dayloom {
namespace {

// A leading title is cut from the address together with the separators after it: "Office ,, "
// leaves nothing, so the result is "Office" alone. Case counts, and accents compare by canonical
// equivalence, so "Cafe" is no match for "Cafe" followed by a combining accent.
TEST(LocationText, JoinsTitleAndAddressWithoutRepeatingTheTitle) {
  const std::optional<const char*> none;
  const struct {
    std::optional<const char*> title;
    std::optional<const char*> address;
    std::optional<const char*> text;
  } cases[] = {
      {"Office", "Office, 1 Infinite Loop\nCupertino", "Office\n1 Infinite Loop\nCupertino"},
      {"Office", "Office", "Office"},
      {"Office", "Office ,, ", "Office"},
      {"Office", "Office\n1 Infinite Loop", "Office\n1 Infinite Loop"},
      {"Office", "Office 1 Infinite Loop", "Office\n1 Infinite Loop"},
      {"Office", "1 Infinite Loop", "Office\n1 Infinite Loop"},
      {"  Office\n", "\tOffice,  1 Infinite Loop  ", "Office\n1 Infinite Loop"},
      // The title only counts as repeated where a word ends after it.
      {"Home", "Homestead Road 5", "Home\nHomestead Road 5"},
      {"Home", "Home-Office Park 2", "Home\nHome-Office Park 2"},
      {"Home", "Home, Homestead Road 5", "Home\nHomestead Road 5"},
      {"Home", "home, Main Street", "Home\nhome, Main Street"},
      {"Caf\xC3\xA9", "Cafe\xCC\x81, Rue 1", "Caf\xC3\xA9\nRue 1"},
      {"Cafe", "Cafe\xCC\x81 Rue 1", "Cafe\nCafe\xCC\x81 Rue 1"},
      {"Office", none, "Office"},
      {none, "1 Infinite Loop", "1 Infinite Loop"},
      {"", " 1 Infinite Loop ", "1 Infinite Loop"},
      {" \n", "\t", none},
      {"", "", none},
      {none, none, none},
  };
  // Keeps an absent value apart from an empty one in the trace.
  const auto shown = [](const std::optional<const char*>& value) {
    return value ? std::string("\"") + *value + "\"" : std::string("absent");
  };
  const auto text = [](const std::optional<const char*>& value) {
    return value ? std::optional<platform::Text>(*value) : std::nullopt;
  };
  // The ASCII path must give what the general one gives, so every ASCII row runs through both.
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.title) + " / " + shown(c.address));
    const std::optional<platform::Text> expected = text(c.text);
    EXPECT_EQ(CalendarDatabase::locationText(text(c.title), text(c.address)), expected);
    EXPECT_EQ(locationtext::general(text(c.title), text(c.address)), expected) << "general";
    // The ASCII function takes views, which can't be absent. Passing "" instead is sound because
    // the table expects the same result for absent and empty values.
    const std::string_view title = c.title.value_or("");
    const std::string_view address = c.address.value_or("");
    if (platform::isASCII(title) && platform::isASCII(address)) {
      EXPECT_EQ(locationtext::ascii(title, address), expected) << "ASCII";
    }
  }
}

}  // namespace
}  // namespace dayloom
