// The iCalendar reader over a generated file of 50 000 events (about 21 MiB: CR LF, folds, zoned
// starts with Windows zone names among them, RRULEs, alarms, X- properties). `parse` is timed
// beside a bare pass that only cuts the same bytes into logical lines; each result is dropped
// outside the timing, and the tree's teardown is timed on its own at three sizes (it should grow
// linearly). The last benchmark reads every date, duration and RRULE of the tree.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DayloomCore/ICalendar.hpp"
#include "DayloomCoreTests/GeneratedCalendar.hpp"

namespace {

using dayloom::ICalComponent;
using dayloom::ICalParser::parse;
using Tree = std::vector<std::unique_ptr<ICalComponent>>;

constexpr std::size_t kEvents = 50000;

// Made once per size; benchmarks run on one thread.
const std::string& calendar(std::size_t events) {
  static std::map<std::size_t, std::string> texts;
  std::string& text = texts[events];
  if (text.empty()) text = testsupport::generatedCalendar(events, 20);
  return text;
}

// Logical lines as plainly as they can be had: cut at LF, a CR before it dropped, a line starting
// with a blank appended to the one before, empty lines skipped.
std::vector<std::string> bareLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t stop = text.find('\n', at);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view piece = text.substr(at, stop - at);
    at = stop + 1;
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (piece.empty()) continue;
    if ((piece.front() == ' ' || piece.front() == '\t') && !lines.empty()) {
      lines.back().append(piece.substr(1));
    } else {
      lines.emplace_back(piece);
    }
  }
  return lines;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = calendar(kEvents);
  // One untimed run first, so that each pass finds the heap as its own last run left it (the
  // first pass of a process otherwise pays for the pages it touches).
  parse(text);
  for (auto _ : state) {
    Tree tree = parse(text);
    benchmark::DoNotOptimize(tree.data());
    state.PauseTiming();
    tree.clear();
    state.ResumeTiming();
  }
  setBytes(state, text.size());
}

void BM_BareLogicalLines(benchmark::State& state) {
  const std::string& text = calendar(kEvents);
  bareLines(text);
  for (auto _ : state) {
    std::vector<std::string> lines = bareLines(text);
    benchmark::DoNotOptimize(lines.data());
    state.PauseTiming();
    lines.clear();
    lines.shrink_to_fit();
    state.ResumeTiming();
  }
  setBytes(state, text.size());
}

void BM_Teardown(benchmark::State& state) {
  const std::string& text = calendar(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Tree tree = parse(text);
    state.ResumeTiming();
    tree.clear();
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(state.range(0));
}

// Every DTSTART, DTEND, DTSTAMP and EXDATE as a date with its TZID, every TRIGGER and DURATION
// as a duration, every RRULE as a rule.
void BM_ReadValues(benchmark::State& state) {
  const Tree tree = parse(calendar(kEvents));
  std::size_t values = 0;
  for (auto _ : state) {
    values = 0;
    std::vector<const ICalComponent*> pending;
    for (const auto& root : tree) pending.push_back(root.get());
    while (!pending.empty()) {
      const ICalComponent* node = pending.back();
      pending.pop_back();
      const dayloom::ICalProperty* start = node->first("DTSTART");
      const auto tzid = start != nullptr ? start->param("TZID") : std::nullopt;
      for (const dayloom::ICalProperty& property : node->properties) {
        const std::string& name = property.name;
        if (name == "DTSTART" || name == "DTEND" || name == "DTSTAMP" || name == "EXDATE") {
          benchmark::DoNotOptimize(dayloom::ICalDate::parse(property.value, property.param("TZID")));
        } else if (name == "TRIGGER" || name == "DURATION") {
          benchmark::DoNotOptimize(dayloom::iCalDuration(property.value));
        } else if (name == "RRULE") {
          benchmark::DoNotOptimize(dayloom::recurrenceRuleFromRRULE(property.value, tzid));
        } else {
          continue;
        }
        ++values;
      }
      for (const auto& child : node->children) pending.push_back(child.get());
    }
  }
  state.counters["values"] = static_cast<double>(values);
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareLogicalLines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Teardown)
    ->Unit(benchmark::kMillisecond)
    ->Arg(kEvents / 4)
    ->Arg(kEvents / 2)
    ->Arg(kEvents)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadValues)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
