// A folder of exported calendars: one sub-folder per calendar holding .ics files.
#pragma once

#include <filesystem>

namespace dayloom::IcsArchive {

// True when one of the folder's first 50 entries is a folder holding a name that ends in ".ics"
// in any case (hidden entries and names count). False when the folder cannot be listed; an entry
// that cannot be listed as a folder counts as empty. Reads only listings.
bool looksLikeArchive(const std::filesystem::path& folder);

}  // namespace dayloom::IcsArchive
