// Reading what the system's backup and mount tools print.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dayloom::ToolText {

// The non-empty lines of a tool's output, split at line feeds only (a carriage return stays).
std::vector<std::string_view> lines(std::string_view output);

// The stamp part of a Time Machine backup folder's name: the name with every ".backup" removed.
std::string backupStamp(std::string_view folderName);

}  // namespace dayloom::ToolText
