// The core library's errors are caught as the platform's one base, with their whole message.
#include <gtest/gtest.h>

#include <string>

#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/SQLiteDB.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "Platform/Error.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

// Checks that the concrete type survives being caught by its base reference, and that what() gives
// the same text as description().
TEST(ErrorBase, CatchesTheCoreErrorsWithTheirMessage) {
  testsupport::TestEnvironment world;
  const auto missing = world.root() / "missing.sqlitedb";
  try {
    // No step creates this path, so the constructor has to throw.
    SQLiteDB db(missing.string());
    // Without this line, a constructor that returned normally would skip the handler with its
    // checks and the test would pass.
    FAIL() << "opened a missing database";
  } catch (const platform::Error& error) {
    EXPECT_NE(dynamic_cast<const SQLiteError*>(&error), nullptr);
    EXPECT_EQ(error.description(), "Cannot open " + missing.string() + ": unable to open database file");
    EXPECT_EQ(std::string(error.what()), error.description());
  }
  try {
    throw RestoreError("No backup was found.");
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.description(), "No backup was found.");
    EXPECT_EQ(std::string(error.what()), "No backup was found.");
  }
}

}  // namespace
}  // namespace dayloom
