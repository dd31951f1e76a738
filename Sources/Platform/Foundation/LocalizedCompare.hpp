// The order in which the platform sorts names for people (the Finder's): by the user's locale,
// ignoring case but not accents, with runs of digits compared by their value, so "Calendar 2"
// comes before "Calendar 10". Texts it calls the same are ties of a strict weak order.
#pragma once

#include <compare>

#include "Platform/Foundation/Text.hpp"

namespace platform {

// Compares two texts as above, in the user's default locale (ICU's, read from LC_ALL, LC_COLLATE
// or LANG); the C and POSIX locales, which name no language, sort as the root locale does.
// Canonically equivalent texts are always equivalent. Thread-safe. Throws PlatformError only
// when ICU has no collation data at all.
std::weak_ordering localizedStandardCompare(const Text& a, const Text& b);

}  // namespace platform
