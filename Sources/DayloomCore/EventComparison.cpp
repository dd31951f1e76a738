// The texts of event content (dates, alarms) and the field-by-field comparison of two versions of
// an event built on them.

#include <cmath>

#include "DayloomCore/EventSnapshot.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Joined.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {

using platform::Text;

namespace {

Text trimmedOrEmpty(const std::optional<Text>& text) {
  return text ? platform::trimmed(*text) : Text();
}

std::string flagText(bool flag) { return flag ? "yes" : "no"; }

// The magnitude of a signed offset, taken in unsigned arithmetic so the most negative value has
// one too.
std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::string recurrenceText(const std::optional<RecurrenceRule>& rule) {
  return rule ? rule->description() : "none";
}

std::string alarmsText(const std::vector<AlarmSpec>& alarms) {
  return platform::joined(alarms, ", ", [](const AlarmSpec& alarm) { return alarm.description(); });
}

}  // namespace

std::string EventSnapshot::format(platform::Date date, bool floating, bool allDay) {
  // The zone is looked up on every call, so a change of the current zone shows at once.
  const platform::TimeZone zone = floating ? platform::TimeZone::gmt() : platform::TimeZone::current();
  return platform::formatDate(date, allDay ? platform::DatePattern::allDay : platform::DatePattern::minute,
                              zone);
}

std::string EventSnapshot::startText() const { return format(start, isFloating(), isAllDay); }

std::string AlarmSpec::description() const {
  if (isAbsolute()) return "at " + EventSnapshot::format(absoluteDate(), false, false);
  const std::int64_t offset = relativeOffset();
  if (offset == 0) return "at start";
  const std::uint64_t seconds = magnitude(offset);
  const std::uint64_t minutes = seconds / 60;
  std::string text;
  if (minutes % 1440 == 0) {
    text = std::to_string(seconds / 86400) + "d";
  } else if (minutes % 60 == 0) {
    text = std::to_string(seconds / 3600) + "h";
  } else {
    text = std::to_string(minutes) + "m";
  }
  return text + (offset < 0 ? " before" : " after");
}

std::vector<FieldChange> EventSnapshot::changes(const EventSnapshot& to, const CompareOptions& options) const {
  const EventSnapshot& old = *this;
  std::vector<FieldChange> result;
  auto compare = [&result](const char* field, const Text& oldText, const Text& newText) {
    if (oldText != newText) result.push_back(FieldChange{field, oldText, newText});
  };
  // Instants less than a second apart are the same; otherwise each side is written in its own
  // zone and kind, and only a visible difference counts.
  auto compareDates = [&](const char* field, platform::Date oldDate, platform::Date newDate) {
    if (!(std::fabs(oldDate.timeIntervalSince(newDate)) >= 1.0)) return;
    compare(field, format(oldDate, old.isFloating(), old.isAllDay),
            format(newDate, to.isFloating(), to.isAllDay));
  };

  compare("title", platform::trimmed(old.title), platform::trimmed(to.title));
  if (old.isAllDay != to.isAllDay) {
    result.push_back(FieldChange{"all-day", flagText(old.isAllDay), flagText(to.isAllDay)});
  }
  compareDates("start", old.start, to.start);
  compareDates("end", old.end, to.end);
  compare("location", trimmedOrEmpty(old.location), trimmedOrEmpty(to.location));
  compare("notes", trimmedOrEmpty(old.notes), trimmedOrEmpty(to.notes));
  compare("url", trimmedOrEmpty(old.url), trimmedOrEmpty(to.url));
  if (options.calendar && old.calendarUUID != to.calendarUUID) {
    compare("calendar", old.calendarName, to.calendarName);
  }
  if (options.recurrence) compare("recurrence", recurrenceText(old.recurrence), recurrenceText(to.recurrence));
  if (options.alarms) compare("alarms", alarmsText(old.alarms), alarmsText(to.alarms));
  return result;
}

}  // namespace dayloom
