/*
 * Turns a recurrence rule into the wall-clock starts of its series, with libical doing the
 * stepping. Times are seconds since 2001-01-01 on a clock without a zone, so a daily event keeps
 * its hour over clock changes; the window query turns them into instants. A rule is validated,
 * adjusted, written as RRULE text and parsed into an iterator, whose starts are filtered before
 * the visitor gets them. The series' end is not given to libical but applied here. A cache on top
 * keeps lists of starts that reach well beyond the range asked for.
 */
#include "Platform/EventKit/RecurrenceExpansion.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Platform/EventKit/EKTypes.hpp"
#include "Platform/Foundation/Joined.hpp"

namespace platform::eventkit {
namespace {

constexpr std::int64_t kMaxInterval = 32767;  // libical keeps the interval in a short
constexpr double kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so the leap day comes last and one formula gives the month
  // lengths. For 1970-01-01 the year becomes 1969, era is 4, yoe 369, doy 306 and doe 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// 31 years with 8 leap days: local seconds count from 2001-01-01, while the day functions count
// from 1970-01-01.
constexpr std::int64_t kDaysFrom1970To2001 = 11323;

struct ListRule {
  const char* name;
  int minimum;
  int maximum;
  std::size_t capacity;  // entries the iterator's fixed list holds
};

// One entry less than libical's array size, since the library keeps an end marker after the last
// value.
constexpr ListRule kMonthDays{"BYMONTHDAY", -31, 31, ICAL_BY_MONTHDAY_SIZE - 1};
constexpr ListRule kMonths{"BYMONTH", 1, 12, ICAL_BY_MONTH_SIZE - 1};
constexpr ListRule kWeeks{"BYWEEKNO", -53, 53, ICAL_BY_WEEKNO_SIZE - 1};
constexpr ListRule kYearDays{"BYYEARDAY", -366, 366, ICAL_BY_YEARDAY_SIZE - 1};
constexpr ListRule kSetPositions{"BYSETPOS", -366, 366, ICAL_BY_SETPOS_SIZE - 1};

[[noreturn]] void fail(const std::string& description) { throw EKError(description); }

// Repeated values count once against the capacity, because rruleText writes them once. For
// BYMONTH, whose minimum is 1, a zero is reported as out of range.
void checkList(const std::optional<std::vector<int>>& list, const ListRule& rule) {
  if (!list) return;
  for (int value : *list) {
    if (value == 0 && rule.minimum < 0) fail("The recurrence rule's " + std::string(rule.name) + " value 0 is invalid.");
    if (value < rule.minimum || value > rule.maximum) {
      fail("The recurrence rule's " + std::string(rule.name) + " value " + std::to_string(value) +
           " is out of range.");
    }
  }
  if (std::set<int>(list->begin(), list->end()).size() > rule.capacity) {
    fail("The recurrence rule has too many " + std::string(rule.name) + " values.");
  }
}

bool present(const std::optional<std::vector<int>>& list) { return list.has_value(); }

// Both tables are indexed by value, with dayOfTheWeek - 1 and with the frequency's number, so
// their order must follow 1 = Sunday and the enumeration.
const char* const kWeekdayNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
const char* const kFrequencyNames[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};

template <typename T>
std::vector<T> distinctInOrder(const std::vector<T>& values) {
  std::vector<T> out;
  for (const T& value : values) {
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
  }
  return out;
}

void appendList(std::string& text, const char* name, const std::optional<std::vector<int>>& list) {
  if (!list) return;
  text += ';';
  text += name;
  text += '=';
  text += joined(distinctInOrder(*list), ",", [](int value) { return std::to_string(value); });
}

icaltimetype icalTimeOfLocal(std::int64_t wholeLocal) {
  // Rounds down for times before 2001: -1 gives day -1 and second 86399, which is 2000-12-31
  // 23:59:59.
  const std::int64_t days = (wholeLocal >= 0 ? wholeLocal : wholeLocal - 86399) / 86400;
  const std::int64_t secondOfDay = wholeLocal - days * 86400;
  std::int64_t year = 0;
  int month = 1;
  int day = 1;
  civilFromDays(days + kDaysFrom1970To2001, year, month, day);
  icaltimetype time = icaltime_null_time();
  time.year = static_cast<int>(year);
  time.month = month;
  time.day = day;
  time.hour = static_cast<int>(secondOfDay / 3600);
  time.minute = static_cast<int>(secondOfDay / 60 % 60);
  time.second = static_cast<int>(secondOfDay % 60);
  time.is_date = 0;
  // No zone, so libical steps through plain wall-clock times and makes no offset changes of its
  // own.
  time.zone = nullptr;
  return time;
}

double localOfIcalTime(const icaltimetype& time) {
  const std::int64_t days = daysFromCivil(time.year, time.month, time.day) - kDaysFrom1970To2001;
  return static_cast<double>(days) * kSecondsPerDay + time.hour * 3600.0 + time.minute * 60.0 + time.second;
}

// Where libical departs from RFC 5545, the iterator is given a rule it expands correctly and
// the difference is applied to its starts here:
// - a daily rule with days of the month: libical never matches a negative day, so the days are
//   filtered here instead;
// - a weekly rule with set positions: libical ignores them, so each week's starts (weeks begin
//   on Monday) are collected and the positions chosen here;
// - a yearly rule with days of the month but no months (nor weeks or days of the year): libical
//   stays in the start's month, where the days apply to every month of the year.
struct Mended {
  EKRecurrenceRule forIterator;
  std::optional<std::vector<int>> monthDays;
  std::optional<std::vector<int>> weeklySetPositions;
};

// std::exchange empties the local copy of a list as it hands it over, so the rebuilt rule no
// longer has it and only forEachOccurrenceStart applies it.
Mended mend(const EKRecurrenceRule& rule) {
  Mended mended{rule, std::nullopt, std::nullopt};
  auto monthDays = rule.daysOfTheMonth();
  auto months = rule.monthsOfTheYear();
  auto setPositions = rule.setPositions();
  switch (rule.frequency()) {
    case EKRecurrenceFrequency::daily:
      mended.monthDays = std::exchange(monthDays, std::nullopt);
      break;
    case EKRecurrenceFrequency::weekly:
      mended.weeklySetPositions = std::exchange(setPositions, std::nullopt);
      break;
    case EKRecurrenceFrequency::yearly:
      if (monthDays && !months && !rule.weeksOfTheYear() && !rule.daysOfTheYear()) {
        // With the 15th as the only day and a start on 10 March, this gives 15 March, 15 April and
        // so on.
        months = std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
      }
      break;
    case EKRecurrenceFrequency::monthly:
      break;
  }
  mended.forIterator = EKRecurrenceRule(rule.frequency(), rule.interval(), rule.daysOfTheWeek(), monthDays, months,
                                        rule.weeksOfTheYear(), rule.daysOfTheYear(), setPositions, rule.recurrenceEnd());
  return mended;
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// A negative day counts from the month's end: -1 in a 28-day February is 28 + 1 - 1 = 28. A day
// the month lacks, such as 31 in April, matches nothing.
bool onMonthDay(const icaltimetype& time, const std::vector<int>& monthDays) {
  const int length = daysInMonth(time.year, time.month);
  return std::any_of(monthDays.begin(), monthDays.end(),
                     [&](int day) { return day > 0 ? day == time.day : length + 1 + day == time.day; });
}

// The days since 1970 of the Monday that starts the week of a date.
std::int64_t mondayOf(const icaltimetype& time) {
  const std::int64_t days = daysFromCivil(time.year, time.month, time.day);
  // The added 7 keeps the result from going negative before 1970. Day 0 gives weekday 3, so its
  // week starts on day -3, 1969-12-29.
  const std::int64_t weekday = ((days % 7) + 7 + 3) % 7;  // 1970-01-01 was a Thursday: 0 = Monday
  return days - weekday;
}

// The members of one period's set at the given positions (1 = first, -1 = last), ascending.
std::vector<icaltimetype> atPositions(const std::vector<icaltimetype>& set, const std::vector<int>& positions) {
  // The index set sorts the picks and drops repeats: with three members, positions -1 and 3 both
  // give index 2, taken once. Positions beyond the set are ignored.
  std::set<std::size_t> chosen;
  const auto size = static_cast<std::int64_t>(set.size());
  for (int position : positions) {
    const std::int64_t index = position > 0 ? position - 1 : size + position;
    if (index >= 0 && index < size) chosen.insert(static_cast<std::size_t>(index));
  }
  std::vector<icaltimetype> members;
  for (std::size_t index : chosen) members.push_back(set[index]);
  return members;
}

struct IteratorDeleter {
  void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};

}  // namespace

// Seconds since 2001-01-01 00:00 with no zone applied, so equal clock times on successive days are
// 86400 apart even over a clock change. wallClockOfLocal is the inverse.
double localSeconds(const DateComponents& wall) {
  const std::int64_t days = daysFromCivil(wall.year, wall.month, wall.day) - kDaysFrom1970To2001;
  return static_cast<double>(days) * kSecondsPerDay + wall.hour * 3600.0 + wall.minute * 60.0 + wall.second;
}

// Rounding the day down keeps the second of the day from going negative before 2001. The seconds
// keep their fraction: 90061.5 gives 2001-01-02 01:01:01.5.
DateComponents wallClockOfLocal(double local) {
  const double dayCount = std::floor(local / kSecondsPerDay);
  const double secondOfDay = local - dayCount * kSecondsPerDay;
  std::int64_t year = 0;
  DateComponents wall;
  civilFromDays(static_cast<std::int64_t>(dayCount) + kDaysFrom1970To2001, year, wall.month, wall.day);
  wall.year = static_cast<int>(year);
  wall.hour = static_cast<int>(secondOfDay / 3600);
  wall.minute = static_cast<int>(std::fmod(secondOfDay, 3600) / 60);
  wall.second = secondOfDay - wall.hour * 3600.0 - wall.minute * 60.0;
  return wall;
}

// Throws an EKError for the first problem found. It must run before rruleText, which indexes its
// name tables with the frequency and the weekday unchecked.
void validateRecurrenceRule(const EKRecurrenceRule& rule) {
  const int frequency = static_cast<int>(rule.frequency());
  if (frequency < 0 || frequency > 3) fail("The recurrence rule's frequency is invalid.");
  if (rule.interval() < 1) fail("The recurrence interval must be greater than 0.");
  if (rule.interval() > kMaxInterval) fail("The recurrence interval is too large.");

  const bool daily = rule.frequency() == EKRecurrenceFrequency::daily;
  const bool weekly = rule.frequency() == EKRecurrenceFrequency::weekly;
  const bool yearly = rule.frequency() == EKRecurrenceFrequency::yearly;
  if (const auto& days = rule.daysOfTheWeek()) {
    for (const EKRecurrenceDayOfWeek& day : *days) {
      if (day.dayOfTheWeek < 1 || day.dayOfTheWeek > 7) {
        fail("The recurrence rule's day of the week " + std::to_string(day.dayOfTheWeek) + " is out of range.");
      }
      if (day.weekNumber < -53 || day.weekNumber > 53) {
        fail("The recurrence rule's week number " + std::to_string(day.weekNumber) + " is out of range.");
      }
      if (day.weekNumber != 0 && (daily || weekly || rule.weeksOfTheYear())) {
        fail("A numbered day of the week is only allowed in a monthly or yearly recurrence rule.");
      }
    }
    if (distinctInOrder(*days).size() > ICAL_BY_DAY_SIZE - 1) fail("The recurrence rule has too many BYDAY values.");
  }
  checkList(rule.daysOfTheMonth(), kMonthDays);
  checkList(rule.monthsOfTheYear(), kMonths);
  checkList(rule.weeksOfTheYear(), kWeeks);
  checkList(rule.daysOfTheYear(), kYearDays);
  checkList(rule.setPositions(), kSetPositions);
  if (weekly && present(rule.daysOfTheMonth())) fail("Days of the month are not allowed in a weekly recurrence rule.");
  if (!yearly && present(rule.weeksOfTheYear())) fail("Weeks of the year are only allowed in a yearly recurrence rule.");
  if (!yearly && present(rule.daysOfTheYear())) fail("Days of the year are only allowed in a yearly recurrence rule.");
  if (present(rule.setPositions()) && !rule.daysOfTheWeek() && !present(rule.daysOfTheMonth()) &&
      !present(rule.monthsOfTheYear()) && !present(rule.weeksOfTheYear()) && !present(rule.daysOfTheYear())) {
    fail("Set positions need another list in the recurrence rule.");
  }
  if (const auto& end = rule.recurrenceEnd()) {
    if (const auto date = end->endDate()) {
      if (!std::isfinite(date->timeIntervalSinceReferenceDate)) fail("The recurrence end date is invalid.");
    } else if (end->occurrenceCount() < 1) {
      fail("The recurrence occurrence count must be greater than 0.");
    }
  }
}

// Leaves out the rule's end, which forEachOccurrenceStart applies and the cache adds to its key.
// Every other week on Monday and Friday gives FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;WKST=MO;
// weekNumber -1 with a Friday gives -1FR.
std::string rruleText(const EKRecurrenceRule& rule) {
  std::string text = "FREQ=";
  text += kFrequencyNames[static_cast<int>(rule.frequency())];
  text += ";INTERVAL=" + std::to_string(rule.interval());
  if (const auto& days = rule.daysOfTheWeek()) {
    text += ";BYDAY=";
    text += joined(distinctInOrder(*days), ",", [](const EKRecurrenceDayOfWeek& day) {
      return (day.weekNumber != 0 ? std::to_string(day.weekNumber) : std::string()) + kWeekdayNames[day.dayOfTheWeek - 1];
    });
  }
  appendList(text, "BYMONTHDAY", rule.daysOfTheMonth());
  appendList(text, "BYMONTH", rule.monthsOfTheYear());
  appendList(text, "BYWEEKNO", rule.weeksOfTheYear());
  appendList(text, "BYYEARDAY", rule.daysOfTheYear());
  appendList(text, "BYSETPOS", rule.setPositions());
  // Must agree with mondayOf, which groups a week's starts; it also decides which weeks an
  // interval above 1 skips.
  text += ";WKST=MO";
  return text;
}

// Calls visit with starts in ascending order. False means that the series has ended or cannot be
// expanded; true means that the walk stopped at stopLocal or because visit asked for it, so later
// starts may exist. fromLocal only allows skipping ahead: visit may still get starts before it.
bool forEachOccurrenceStart(const EKRecurrenceRule& rule, double firstLocal, const TimeZone& wallZone,
                            double stopLocal, const std::function<bool(double local)>& visit,
                            std::optional<double> fromLocal) {
  if (!std::isfinite(firstLocal)) return false;
  if (!(firstLocal < stopLocal)) return true;
  // The first start is an occurrence even when the rule does not match it or is invalid, so it is
  // given before the rule is checked.
  if (!(fromLocal && *fromLocal > firstLocal) && !visit(firstLocal)) return true;
  try {
    validateRecurrenceRule(rule);
  } catch (const EKError&) {
    return false;
  }
  std::int64_t remaining = INT64_MAX;
  std::optional<double> untilLocal;
  if (const auto& end = rule.recurrenceEnd()) {
    if (const auto date = end->endDate()) {
      untilLocal = localSeconds(wallZone.wallClock(*date));
    } else {
      remaining = end->occurrenceCount() - 1;  // the first start was the first occurrence
    }
  }
  // libical works in whole seconds; a fraction of the first start is carried by every start.
  const double whole = std::floor(firstLocal);
  const double fraction = firstLocal - whole;
  if (whole < -4.0e10 || whole > 4.0e10) return false;  // far outside the iterator's years

  // icalerrno stays set after a failure; clearing it first keeps an older error from being taken
  // for one of this rule.
  icalerror_clear_errno();
  const Mended mended = mend(rule);
  const std::string text = rruleText(mended.forIterator);
  icalrecurrencetype recurrence = icalrecurrencetype_from_string(text.c_str());
  if (icalerrno != ICAL_NO_ERROR || recurrence.freq == ICAL_NO_RECURRENCE) {
    icalerror_clear_errno();
    return false;
  }
  std::unique_ptr<icalrecur_iterator, IteratorDeleter> iterator(
      icalrecur_iterator_new(recurrence, icalTimeOfLocal(static_cast<std::int64_t>(whole))));
  if (!iterator || icalerrno != ICAL_NO_ERROR) {
    icalerror_clear_errno();
    return false;
  }
  // Jumping ahead needs whole days of margin, so that nothing from fromLocal on is lost.
  if (fromLocal && remaining == INT64_MAX && !mended.weeklySetPositions && *fromLocal - 2 * kSecondsPerDay > firstLocal && std::isfinite(*fromLocal) &&
      *fromLocal < 4.0e10) {
    // Not done with a count or weekly set positions: skipped starts would go uncounted, and a week
    // entered in the middle would give the wrong positions. For a fromLocal of 882000, ten days
    // and five hours, the jump goes to day 8 at 00:00.
    const std::int64_t jump = static_cast<std::int64_t>(std::floor((*fromLocal - 2 * kSecondsPerDay) / kSecondsPerDay)) * 86400;
    if (icalrecur_iterator_set_start(iterator.get(), icalTimeOfLocal(jump)) == 0 || icalerrno != ICAL_NO_ERROR) {
      icalerror_clear_errno();
      iterator.reset(icalrecur_iterator_new(recurrence, icalTimeOfLocal(static_cast<std::int64_t>(whole))));
      if (!iterator) return false;
    }
  }
  // The starts the iterator gives, with the mended parts applied: a week's starts are held
  // until the week is complete when its set positions must be chosen.
  std::vector<icaltimetype> week;
  std::int64_t weekMonday = 0;
  bool iteratorDone = false;
  std::int64_t step = 0;
  std::vector<icaltimetype> ready;
  std::size_t readyAt = 0;
  // Gives the next start, or nothing once the iterator is done. It loops because one step may give
  // no start: a filtered day, a week still being gathered, or a week that has none of the
  // positions.
  auto nextStart = [&]() -> std::optional<icaltimetype> {
    while (readyAt >= ready.size()) {
      ready.clear();
      readyAt = 0;
      if (iteratorDone) return std::nullopt;
      icaltimetype next = icaltime_null_time();
      // Filtered starts count as steps too, so a rule whose days rarely or never match cannot keep
      // this loop running.
      if (step++ >= kMaxExpansionSteps) {
        iteratorDone = true;
      } else {
        next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next) || icalerrno != ICAL_NO_ERROR) iteratorDone = true;
      }
      if (!iteratorDone && mended.monthDays && !onMonthDay(next, *mended.monthDays)) continue;
      if (!mended.weeklySetPositions) {
        if (!iteratorDone) ready.push_back(next);
        continue;
      }
      // A week is complete when a start of another week arrives or the iterator ends; that start
      // then opens the next week below. iteratorDone is tested first because next may hold no date
      // then.
      if (!week.empty() && (iteratorDone || mondayOf(next) != weekMonday)) {
        ready = atPositions(week, *mended.weeklySetPositions);
        week.clear();
      }
      if (!iteratorDone) {
        if (week.empty()) weekMonday = mondayOf(next);
        week.push_back(next);
      }
    }
    return ready[readyAt++];
  };
  bool more = false;
  while (remaining > 0) {
    const auto next = nextStart();
    if (!next) break;
    const double local = localOfIcalTime(*next) + fraction;
    if (local <= firstLocal) continue;  // the first start was given already
    // This test comes before the end date's, so a start past both still counts as more to come.
    if (local >= stopLocal) {
      more = true;
      break;
    }
    if (untilLocal && local > *untilLocal) break;
    --remaining;
    if (!visit(local)) {
      more = true;
      break;
    }
  }
  icalerror_clear_errno();
  return more;
}

