// Costs of Text and JSON on the paths that the database reader and the snapshot fingerprint take:
// building record fields (mostly short ASCII), comparing and hashing them, and writing a document.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/Text.hpp"

namespace {

// Times single operations on text and JSON values, with the source strings and documents built
// before the timed loops. The three sample strings separate plain ASCII from accented text in
// composed and decomposed form. sampleDocument() supplies the writing, parsing and decoding
// benchmarks, so their figures describe the same events. Results go through DoNotOptimize, because
// the compiler could otherwise drop work whose result is unused.
const std::string kASCII = "Weekly planning meeting, room 4";
const std::string kComposed = "R\xC3\xA9union d'\xC3\xA9quipe \xC3\xA0 Z\xC3\xBCrich";
// The same 25 visible characters as kComposed, but an accent is a separate combining mark: é takes
// three bytes here and two there, giving 33 bytes against 29. A hex escape swallows any hex digits
// after it, so the letter that follows one must not be a to f.
const std::string kDecomposed = "Re\xCC\x81union d'e\xCC\x81quipe a\xCC\x80 Zu\xCC\x88rich";

void BM_TextFromASCII(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::Text(kASCII));
}
BENCHMARK(BM_TextFromASCII);

void BM_TextFromComposed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::Text(kComposed));
}
BENCHMARK(BM_TextFromComposed);

void BM_TextFromDecomposed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::Text(kDecomposed));
}
BENCHMARK(BM_TextFromDecomposed);

void BM_TextHashSetOfASCII(benchmark::State& state) {
  std::vector<platform::Text> texts;
  for (int i = 0; i < 1000; ++i) texts.emplace_back("event-" + std::to_string(i) + "@example.com");
  for (auto _ : state) {
    // The set is built and destroyed within the iteration, so the time covers copying, hashing,
    // node allocation and release for 1000 distinct texts.
    std::unordered_set<platform::Text> set(texts.begin(), texts.end());
    benchmark::DoNotOptimize(set.size());
  }
}
BENCHMARK(BM_TextHashSetOfASCII);

void BM_CharacterCount(benchmark::State& state) {
  // Argument 0 selects the ASCII sample, 1 the composed one.
  const platform::Text text(state.range(0) == 0 ? kASCII : kComposed);
  for (auto _ : state) benchmark::DoNotOptimize(platform::characterCount(text));
}
BENCHMARK(BM_CharacterCount)->Arg(0)->Arg(1);

void BM_TrimmedASCII(benchmark::State& state) {
  const platform::Text text("  " + kASCII + "\n");
  for (auto _ : state) benchmark::DoNotOptimize(platform::trimmed(text));
}
BENCHMARK(BM_TrimmedASCII);

platform::json::Value sampleDocument(int events) {
  using platform::json::Value;
  Value list = Value::array();
  for (int i = 0; i < events; ++i) {
    Value event = Value::object();
    // The product is computed as int, which holds up to i = 24855; larger documents need a wider
    // type.
    event["uniqueIdentifier"] = "ABCDEF-" + std::to_string(i) + "/RID=" + std::to_string(i * 86400);
    event["title"] = kComposed;
    // Odd indexes end in half a second, as in 1709289000.5 for i = 1, so fractional numbers are
    // written and parsed too.
    event["start"] = 1709285400.0 + i * 3600.5;
    event["isAllDay"] = i % 7 == 0;
    event["alarms"] = Value::array({platform::json::taggedCase("relative", Value(-900))});
    list.push_back(std::move(event));
  }
  Value document = Value::object();
  document["events"] = std::move(list);
  return document;
}

void BM_WriteCompactSorted(benchmark::State& state) {
  const auto document = sampleDocument(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = platform::json::writeCompactSorted(document);
    // Adds up the output's length, so throughput counts bytes written.
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteCompactSorted)->Arg(1000);

void BM_Parse(benchmark::State& state) {
  const std::string text =
      platform::json::writeCompact(sampleDocument(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(platform::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Arg(1000);

void BM_Decode(benchmark::State& state) {
  using platform::json::Decoder;
  const auto document = sampleDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const Decoder root(document, platform::json::DateCoding::secondsSince1970);
    std::size_t fields = 0;
    for (const Decoder& event : root.at("events").array()) {
      fields += event.at("uniqueIdentifier").text().str().size();
      fields += event.at("title").text().str().size();
      fields += static_cast<std::size_t>(event.at("start").date().timeIntervalSinceReferenceDate > 0);
      fields += static_cast<std::size_t>(event.at("isAllDay").boolean());
      // The sample events have no location, so this measures the lookup of an absent key and adds
      // 0.
      fields += event.optional("location").has_value() ? 1 : 0;
      for (const Decoder& alarm : event.at("alarms").array()) {
        // The offset of -900 wraps when cast to an unsigned type, which is well defined; the sum
        // only keeps the reads alive and has no meaning of its own.
        fields += static_cast<std::size_t>(alarm.taggedCase({"relative", "absolute"}).second.integer());
      }
    }
    benchmark::DoNotOptimize(fields);
  }
  // Items are events, so the rate reads as events decoded per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Decode)->Arg(1000);

}  // namespace
