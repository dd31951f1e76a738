// What a program asks of the desktop around it: opening a URL, finding and opening another
// application, moving an item to the Trash and showing an item in the file manager. Toolkit-free,
// so that its callers can be tested without a display; the helper's Qt form is QtWorkspace.
//
// On Linux there is no application registry by identifier and no handler of the macOS settings
// URLs: the Qt form finds no application and hands no "x-apple." URL to the desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

class Workspace {
 public:
  using Path = std::filesystem::path;

  virtual ~Workspace() = default;

  // Opens the URL with the desktop's handler for it; does nothing when there is none.
  virtual void open(const std::string& url) = 0;
  // The location of the application with that bundle identifier; absent when none is installed.
  virtual std::optional<Path> urlForApplication(std::string_view bundleIdentifier) = 0;
  // Launches the application, or brings it to the front when it runs.
  virtual void openApplication(const Path& application) = 0;
  // Moves the item to the user's Trash. Returns true iff it was moved; an item that
  // mayMoveToTrash refuses is never moved.
  virtual bool moveToTrash(const Path& item) = 0;
  // Shows the item selected in a file-manager window.
  virtual void activateFileViewerSelecting(const Path& item) = 0;
};

// True iff the item may go to the Trash at all: an absolute path with no "." or ".." parts, not
// a symbolic link and not inside one, and neither "/" nor the home folder nor a folder that holds
// it. Without a home only "/" is excluded of the folders. Reads the file system (links), changes
// nothing, never throws.
bool mayMoveToTrash(const std::filesystem::path& item, const std::optional<std::filesystem::path>& home);

}  // namespace platform::ui
