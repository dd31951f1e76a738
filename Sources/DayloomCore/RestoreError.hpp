// The core library's general error: one user-facing message, nothing else. Snapshots, the
// archive, the backup catalog and restoring throw it; the calendar database reader never does.
#pragma once

#include "DayloomCore/MessageError.hpp"

namespace dayloom {

class RestoreError : public MessageError {
 public:
  using MessageError::MessageError;
};

}  // namespace dayloom
