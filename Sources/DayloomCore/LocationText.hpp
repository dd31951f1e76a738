// The two ways to an event's location text (CalendarDatabase::locationText): one for ASCII title
// and address, where characters are bytes, and one for any text. Both give the same result for
// ASCII input; the first only builds one text.
#pragma once

#include <optional>
#include <string_view>

#include "Platform/Foundation/Text.hpp"

namespace dayloom::locationtext {

// REQUIRES: both texts are ASCII.
std::optional<platform::Text> ascii(std::string_view title, std::string_view address);

std::optional<platform::Text> general(const std::optional<platform::Text>& title,
                                      const std::optional<platform::Text>& address);

}  // namespace dayloom::locationtext
