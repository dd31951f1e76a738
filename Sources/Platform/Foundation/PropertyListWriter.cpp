// Writing the XML form, as the macOS writer lays it out: one element per line, tab-indented.
#include <charconv>
#include <cmath>
#include <string>

#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/CivilDate.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/PropertyList.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {
namespace {

// Base64 characters per line of data.
constexpr std::size_t kDataLineLength = 76;

// The dates of the years 0001 to 9999, in whole seconds since 2001.
constexpr double kFirstSecond =
    static_cast<double>(civil::daysFromCivil(1, 1, 1) * civil::kSecondsPerDay) - kReferenceDateSince1970;
// The last second is the start of the day after 31 December 9999 less one second, so 23:59:59 of
// that day still fits.
constexpr double kLastSecond =
    static_cast<double>((civil::daysFromCivil(9999, 12, 31) + 1) * civil::kSecondsPerDay - 1) - kReferenceDateSince1970;

// Appends to one buffer while walking the tree: write() picks a writeValue() overload, and for
// arrays and dictionaries container() calls back into write() one level deeper. A throw leaves the
// buffer half written, so the writer must then be dropped.
class Writer {
 public:
  // Moves the buffer out, so call it once, after the last write().
  std::string take() { return std::move(out_); }

  // The type held by the variant selects the overload. `depth` counts both the tabs and the
  // enclosing containers.
  void write(const PropertyList& tree, int depth) {
    std::visit([&](const auto& value) { writeValue(value, depth); }, tree.value());
  }

 private:
  void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

  // One element with its escaped text on a line of its own.
  void element(int depth, std::string_view name, std::string_view text) {
    indent(depth);
    out_ += '<';
    out_ += name;
    out_ += '>';
    out_ += text;
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }

  void textElement(int depth, std::string_view name, std::string_view text) {
    // Checked before escaping, since none of the replacements below could express these
    // characters.
    if (!PropertyList::canHold(text)) {
      throw PlatformError(
          "A property list cannot hold a text with the character U+0000, a control character other than tab, line "
          "feed and carriage return, U+FFFE, U+FFFF or bytes that are not UTF-8");
    }
    std::string escaped;
    escaped.reserve(text.size());
    // Going byte by byte is fine in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and match no case. For example, "a<b" becomes "a&lt;b".
    for (const char c : text) {
      switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        // XML reads a carriage return written as itself as a line feed.
        case '\r': escaped += "&#13;"; break;
        default: escaped += c;
      }
    }
    element(depth, name, escaped);
  }

  void writeValue(bool flag, int depth) {
    indent(depth);
    out_ += flag ? "<true/>\n" : "<false/>\n";
  }

  void writeValue(std::int64_t number, int depth) { element(depth, "integer", std::to_string(number)); }

  void writeValue(double number, int depth) {
    // NaN and the infinities are spelled out here because std::to_chars has its own spellings for
    // them. The sign of a NaN is dropped.
    if (std::isnan(number)) return element(depth, "real", "nan");
    if (std::isinf(number)) return element(depth, "real", number > 0 ? "+infinity" : "-infinity");
    // The shortest digits that read back as the same double.
    char buffer[32];
    // The shortest form of a double needs at most 24 characters, so the buffer suffices. No
    // terminator is written; the length comes from `result.ptr`.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    element(depth, "real", std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
  }

  void writeValue(const std::string& text, int depth) { textElement(depth, "string", text); }

  void writeValue(Date date, int depth) {
    // Fractions round towards the past: -0.5 becomes -1, not 0.
    const double seconds = std::floor(date.timeIntervalSinceReferenceDate);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(seconds >= kFirstSecond && seconds <= kLastSecond)) {
      throw PlatformError("A property list cannot hold a date outside the years 0001 to 9999");
    }
    element(depth, "date", formatISO8601(Date(seconds)));
  }

  void writeValue(const PropertyList::Data& bytes, int depth) {
    const std::string text = base64::encoded(bytes);
    indent(depth);
    out_ += "<data>\n";
    // A text of 100 characters gives lines of 76 and 24, as substr() stops at the end; an empty
    // one gives no line between the tags.
    for (std::size_t at = 0; at < text.size(); at += kDataLineLength) {
      indent(depth);
      out_ += std::string_view(text).substr(at, kDataLineLength);
      out_ += '\n';
    }
    indent(depth);
    out_ += "</data>\n";
  }

  void writeValue(const PropertyList::Array& items, int depth) {
    container(depth, "array", items.empty(), [&] {
      for (const PropertyList& item : items) write(item, depth + 1);
    });
  }

  void writeValue(const PropertyList::Dictionary& entries, int depth) {
    container(depth, "dict", entries.empty(), [&] {
      for (const auto& [key, value] : entries) {
        // Key and value are siblings at the same depth, and keys pass the same check and escaping
        // as strings.
        textElement(depth + 1, "key", key);
        write(value, depth + 1);
      }
    });
  }

  template <typename Contents>
  void container(int depth, std::string_view name, bool empty, Contents contents) {
    // The outermost container has depth 0, so the deepest one allowed has depth kMaximumNesting -
    // 1. Empty containers count too, and the limit also bounds the recursion.
    if (depth >= PropertyList::kMaximumNesting) {
      throw PlatformError("A property list cannot hold containers nested more than " +
                          std::to_string(PropertyList::kMaximumNesting) + " deep");
    }
    indent(depth);
    out_ += '<';
    out_ += name;
    if (empty) {
      out_ += "/>\n";
      return;
    }
    out_ += ">\n";
    contents();
    indent(depth);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }

  std::string out_;
};

}  // namespace

std::string PropertyList::xml() const {
  Writer writer;
  // The root starts at depth 0, so it is not indented inside the plist element. An exception from
  // here leaves xml() without a partial result.
  writer.write(*this, 0);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         writer.take() + "</plist>\n";
}

}  // namespace platform
