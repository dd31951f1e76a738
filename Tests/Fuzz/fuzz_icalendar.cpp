// Arbitrary bytes as .ics text through the parser's four operations: nothing fails or hangs, every
// string of a tree is valid UTF-8, names are upper case without a group prefix, no value holds
// an LF, and a text with LF line ends reads the same with CR LF and with CR ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../DayloomCoreTests/ICalTreeText.hpp"
#include "DayloomCore/ICalendar.hpp"
#include "Platform/Foundation/Text.hpp"

namespace {

using namespace dayloom;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkProperty(const ICalProperty& property) {
  check(platform::isValidUTF8(property.name) && platform::isValidUTF8(property.value));
  check(platform::uppercased(platform::Text(property.name)).str() == property.name);
  check(property.name.find('.') == std::string::npos);
  check(property.value.find('\n') == std::string::npos);
  for (const auto& [key, value] : property.params) {
    check(!key.empty() && !value.empty());
    check(platform::uppercased(platform::Text(key)).str() == key);
    check(platform::isValidUTF8(value) && value.find('"') == std::string::npos);
  }
}

void checkTree(const std::vector<std::unique_ptr<ICalComponent>>& roots) {
  std::vector<const ICalComponent*> pending;
  for (const auto& root : roots) pending.push_back(root.get());
  while (!pending.empty()) {
    const ICalComponent* node = pending.back();
    pending.pop_back();
    check(platform::isValidUTF8(node->name));
    for (const ICalProperty& property : node->properties) checkProperty(property);
    for (const auto& child : node->children) pending.push_back(child.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto roots = ICalParser::parse(text);
  checkTree(roots);

  for (const std::string& line : ICalParser::unfold(text)) {
    check(!line.empty() && platform::isValidUTF8(line) && line.find('\n') == std::string::npos);
    if (auto property = ICalParser::parseLine(line)) checkProperty(*property);
  }
  if (auto property = ICalParser::parseLine(text)) {
    check(platform::isValidUTF8(property->name) && platform::isValidUTF8(property->value));
  }
  const std::string unescaped = ICalParser::text(text);
  check(platform::isValidUTF8(unescaped) && unescaped.size() <= size * 3);

  if (text.find('\r') == std::string_view::npos) {
    const std::string tree = testsupport::treeText(roots);
    check(testsupport::treeText(testsupport::withLineEnds(text, "\r\n")) == tree);
    check(testsupport::treeText(testsupport::withLineEnds(text, "\r")) == tree);
  }
  return 0;
}
