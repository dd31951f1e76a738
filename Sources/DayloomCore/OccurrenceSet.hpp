// What one backup knows about the occurrences of its repeating series: the window its list
// covers and, per series key, the occurrence keys it holds. A series without occurrences has
// no entry.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

struct OccurrenceSet {
  platform::DateInterval window;
  std::map<platform::Text, std::set<std::int64_t>> dates;

  friend bool operator==(const OccurrenceSet&, const OccurrenceSet&) = default;
};

}  // namespace dayloom
