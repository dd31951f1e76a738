/*
 * Splits, trims and shortens paths purely as text, by searching for the last "/" and the last "."
 * in it. The public functions pass their argument through standardizedSlashes before anything
 * else, and the two helpers in the unnamed namespace depend on that: given a trailing "/", they
 * would find an empty last component. The home folder is the one thing taken from outside the
 * argument, and it is standardized too before it is compared.
 */
#include "Platform/Foundation/PathText.hpp"

#include <algorithm>
#include <optional>

#include "Platform/Foundation/FileManager.hpp"

namespace platform::PathText {
namespace {

// Where the last component of a standardized path begins.
std::size_t startOfLastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Where the "." before the extension stands in a standardized path, if it has one.
std::optional<std::size_t> extensionDot(std::string_view path) {
  const std::size_t start = startOfLastComponent(path);
  const std::size_t dot = path.rfind('.');
  // `dot <= start` covers two cases: in "/a.b/c" the dot (2) belongs to an earlier component than
  // the one starting at 5, and in ".profile" it begins the component. ".." needs its own test,
  // because its second dot lies past the start.
  if (dot == std::string_view::npos || dot <= start || path.substr(start) == "..") return std::nullopt;
  return dot;
}

}  // namespace

std::string standardizedSlashes(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (const char c : path) {
    if (c == '/' && !text.empty() && text.back() == '/') continue;
    text.push_back(c);
  }
  // One pop is enough, since the loop has already merged runs of "/". The size test keeps the root
  // from becoming "".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string lastPathComponent(std::string_view path) {
  const std::string text = standardizedSlashes(path);
  // For the root, the last component would start past the end of the text and come out empty.
  if (text == "/") return text;
  return text.substr(startOfLastComponent(text));
}

std::string deletingLastPathComponent(std::string_view path) {
  const std::string text = standardizedSlashes(path);
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return "";
  // A slash at 0 is the root itself and must stay: "/a" gives "/", not "".
  return slash == 0 ? "/" : text.substr(0, slash);
}

std::string pathExtension(std::string_view path) {
  const std::string text = standardizedSlashes(path);
  const std::optional<std::size_t> dot = extensionDot(text);
  return dot ? text.substr(*dot + 1) : "";
}

std::string deletingPathExtension(std::string_view path) {
  std::string text = standardizedSlashes(path);
  if (const std::optional<std::size_t> dot = extensionDot(text)) text.erase(*dot);
  return text;
}

std::vector<std::string> pathComponents(std::string_view path) {
  const std::string text = standardizedSlashes(path);
  std::vector<std::string> components;
  std::size_t start = 0;
  if (!text.empty() && text.front() == '/') {
    components.emplace_back("/");
    start = 1;
  }
  while (start < text.size()) {
    // min turns "not found" into the end of the text, so the last component is cut like the others
    // and start = end + 1 then ends the loop.
    const std::size_t end = std::min(text.find('/', start), text.size());
    components.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::string abbreviatingWithTildeInPath(std::string_view path) {
  std::string text = standardizedSlashes(path);
  const std::optional<FileManager::Path> home = FileManager::homeDirectory();
  if (!home) return text;
  const std::string homeText = standardizedSlashes(home->string());
  // An empty home would match the front of every absolute path and turn "/x" into "~/x"; with "/"
  // as home, the root itself would read "~".
  if (homeText.empty() || homeText == "/") return text;
  if (text == homeText) return "~";
  // Only at a component boundary: "/home/ab" does not lie below "/home/a".
  if (text.size() > homeText.size() && text.compare(0, homeText.size(), homeText) == 0 &&
      text[homeText.size()] == '/') {
    return "~" + text.substr(homeText.size());
  }
  return text;
}

}  // namespace platform::PathText
