// The error a test expects, caught in one place.
//
//   EXPECT_EQ(testsupport::caughtText([&] { SQLiteDB db(missing); }), "Cannot open ...");
//   const auto error = testsupport::caught<FileError>([&] { fm::contents(folder); });
//   ASSERT_TRUE(error);
//   EXPECT_EQ(error->code(), EISDIR);
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Error.hpp"

namespace testsupport {

// The error of type E that `run` throws, copied out; absent when `run` returns normally. An
// exception of any other type passes through, so the test fails with it. Only our own errors:
// their copy keeps the whole text, which a copied std::exception would lose.
template <typename E = platform::Error, typename Run>
std::optional<E> caught(Run&& run) {
  static_assert(std::is_base_of_v<platform::Error, E>, "one of our errors: platform::Error or a type derived from it");
  try {
    std::forward<Run>(run)();
  } catch (const E& error) {
    return error;
  }
  return std::nullopt;
}

// The description of the error of type E that `run` throws; empty when it throws none.
template <typename E = platform::Error, typename Run>
std::string caughtText(Run&& run) {
  const std::optional<E> error = caught<E>(std::forward<Run>(run));
  return error ? error->description() : std::string();
}

}  // namespace testsupport
