// The enumerations and the error of the calendar store.
#pragma once

#include <string>

#include "Platform/PlatformError.hpp"

namespace platform {

// How far a save or removal of a repeating event reaches.
enum class EKSpan : int {
  thisEvent = 0,
  futureEvents = 1,
};

enum class EKEntityType : int {
  event = 0,
  reminder = 1,
};

enum class EKAuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  fullAccess = 3,
  writeOnly = 4,
};

// The kind of account a calendar belongs to. Other values than these can occur.
enum class EKCalendarType : int {
  local = 0,
  calDAV = 1,
  exchange = 2,
  subscription = 3,
  birthday = 4,
};

// An error of the calendar store; what() is its standard description, shown as it stands.
class EKError : public PlatformError {
 public:
  explicit EKError(const std::string& description) : PlatformError(description) {}
};

}  // namespace platform
