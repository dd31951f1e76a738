#include "DayloomCore/RestoreEngine.hpp"

#include <memory>

namespace dayloom {

RestoreEngine::RestoreEngine() : ek_(std::make_shared<platform::EKEventStore>()) {}

RestoreEngine::~RestoreEngine() { executor_.stop(); }

platform::Future<void> RestoreEngine::requestCalendarAccess() {
  return perform([this] { ek_.requestAccess(); });
}

}  // namespace dayloom
