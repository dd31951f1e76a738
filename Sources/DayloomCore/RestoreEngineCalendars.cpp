// The calendar lists of the restore engine: the targets a restore may write into, every event
// calendar grouped by account, and EventKit's default calendar. They read the calendars afresh
// on every call and change nothing.
#include <algorithm>
#include <cstddef>
#include <numeric>

#include "DayloomCore/EventKitSnapshot.hpp"
#include "DayloomCore/HashCombine.hpp"
#include "DayloomCore/RestoreEngine.hpp"
#include "DayloomCore/Restorer.hpp"
#include "Platform/Foundation/LocalizedCompare.hpp"

namespace dayloom {

using platform::EKCalendarType;
using platform::Text;
using platform::localizedStandardCompare;

namespace {

// Only CalDAV and Exchange calendars are grouped by their account.
Text groupOf(const platform::EKCalendar& calendar) {
  const bool byAccount = calendar.type() == EKCalendarType::calDAV || calendar.type() == EKCalendarType::exchange;
  if (byAccount && calendar.source()) return Text(calendar.source()->title());
  return Text(RestoreEngine::kOtherGroup);
}

// Groups first (the exact text "Other" after every other group), then titles. Groups that the
// localized order ties count as one group, so that this stays a strict weak order.
bool listedBefore(const RestoreEngine::CalendarInfo& a, const RestoreEngine::CalendarInfo& b) {
  const Text other(RestoreEngine::kOtherGroup);
  const bool aOther = a.group == other;
  const bool bOther = b.group == other;
  if (aOther != bOther) return bOther;
  if (!aOther) {
    const auto groups = localizedStandardCompare(a.group, b.group);
    if (groups != 0) return groups < 0;
  }
  return localizedStandardCompare(a.title, b.title) < 0;
}

}  // namespace

std::size_t RestoreEngine::CalendarInfo::hash() const {
  std::size_t seed = 0;
  hashCombine(seed, id.hash());
  hashCombine(seed, title.hash());
  hashCombine(seed, colorHex ? 1 : 0);
  if (colorHex) hashCombine(seed, colorHex->hash());
  hashCombine(seed, group.hash());
  hashCombine(seed, writable ? 1 : 0);
  return seed;
}

platform::Future<std::vector<RestoreEngine::WritableCalendar>> RestoreEngine::writableCalendars() {
  return perform([this] { return listWritableCalendars(); });
}

platform::Future<std::optional<std::string>> RestoreEngine::defaultCalendarID() {
  return perform([this]() -> std::optional<std::string> {
    const auto calendar = ek_.store()->defaultCalendarForNewEvents();
    if (!calendar) return std::nullopt;
    return calendar->calendarIdentifier();
  });
}

platform::Future<std::vector<RestoreEngine::CalendarInfo>> RestoreEngine::calendarList() {
  return perform([this] { return listCalendars(); });
}

std::vector<RestoreEngine::WritableCalendar> RestoreEngine::listWritableCalendars() const {
  std::vector<WritableCalendar> calendars;
  std::vector<Text> names;
  for (const auto& calendar : ek_.store()->calendars(platform::EKEntityType::event)) {
    if (!calendar->allowsContentModifications()) continue;
    calendars.push_back({calendar->calendarIdentifier(), calendarLabel(*calendar)});
    names.emplace_back(calendars.back().name);
  }
  std::vector<std::size_t> order(calendars.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return localizedStandardCompare(names[a], names[b]) < 0; });
  std::vector<WritableCalendar> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(calendars[i]));
  return sorted;
}

std::vector<RestoreEngine::CalendarInfo> RestoreEngine::listCalendars() const {
  std::vector<CalendarInfo> calendars;
  for (const auto& calendar : ek_.store()->calendars(platform::EKEntityType::event)) {
    calendars.push_back({Text(calendar->calendarIdentifier()), Text(calendar->title()),
                         EventKitSnapshot::colorHex(*calendar), groupOf(*calendar),
                         calendar->allowsContentModifications()});
  }
  std::stable_sort(calendars.begin(), calendars.end(), listedBefore);
  return calendars;
}

}  // namespace dayloom
