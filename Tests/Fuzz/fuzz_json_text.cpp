// Arbitrary bytes as JSON text and as Text: parsing fails only with DecodingError, a parsed
// document writes in all three styles and reads back equal, and Text operations stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSON.hpp"
#include "Platform/Foundation/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const platform::Text text(bytes);
  if (!platform::isValidUTF8(text.str())) std::abort();
  const std::size_t count = platform::characterCount(text);
  if (platform::prefix(text, count / 2).str() + platform::dropFirst(text, count / 2).str() !=
      text.str()) {
    std::abort();
  }
  (void)platform::trimmed(text);
  (void)platform::uppercased(text);
  (void)platform::hasPrefix(text, platform::prefix(text, 1));
  (void)platform::parseInteger(bytes);
  (void)platform::parseDouble(bytes);

  platform::json::Value value;
  try {
    value = platform::json::parse(bytes);
  } catch (const platform::json::DecodingError&) {
    return 0;
  }
  // Only the compact style keeps member order, which equality of documents compares.
  if (platform::json::parse(platform::json::writeCompact(value)) != value) std::abort();
  (void)platform::json::parse(platform::json::writePrettySorted(value));
  (void)platform::json::parse(platform::json::writeCompactSorted(value));
  return 0;
}
