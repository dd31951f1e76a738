#include "Platform/System/SystemLog.hpp"

#include <syslog.h>

#include <string>

#include "Platform/Foundation/NoDestructor.hpp"

namespace platform {

namespace {

class Syslog final : public SystemLog {
 public:
  void write(std::string_view line) override {
    // syslog needs a terminated text; the line is always the argument of "%s", never the format.
    const std::string text(line);
    ::syslog(LOG_ERR, "%s", text.c_str());
  }
};

}  // namespace

SystemLog& SystemLog::system() {
  static NoDestructor<Syslog> log;
  return *log;
}

}  // namespace platform
