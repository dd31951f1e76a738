// Paths as texts, by the platform's rules for string paths: the parts of a path are found in its
// text, never on disk. Every operation first reads the path with repeated "/" taken as one and a
// trailing "/" ignored ("/a//b/" is "/a/b"), and every result is in that form.
//
//   lastPathComponent("/a/b/") == "b"        deletingLastPathComponent("/a/b/") == "/a"
//   pathExtension("/a/b.tar.gz") == "gz"     deletingPathExtension("/a/b.tar.gz") == "/a/b.tar"
//   pathComponents("/a/b") == {"/", "a", "b"}
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::PathText {

// The path with repeated "/" as one and without a trailing "/"; "/" stays "/".
std::string standardizedSlashes(std::string_view path);

// The last component: "/" for "/", "" for "".
std::string lastPathComponent(std::string_view path);

// The path without its last component: "/" for "/a" and for "/", "" for "a".
std::string deletingLastPathComponent(std::string_view path);

// The text after the last "." of the last component; "" when it has none, or when its only "."
// begins it (".profile" has no extension) or it is "..".
std::string pathExtension(std::string_view path);

// The path without the extension and its "."; unchanged when there is no extension.
std::string deletingPathExtension(std::string_view path);

// The components in order, the first being "/" for an absolute path; none for "".
std::vector<std::string> pathComponents(std::string_view path);

// The path with the installed environment's home folder shown as "~" when the path is that folder
// or lies below it: with home "/home/a", "/home/a/x" is "~/x" and "/home/a" is "~", but "/home/ab"
// stays. Without a home, or with "/" as home, the path is only standardized.
std::string abbreviatingWithTildeInPath(std::string_view path);

}  // namespace platform::PathText
