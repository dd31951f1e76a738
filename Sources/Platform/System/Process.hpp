// Runs one of the system tools to its end and hands back its exit status and everything it wrote.
//
// The code names a tool by its macOS path ("/usr/bin/tmutil"); the file that runs is that path
// under the installed environment's tool root ("/" in the real process, a folder of fake tools in
// tests). Texts and the tool's argv[0] always name the macOS path, never the resolved one.
//
// The tool starts with exactly the given arguments (no shell, no PATH search), the process's
// environment and working folder, stdin on /dev/null, and one pipe as both stdout and stderr, so
// the output holds both streams as the tool interleaved them. Nothing but fds 0 to 2 reaches it.
// Signal dispositions and the signal mask are reset to the defaults, so a tool never inherits an
// ignored SIGPIPE or a blocked signal from us.
//
// Thread-safe: runs on any thread, any number at once. It blocks until the tool has closed its
// output and exited; there is no timeout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Process {

struct Termination {
  // The exit status; the signal's number for a tool killed by a signal; -1 when the tool could
  // not be launched (or its end could not be observed).
  std::int32_t status = 0;
  // The bytes the tool wrote, unchanged (they need not be UTF-8). After a launch failure: a text
  // that names the tool and the system's reason, such as "Couldn't run /usr/bin/tmutil: No such
  // file or directory". It never begins with "/": callers read output lines that begin with "/"
  // as paths.
  std::string output;

  bool operator==(const Termination&) const = default;
};

// Runs the tool at `toolPath` (an absolute macOS path; a relative one is a launch failure) with
// `arguments` after argv[0], which is `toolPath` itself. Never throws for anything the tool or
// the system does; only a failure to allocate memory escapes.
Termination run(std::string_view toolPath, const std::vector<std::string>& arguments);

}  // namespace platform::Process
