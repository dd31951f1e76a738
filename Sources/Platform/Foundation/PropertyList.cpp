/*
 * Linear key lookup in a dictionary node, and the character check that the reader applies to
 * element text.
 */
#include "Platform/Foundation/PropertyList.hpp"

#include "Platform/Foundation/Text.hpp"

namespace platform {

const PropertyList* PropertyList::find(std::string_view key) const {
  const Dictionary* entries = get<Dictionary>();
  if (entries == nullptr) return nullptr;
  for (const auto& [name, value] : *entries) {
    // Points into this tree, so it dangles once the dictionary is changed or destroyed.
    if (name == key) return &value;
  }
  return nullptr;
}

bool PropertyList::canHold(std::string_view text) {
  // Checked first: in valid UTF-8, 0xEF only ever leads a three-byte character.
  if (!isValidUTF8(text)) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF, encoded EF BF BE and EF BF BF.
    if (c == 0xEF && (text.substr(at, 3) == "\xEF\xBF\xBE" || text.substr(at, 3) == "\xEF\xBF\xBF")) return false;
  }
  return true;
}

}  // namespace platform
