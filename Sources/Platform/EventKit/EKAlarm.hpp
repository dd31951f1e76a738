// An alarm of a calendar item: at an absolute date, or at an offset from the item's start
// (negative = before). The offset is kept as the double it was given; readers truncate it.
#pragma once

#include <optional>

#include "Platform/Foundation/Date.hpp"

namespace platform {

class EKAlarm {
 public:
  static EKAlarm withAbsoluteDate(Date date) { return EKAlarm(date, 0); }
  static EKAlarm withRelativeOffset(double seconds) { return EKAlarm(std::nullopt, seconds); }

  std::optional<Date> absoluteDate() const { return absoluteDate_; }
  // 0 for an absolute alarm.
  double relativeOffset() const { return relativeOffset_; }

  friend bool operator==(const EKAlarm&, const EKAlarm&) = default;

 private:
  EKAlarm(std::optional<Date> date, double offset) : absoluteDate_(date), relativeOffset_(offset) {}

  std::optional<Date> absoluteDate_;
  double relativeOffset_ = 0;
};

}  // namespace platform
