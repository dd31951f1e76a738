// A URL as the platform parses it from text: any URI reference by RFC 3986's syntax, absolute
// ("https://example.com/a?b#c", "mailto:x@example.com") or relative ("example.com/page").
// Parsing checks the syntax only; it neither resolves nor normalizes, so the absolute text is
// the text given. Plain value, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
 public:
  // The URL of the text, or absent when the text is empty or not a URI reference (a blank, a
  // character outside the URI set, a bad percent escape, a bad scheme, host or port).
  static std::optional<URL> parse(std::string_view text);

  const std::string& absoluteString() const { return text_; }

  friend bool operator==(const URL&, const URL&) = default;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace platform
