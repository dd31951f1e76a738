/*
 * Maps the optional lists of an item's interface onto plain vectors: an empty vector reads back as
 * absent, and setting an absent or an empty list leaves the same empty vector, so readers cannot
 * tell these apart.
 */
#include "Platform/EventKit/EKEvent.hpp"

namespace platform {

std::optional<std::vector<EKAlarm>> EKCalendarItem::alarms() const {
  if (alarms_.empty()) return std::nullopt;
  return alarms_;
}

void EKCalendarItem::setAlarms(std::optional<std::vector<EKAlarm>> alarms) {
  alarms_ = alarms ? std::move(*alarms) : std::vector<EKAlarm>{};
}

std::optional<std::vector<EKRecurrenceRule>> EKCalendarItem::recurrenceRules() const {
  if (recurrenceRules_.empty()) return std::nullopt;
  return recurrenceRules_;
}

void EKCalendarItem::setRecurrenceRules(std::optional<std::vector<EKRecurrenceRule>> rules) {
  recurrenceRules_ = rules ? std::move(*rules) : std::vector<EKRecurrenceRule>{};
}

EKEvent::EKEvent(EKEventStore&) {}

}  // namespace platform
