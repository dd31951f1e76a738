// The device a volume is mounted from, as the platform's statfs gives it on macOS (f_mntfromname,
// such as "/dev/disk3s5"). Linux's statfs names no device, so the file system holding a path is
// found in the mount table by its device number.
//
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The mount source of the file system that holds `path` (symbolic links followed), such as
// "/dev/vda1"; absent when the path cannot be examined or the mount table does not name its
// device. The installed environment's volumeDevice answers instead when it is set.
std::optional<std::string> volumeDevice(const std::filesystem::path& path);

// The mount source of the first line of a mountinfo text (the kernel's /proc/<pid>/mountinfo
// form) whose device is major:minor, with the kernel's octal escapes (such as "\040" for a space)
// decoded; absent when no well-formed line names that device.
std::optional<std::string> mountSource(std::string_view mountInfo, unsigned major, unsigned minor);

}  // namespace platform
