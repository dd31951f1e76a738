// The EventKit side of a restore: the calendar label, the rule conversion, copying a snapshot
// onto an event, and finding the occurrences of a new series again.
#include <algorithm>
#include <limits>

#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/Restorer.hpp"
#include "DayloomCore/YearChunks.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Platform/Foundation/URL.hpp"

namespace dayloom {

using platform::Date;
using platform::EKCalendar;
using platform::EKEvent;

namespace {

// The window's events of one calendar, in EventKit's order.
std::vector<std::shared_ptr<EKEvent>> eventsIn(const platform::EKEventStore& store, const std::shared_ptr<EKCalendar>& calendar,
                                               Date start, Date end) {
  return store.eventsMatchingPredicate(
      store.predicateForEvents(start, end, std::vector<std::shared_ptr<EKCalendar>>{calendar}));
}

// The key of a plain occurrence of the series, in floating time when asked; absent for any other
// event.
std::optional<std::int64_t> plainOccurrenceKey(const EKEvent& event, const std::string& series, bool floating,
                                               const platform::TimeZone& zone) {
  // The series is recognised by its item identifier, which its occurrences share. A detached
  // occurrence is passed over even under that identifier, since it stands for an edited event;
  // detachedOccurrence() looks for those by another route.
  if (event.calendarItemIdentifier() != series || event.isDetached() || !event.occurrenceDate()) return std::nullopt;
  const Date date = *event.occurrenceDate();
  // A floating series is keyed by clock time, so the instant EventKit reports is converted first.
  // occurrence() makes the opposite conversion before it searches, and the two must stay inverse
  // or its key comparison fails.
  return occurrenceKey(floating ? floatingTime(zone, date) : date);
}

std::string sourceTitle(const EKCalendar& calendar, const char* none) {
  const auto source = calendar.source();
  return source ? source->title() : std::string(none);
}

// The rule's numbers as EventKit's rule holds them (int); a number outside that range is
// refused with the text that names its part.
std::vector<int> intList(const std::vector<std::int64_t>& values, const char* what) {
  // Values are checked while still 64 bits wide, because a narrowing cast could turn a bad number
  // into a plausible one. For example, 3000000000 in the month list throws "bad month 3000000000".
  // The result has the same length and order as the input, and an empty list stays empty.
  std::vector<int> list;
  list.reserve(values.size());
  for (const std::int64_t value : values) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      throw RestoreError(std::string("bad ") + what + " " + std::to_string(value));
    }
    list.push_back(static_cast<int>(value));
  }
  return list;
}

}  // namespace

std::string calendarLabel(const EKCalendar& calendar) {
  return calendar.title() + " (" + sourceTitle(calendar, "?") + ")";
}

platform::EKRecurrenceRule ekRule(const RecurrenceRule& rule) {
  // A rule with a part that couldn't be read is refused whole: leaving the part out would build a
  // series with different occurrences.
  if (rule.unparsed) throw RestoreError("unsupported recurrence part " + rule.unparsed->str());
  std::vector<platform::EKRecurrenceDayOfWeek> days;
  for (const auto& day : rule.daysOfWeek) {
    // The weekday is checked here, before the cast to int below. EventKit counts from Sunday as 1,
    // so weekday 6 with week -1 means the last Friday.
    if (day.weekday < 1 || day.weekday > 7) throw RestoreError("bad weekday " + std::to_string(day.weekday));
    // A list of one borrows intList's range check; front() is valid because the output is as long
    // as the input.
    const int week = intList({day.week}, "week number").front();
    days.emplace_back(static_cast<int>(day.weekday), week);
  }
  std::optional<platform::EKRecurrenceEnd> end;
  // Without an end the optional stays empty and the series repeats forever.
  if (rule.end) {
    end = rule.end->isUntil() ? platform::EKRecurrenceEnd::withEnd(rule.end->untilDate())
                              : platform::EKRecurrenceEnd::withOccurrenceCount(rule.end->countValue());
  }
  // EventKit numbers frequencies from 0, the stored codes from 1.
  const auto frequency = static_cast<platform::EKRecurrenceFrequency>(RecurrenceRule::rawValue(rule.frequency) - 1);
  // The constructor takes an empty list as absent.
  return platform::EKRecurrenceRule(frequency, rule.interval, days, intList(rule.daysOfMonth, "day of month"),
                                    intList(rule.monthsOfYear, "month"), intList(rule.weeksOfYear, "week of year"),
                                    intList(rule.daysOfYear, "day of year"), intList(rule.setPositions, "set position"),
                                    end);
}

