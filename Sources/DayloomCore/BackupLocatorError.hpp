// The errors of locating and staging calendar databases: no database below a searched folder,
// or a staging copy that failed. The description is the whole user-facing message.
#pragma once

#include <string>

#include "DayloomCore/MessageError.hpp"

namespace dayloom {

class BackupLocatorError : public MessageError {
 public:
  enum class Case { notFound, copyFailed };

  // "No Calendar.sqlitedb found under " + the searched root's path (after "~" expansion).
  static BackupLocatorError notFound(const std::string& rootPath) {
    return BackupLocatorError(Case::notFound, rootPath, "No Calendar.sqlitedb found under " + rootPath);
  }
  // "Copy failed: " + the platform's message for the failure that stopped the staging.
  static BackupLocatorError copyFailed(const std::string& platformMessage) {
    return BackupLocatorError(Case::copyFailed, platformMessage, "Copy failed: " + platformMessage);
  }

  Case kind() const { return kind_; }
  // The carried text: the root's path or the platform's message.
  const std::string& text() const { return text_; }

 private:
  BackupLocatorError(Case kind, std::string text, std::string description)
      : MessageError(std::move(description)), kind_(kind), text_(std::move(text)) {}

  Case kind_;
  std::string text_;
};

}  // namespace dayloom
