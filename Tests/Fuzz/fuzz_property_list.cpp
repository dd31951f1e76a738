// Arbitrary bytes as a property list: parsing never crashes, and whatever parses writes back as
// XML that reads as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "Platform/Foundation/PropertyList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<platform::PropertyList> tree = platform::PropertyList::parse(text);
  if (!tree) return 0;
  // Compared as written texts, so that a NaN real equals itself.
  const std::string written = tree->xml();
  const std::optional<platform::PropertyList> again = platform::PropertyList::parse(written);
  if (!again || again->xml() != written) abort();
  return 0;
}
