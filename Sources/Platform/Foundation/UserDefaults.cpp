#include "Platform/Foundation/UserDefaults.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {
namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};

// Changes are read-modify-write of the whole file: one writer at a time in this process.
std::mutex& writeLock() {
  static NoDestructor<std::mutex> lock;
  return *lock;
}

// The property-list library parses and frees nested containers recursively, so a file nested
// deeper than any settings file would exhaust the stack. This counts the deepest nesting of
// containers, erring on the high side (markup inside comments counts too).
constexpr int kMaximumNesting = 128;

bool nestsTooDeeply(std::string_view xml) {
  int depth = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    std::string_view tag = xml.substr(at + 1);
    const bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    const bool container = tag.substr(0, 5) == "array" || tag.substr(0, 4) == "dict";
    if (!container) continue;
    const std::size_t end = tag.find('>');
    const bool empty = end != std::string_view::npos && end > 0 && tag[end - 1] == '/';
    if (closing) {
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
    if (!(hex ? std::isxdigit(next) : std::isdigit(next))) {
      if (digit > at + 2 + (hex ? 1 : 0)) return true;
    }
  }
  return false;
}

// The domain's dictionary as stored; an empty one when the file is missing, unreadable or not a
// property-list dictionary.
Plist readDomain(const std::optional<std::filesystem::path>& file) {
  Plist empty(plist_new_dict());
  if (!file) return empty;
  FileManager::Bytes bytes;
  try {
    bytes = FileManager::contents(*file);
  } catch (const PlatformError&) {
    return empty;
  }
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return empty;
  const std::string_view xml(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Only the XML form is read: what would crash the library can be found before it parses.
  if (plist_is_binary(xml.data(), static_cast<std::uint32_t>(xml.size())) || nestsTooDeeply(xml) ||
      holdsNulCharacter(xml)) {
    return empty;
  }
  plist_t parsed = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
  Plist root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return empty;
  return root;
}

void writeDomain(const std::filesystem::path& file, const Plist& root) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::unique_ptr<char, MallocFree> owned(xml);
  if (xml == nullptr) throw PlatformError("Couldn't encode the defaults for “" + file.string() + "”");
  const std::filesystem::path folder = file.parent_path();
  // The preferences folder may be new, but the home itself is never created.
  if (!FileManager::fileExists(folder.parent_path().parent_path())) {
    throw PlatformError("Couldn't write “" + file.string() + "”: the home folder does not exist");
  }
  FileManager::createDirectory(folder, true);
  FileManager::writeAtomically(file, std::string_view(xml, length));
}

template <typename T>
std::optional<UserDefaults::Value> some(T value) {
  return std::optional<UserDefaults::Value>(std::in_place, std::in_place_type<T>, std::move(value));
}

std::optional<UserDefaults::Value> valueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return some(flag != 0);
    }
    case PLIST_UINT: {
      // The library keeps every integer in 64 unsigned bits; negative ones are stored two's
      // complement, so the cast gives them back.
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return some(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return some(number);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return some(text != nullptr ? std::string(text, length) : std::string());
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return some(Date(static_cast<double>(seconds) + microseconds / 1e6));
    }
    default:
      return std::nullopt;
  }
}

Plist nodeOf(const UserDefaults::Value& value) {
  struct Maker {
    plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
    plist_t operator()(std::int64_t number) const { return plist_new_uint(static_cast<std::uint64_t>(number)); }
    plist_t operator()(double number) const { return plist_new_real(number); }
    plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
    plist_t operator()(Date date) const {
      const double seconds = std::floor(date.timeIntervalSinceReferenceDate);
      if (!(seconds >= std::numeric_limits<std::int32_t>::min() &&
            seconds <= std::numeric_limits<std::int32_t>::max())) {
        throw PlatformError("A date outside the years 1933 to 2069 cannot be kept in the user defaults");
      }
      return plist_new_date(static_cast<std::int32_t>(seconds), 0);
    }
  };
  return Plist(std::visit(Maker{}, value));
}

template <typename T>
std::optional<T> as(const std::optional<UserDefaults::Value>& value) {
  if (value && std::holds_alternative<T>(*value)) return std::get<T>(*value);
  return std::nullopt;
}

}  // namespace

UserDefaults UserDefaults::standard() { return UserDefaults(Environment::current()->defaultsDomain); }

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {}

std::optional<std::filesystem::path> UserDefaults::fileURL() const {
  std::optional<std::filesystem::path> home = FileManager::homeDirectory();
  // A domain that is not a plain file name would place the file elsewhere: there is none.
  if (!home || domain_.empty() || domain_ == "." || domain_ == ".." || domain_.find('/') != std::string::npos ||
      domain_.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return *home / "Library" / "Preferences" / (domain_ + ".plist");
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
  Plist root = readDomain(fileURL());
  plist_t node = plist_dict_get_item(root.get(), key.c_str());
  if (node == nullptr) return std::nullopt;
  return valueOf(node);
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::optional<Value> value = object(key);
  if (auto flag = as<bool>(value)) return *flag;
  if (auto number = as<std::int64_t>(value)) return *number != 0;
  if (auto number = as<double>(value)) return *number != 0;
  return false;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  return as<std::string>(object(key));
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  std::optional<Value> value = object(key);
  if (auto number = as<std::int64_t>(value)) return *number;
  if (auto number = as<double>(value)) return checkedInt64(*number).value_or(0);
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  std::optional<Value> value = object(key);
  if (auto number = as<double>(value)) return *number;
  if (auto number = as<std::int64_t>(value)) return static_cast<double>(*number);
  return 0;
}

std::optional<Date> UserDefaults::dateForKey(const std::string& key) const { return as<Date>(object(key)); }

std::map<std::string, UserDefaults::Value> UserDefaults::dictionaryRepresentation() const {
  Plist root = readDomain(fileURL());
  std::map<std::string, Value> entries;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root.get(), &iterator);
  std::unique_ptr<void, MallocFree> ownedIterator(iterator);
  for (;;) {
    char* key = nullptr;
    plist_t node = nullptr;
    plist_dict_next_item(root.get(), iterator, &key, &node);
    std::unique_ptr<char, MallocFree> ownedKey(key);
    if (node == nullptr) break;
    if (key == nullptr) continue;
    if (std::optional<Value> value = valueOf(node)) entries.emplace(key, std::move(*value));
  }
  return entries;
}

void UserDefaults::set(const Value& value, const std::string& key) {
  Plist node = nodeOf(value);
  std::optional<std::filesystem::path> file = fileURL();
  if (!file) return;
  std::lock_guard lock(writeLock());
  Plist root = readDomain(file);
  plist_dict_set_item(root.get(), key.c_str(), node.release());
  writeDomain(*file, root);
}

void UserDefaults::removeObject(const std::string& key) {
  std::optional<std::filesystem::path> file = fileURL();
  if (!file) return;
  std::lock_guard lock(writeLock());
  Plist root = readDomain(file);
  if (plist_dict_get_item(root.get(), key.c_str()) == nullptr) return;
  plist_dict_remove_item(root.get(), key.c_str());
  writeDomain(*file, root);
}

void UserDefaults::removePersistentDomain(const std::string& domain) {
  std::optional<std::filesystem::path> file = UserDefaults(domain).fileURL();
  if (!file) return;
  std::lock_guard lock(writeLock());
  try {
    FileManager::removeItem(*file);
  } catch (const FileError& error) {
    if (!error.isFileNotFound()) throw;
  }
}

}  // namespace platform
