// The statements a piece of work runs on a connection, as SQLite saw them: the bare figures of the
// benchmarks step exactly these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace benchsupport {

inline std::vector<std::string> tracedStatements(sqlite3* connection, const std::function<void()>& work) {
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      connection, SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &statements);
  work();
  sqlite3_trace_v2(connection, 0, nullptr, nullptr);
  return statements;
}

}  // namespace benchsupport
