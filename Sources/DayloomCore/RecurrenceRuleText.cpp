/*
 * Cuts rule text into parts, keys and numbers, and sorts a rule's lists. The pieces are views into
 * the caller's text, which must outlive them.
 */
#include "DayloomCore/RecurrenceRuleText.hpp"

#include <algorithm>

#include "Platform/Foundation/Text.hpp"

namespace dayloom {

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // After the last piece, start is one past the size, which ends the loop. "a,,b" gives "a" and
  // "b", because the middle piece has stop equal to start.
  while (start <= text.size()) {
    std::size_t stop = text.find(separator, start);
    if (stop == std::string_view::npos) stop = text.size();
    if (stop > start) pieces.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return pieces;
}

std::optional<std::pair<std::string_view, std::string_view>> splitKeyValue(std::string_view part) {
  std::size_t keyStart = part.find_first_not_of('=');
  if (keyStart == std::string_view::npos) return std::nullopt;
  std::size_t equals = part.find('=', keyStart);
  // "=M=1=2" gives key "M" and value "1=2"; "M" and "M=" give nothing.
  if (equals == std::string_view::npos || equals + 1 == part.size()) return std::nullopt;
  return std::pair{part.substr(keyStart, equals - keyStart), part.substr(equals + 1)};
}

std::vector<std::int64_t> readNumbers(std::string_view value) {
  std::vector<std::int64_t> numbers;
  for (std::string_view item : splitDroppingEmpty(value, ',')) {
    if (auto number = platform::parseInteger(item)) numbers.push_back(*number);
  }
  return numbers;
}

void sortLists(RecurrenceRule& rule) {
  std::stable_sort(rule.daysOfWeek.begin(), rule.daysOfWeek.end());
  for (auto* list : {&rule.daysOfMonth, &rule.monthsOfYear, &rule.weeksOfYear, &rule.daysOfYear,
                     &rule.setPositions}) {
    std::sort(list->begin(), list->end());
  }
}

}  // namespace dayloom
