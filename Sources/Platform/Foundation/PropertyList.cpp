/*
 * Converts property lists between XML text and PropertyList values by way of libplist's node
 * trees. Reading screens the raw text first, lets the library parse it, and then copies the nodes
 * recursively through treeOf, arrayOf and dictionaryOf; a node that cannot be copied, at whatever
 * depth, makes the whole parse return no value. Writing builds nodes recursively through nodeOf
 * and NodeMaker and has the library print them. In both directions a Plist owns the root, and
 * child nodes belong to their container, so freeing the root frees the tree.
 */
#include "Platform/Foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "Platform/PlatformError.hpp"

namespace platform {
namespace {

// plist_free releases a node together with everything below it, so this deleter is for roots and
// for nodes not yet given to a container; a child held by it as well would be freed twice.
struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// For memory the library hands over to its caller: dictionary iterators, copied keys and the
// finished XML text.
struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};

// The property-list library parses and frees nested containers recursively, so a text nested
// deeper than any real property list would exhaust the stack. This counts the deepest nesting of
// containers, erring on the high side (markup inside comments counts too).
constexpr int kMaximumNesting = 128;

bool nestsTooDeeply(std::string_view xml) {
  int depth = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    std::string_view tag = xml.substr(at + 1);
    const bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    // Only the beginning of the tag name is compared, so a longer name such as "arrays" counts as
    // a container too.
    const bool container = tag.substr(0, 5) == "array" || tag.substr(0, 4) == "dict";
    if (!container) continue;
    const std::size_t end = tag.find('>');
    // "<array/>" opens and closes at once and must not add a level, as no closing tag follows to
    // take it away.
    const bool empty = end != std::string_view::npos && end > 0 && tag[end - 1] == '/';
    if (closing) {
      // Without the floor at 0, stray closing tags at the front would make the count negative and
      // let more than 128 later openings through.
      depth = std::max(0, depth - 1);
    } else if (!empty && ++depth > kMaximumNesting) {
      return true;
    }
  }
  return false;
}

// The library aborts on a key or text holding U+0000, which XML allows only as a character
// reference. True iff the text holds a NUL byte or a reference to U+0000.
bool holdsNulCharacter(std::string_view xml) {
  if (xml.find('\0') != std::string_view::npos) return true;
  for (std::size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
    std::size_t digit = at + 2;
    const bool hex = digit < xml.size() && (xml[digit] == 'x' || xml[digit] == 'X');
    if (hex) ++digit;
    while (digit < xml.size() && xml[digit] == '0') ++digit;
    // Only zeros before the end of the reference (or of the text) make U+0000.
    const unsigned char next = digit < xml.size() ? static_cast<unsigned char>(xml[digit]) : ';';
    // A further digit means another character: in "&#010;" the zeros are followed by "1", so it is
    // a line feed. In "&#0;" the scan stops at ";" after one zero, which is U+0000. The inner test
    // demands at least one zero, so "&#;" does not count.
    if (!(hex ? std::isxdigit(next) : std::isdigit(next))) {
      if (digit > at + 2 + (hex ? 1 : 0)) return true;
    }
  }
  return false;
}

// Declared ahead because containers and their items call each other. The node is only read and
// stays with its owner; the result is an independent copy.
std::optional<PropertyList> treeOf(plist_t node);

std::optional<PropertyList> arrayOf(plist_t node) {
  PropertyList::Array items;
  const std::uint32_t count = plist_array_get_size(node);
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::optional<PropertyList> item = treeOf(plist_array_get_item(node, i));
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return PropertyList(std::move(items));
}

// Keeps keys unique. A repeated key takes the new value but stays in its first place: a=1, b=2,
// a=3 becomes a=3, b=2. The search is linear, so filling a dictionary takes time quadratic in its
// number of entries.
void setEntry(PropertyList::Dictionary& entries, std::string key, PropertyList value) {
  const auto same = [&key](const auto& entry) { return entry.first == key; };
  if (auto it = std::find_if(entries.begin(), entries.end(), same); it != entries.end()) {
    it->second = std::move(value);
  } else {
    entries.emplace_back(std::move(key), std::move(value));
  }
}

std::optional<PropertyList> dictionaryOf(plist_t node) {
  PropertyList::Dictionary entries;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(node, &iterator);
  // Owned from here on, so that the early returns in the loop release the iterator as well.
  std::unique_ptr<void, MallocFree> ownedIterator(iterator);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iterator, &key, &item);
    // Every step allocates a new copy of the key. It is taken into ownership before the checks, so
    // that leaving the loop or the function frees it.
    std::unique_ptr<char, MallocFree> ownedKey(key);
    // A missing item marks the end of the dictionary, so it is tested before the key; an item
    // without a key is a failure instead.
    if (item == nullptr) break;
    if (key == nullptr) return std::nullopt;
    std::optional<PropertyList> value = treeOf(item);
    if (!value) return std::nullopt;
    setEntry(entries, key, std::move(*value));
  }
  return PropertyList(std::move(entries));
}

