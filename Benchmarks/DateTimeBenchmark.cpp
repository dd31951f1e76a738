// The date paths that run once per event or per restore point: zone offsets, wall clock to
// instant and back, stamps and the locale styles.
#include <benchmark/benchmark.h>

#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/DateFormatter.hpp"

namespace {

using platform::Date;
using platform::TimeZone;

const TimeZone& berlin() {
  static const TimeZone zone = TimeZone::named("Europe/Berlin").value_or(TimeZone::gmt());
  return zone;
}

// Spread over a century, past the zone files' last listed transition.
Date dateAt(int i) { return Date(-9.0e8 + (i % 4096) * 1.0e6); }

void BM_SecondsFromGMT(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(berlin().secondsFromGMT(dateAt(i++)));
}
BENCHMARK(BM_SecondsFromGMT);

void BM_WallClockRoundTrip(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(berlin().instant(berlin().wallClock(dateAt(i++))));
}
BENCHMARK(BM_WallClockRoundTrip);

void BM_StartOfDay(benchmark::State& state) {
  const platform::Calendar calendar(berlin());
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(calendar.startOfDay(dateAt(i++)));
}
BENCHMARK(BM_StartOfDay);

void BM_StampRoundTrip(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    const std::string stamp = platform::formatDate(dateAt(i++), platform::DatePattern::stamp, berlin());
    benchmark::DoNotOptimize(platform::parseDate(stamp, platform::DatePattern::stamp, berlin()));
  }
}
BENCHMARK(BM_StampRoundTrip);

void BM_AbbreviatedDate(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::formatDate(dateAt(i++), platform::DateStyle::abbreviatedWithShortenedTime, berlin(), "en_US"));
  }
}
BENCHMARK(BM_AbbreviatedDate);

}  // namespace
