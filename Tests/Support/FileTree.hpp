// The state of a folder tree for tests that must prove it untouched: every item below a root
// (the root itself as "."), its type, permissions, modification and change times, a file's bytes
// and a link's target. Links are recorded, never followed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "Support/Files.hpp"

namespace testsupport {

struct TreeItem {
  char type = '?';  // 'd' folder, 'f' file, 'l' link, '?' anything else
  unsigned mode = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;
  std::string content;  // a file's bytes, a link's target
  bool operator==(const TreeItem&) const = default;
};

using FileTree = std::map<std::string, TreeItem>;

inline void PrintTo(const TreeItem& item, std::ostream* out) {
  *out << item.type << " " << std::oct << item.mode << std::dec << " m" << item.modified << " c" << item.changed
       << " [" << item.content.size() << " bytes]";
}

inline TreeItem treeItem(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  TreeItem item;
  item.mode = info.st_mode & 07777;
  item.modified = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  item.changed = std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
  if (S_ISDIR(info.st_mode)) {
    item.type = 'd';
  } else if (S_ISREG(info.st_mode)) {
    item.type = 'f';
    item.content = readText(path);
  } else if (S_ISLNK(info.st_mode)) {
    item.type = 'l';
    item.content = std::filesystem::read_symlink(path).string();
  }
  return item;
}

// The tree below `root`; empty when nothing is there.
inline FileTree fileTree(const std::filesystem::path& root) {
  FileTree tree;
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return tree;
  tree["."] = treeItem(root);
  if (!S_ISDIR(info.st_mode)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    tree[entry.path().lexically_relative(root).string()] = treeItem(entry.path());
  }
  return tree;
}

}  // namespace testsupport
