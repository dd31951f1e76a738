// The database error: one user-facing message, thrown by the SQLite connection, the calendar
// database reader and whoever reports a database failure to the user in the same form.
#pragma once

#include "DayloomCore/MessageError.hpp"

namespace dayloom {

class SQLiteError : public MessageError {
 public:
  using MessageError::MessageError;
};

}  // namespace dayloom
