// Table-driven checks of JSON read failures: each case is a document and the decoding error it
// must give (kind, coding path and, where it matters, the debug description).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSON.hpp"
#include "Support/Caught.hpp"

namespace testsupport {

struct DecodingFailureCase {
  std::string text;
  platform::json::DecodingError::Kind kind;
  std::vector<std::string> path;
  std::string debug;  // checked when not empty
};

// Reads each case's text with `read` and expects exactly its error.
inline void expectDecodingFailures(const std::vector<DecodingFailureCase>& cases,
                                   const std::function<void(const platform::json::Decoder&)>& read) {
  for (const DecodingFailureCase& c : cases) {
    SCOPED_TRACE(c.text);
    const platform::json::Value value = platform::json::parse(c.text);
    const auto error = testsupport::caught<platform::json::DecodingError>(
        [&] { read(platform::json::Decoder(value, platform::json::DateCoding::secondsSince1970)); });
    if (!error) {
      ADD_FAILURE() << "read without an error";
      continue;
    }
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->codingPath(), c.path);
    if (!c.debug.empty()) {
      EXPECT_EQ(error->debugDescription(), c.debug);
    }
  }
}

}  // namespace testsupport
