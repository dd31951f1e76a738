// Fake system tools for tests: /bin/sh scripts placed at the macOS tool paths ("/usr/bin/tmutil",
// "/sbin/mount", ...) under the test environment's tool root, where the process layer finds them.
//
// Each fake records every call's arguments exactly (spaces, empty arguments and line feeds
// included), one record per call in call order, even when calls run at once; then it answers
// the argument list with the output and status set for it, after running the answer's shell step
// if it has one. A call whose argument list has no answer (and no answer for the others) fails
// with status 97 and says so on its standard error.
//
//   testsupport::FakeTools tools(world.toolRoot());
//   tools.answer("/usr/sbin/diskutil", {"info", "-plist", "disk3s2"}, {.output = plist});
//   ... code under test runs the tool ...
//   EXPECT_EQ(tools.calls("/usr/sbin/diskutil"), (FakeTools::Calls{{"info", "-plist", "disk3s2"}}));
//
// Canned outputs and steps are kept in data files beside the scripts, never pasted into them.
// REQUIRES: answers are set before the tool runs; calls() may be read at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct ToolAnswer {
  // Written to standard output byte for byte, after the step.
  std::string output{};
  std::int32_t status = 0;
  // Shell commands run first, in a subshell of the fake, with the tool's arguments as "$@" and
  // its standard output and error; a step that fails ends the call with the step's status.
  std::string step{};
};

class FakeTools {
 public:
  using Arguments = std::vector<std::string>;
  using Calls = std::vector<Arguments>;

  // Fakes below `toolRoot`, which must be a test's own folder: never "/".
  explicit FakeTools(std::filesystem::path toolRoot);

  // Installs the fake at the macOS path `tool` when it is not there yet, and answers calls with
  // exactly `arguments` with `answer` (replacing an earlier answer to the same list).
  void answer(std::string_view tool, const Arguments& arguments, const ToolAnswer& answer);
  // The answer to every argument list that has none of its own.
  void answerOthers(std::string_view tool, const ToolAnswer& answer);

  // The argument lists (after argv[0]) of every call of the tool so far, in call order.
  Calls calls(std::string_view tool) const;

  // The file that runs for the macOS path `tool`.
  std::filesystem::path fileOf(std::string_view tool) const;

 private:
  std::filesystem::path dataOf(std::string_view tool) const;
  std::filesystem::path install(std::string_view tool);
  void writeAnswer(const std::filesystem::path& base, const ToolAnswer& answer) const;

  std::filesystem::path toolRoot_;
  // For each tool, the argument records that have an answer, by answer number.
  std::map<std::string, std::vector<std::string>, std::less<>> answered_;
};

// A point at which a fake's step waits until the test lets it go: `step()` marks that the tool
// got there and then waits; `release()` lets every waiting step go on.
class ToolGate {
 public:
  // Keeps its marks in `folder`, which is created.
  explicit ToolGate(std::filesystem::path folder);

  std::string step() const;
  // True once a step has reached the gate; false when none did within `limit`.
  bool waitUntilReached(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  void release() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace testsupport
