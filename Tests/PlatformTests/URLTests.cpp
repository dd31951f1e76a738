// URL parsing: every URI reference by RFC 3986's syntax, nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/URL.hpp"

namespace platform {
namespace {

TEST(URLTest, AcceptsURIReferencesAndRefusesTheRest) {
  const std::vector<std::string> valid = {
      "https://example.com",          "https://user:pw@example.com:8443/a/b?c=d&e#frag",
      "mailto:ada@example.com",       "tel:+1-555-0100",
      "file:///Users/ada/notes.txt",  "http://[2001:db8::1]:80/",
      "http://[v1.fe80::a+en1]/",     "example.com/page",
      "/absolute/path",               "?query-only",
      "#fragment",                    "https://example.com/%E2%82%AC",
      "https://example.com:/",        "urn:isbn:0451450523",
  };
  for (const auto& text : valid) {
    const auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->absoluteString(), text);
  }
  // A percent sign needs two hex digits, so "100%" and "%zz" fail. A scheme can't start with a
  // digit, and "1http:" can't be a relative path either, because its first segment may not hold a
  // colon. Raw non-ASCII bytes fail, though their percent-encoded form passes above.
  const std::vector<std::string> invalid = {
      "",                           "https://example.com/a b",  "https://exa mple.com",
      "http://[::1",                "http://[not-an-address]/", "http://example.com:80a/",
      "100%",                       "%zz",                      "1http://example.com",
      "a:b:c/\xE2\x82\xAC",         "https://example.com/<x>",  "has:colon/in first segment\n",
      "http://a@b@c/",              "https://example.com#a#b",  "\\\\server\\share",
  };
  for (const auto& text : invalid) EXPECT_FALSE(URL::parse(text)) << text;
}

}  // namespace
}  // namespace platform
