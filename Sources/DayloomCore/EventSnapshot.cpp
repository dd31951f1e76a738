#include "DayloomCore/EventSnapshot.hpp"

#include <algorithm>
#include <stdexcept>

namespace dayloom {

namespace {
[[noreturn]] void notYet() { throw std::logic_error("not yet"); }
}  // namespace

double AlarmSpec::sortKey() const {
  if (isRelative()) return static_cast<double>(relativeOffset());
  return absoluteDate().timeIntervalSinceReferenceDate + 1e12;
}

std::size_t AlarmSpec::hash() const { notYet(); }
std::string AlarmSpec::description() const { notYet(); }
platform::json::Value AlarmSpec::encode(platform::json::DateCoding) const { notYet(); }
AlarmSpec AlarmSpec::decode(const platform::json::Decoder&) { notYet(); }

void sortAlarms(std::vector<AlarmSpec>& alarms) { std::stable_sort(alarms.begin(), alarms.end()); }

std::size_t FieldChange::hash() const { notYet(); }

std::string EventSnapshot::format(platform::Date, bool, bool) { notYet(); }
std::string EventSnapshot::startText() const { return format(start, isFloating(), isAllDay); }
std::vector<FieldChange> EventSnapshot::changes(const EventSnapshot&, const CompareOptions&) const {
  notYet();
}
platform::json::Value EventSnapshot::encode(platform::json::DateCoding) const { notYet(); }
EventSnapshot EventSnapshot::decode(const platform::json::Decoder&) { notYet(); }

}  // namespace dayloom
