// Arbitrary bytes as the specifier of a Recurrence row, as an EventSnapshot document and as alarm
// offsets: the readers never fail outside their stated errors, rules they build keep their
// invariants, and a snapshot that reads writes and reads back with no change.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/RecurrenceRule.hpp"
#include "Platform/Foundation/JSON.hpp"

namespace {

// Aborts in every build, where assert would vanish under NDEBUG; the fuzzer then reports the input
// as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

// Only the specifier varies here, so no bytes at all may make fromDatabase return nothing.
void readSpecifier(std::string_view bytes) {
  auto rule = dayloom::RecurrenceRule::fromDatabase(2, 0, 0, std::nullopt, platform::Text(bytes));
  check(rule.has_value());
  check(rule->interval >= 1);
  check(std::is_sorted(rule->daysOfWeek.begin(), rule->daysOfWeek.end()));
  check(std::is_sorted(rule->daysOfMonth.begin(), rule->daysOfMonth.end()));
  check(std::is_sorted(rule->setPositions.begin(), rule->setPositions.end()));
  // Leftover text is either absent or has content; an empty string must not stand for "nothing
  // left over".
  check(!rule->unparsed || !rule->unparsed->empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  check(rule->description().rfind("FREQ=WEEKLY", 0) == 0);
}

void readSnapshot(std::string_view bytes) {
  using platform::json::DateCoding;
  platform::json::Value document;
  try {
    document = platform::json::parse(bytes);
  } catch (const platform::json::DecodingError&) {
    return;
  }
  // The parsed document is tried under both date codings, and a refusal under one still lets the
  // other run.
  for (DateCoding coding : {DateCoding::secondsSince1970, DateCoding::iso8601}) {
    dayloom::EventSnapshot snapshot;
    try {
      snapshot = dayloom::EventSnapshot::decode(platform::json::Decoder(document, coding));
    } catch (const platform::json::DecodingError&) {
      continue;
    }
    (void)snapshot.startText();
    for (const auto& alarm : snapshot.alarms) (void)alarm.description();
    const platform::json::Value written = snapshot.encode(DateCoding::secondsSince1970);
    // Written as seconds whatever coding was read, so it must be read back as seconds. This decode
    // stands outside the try: a DecodingError here escapes and ends the run as a failure.
    const dayloom::EventSnapshot back =
        dayloom::EventSnapshot::decode(platform::json::Decoder(written, DateCoding::secondsSince1970));
    check(back.alarms == snapshot.alarms);
    check(back.recurrence == snapshot.recurrence);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readSpecifier(bytes);
  readSnapshot(bytes);
  if (size >= sizeof(std::int64_t)) {
    std::int64_t offset = 0;
    // The bytes may not be aligned for a 64-bit read, hence the copy; inputs under eight bytes
    // skip this step.
    std::memcpy(&offset, data, sizeof offset);
    check(!dayloom::AlarmSpec::relative(offset).description().empty());
  }
  return 0;
}
