// One VEVENT of an .ics archive as a BackupEvent, in the conventions of events read from a
// calendar database: floating wall-clock times stored as UTC, an all-day event ending one second
// before the midnight after its last day, detached occurrences identified by their series' UID,
// "/RID=" and the occurrence key, and the calendar's default alarm beside the event's own.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/RecurrenceRuleText.hpp"

namespace dayloom {

using platform::Date;
using platform::Text;

namespace {

// The iCalendar end of an all-day event is the midnight after it; the calendar data's is the
// second before.
constexpr double kAllDayEndShift = -1;
constexpr double kDayLessOneSecond = 86399;

std::optional<ICalDate> dateOf(const ICalProperty* property) {
  if (property == nullptr) return std::nullopt;
  return ICalDate::parse(property->value, property->param("TZID"));
}

std::optional<Text> nonEmptyText(const ICalProperty* property) {
  if (property == nullptr) return std::nullopt;
  std::string text = ICalParser::text(property->value);
  if (text.empty()) return std::nullopt;
  return Text(std::move(text));
}

bool sameUpperCase(std::string_view value, std::string_view upper) {
  return value.size() == upper.size() &&
         std::equal(value.begin(), value.end(), upper.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

// The end by the first rule that gives one not before the start: DTEND, then DURATION, then the
// start itself (a day less one second for an all-day event). An end before the start would make
// an interval no calendar can hold, so such a DTEND or DURATION counts as unreadable.
Date endOf(const ICalComponent& vevent, const ICalDate& start) {
  const double shift = start.isDateOnly ? kAllDayEndShift : 0;
  if (const std::optional<ICalDate> end = dateOf(vevent.first("DTEND"))) {
    const Date candidate = end->date.addingTimeInterval(shift);
    if (candidate >= start.date) return candidate;
  }
  if (const ICalProperty* duration = vevent.first("DURATION")) {
    if (const std::optional<std::int64_t> seconds = iCalDuration(duration->value)) {
      const Date candidate = start.date.addingTimeInterval(static_cast<double>(*seconds) + shift);
      if (candidate >= start.date) return candidate;
    }
  }
  return start.isDateOnly ? start.date.addingTimeInterval(kDayLessOneSecond) : start.date;
}

}  // namespace

std::optional<BackupEvent> IcsArchive::event(const ICalComponent& from, std::int64_t id,
                                             const SharedValue<BackupCalendar>& calendar,
                                             std::optional<std::int64_t> master) const {
  const ICalProperty* uid = from.first("UID");
  if (uid == nullptr || uid->value.empty()) return std::nullopt;
  const ICalProperty* dtstart = from.first("DTSTART");
  const std::optional<ICalDate> start = dateOf(dtstart);
  if (!start) return std::nullopt;

  Text uniqueIdentifier(uid->value);
  std::optional<Date> originalDate;
  if (master) {
    if (const std::optional<ICalDate> recurrenceID = dateOf(from.first("RECURRENCE-ID"))) {
      // An instant without a key (beyond any calendar) cannot name an occurrence.
      if (const std::optional<std::int64_t> key = occurrenceKey(recurrenceID->date)) {
        originalDate = recurrenceID->date;
        uniqueIdentifier = Text(uid->value + std::string(kRecurrenceIDMarker) + std::to_string(*key));
      }
    }
  }

  std::optional<RecurrenceRule> recurrence;
  if (!master) {
    if (const ICalProperty* rrule = from.first("RRULE")) {
      recurrence = recurrenceRuleFromRRULE(rrule->value, dtstart->param("TZID"));
    }
  }

  const ICalProperty* summary = from.first("SUMMARY");
  const ICalProperty* url = from.first("URL");
  std::vector<AlarmSpec> alarmList = alarms(from, start->isDateOnly, calendar);
  sortAlarms(alarmList);
  std::optional<Date> lastModified;
  if (const ICalProperty* modified = from.first("LAST-MODIFIED")) {
    if (const std::optional<ICalDate> date = ICalDate::parse(modified->value, std::nullopt)) lastModified = date->date;
  }

  return BackupEvent{
      .rowID = id,
      .uniqueIdentifier = std::move(uniqueIdentifier),
      .uuid = std::nullopt,
      .hasRecurrences = recurrence.has_value(),
      .masterRowID = originalDate ? master : std::nullopt,
      .originalDate = originalDate,
      .lastModified = lastModified,
      .calendar = calendar,
      .snapshot =
          EventSnapshot{
              .title = summary ? Text(ICalParser::text(summary->value)) : Text(),
              .start = start->date,
              .end = endOf(from, *start),
              .isAllDay = start->isDateOnly,
              .timeZone = start->timeZone,
              .location = nonEmptyText(from.first("LOCATION")),
              .notes = nonEmptyText(from.first("DESCRIPTION")),
              .url = url ? std::optional<Text>(Text(url->value)) : std::nullopt,
              .calendarUUID = calendar->uuid,
              .calendarName = calendar->displayName(),
              .recurrence = std::move(recurrence),
              .alarms = std::move(alarmList),
          },
      .hasAttendees = from.first("ATTENDEE") != nullptr,
      .hasAttachment = from.first("ATTACH") != nullptr,
  };
}

std::vector<AlarmSpec> IcsArchive::alarms(const ICalComponent& of, bool allDay, const BackupCalendar& calendar) const {
  std::optional<std::int64_t> defaultOffset;
  if (const auto found = defaults_.find(calendar.rowID); found != defaults_.end()) {
    defaultOffset = allDay ? found->second.defaultAllDayAlarmOffset : found->second.defaultAlarmOffset;
  }
  const std::vector<const ICalComponent*> valarms = of.components("VALARM");
  std::vector<AlarmSpec> result;
  if (valarms.empty()) {
    if (defaultOffset) result.push_back(AlarmSpec::relative(*defaultOffset));
    return result;
  }
  bool metDefault = false;
  bool metNone = false;
  for (const ICalComponent* valarm : valarms) {
    const ICalProperty* action = valarm->first("ACTION");
    if (action != nullptr && sameUpperCase(action->value, "NONE")) {
      metNone = true;
      continue;
    }
    const ICalProperty* isDefault = valarm->first("X-APPLE-DEFAULT-ALARM");
    if (isDefault != nullptr && sameUpperCase(isDefault->value, "TRUE")) {
      if (defaultOffset) result.push_back(AlarmSpec::relative(*defaultOffset));
      metDefault = true;
      continue;
    }
    const ICalProperty* trigger = valarm->first("TRIGGER");
    if (trigger == nullptr) continue;
    // RELATED=END is not read: every duration counts from the start.
    const std::optional<std::string_view> valueType = trigger->param("VALUE");
    if (valueType && sameUpperCase(*valueType, "DATE-TIME")) {
      if (const std::optional<ICalDate> at = ICalDate::parse(trigger->value, std::nullopt)) {
        result.push_back(AlarmSpec::absolute(at->date));
      }
    } else if (const std::optional<std::int64_t> seconds = iCalDuration(trigger->value)) {
      result.push_back(AlarmSpec::relative(*seconds));
    }
  }
  if (!metDefault && !metNone && defaultOffset) result.push_back(AlarmSpec::relative(*defaultOffset));
  return result;
}

std::vector<Date> IcsArchive::exceptionDates(const ICalComponent& of) {
  std::vector<Date> dates;
  for (const ICalProperty* exdate : of.all("EXDATE")) {
    const std::optional<std::string_view> tzid = exdate->param("TZID");
    for (const std::string_view piece : splitDroppingEmpty(exdate->value, ',')) {
      if (const std::optional<ICalDate> date = ICalDate::parse(piece, tzid)) dates.push_back(date->date);
    }
  }
  std::stable_sort(dates.begin(), dates.end(), platform::sortsBefore);
  return dates;
}

}  // namespace dayloom
