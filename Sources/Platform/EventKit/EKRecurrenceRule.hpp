// The recurrence rule of a repeating calendar event, as the calendar store takes and gives it:
// frequency, interval, the optional BY lists and an optional end. Plain values; the store checks
// them when an event is saved, so any numbers may be held here.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Foundation/Date.hpp"

namespace platform {

enum class EKRecurrenceFrequency : int {
  daily = 0,
  weekly = 1,
  monthly = 2,
  yearly = 3,
};

// A weekday of a rule, with an optional ordinal: weekNumber 0 means every such weekday,
// +n / -n the n-th from the start / end of the month or year.
struct EKRecurrenceDayOfWeek {
  int dayOfTheWeek = 1;  // 1 = Sunday ... 7 = Saturday
  int weekNumber = 0;

  EKRecurrenceDayOfWeek() = default;
  explicit EKRecurrenceDayOfWeek(int day, int week = 0) : dayOfTheWeek(day), weekNumber(week) {}

  static EKRecurrenceDayOfWeek dayOfWeek(int day) { return EKRecurrenceDayOfWeek(day); }
  static EKRecurrenceDayOfWeek dayOfWeek(int day, int week) {
    return EKRecurrenceDayOfWeek(day, week);
  }

  friend bool operator==(const EKRecurrenceDayOfWeek&, const EKRecurrenceDayOfWeek&) = default;
};

// Where a series stops: after a number of occurrences or at a date (inclusive).
class EKRecurrenceEnd {
 public:
  explicit EKRecurrenceEnd(Date end) : endDate_(end) {}
  explicit EKRecurrenceEnd(std::int64_t occurrenceCount) : occurrenceCount_(occurrenceCount) {}
  static EKRecurrenceEnd withEnd(Date end) { return EKRecurrenceEnd(end); }
  static EKRecurrenceEnd withOccurrenceCount(std::int64_t count) { return EKRecurrenceEnd(count); }

  // The end date of a date end; absent for a count end.
  std::optional<Date> endDate() const { return endDate_; }
  // The count of a count end; 0 for a date end.
  std::int64_t occurrenceCount() const { return occurrenceCount_; }

  friend bool operator==(const EKRecurrenceEnd&, const EKRecurrenceEnd&) = default;

 private:
  std::optional<Date> endDate_;
  std::int64_t occurrenceCount_ = 0;
};

class EKRecurrenceRule {
 public:
  // Every list is optional; an empty list is taken as absent.
  EKRecurrenceRule(EKRecurrenceFrequency frequency, std::int64_t interval,
                   std::optional<std::vector<EKRecurrenceDayOfWeek>> daysOfTheWeek = std::nullopt,
                   std::optional<std::vector<int>> daysOfTheMonth = std::nullopt,
                   std::optional<std::vector<int>> monthsOfTheYear = std::nullopt,
                   std::optional<std::vector<int>> weeksOfTheYear = std::nullopt,
                   std::optional<std::vector<int>> daysOfTheYear = std::nullopt,
                   std::optional<std::vector<int>> setPositions = std::nullopt,
                   std::optional<EKRecurrenceEnd> end = std::nullopt)
      : frequency_(frequency),
        interval_(interval),
        daysOfTheWeek_(nonEmpty(daysOfTheWeek)),
        daysOfTheMonth_(nonEmpty(daysOfTheMonth)),
        monthsOfTheYear_(nonEmpty(monthsOfTheYear)),
        weeksOfTheYear_(nonEmpty(weeksOfTheYear)),
        daysOfTheYear_(nonEmpty(daysOfTheYear)),
        setPositions_(nonEmpty(setPositions)),
        recurrenceEnd_(end) {}

  EKRecurrenceFrequency frequency() const { return frequency_; }
  std::int64_t interval() const { return interval_; }
  const std::optional<std::vector<EKRecurrenceDayOfWeek>>& daysOfTheWeek() const {
    return daysOfTheWeek_;
  }
  const std::optional<std::vector<int>>& daysOfTheMonth() const { return daysOfTheMonth_; }
  const std::optional<std::vector<int>>& monthsOfTheYear() const { return monthsOfTheYear_; }
  const std::optional<std::vector<int>>& weeksOfTheYear() const { return weeksOfTheYear_; }
  const std::optional<std::vector<int>>& daysOfTheYear() const { return daysOfTheYear_; }
  const std::optional<std::vector<int>>& setPositions() const { return setPositions_; }
  const std::optional<EKRecurrenceEnd>& recurrenceEnd() const { return recurrenceEnd_; }

  friend bool operator==(const EKRecurrenceRule&, const EKRecurrenceRule&) = default;

 private:
  template <typename T>
  static std::optional<std::vector<T>> nonEmpty(const std::optional<std::vector<T>>& list) {
    if (!list.has_value() || list->empty()) return std::nullopt;
    return list;
  }

  EKRecurrenceFrequency frequency_;
  std::int64_t interval_;
  std::optional<std::vector<EKRecurrenceDayOfWeek>> daysOfTheWeek_;
  std::optional<std::vector<int>> daysOfTheMonth_;
  std::optional<std::vector<int>> monthsOfTheYear_;
  std::optional<std::vector<int>> weeksOfTheYear_;
  std::optional<std::vector<int>> daysOfTheYear_;
  std::optional<std::vector<int>> setPositions_;
  std::optional<EKRecurrenceEnd> recurrenceEnd_;
};

}  // namespace platform
