// The user defaults: per-domain settings (booleans, texts, integers, doubles and dates) kept as an
// XML property list at home + "Library/Preferences/" + domain + ".plist". Every call reads the
// file whole; every change writes it whole and atomically, so separate objects over one domain
// always agree and nothing is cached.
//
// Without a home, reads find nothing and changes are dropped (no file can be placed). A file
// that cannot be read or is no property-list dictionary (malformed or truncated in any way, a
// binary property list, one nested more than 128 containers deep) reads as empty defaults; the
// next change replaces it. Entries of other property-list types (data, arrays, dictionaries) are
// kept as they are but not read. A text or key that XML cannot hold (U+0000, another control
// character than tab, line feed and carriage return, U+FFFE, U+FFFF, bytes that are not UTF-8)
// is refused, never cut. A date is kept to the whole second (rounded down), as the XML form
// writes it, and must lie within the years 0001 to 9999.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Foundation/Date.hpp"

namespace platform {

class UserDefaults {
 public:
  using Value = std::variant<bool, std::int64_t, double, std::string, Date>;

  // The standard defaults of the process: the installed environment's defaults domain.
  static UserDefaults standard();

  explicit UserDefaults(std::string domain);

  const std::string& domain() const { return domain_; }

  // The property-list file of the domain; absent without a home.
  std::optional<std::filesystem::path> fileURL() const;

  // The stored value, or absent when the key is missing or holds another type.
  std::optional<Value> object(const std::string& key) const;
  // A Boolean, or a number other than zero; false when absent or of another type.
  bool boolForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  // An integer, or a double truncated (0 when it does not fit); 0 when absent.
  std::int64_t integerForKey(const std::string& key) const;
  // A double or an integer; 0 when absent.
  double doubleForKey(const std::string& key) const;
  std::optional<Date> dateForKey(const std::string& key) const;

  // Every readable entry of the domain.
  std::map<std::string, Value> dictionaryRepresentation() const;

  // Stores the value under the key. Throws PlatformError, and changes nothing, when the file
  // cannot be written, the text or key is one the file cannot hold, or a date lies outside the
  // range above.
  void set(const Value& value, const std::string& key);
  void removeObject(const std::string& key);

  // Deletes the domain's file; a missing file is no error.
  static void removePersistentDomain(const std::string& domain);

  // Changes are written as they are made; kept for callers that synchronise. Always true.
  bool synchronize() const { return true; }

 private:
  std::string domain_;
};

}  // namespace platform
