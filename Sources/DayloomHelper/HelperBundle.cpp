#include "DayloomHelper/HelperBundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <system_error>

#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/UI/Workspace.hpp"

namespace dayloom::HelperBundle {

namespace fs = std::filesystem;

namespace {

// The marker's content, read without following a link at its name; absent when it is no regular
// file or is larger than an identifier could be.
std::optional<std::string> markerContent(const Path& marker) {
  const platform::FileDescriptor file(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat status{};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::array<char, 256> buffer{};
  const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
  if (count < 0 || static_cast<std::size_t>(count) == buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(count));
}

}  // namespace

std::optional<Path> proven(const Path& executable, const std::optional<Path>& home) {
  const Path bundle = executable.parent_path();
  if (bundle.filename() != folderName) return std::nullopt;
  // mayMoveToTrash refuses links anywhere in the path, "/", the home folder and its ancestors.
  if (!platform::ui::mayMoveToTrash(bundle, home)) return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(bundle, error))) return std::nullopt;
  std::optional<std::string> content = markerContent(bundle / markerName);
  if (!content) return std::nullopt;
  if (!content->empty() && content->back() == '\n') content->pop_back();
  if (*content != identifier) return std::nullopt;
  return bundle;
}

std::optional<Path> runningExecutable() {
  std::error_code error;
  Path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable;
}

}  // namespace dayloom::HelperBundle
