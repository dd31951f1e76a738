// The desktop around the helper through Qt: URLs go to the desktop's handlers (none of the macOS
// "x-apple." settings URLs, which nothing here handles), no application is found by bundle
// identifier, the Trash is the freedesktop.org home trash (trashItem, without Qt), and an item is
// shown through the file manager's freedesktop.org interface, else by opening its folder.
#pragma once

#include "Platform/UI/Workspace.hpp"

namespace platform::ui {

class QtWorkspace final : public Workspace {
 public:
  void open(const std::string& url) override;
  std::optional<Path> urlForApplication(std::string_view bundleIdentifier) override;
  void openApplication(const Path& application) override;
  // Refuses what mayMoveToTrash refuses, with the installed environment's home.
  bool moveToTrash(const Path& item) override;
  void activateFileViewerSelecting(const Path& item) override;
};

}  // namespace platform::ui
