// One VEVENT of an .ics archive as a BackupEvent, in the conventions of events read from a
// calendar database: floating wall-clock times stored as UTC, an all-day event ending one second
// before the midnight after its last day, detached occurrences identified by their series' UID,
// "/RID=" and the occurrence key, and the calendar's default alarm beside the event's own.
#include <algorithm>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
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

// The first property of each name that the mapping reads, found in one pass over the VEVENT.
struct VEventFields {
  const ICalProperty* uid = nullptr;
  const ICalProperty* dtstart = nullptr;
  const ICalProperty* dtend = nullptr;
  const ICalProperty* duration = nullptr;
  const ICalProperty* recurrenceID = nullptr;
  const ICalProperty* rrule = nullptr;
  const ICalProperty* summary = nullptr;
  const ICalProperty* location = nullptr;
  const ICalProperty* description = nullptr;
  const ICalProperty* url = nullptr;
  const ICalProperty* lastModified = nullptr;
  const ICalProperty* attendee = nullptr;
  const ICalProperty* attach = nullptr;

  explicit VEventFields(const ICalComponent& vevent) {
    using Field = const ICalProperty* VEventFields::*;
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"UID", &VEventFields::uid},
        {"DTSTART", &VEventFields::dtstart},
        {"DTEND", &VEventFields::dtend},
        {"DURATION", &VEventFields::duration},
        {"RECURRENCE-ID", &VEventFields::recurrenceID},
        {"RRULE", &VEventFields::rrule},
        {"SUMMARY", &VEventFields::summary},
        {"LOCATION", &VEventFields::location},
        {"DESCRIPTION", &VEventFields::description},
        {"URL", &VEventFields::url},
        {"LAST-MODIFIED", &VEventFields::lastModified},
        {"ATTENDEE", &VEventFields::attendee},
        {"ATTACH", &VEventFields::attach},
    };
    for (const ICalProperty& property : vevent.properties) {
      for (const auto& [name, field] : kFields) {
        if (property.name != name) continue;
        if (this->*field == nullptr) this->*field = &property;
        break;
      }
    }
  }
};

// The end by the first rule that gives one not before the start: DTEND, then DURATION, then the
// start itself (a day less one second for an all-day event). An end before the start would make
// an interval no calendar can hold, so such a DTEND or DURATION counts as unreadable.
Date endOf(const VEventFields& vevent, const ICalDate& start) {
  const double shift = start.isDateOnly ? kAllDayEndShift : 0;
  if (const std::optional<ICalDate> end = dateOf(vevent.dtend)) {
    const Date candidate = end->date.addingTimeInterval(shift);
    if (candidate >= start.date) return candidate;
  }
  if (const ICalProperty* duration = vevent.duration) {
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
  const VEventFields fields(from);
  const ICalProperty* uid = fields.uid;
  if (uid == nullptr || uid->value.empty()) return std::nullopt;
  const std::optional<ICalDate> start = dateOf(fields.dtstart);
  if (!start) return std::nullopt;

  Text uniqueIdentifier(uid->value);
  std::optional<Date> originalDate;
  if (master) {
    if (const std::optional<ICalDate> recurrenceID = dateOf(fields.recurrenceID)) {
      // An instant without a key (beyond any calendar) cannot name an occurrence.
      if (const std::optional<std::int64_t> key = occurrenceKey(recurrenceID->date)) {
        originalDate = recurrenceID->date;
        uniqueIdentifier = Text(uid->value + std::string(kRecurrenceIDMarker) + std::to_string(*key));
      }
    }
  }

  std::optional<RecurrenceRule> recurrence;
  if (!master && fields.rrule != nullptr) {
    recurrence = recurrenceRuleFromRRULE(fields.rrule->value, fields.dtstart->param("TZID"));
  }

  std::vector<AlarmSpec> alarmList = alarms(from, start->isDateOnly, calendar);
  sortAlarms(alarmList);
  std::optional<Date> lastModified;
  if (fields.lastModified != nullptr) {
    if (const std::optional<ICalDate> date = ICalDate::parse(fields.lastModified->value, std::nullopt)) {
      lastModified = date->date;
    }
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
              .title = fields.summary ? Text(ICalParser::text(fields.summary->value)) : Text(),
              .start = start->date,
              .end = endOf(fields, *start),
              .isAllDay = start->isDateOnly,
              .timeZone = start->timeZone,
              .location = nonEmptyText(fields.location),
              .notes = nonEmptyText(fields.description),
              .url = fields.url ? std::optional<Text>(Text(fields.url->value)) : std::nullopt,
              .calendarUUID = calendar->uuid,
              .calendarName = calendarNames_.at(static_cast<std::size_t>(calendar->rowID - 1)),
              .recurrence = std::move(recurrence),
              .alarms = std::move(alarmList),
          },
      .hasAttendees = fields.attendee != nullptr,
      .hasAttachment = fields.attach != nullptr,
  };
}

std::vector<AlarmSpec> IcsArchive::alarms(const ICalComponent& of, bool allDay, const BackupCalendar& calendar) const {
  std::optional<std::int64_t> defaultOffset;
  if (const auto found = defaults_.find(calendar.rowID); found != defaults_.end()) {
    defaultOffset = allDay ? found->second.defaultAllDayAlarmOffset : found->second.defaultAlarmOffset;
  }
  std::vector<AlarmSpec> result;
  bool metAlarm = false;
  bool metDefault = false;
  bool metNone = false;
  for (const std::unique_ptr<ICalComponent>& child : of.children) {
    if (child->name != "VALARM") continue;
    metAlarm = true;
    const ICalComponent* valarm = child.get();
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
  // Without any VALARM the default alarm is the event's only one.
  if ((!metAlarm || (!metDefault && !metNone)) && defaultOffset) result.push_back(AlarmSpec::relative(*defaultOffset));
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
