// Date texts: the fixed en_US_POSIX patterns the files and reports use, formatted and strictly
// parsed by our own code in a given zone; ISO 8601 internet date-time; and the user-locale styles
// through ICU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace platform {

// ISO 8601 internet date-time in UTC with whole seconds (the floor) and "Z":
// "2024-03-01T09:30:00Z".
std::string formatISO8601(Date date);
// Reads "yyyy-MM-ddTHH:mm:ssZ" or the same with a "+hh:mm"/"-hh:mm" offset; no fractions, the
// whole text.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace platform
