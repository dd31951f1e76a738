// Reading the XML form: libxml2 checks that the text is well-formed XML, and the walk below maps
// the plist elements onto values, refusing whatever is not one of them.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/ASCII.hpp"
#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/PropertyList.hpp"
#include "Platform/Foundation/Text.hpp"

namespace platform {
namespace {

// The white space of XML, which alone may stand between elements.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Set up once per process before the first parser exists: libxml2's own set-up on first use is
// not safe when two threads parse at once.
void initialiseLibrary() {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
}

struct ParserFree {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};
struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// What the parser's callbacks report about one parse.
struct Diagnosis {
  bool refused = false;
};

void refuse(void* parser) {
  static_cast<Diagnosis*>(static_cast<xmlParserCtxt*>(parser)->_private)->refused = true;
}

// Every message of the parser, a warning included, refuses the text; none is printed. Every
// declaration of the document's own DTD refuses it too, and none is recorded, so that no entity
// ever exists to expand (the predefined ones and character references aside).
void installCallbacks(xmlParserCtxt& parser, Diagnosis& diagnosis) {
  parser._private = &diagnosis;
  xmlSAXHandler& sax = *parser.sax;
  sax.serror = [](void* context, xmlErrorPtr) { refuse(context); };
  sax.warning = nullptr;
  sax.error = nullptr;
  sax.fatalError = nullptr;
  sax.entityDecl = [](void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuse(context);
  };
  sax.unparsedEntityDecl = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    refuse(context);
  };
  sax.notationDecl = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*) { refuse(context); };
  sax.elementDecl = [](void* context, const xmlChar*, int, xmlElementContentPtr) { refuse(context); };
  // The callback owns the list of values it is given.
  sax.attributeDecl = [](void* context, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                         xmlEnumerationPtr values) {
    xmlFreeEnumeration(values);
    refuse(context);
  };
  // A reference to an entity that was never declared (the parser lets one pass when the document
  // names an external DTD, which is never loaded).
  sax.reference = [](void* context, const xmlChar*) { refuse(context); };
}

std::string_view nameOf(const xmlNode& node) { return reinterpret_cast<const char*>(node.name); }

std::string_view contentOf(const xmlNode& node) {
  return node.content != nullptr ? std::string_view(reinterpret_cast<const char*>(node.content)) : std::string_view();
}

// A value element carries nothing but its name: no attribute, namespace or declaration of one.
bool isPlain(const xmlNode& node) { return node.properties == nullptr && node.ns == nullptr && node.nsDef == nullptr; }

// The text inside a text-only element (text and CDATA, comments skipped); absent when it holds
// anything else or a character XML cannot hold.
std::optional<std::string> textOf(const xmlNode& element) {
  std::string text;
  for (const xmlNode* child = element.children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: text += contentOf(*child); break;
      case XML_COMMENT_NODE: break;
      default: return std::nullopt;
    }
  }
  if (!PropertyList::canHold(text)) return std::nullopt;
  return text;
}

// The elements inside a container or the root, in order; absent when anything but white space
// and comments stands between them.
std::optional<std::vector<const xmlNode*>> elementsOf(const xmlNode& parent) {
  std::vector<const xmlNode*> elements;
  for (const xmlNode* child = parent.children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_ELEMENT_NODE: elements.push_back(child); break;
      case XML_TEXT_NODE:
        if (!ascii::trimmed(contentOf(*child), isXmlSpace).empty()) return std::nullopt;
        break;
      case XML_COMMENT_NODE: break;
      default: return std::nullopt;
    }
  }
  return elements;
}

std::optional<PropertyList> integerOf(std::string_view text) {
  const std::optional<std::int64_t> number = parseInteger(ascii::trimmed(text, isXmlSpace));
  if (!number) return std::nullopt;
  return PropertyList(*number);
}

std::optional<PropertyList> realOf(std::string_view text) {
  text = ascii::trimmed(text, isXmlSpace);
  // The spellings of the macOS writer ("nan", "+infinity", "-infinity") and their short forms.
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (text == "nan") return PropertyList(std::numeric_limits<double>::quiet_NaN());
  if (text == "inf" || text == "+inf" || text == "infinity" || text == "+infinity") return PropertyList(kInfinity);
  if (text == "-inf" || text == "-infinity") return PropertyList(-kInfinity);
  const std::optional<double> number = parseDouble(text);
  if (!number) return std::nullopt;
  return PropertyList(*number);
}

std::optional<PropertyList> dateOf(std::string_view text) {
  // Only the UTC form the writer uses; the ISO reader would also take an offset.
  if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
  const std::optional<Date> date = parseISO8601(text);
  if (!date) return std::nullopt;
  return PropertyList(*date);
}

