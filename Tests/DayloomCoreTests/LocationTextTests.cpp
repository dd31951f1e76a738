#include <optional>

#include <gtest/gtest.h>

#include "DayloomCore/CalendarDatabase.hpp"

namespace dayloom {
namespace {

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
  for (const auto& c : cases) {
    const auto text = CalendarDatabase::locationText(
        c.title ? std::optional<platform::Text>(*c.title) : std::nullopt,
        c.address ? std::optional<platform::Text>(*c.address) : std::nullopt);
    const auto shown = [](const std::optional<const char*>& value) {
      return value ? std::string("\"") + *value + "\"" : std::string("absent");
    };
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << shown(c.title) << " / " << shown(c.address);
      EXPECT_EQ(text->str(), *c.text) << shown(c.title) << " / " << shown(c.address);
    } else {
      EXPECT_FALSE(text.has_value()) << shown(c.title) << " / " << shown(c.address);
    }
  }
}

}  // namespace
}  // namespace dayloom
