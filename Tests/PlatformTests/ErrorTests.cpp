// Every error the platform layers throw is caught as the one base, with its whole text from
// both description() and what().
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Error.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSON.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

// One row of the table: act has to throw, and text gives the whole message expected. Both take the
// environment as a parameter because the table is built before any test has made one, and the
// "file" message contains a path below that test's own home.
struct ErrorCase {
  const char* name;
  std::function<void(const testsupport::TestEnvironment& world)> act;
  std::function<std::string(const testsupport::TestEnvironment& world)> text;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class OneErrorBase : public testing::TestWithParam<ErrorCase> {};

TEST_P(OneErrorBase, CatchesEveryPlatformErrorWithItsText) {
  testsupport::TestEnvironment world;
  const ErrorCase& c = GetParam();
  try {
    // An exception that is not a platform::Error passes the catch below, and gtest then reports it
    // as a failure of the case.
    c.act(world);
    FAIL() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.description(), c.text(world));
    EXPECT_EQ(std::string(error.what()), error.description());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layers, OneErrorBase,
    testing::Values(
        ErrorCase{"file",
                  [](const auto& world) { (void)platform::FileManager::contents(world.home() / "missing"); },
                  [](const auto& world) {
                    // The message quotes the full path in curly quotes and ends with the system's
                    // own text for ENOENT.
                    return "Couldn't open “" + (world.home() / "missing").string() + "”: No such file or directory";
                  }},
        ErrorCase{"decoding", [](const auto&) { (void)platform::json::parse("{"); },
                  [](const auto&) { return std::string("The data couldn't be read because it isn't in the correct format."); }},
        ErrorCase{"encoding",
                  [](const auto&) { (void)platform::json::writeCompact(platform::json::Value(std::nan(""))); },
                  [](const auto&) {
                    // JSON has no form for NaN, so a bare NaN is enough to make the writer refuse.
                    return std::string("The data couldn't be written because it isn't in the correct format.");
                  }},
        ErrorCase{"compression",
                  [](const auto&) {
                    // An LZFSE block starts with a four-byte magic. "nope" matches none, so
                    // decoding fails at the very first block and the four zeros are never reached
                    // as data.
                    const std::vector<std::uint8_t> garbage{'n', 'o', 'p', 'e', 0, 0, 0, 0};
                    (void)platform::lzfse::decompress(garbage);
                  },
                  [](const auto&) { return std::string("invalid LZFSE stream: unknown block magic"); }},
        ErrorCase{"reversedInterval", [](const auto&) { (void)platform::DateInterval(platform::Date(1), platform::Date(0)); },
                  [](const auto&) { return std::string("A date interval cannot end before it starts."); }}));

}  // namespace
