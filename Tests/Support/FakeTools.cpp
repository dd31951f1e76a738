/*
 * Canned answers become numbered data files that a generated shell script looks up when it runs.
 * answer() installs the script once and stores the argument list's record beside its output,
 * status and optional step. The script encodes its own arguments in the same form, logs that line
 * and compares it with the stored records, so recordOf() and the shell code must agree byte for
 * byte. calls() decodes the log again, and ToolGate builds a step that talks to the test through
 * marker files.
 */
#include "Support/FakeTools.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Platform/Foundation/FileManager.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// The record of one argument list, as the fakes write it: each argument as "x" and its bytes in
// lower-case hex, separated by single spaces, so that any byte survives a line of text.
std::string recordOf(const FakeTools::Arguments& arguments) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string record;
  for (const std::string& argument : arguments) {
    if (!record.empty()) record += ' ';
    record += 'x';
    // The bytes "a b" become "x612062". An empty argument is a bare "x", which keeps it distinct
    // from an empty list. Reading bytes as unsigned keeps both digit indexes within 0 to 15.
    for (const unsigned char byte : argument) {
      record += kDigits[byte >> 4];
      record += kDigits[byte & 0xF];
    }
  }
  return record;
}

FakeTools::Arguments argumentsOf(const std::string& record) {
  FakeTools::Arguments arguments;
  if (record.empty()) return arguments;
  std::istringstream fields(record);
  for (std::string field; std::getline(fields, field, ' ');) {
    // A whole field has odd length: the "x" plus two digits per byte.
    if (field.empty() || field.front() != 'x' || field.size() % 2 == 0) {
      throw std::runtime_error("A fake tool's call record is damaged: " + record);
    }
    std::string argument;
    for (std::size_t i = 1; i < field.size(); i += 2) {
      argument += static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16));
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped one and reopens, so it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The script of every fake: it knows nothing but where its data lives.
std::string scriptFor(const fs::path& data) {
  // The lock on descriptor 9 keeps lines of simultaneous calls whole. od needs -v, or repeated
  // rows would shrink to a "*". The search counts up from 0 and stops at the first missing .args
  // file, so answer numbers must have no gaps.
  return "#!/bin/sh\n"
         "# A fake system tool for tests: records each call, then answers from its data folder.\n"
         "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
         "data=" + shellQuoted(data.string()) + "\n"
         "record=\n"
         "for argument in \"$@\"; do\n"
         "  record=\"$record x$(printf '%s' \"$argument\" | od -An -v -tx1 | tr -d ' \\n')\"\n"
         "done\n"
         "record=${record# }\n"
         "{ flock 9 && printf '%s\\n' \"$record\" >&9; } 9>>\"$data/calls\"\n"
         "answer=\n"
         "n=0\n"
         "while [ -e \"$data/answer$n.args\" ]; do\n"
         "  if [ \"$(cat \"$data/answer$n.args\")\" = \"$record\" ]; then answer=\"$data/answer$n\"; break; fi\n"
         "  n=$((n + 1))\n"
         "done\n"
         "if [ -z \"$answer\" ] && [ -e \"$data/others.status\" ]; then answer=\"$data/others\"; fi\n"
         "if [ -z \"$answer\" ]; then\n"
         "  echo \"fake tool: no answer for these arguments\" >&2\n"
         "  exit 97\n"
         "fi\n"
         "if [ -e \"$answer.step\" ]; then ( . \"$answer.step\" ) || exit; fi\n"
         "cat \"$answer.output\"\n"
         "exit \"$(cat \"$answer.status\")\"\n";
}

void writeFile(const fs::path& file, std::string_view bytes) { platform::FileManager::write(file, bytes); }

}  // namespace

FakeTools::FakeTools(fs::path toolRoot) : toolRoot_(std::move(toolRoot)) {
  // Normalizing also catches spellings such as "/usr/..", under which fileOf() would name the real
  // tools.
  if (!toolRoot_.is_absolute() || toolRoot_.lexically_normal() == "/") {
    throw std::invalid_argument("Fake tools need a test's own tool root, not " + toolRoot_.string());
  }
}

fs::path FakeTools::fileOf(std::string_view tool) const {
  // Joining an absolute path would discard toolRoot_, so the leading slash goes first:
  // "/sbin/mount" under "/t/tools" gives "/t/tools/sbin/mount".
  return toolRoot_ / fs::path(std::string(tool)).relative_path();
}

fs::path FakeTools::dataOf(std::string_view tool) const {
  return toolRoot_ / ".fake-tools" / fs::path(std::string(tool)).relative_path();
}

fs::path FakeTools::install(std::string_view tool) {
  const fs::path data = dataOf(tool);
  const fs::path script = fileOf(tool);
  if (!fs::exists(script)) {
    fs::create_directories(data);
    fs::create_directories(script.parent_path());
    writeFile(script, scriptFor(data));
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  return data;
}

void FakeTools::writeAnswer(const fs::path& base, const ToolAnswer& answer) const {
  writeFile(base.string() + ".output", answer.output);
  writeFile(base.string() + ".status", std::to_string(answer.status));
  const fs::path step = base.string() + ".step";
  // A replaced answer may have had a step, and the script runs whatever step file it finds.
  // Removing a file that does not exist is no error.
  if (answer.step.empty()) {
    fs::remove(step);
  } else {
    writeFile(step, answer.step + "\n");
  }
}

void FakeTools::answer(std::string_view tool, const Arguments& arguments, const ToolAnswer& answer) {
  const fs::path data = install(tool);
  // A record's index is its file number. A known list overwrites its files in place; with two
  // lists stored, a new one becomes answer2.
  std::vector<std::string>& records = answered_[std::string(tool)];
  const std::string record = recordOf(arguments);
  std::size_t number = 0;
  while (number < records.size() && records[number] != record) ++number;
  const fs::path base = data / ("answer" + std::to_string(number));
  writeAnswer(base, answer);
  if (number == records.size()) {
    // The record last: a fake running now never sees an answer without its output.
    writeFile(base.string() + ".args", record);
    records.push_back(record);
  }
}

void FakeTools::answerOthers(std::string_view tool, const ToolAnswer& answer) {
  writeAnswer(install(tool) / "others", answer);
}

FakeTools::Calls FakeTools::calls(std::string_view tool) const {
  Calls calls;
  // Before the first call there is no log, the stream fails to open and the result is empty. A
  // call without arguments leaves a blank line, which still counts as one call.
  std::ifstream log(dataOf(tool) / "calls");
  for (std::string line; std::getline(log, line);) calls.push_back(argumentsOf(line));
  return calls;
}

ToolGate::ToolGate(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

std::string ToolGate::step() const {
  const std::string folder = shellQuoted(folder_.string());
  // Only the existence of the files matters, so once released the gate stays open and later steps
  // pass straight through.
  return ": > " + folder + "/reached\nwhile [ ! -e " + folder + "/released ]; do sleep 0.01; done";
}

bool ToolGate::waitUntilReached(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(folder_ / "reached")) {
    // The deadline is tested after the file, so even a zero limit looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ToolGate::release() const { writeFile(folder_ / "released", ""); }

}  // namespace testsupport