std::optional<PropertyList> treeOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return PropertyList(flag != 0);
    }
    case PLIST_UINT: {
      // The library keeps every integer in 64 unsigned bits; negative ones are stored two's
      // complement, so the cast gives them back.
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return PropertyList(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return PropertyList(number);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return PropertyList(text != nullptr ? std::string(text, length) : std::string());
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return PropertyList(Date(static_cast<double>(seconds) + microseconds / 1e6));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
      return PropertyList(bytes != nullptr ? PropertyList::Data(first, first + length) : PropertyList::Data());
    }
    case PLIST_ARRAY:
      return arrayOf(node);
    case PLIST_DICT:
      return dictionaryOf(node);
    case PLIST_UID: {
      // Only keyed archives hold these; the XML form writes one as a dictionary with this key.
      std::uint64_t number = 0;
      plist_get_uid_val(node, &number);
      return PropertyList(PropertyList::Dictionary{{"CF$UID", PropertyList(static_cast<std::int64_t>(number))}});
    }
    // Node types with no counterpart in PropertyList fail the whole parse rather than being
    // dropped silently.
    default:
      return std::nullopt;
  }
}

Plist nodeOf(const PropertyList& tree);

// Visitor with one overload for each alternative of PropertyList::Value. The returned node has no
// owner yet, so nodeOf wraps it in a Plist at once.
struct NodeMaker {
  plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
  plist_t operator()(std::int64_t number) const { return plist_new_uint(static_cast<std::uint64_t>(number)); }
  plist_t operator()(double number) const { return plist_new_real(number); }
  plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
  plist_t operator()(Date date) const {
    // Rounds down rather than towards zero, so times before the reference date move the same way
    // as later ones: -0.5 becomes -1.
    const double seconds = std::floor(date.timeIntervalSinceReferenceDate);
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // The check has to come before the cast, which is undefined for a value that does not fit 32
    // bits.
    if (!(seconds >= std::numeric_limits<std::int32_t>::min() && seconds <= std::numeric_limits<std::int32_t>::max())) {
      throw PlatformError("A date outside the years 1933 to 2069 cannot be kept in a property list");
    }
    return plist_new_date(static_cast<std::int32_t>(seconds), 0);
  }
  plist_t operator()(const PropertyList::Data& bytes) const {
    return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  plist_t operator()(const PropertyList::Array& items) const {
    Plist array(plist_new_array());
    // The array takes over the appended node, hence the release. If a later item throws, as a date
    // out of range does, `array` still frees itself and the items appended so far.
    for (const PropertyList& item : items) plist_array_append_item(array.get(), nodeOf(item).release());
    return array.release();
  }
  plist_t operator()(const PropertyList::Dictionary& entries) const {
    Plist dictionary(plist_new_dict());
    // Ownership passes to the dictionary in the same way as for array items above.
    for (const auto& [key, value] : entries) plist_dict_set_item(dictionary.get(), key.c_str(), nodeOf(value).release());
    return dictionary.release();
  }
};

// Recurses through the container overloads of NodeMaker, so the depth of the calls follows the
// nesting of the tree.
Plist nodeOf(const PropertyList& tree) { return Plist(std::visit(NodeMaker{}, tree.value())); }

}  // namespace

const PropertyList* PropertyList::find(std::string_view key) const {
  const Dictionary* entries = get<Dictionary>();
  if (entries == nullptr) return nullptr;
  // A linear search in document order, since the entries are kept as a vector and not as a sorted
  // or hashed map.
  for (const auto& [name, value] : *entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<PropertyList> PropertyList::parse(std::string_view xml) {
  // The library takes a 32-bit length; a longer text would be cut short by the cast below, so it
  // is refused.
  if (xml.empty() || xml.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(xml.size());
  // What would crash the library is found before it parses.
  if (plist_is_binary(xml.data(), length) || nestsTooDeeply(xml) || holdsNulCharacter(xml)) return std::nullopt;
  plist_t parsed = nullptr;
  plist_from_xml(xml.data(), length, &parsed);
  // Takes ownership before the null check and frees the nodes on return. That is possible because
  // treeOf copies texts and data instead of pointing into the nodes.
  Plist root(parsed);
  if (!root) return std::nullopt;
  return treeOf(root.get());
}

std::string PropertyList::xml() const {
  Plist root = nodeOf(*this);
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &text, &length);
  // The text is owned before the check and before the copy into a std::string, which may throw, so
  // it is freed on every way out.
  std::unique_ptr<char, MallocFree> owned(text);
  if (text == nullptr) throw PlatformError("Couldn't encode a property list as XML");
  return std::string(text, length);
}

}  // namespace platform
