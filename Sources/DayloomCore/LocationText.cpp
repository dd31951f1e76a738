#include "DayloomCore/LocationText.hpp"

#include <string>
#include <utility>

#include "Platform/Foundation/ASCII.hpp"

namespace dayloom::locationtext {
namespace {

using platform::Text;

// True iff `rest`, what follows a title at the start of an address, begins at a word boundary:
// nothing, a comma, or white space (line breaks included).
bool continuesAfterTitle(const Text& rest) {
  if (rest.empty()) return true;
  const Text first = platform::prefix(rest, 1);
  return first == Text(",") || platform::trimmed(first).empty();
}

// Trimmed of commas and white space at both ends, in any mix.
Text trimmedOfCommas(Text text) {
  for (;;) {
    Text next = platform::trimmed(platform::trimmed(text), U",");
    if (next.view().size() == text.view().size()) return next;
    text = std::move(next);
  }
}

}  // namespace

// Every step works on views of the input (CR LF aside, bytes are characters here).
std::optional<Text> ascii(std::string_view title, std::string_view address) {
  using platform::ascii::isSpace;
  const std::string_view name = platform::ascii::trimmed(title);
  std::string_view place = platform::ascii::trimmed(address);
  // A title ending in CR is no character prefix of an address going on with LF.
  if (!name.empty() && place.starts_with(name) &&
      !(name.back() == '\r' && place.size() > name.size() && place[name.size()] == '\n')) {
    const std::string_view rest = place.substr(name.size());
    if (rest.empty() || rest.front() == ',' || isSpace(rest.front())) {
      place = platform::ascii::trimmed(rest, [](char c) { return c == ',' || isSpace(c); });
    }
  }
  if (name.empty() && place.empty()) return std::nullopt;
  if (name.empty()) return Text(place);
  if (place.empty()) return Text(name);
  std::string joined;
  joined.reserve(name.size() + 1 + place.size());
  joined.append(name).append(1, '\n').append(place);
  return Text(std::move(joined));
}

std::optional<Text> general(const std::optional<Text>& title, const std::optional<Text>& address) {
  const Text name = title ? platform::trimmed(*title) : Text();
  Text place = address ? platform::trimmed(*address) : Text();
  // Only a title that stands as a whole word at the address's start is a repeat of it:
  // "Home" repeats in "Home, Main Street 1" but not in "Homestead Road 5".
  if (!name.empty() && platform::hasPrefix(place, name)) {
    const Text rest = platform::dropFirst(place, platform::characterCount(name));
    if (continuesAfterTitle(rest)) place = trimmedOfCommas(rest);
  }
  if (name.empty() && place.empty()) return std::nullopt;
  if (name.empty()) return place;
  if (place.empty()) return name;
  return Text(name.str() + "\n" + place.str());
}

}  // namespace dayloom::locationtext