// Serves the starts from an entry that covers the range, building it when there is none or it is
// too narrow. The list may hold more than was asked for, and the reference is good only until the
// next call, which may rebuild or drop it.
const std::vector<double>& ExpansionCache::starts(const EKRecurrenceRule& rule, double firstLocal,
                                                  const TimeZone& wallZone, double fromLocal, double stopLocal) {
  // Ten years beyond what is asked, so that the next windows are served from the list.
  constexpr double kReach = 10 * 366 * kSecondsPerDay;
  constexpr std::size_t kMaxEntries = 512;
  try {
    validateRecurrenceRule(rule);
  } catch (const EKError&) {
    unexpandable_.assign(1, firstLocal);  // such a series has only its own start
    return unexpandable_;
  }
  // The key holds what the starts depend on, so series with equal keys share a list. The zone is
  // part of it because it places the end date; U and C keep a date and a count apart.
  std::string key = rruleText(rule) + "|" + wallZone.identifier() + "|" + std::to_string(firstLocal);
  if (const auto& end = rule.recurrenceEnd()) {
    key += end->endDate() ? "|U" + std::to_string(end->endDate()->timeIntervalSinceReferenceDate)
                          : "|C" + std::to_string(end->occurrenceCount());
  }
  auto found = entries_.find(key);
  if (found != entries_.end() && found->second.coveredFrom <= std::max(fromLocal, firstLocal) &&
      (found->second.complete || found->second.coveredUntil >= stopLocal)) {
    return found->second.starts;
  }
  if (found == entries_.end()) {
    // At 512 entries the whole cache is emptied, which also ends the lists returned earlier.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    found = entries_.emplace(std::move(key), Entry{}).first;
  }
  Entry& entry = found->second;
  entry.starts.clear();
  entry.coveredFrom = std::max(fromLocal, firstLocal);
  entry.coveredUntil = std::max(stopLocal, firstLocal) + kReach;
  entry.complete = !forEachOccurrenceStart(
      rule, firstLocal, wallZone, entry.coveredUntil,
      [&](double local) {
        // The walk may give starts from before coveredFrom, as its jump lands two to three days
        // early; they are dropped so that the list holds just the range the entry states.
        if (local >= entry.coveredFrom) entry.starts.push_back(local);
        return true;
      },
      entry.coveredFrom);
  return entry.starts;
}

}  // namespace platform::eventkit
