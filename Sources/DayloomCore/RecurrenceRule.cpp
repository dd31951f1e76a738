#include "DayloomCore/RecurrenceRule.hpp"

#include <stdexcept>


namespace dayloom {

namespace {
[[noreturn]] void notYet() { throw std::logic_error("not yet"); }
}  // namespace

std::optional<RecurrenceRule::Frequency> RecurrenceRule::frequencyFromRawValue(std::int64_t rawValue) {
  if (rawValue < 1 || rawValue > 4) return std::nullopt;
  return static_cast<Frequency>(rawValue);
}

platform::json::Value RecurrenceRule::Day::encode(platform::json::DateCoding) const { notYet(); }
RecurrenceRule::Day RecurrenceRule::Day::decode(const platform::json::Decoder&) { notYet(); }
platform::json::Value RecurrenceRule::End::encode(platform::json::DateCoding) const { notYet(); }
RecurrenceRule::End RecurrenceRule::End::decode(const platform::json::Decoder&) { notYet(); }

RecurrenceRule RecurrenceRule::make(Frequency frequency, std::int64_t interval) {
  RecurrenceRule rule;
  rule.frequency = frequency;
  rule.interval = interval < 1 ? 1 : interval;
  return rule;
}

std::optional<RecurrenceRule> RecurrenceRule::fromDatabase(std::int64_t, std::int64_t, std::int64_t,
                                                           std::optional<double>,
                                                           const std::optional<platform::Text>&) {
  notYet();
}

RecurrenceRule RecurrenceRule::fromEventKit(const platform::EKRecurrenceRule&) { notYet(); }

const std::map<std::string, std::int64_t, std::less<>>& RecurrenceRule::dayCodes() {
  static const std::map<std::string, std::int64_t, std::less<>> codes{
      {"SU", 1}, {"MO", 2}, {"TU", 3}, {"WE", 4}, {"TH", 5}, {"FR", 6}, {"SA", 7}};
  return codes;
}

std::optional<std::string_view> RecurrenceRule::dayCode(std::int64_t) { notYet(); }
std::string RecurrenceRule::description() const { notYet(); }
std::size_t RecurrenceRule::hash() const { notYet(); }
platform::json::Value RecurrenceRule::encode(platform::json::DateCoding) const { notYet(); }
RecurrenceRule RecurrenceRule::decode(const platform::json::Decoder&) { notYet(); }

}  // namespace dayloom

std::size_t std::hash<dayloom::RecurrenceRule::Day>::operator()(
    const dayloom::RecurrenceRule::Day&) const noexcept {
  return 0;
}
std::size_t std::hash<dayloom::RecurrenceRule::End>::operator()(
    const dayloom::RecurrenceRule::End&) const noexcept {
  return 0;
}
