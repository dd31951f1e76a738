#include "Platform/Foundation/UserDefaults.hpp"

#include <algorithm>
#include <string_view>

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PropertyList.hpp"
#include "Platform/PlatformError.hpp"

namespace platform {
namespace {

// Changes are read-modify-write of the whole file: one writer at a time in this process.
Mutex& writeLock() {
  static NoDestructor<Mutex> lock;
  return *lock;
}

// The domain's entries as stored; none when the file is missing, unreadable or not a
// property-list dictionary.
PropertyList::Dictionary readDomain(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  FileManager::Bytes bytes;
  // Only PlatformError counts as "no entries"; other exceptions, such as a failed allocation,
  // reach the caller.
  try {
    bytes = FileManager::contents(*file);
  } catch (const PlatformError&) {
    return {};
  }
  std::optional<PropertyList> root =
      PropertyList::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  PropertyList::Dictionary* entries = root ? std::get_if<PropertyList::Dictionary>(&root->value()) : nullptr;
  // The pointer leads into the local root, so the entries are moved out before root is destroyed.
  return entries != nullptr ? std::move(*entries) : PropertyList::Dictionary();
}

void writeDomain(const std::filesystem::path& file, PropertyList::Dictionary entries) {
  // The XML is built before the disk is touched, so an exception here leaves the folder and the
  // old file as they were.
  const std::string xml = PropertyList(std::move(entries)).xml();
  // For /home/a/Library/Preferences/x.plist the folder is /home/a/Library/Preferences, and two
  // parents further up is the home, /home/a.
  const std::filesystem::path folder = file.parent_path();
  // The preferences folder may be new, but the home itself is never created.
  if (!FileManager::fileExists(folder.parent_path().parent_path())) {
    throw PlatformError("Couldn't write “" + file.string() + "”: the home folder does not exist");
  }
  FileManager::createDirectory(folder, true);
  FileManager::writeAtomically(file, xml);
}

template <typename T>
std::optional<UserDefaults::Value> some(T value) {
  // Naming the alternative keeps the stored type exact, with no conversion between bool, integer
  // and double.
  return std::optional<UserDefaults::Value>(std::in_place, std::in_place_type<T>, std::move(value));
}

// Data, arrays and dictionaries match none of the tests and come back absent, though their entries
// stay in the list that a change writes back.
std::optional<UserDefaults::Value> valueOf(const PropertyList& stored) {
  if (const bool* flag = stored.get<bool>()) return some(*flag);
  if (const std::int64_t* number = stored.get<std::int64_t>()) return some(*number);
  if (const double* number = stored.get<double>()) return some(*number);
  if (const std::string* text = stored.get<std::string>()) return some(*text);
  if (const Date* date = stored.get<Date>()) return some(*date);
  return std::nullopt;
}

PropertyList treeOf(const UserDefaults::Value& value) {
  return std::visit([](const auto& stored) { return PropertyList(stored); }, value);
}

PropertyList::Dictionary::iterator entry(PropertyList::Dictionary& entries, const std::string& key) {
  return std::find_if(entries.begin(), entries.end(), [&key](const auto& item) { return item.first == key; });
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
  // The suffix is joined to the name as text, so dots in the domain stay: "com.example.app" gives
  // "com.example.app.plist".
  return *home / "Library" / "Preferences" / (domain_ + ".plist");
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
  PropertyList::Dictionary entries = readDomain(fileURL());
  auto found = entry(entries, key);
  if (found == entries.end()) return std::nullopt;
  return valueOf(found->second);
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::optional<Value> value = object(key);
  // The test is whether a Boolean is stored, not its value, so a stored false is returned here. A
  // text such as "true" matches none of the three types and gives false.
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
  // A stored 3.9 gives 3.
  if (auto number = as<double>(value)) return checkedInt64(*number).value_or(0);
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  std::optional<Value> value = object(key);
  if (auto number = as<double>(value)) return *number;
  // Integers beyond 2^53 may be rounded, since a double can't hold each of them exactly.
  if (auto number = as<std::int64_t>(value)) return static_cast<double>(*number);
  return 0;
}

std::optional<Date> UserDefaults::dateForKey(const std::string& key) const { return as<Date>(object(key)); }

std::map<std::string, UserDefaults::Value> UserDefaults::dictionaryRepresentation() const {
  std::map<std::string, Value> entries;
  for (const auto& [key, stored] : readDomain(fileURL())) {
    // The map sorts by key, and emplace keeps the first readable entry if the file repeats a key.
    if (std::optional<Value> value = valueOf(stored)) entries.emplace(key, std::move(*value));
  }
  return entries;
}

void UserDefaults::set(const Value& value, const std::string& key) {
  PropertyList stored = treeOf(value);
  std::optional<std::filesystem::path> file = fileURL();
  if (!file) return;
  MutexLock lock(writeLock());
  PropertyList::Dictionary entries = readDomain(file);
  if (auto found = entry(entries, key); found != entries.end()) {
    found->second = std::move(stored);
  } else {
    entries.emplace_back(key, std::move(stored));
  }
  writeDomain(*file, std::move(entries));
}

void UserDefaults::removeObject(const std::string& key) {
  std::optional<std::filesystem::path> file = fileURL();
  if (!file) return;
  MutexLock lock(writeLock());
  PropertyList::Dictionary entries = readDomain(file);
  auto found = entry(entries, key);
  // An absent key ends the call before any write, so removing it neither creates nor rewrites the
  // file.
  if (found == entries.end()) return;
  entries.erase(found);
  writeDomain(*file, std::move(entries));
}

void UserDefaults::removePersistentDomain(const std::string& domain) {
  std::optional<std::filesystem::path> file = UserDefaults(domain).fileURL();
  if (!file) return;
  // Without the lock, the file could vanish between another thread's read and write, and that
  // write would bring the old entries back.
  MutexLock lock(writeLock());
  try {
    FileManager::removeItem(*file);
  } catch (const FileError& error) {
    if (!error.isFileNotFound()) throw;
  }
}

}  // namespace platform