// Absent optional fields are written as absent rather than skipped. rebuildOccurrences() applies
// an edited row to an occurrence that already carries the series' values, and a skipped field
// would keep the series' location or notes. The recurrence rule is not copied here; restore() sets
// it separately.
void Restorer::apply(const EventSnapshot& snapshot, EKEvent& to) {
  to.setTitle(snapshot.title.str());
  to.setAllDay(snapshot.isAllDay);
  to.setTimeZone(snapshot.timeZone ? platform::TimeZone::named(snapshot.timeZone->view()) : std::nullopt);
  // The snapshot's zone text decides, not whether the zone is known: an unknown zone keeps the
  // dates as they stand.
  const platform::TimeZone current = platform::TimeZone::current();
  to.setStartDate(snapshot.isFloating() ? instantOfFloating(current, snapshot.start) : snapshot.start);
  to.setEndDate(snapshot.isFloating() ? instantOfFloating(current, snapshot.end) : snapshot.end);
  to.setLocation(snapshot.location ? std::optional<std::string>(snapshot.location->str()) : std::nullopt);
  to.setNotes(snapshot.notes ? std::optional<std::string>(snapshot.notes->str()) : std::nullopt);
  std::optional<std::string> url;
  // Text that doesn't parse as a URL leaves the event without one instead of failing the restore.
  if (snapshot.url) {
    if (const auto parsed = platform::URL::parse(snapshot.url->view())) url = parsed->absoluteString();
  }
  to.setURL(std::move(url));
  std::vector<platform::EKAlarm> alarms;
  for (const auto& alarm : snapshot.alarms) {
    // A relative offset is in seconds from the start, negative before it: -900 rings 15 minutes
    // ahead.
    alarms.push_back(alarm.isRelative() ? platform::EKAlarm::withRelativeOffset(static_cast<double>(alarm.relativeOffset()))
                                        : platform::EKAlarm::withAbsoluteDate(alarm.absoluteDate()));
  }
  to.setAlarms(std::move(alarms));
}

std::vector<std::int64_t> Restorer::occurrences(const std::string& ofSeries, const std::shared_ptr<EKCalendar>& in,
                                                bool floating, platform::DateInterval within) const {
  // The zone is read once, so that the keys of one search are computed alike even if the system
  // zone changes meanwhile.
  const platform::TimeZone zone = platform::TimeZone::current();
  std::vector<std::int64_t> keys;
  // EventKit limits one predicate to a span of four years, so a long window is searched in pieces.
  forEachYearChunk(within.start(), within.end(), [&](Date start, Date end) {
    for (const auto& event : eventsIn(store_, in, start, end)) {
      if (const auto key = plainOccurrenceKey(*event, ofSeries, floating, zone)) keys.push_back(*key);
    }
  });
  // An event that crosses the border of two pieces is returned by both searches. Sorting puts
  // equal keys side by side, which unique() needs: 300, 100, 300 becomes 100, 300.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::shared_ptr<EKEvent> Restorer::occurrence(const std::string& ofSeries, const std::shared_ptr<EKCalendar>& in,
                                              std::int64_t at, bool floating) const {
  const platform::TimeZone zone = platform::TimeZone::current();
  Date date(static_cast<double>(at));
  // The search window needs a real instant, while the comparison below still uses the floating key
  // passed in.
  if (floating) date = instantOfFloating(zone, date);
  // The window runs from one day before the date to two days after it, so it may also hold
  // neighbours of a daily series. Key equality picks the right one, and an event without a key
  // can't match.
  for (const auto& event : eventsIn(store_, in, date.addingTimeInterval(-86400), date.addingTimeInterval(172800))) {
    if (plainOccurrenceKey(*event, ofSeries, floating, zone) == at) return event;
  }
  return nullptr;
}

std::shared_ptr<EKEvent> Restorer::detachedOccurrence(const EKEvent& ofSeries, const std::shared_ptr<EKCalendar>& in,
                                                      std::int64_t originalKey) const {
  // The external identifier links an edited occurrence to its series; without one there is nothing
  // to compare.
  const auto& external = ofSeries.calendarItemExternalIdentifier();
  if (!external) return nullptr;
  const platform::Text series = seriesKey(platform::Text(*external));
  const Date date(static_cast<double>(originalKey));
  // An edit may have moved the occurrence, so the search reaches 60 days (60 × 86400 = 5184000
  // seconds) to either side. The match rests on the original key read from the identifier, not on
  // the present start.
  for (const auto& event : eventsIn(store_, in, date.addingTimeInterval(-5184000), date.addingTimeInterval(5184000))) {
    const auto& candidate = event->calendarItemExternalIdentifier();
    if (!event->isDetached() || !candidate || seriesKey(platform::Text(*candidate)) != series) continue;
    if (recurrenceIDKey(*candidate) == originalKey) return event;
  }
  return nullptr;
}

std::shared_ptr<EKCalendar> Restorer::calendar(const std::string& matching) const {
  // Three separate passes go from the most exact match to the loosest: identifier, label, bare
  // title. Merging them would let an earlier calendar's title win over a later calendar's
  // identifier.
  const auto calendars = store_.calendars(platform::EKEntityType::event);
  for (const auto& calendar : calendars) {
    if (calendar->calendarIdentifier() == matching) return calendar;
  }
  // Here a calendar without a source is "Work ()", so that a typed label still finds it.
  for (const auto& calendar : calendars) {
    if (calendar->title() + " (" + sourceTitle(*calendar, "") + ")" == matching) return calendar;
  }
  std::shared_ptr<EKCalendar> titled;
  for (const auto& calendar : calendars) {
    if (calendar->title() != matching) continue;
    // A bare title shared by two calendars is ambiguous, so the answer is null rather than the
    // first of them.
    if (titled) return nullptr;
    titled = calendar;
  }
  return titled;
}

}  // namespace dayloom
