// Where a program writes the lines that a user or an administrator may look for later: the
// system log. Callers hold a sink, so tests can read what was written in place of the log.
#pragma once

#include <string_view>

namespace platform {

class SystemLog {
 public:
  virtual ~SystemLog() = default;

  // Writes one line as plain text: characters such as "%" in it are never read as a format.
  virtual void write(std::string_view line) = 0;

  // The system's log, syslog(3) at one priority (LOG_ERR) with the program's name. Safe from any
  // thread; never destroyed.
  static SystemLog& system();
};

}  // namespace platform
