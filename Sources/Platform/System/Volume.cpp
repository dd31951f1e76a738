/*
 * Finds the source, such as a device node, of the mount that holds a path. The path's device
 * number comes from stat, and the first line of the kernel's mount table with that number and a
 * source gives the answer, with its escapes decoded. A lookup installed in the environment
 * replaces all of this. A failed stat, an unreadable table or no match gives an absent result.
 */
#include "Platform/System/Volume.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {
namespace {

// The kernel writes a space, tab, line feed or backslash in a path or source as "\" and three
// octal digits; any other backslash stands for itself.
std::string unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4 * 8 + 0
    // = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

// Two spaces in a row, or one at the end, yield an empty field, so positions stay true. The views
// point into the line, which must outlive them.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool parseNumber(std::string_view text, unsigned& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Parsing stops at the first character that isn't a digit, so the end check refuses "8x"; a
  // number too large for unsigned is reported as an error.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A line reads: id, parent id, major:minor, root, mount point, options, optional fields, "-",
// file-system type, source, super options.
std::optional<std::string> sourceOfLine(std::string_view line, unsigned major, unsigned minor) {
  const std::vector<std::string_view> fields = fieldsOf(line);
  // Ten is the least: six fixed fields, the "-" and the three after it.
  if (fields.size() < 10) return std::nullopt;
  const std::string_view device = fields[2];
  const std::size_t colon = device.find(':');
  unsigned lineMajor = 0;
  unsigned lineMinor = 0;
  if (colon == std::string_view::npos || !parseNumber(device.substr(0, colon), lineMajor) ||
      !parseNumber(device.substr(colon + 1), lineMinor) || lineMajor != major || lineMinor != minor) {
    return std::nullopt;
  }
  // The number of optional fields varies, so the "-" is searched for: in "36 35 98:0 / /mnt rw
  // shared:1 - ext4 /dev/sda1 rw" it is field 7 and the source field 9.
  for (std::size_t i = 6; i + 2 < fields.size(); ++i) {
    if (fields[i] == "-") return fields[i + 2].empty() ? std::nullopt : std::optional(unescaped(fields[i + 2]));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mountSource(std::string_view mountInfo, unsigned major, unsigned minor) {
  std::size_t start = 0;
  while (start < mountInfo.size()) {
    // The last line may lack a line feed; the end is then the size of the text.
    const std::size_t end = std::min(mountInfo.find('\n', start), mountInfo.size());
    if (auto source = sourceOfLine(mountInfo.substr(start, end - start), major, minor)) return source;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> volumeDevice(const std::filesystem::path& path) {
  const auto environment = Environment::current();
  if (environment->volumeDevice) return environment->volumeDevice(path);
  struct stat info {};
  // stat follows symbolic links, so the volume is that of the link's target.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileManager::Bytes table;
  try {
    table = FileManager::contents("/proc/self/mountinfo");
  } catch (const PlatformError&) {
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(table.data()), table.size());
  return mountSource(text, ::major(info.st_dev), ::minor(info.st_dev));
}

}  // namespace platform