std::optional<PropertyList> valueOf(const xmlNode& element, int depth);

std::optional<PropertyList> arrayOf(const xmlNode& element, int depth) {
  const auto elements = elementsOf(element);
  if (!elements) return std::nullopt;
  PropertyList::Array items;
  items.reserve(elements->size());
  for (const xmlNode* child : *elements) {
    std::optional<PropertyList> item = valueOf(*child, depth + 1);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return PropertyList(std::move(items));
}

std::optional<PropertyList> dictionaryOf(const xmlNode& element, int depth) {
  const auto elements = elementsOf(element);
  if (!elements || elements->size() % 2 != 0) return std::nullopt;
  PropertyList::Dictionary entries;
  entries.reserve(elements->size() / 2);
  // Where each key stands, so that a repeated key replaces its value in its first place.
  std::unordered_map<std::string, std::size_t> places;
  for (std::size_t i = 0; i < elements->size(); i += 2) {
    const xmlNode& keyElement = *(*elements)[i];
    if (nameOf(keyElement) != "key" || !isPlain(keyElement)) return std::nullopt;
    std::optional<std::string> key = textOf(keyElement);
    std::optional<PropertyList> value = valueOf(*(*elements)[i + 1], depth + 1);
    if (!key || !value) return std::nullopt;
    const auto [place, isNew] = places.try_emplace(*key, entries.size());
    if (isNew) {
      entries.emplace_back(std::move(*key), std::move(*value));
    } else {
      entries[place->second].second = std::move(*value);
    }
  }
  return PropertyList(std::move(entries));
}

// The value of one element at `depth` containers below the root.
std::optional<PropertyList> valueOf(const xmlNode& element, int depth) {
  if (!isPlain(element)) return std::nullopt;
  const std::string_view name = nameOf(element);
  if (name == "dict" || name == "array") {
    if (depth >= PropertyList::kMaximumNesting) return std::nullopt;
    return name == "dict" ? dictionaryOf(element, depth) : arrayOf(element, depth);
  }
  std::optional<std::string> text = textOf(element);
  if (!text) return std::nullopt;
  // A key where a value belongs is a text, as the macOS reader takes it.
  if (name == "string" || name == "key") return PropertyList(std::move(*text));
  if (name == "integer") return integerOf(*text);
  if (name == "real") return realOf(*text);
  if (name == "true" || name == "false") {
    if (!text->empty()) return std::nullopt;
    return PropertyList(name == "true");
  }
  if (name == "date") return dateOf(*text);
  if (name == "data") {
    std::optional<PropertyList::Data> bytes = base64::decoded(*text, isXmlSpace);
    if (!bytes) return std::nullopt;
    return PropertyList(std::move(*bytes));
  }
  return std::nullopt;
}

// The one value of the document's <plist> root.
std::optional<PropertyList> treeOf(const xmlDoc& document) {
  // A DTD of the document's own that holds anything (comments and processing instructions are
  // all that could be left after the declarations were refused).
  if (document.intSubset != nullptr && document.intSubset->children != nullptr) return std::nullopt;
  const xmlNode* root = nullptr;
  for (const xmlNode* child = document.children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_ELEMENT_NODE: root = child; break;
      case XML_DTD_NODE:
      case XML_COMMENT_NODE: break;
      default: return std::nullopt;
    }
  }
  // The root's attributes (its version) are not read.
  if (root == nullptr || nameOf(*root) != "plist" || root->ns != nullptr) return std::nullopt;
  const auto elements = elementsOf(*root);
  if (!elements || elements->size() != 1) return std::nullopt;
  return valueOf(*elements->front(), 0);
}

}  // namespace

std::optional<PropertyList> PropertyList::parse(std::string_view xml) {
  // The text must be UTF-8 throughout; libxml2 would also stop at a NUL byte as if the text
  // ended there.
  if (xml.empty() || xml.size() > static_cast<std::size_t>(INT_MAX) || xml.find('\0') != std::string_view::npos ||
      !isValidUTF8(xml)) {
    return std::nullopt;
  }
  initialiseLibrary();
  const std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
  if (!parser) return std::nullopt;
  Diagnosis diagnosis;
  installCallbacks(*parser, diagnosis);
  // No network, no DTD loaded, entities left unexpanded, the declared encoding ignored (the
  // text was checked as UTF-8 above), and libxml2's limits on depth and sizes kept.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
  const std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlCtxtReadMemory(parser.get(), xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kOptions));
  if (!document || diagnosis.refused || parser->wellFormed == 0) return std::nullopt;
  return treeOf(*document);
}

}  // namespace platform
