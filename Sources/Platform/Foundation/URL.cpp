// URI-reference syntax (RFC 3986, appendix A), checked component by component.
#include "Platform/Foundation/URL.hpp"

#include <arpa/inet.h>

#include <string>

namespace platform {
namespace {

// These ASCII comparisons don't depend on the locale, and a byte above 127 matches none of the
// sets here, so such text has to arrive percent-escaped.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// True iff every character is unreserved, a sub-delimiter, one of `extra`, or part of a
// percent escape of two hex digits.
bool consistsOf(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes, while "%4" at the end fails because i
      // + 2 equals the size.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  for (const char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// "[" IPv6address / IPvFuture "]" without the brackets.
bool isIPLiteral(std::string_view inside) {
  if (!inside.empty() && (inside.front() == 'v' || inside.front() == 'V')) {
    const auto dot = inside.find('.');
    // With the dot at index 2 or later there is at least one version digit, so "v1.x" goes on,
    // while "v.x" and "v1." are refused.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size()) return false;
    for (std::size_t i = 1; i < dot; ++i) {
      if (!isHex(inside[i])) return false;
    }
    const std::string_view rest = inside.substr(dot + 1);
    // An IPvFuture address has no percent escapes, but consistsOf would accept them, so "%" is
    // ruled out first.
    return rest.find('%') == std::string_view::npos && consistsOf(rest, ":");
  }
  const std::string address(inside);
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool isAuthority(std::string_view authority) {
  // The first "@" ends the user information. A second one, as in "a@b@c", is left in the host part
  // "b@c" and refused there.
  const auto at = authority.find('@');
  if (at != std::string_view::npos) {
    if (!consistsOf(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    // For "[::1]" the closing bracket is at 4, so three characters from index 1 give "::1".
    if (close == std::string_view::npos || !isIPLiteral(authority.substr(1, close - 1))) return false;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    const std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (!consistsOf(host, "")) return false;
  }
  // The syntax sets no upper limit and allows no digits at all, so "host:" passes as well as
  // "host:80".
  for (const char c : port) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view rest = text;

  // A colon before any "/", "?" or "#" ends a scheme; in a relative reference the first path
  // segment may not hold one.
  const auto colon = rest.find(':');
  const auto delimiter = rest.find_first_of("/?#");
  // Without a delimiter its position is npos, the largest value, so the comparison still holds for
  // "mailto:x". In "a/b:c" the colon at 3 comes after the slash at 1, so it belongs to the path.
  if (colon != std::string_view::npos && colon < delimiter) {
    if (!isScheme(rest.substr(0, colon))) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }

  // The fragment is cut off before the query because it may hold "?" itself: in "a#b?c" there is
  // no query. A second "#" fails the check.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (!consistsOf(rest.substr(hash + 1), ":@/?")) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    if (!consistsOf(rest.substr(question + 1), ":@/?")) return std::nullopt;
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // Query and fragment are already gone, so only a slash can end the authority. The path keeps
    // that slash, and is empty when there is none.
    const auto slash = rest.find('/');
    if (!isAuthority(rest.substr(0, slash))) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!consistsOf(rest, ":@/")) return std::nullopt;
  return URL(std::string(text));
}

}  // namespace platform
