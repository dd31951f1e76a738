#include "DayloomCore/IcsArchive.hpp"

#include <stdlib.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DayloomCore/RestoreError.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PathText.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

namespace fm = platform::FileManager;
using platform::Text;
using Path = std::filesystem::path;

namespace {

// Only so many entries are looked into: a folder of thousands of items is no archive worth the
// wait.
constexpr std::size_t kEntriesLookedAt = 50;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view asText(const fm::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::vector<platform::DirectoryEntry>> listing(const Path& folder) {
  try {
    return fm::contentsOfDirectory(folder, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool endsInIcs(const std::string& name) { return platform::lowercased(Text(name)).view().ends_with(".ics"); }

bool hasIcsExtension(const std::string& name) {
  return platform::lowercased(Text(platform::PathText::pathExtension(name))).view() == "ics";
}

// A listed entry with the text its name compares as.
struct NamedEntry {
  platform::DirectoryEntry entry;
  Text name;
};

// The entries in the order of their names as texts ("Z" before "a"); names that compare equal
// keep the listing's order.
std::vector<NamedEntry> sortedByName(std::vector<platform::DirectoryEntry> entries) {
  std::vector<NamedEntry> named;
  named.reserve(entries.size());
  for (platform::DirectoryEntry& entry : entries) {
    Text name(entry.name);
    named.push_back({std::move(entry), std::move(name)});
  }
  std::stable_sort(named.begin(), named.end(), [](const NamedEntry& a, const NamedEntry& b) { return a.name < b.name; });
  return named;
}

// The real path of the root, the bound that links must stay within; absent when it cannot be
// resolved, and then no link is followed.
std::optional<std::string> realPath(const Path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool liesInside(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// The regular file a symbolic link ends at, when that lies inside the root; absent for a link
// that leads out of the root, nowhere or round in a loop.
std::optional<Path> linkTarget(const Path& link, const std::optional<std::string>& realRoot) {
  if (!realRoot) return std::nullopt;
  std::optional<std::string> target = realPath(link);
  if (!target || !liesInside(*target, *realRoot)) return std::nullopt;
  return Path(*target);
}

// The bytes of a listed file when they are well-formed UTF-8 of at most `maxBytes` bytes, read
// from the file itself or, for a symbolic link, from the file inside the root that it ends at.
// Ill-formed text is not repaired here, since a repaired UID or date would describe another
// event.
std::optional<fm::Bytes> readText(const Path& entry, const std::optional<std::string>& realRoot, std::uint64_t maxBytes) {
  try {
    fm::Bytes bytes;
    try {
      bytes = fm::contents(entry, maxBytes);
    } catch (const platform::FileError& error) {
      if (error.code() != ELOOP) throw;
      const std::optional<Path> target = linkTarget(entry, realRoot);
      if (!target) return std::nullopt;
      // The resolved path holds no link; one put there meanwhile fails to open.
      bytes = fm::contents(*target, maxBytes);
    }
    if (!platform::isValidUTF8(asText(bytes))) return std::nullopt;
    return bytes;
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
}

std::optional<Text> displayName(const Path& folder, const std::optional<std::string>& realRoot) {
  const std::optional<fm::Bytes> bytes = readText(folder / "displayname", realRoot, IcsArchive::kMaxDisplayNameSize);
  if (!bytes) return std::nullopt;
  std::string_view view = asText(*bytes);
  if (view.starts_with(kByteOrderMark)) view.remove_prefix(kByteOrderMark.size());
  return platform::trimmed(Text(view));
}

}  // namespace

bool IcsArchive::looksLikeArchive(const Path& folder) {
  const std::optional<std::vector<platform::DirectoryEntry>> entries = listing(folder);
  if (!entries) return false;
  const std::size_t count = std::min(entries->size(), kEntriesLookedAt);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::vector<platform::DirectoryEntry>> inside = listing((*entries)[i].url);
    if (!inside) continue;
    if (std::any_of(inside->begin(), inside->end(), [](const platform::DirectoryEntry& e) { return endsInIcs(e.name); })) {
      return true;
    }
  }
  return false;
}

IcsArchive::IcsArchive(Path root, const Resolver& resolver) : root_(std::move(root)) {
  std::vector<NamedEntry> folders;
  for (NamedEntry& entry : sortedByName(fm::contentsOfDirectory(root_, true))) {
    // The listing's own type: a link to a folder is no calendar folder.
    if (entry.entry.isDirectory && !entry.entry.name.starts_with('.')) folders.push_back(std::move(entry));
  }
  const std::optional<std::string> realRoot = realPath(root_);
  const std::string rootText = root_.string();

  std::int64_t nextID = 1;
  std::int64_t calendarRowID = 0;
  for (const NamedEntry& folder : folders) {
    ++calendarRowID;
    const std::optional<Text> name = displayName(folder.entry.url, realRoot);
    std::optional<ArchiveCalendarInfo> info;
    if (resolver) info = resolver(folder.name, name);
    BackupCalendar calendar{
        .rowID = calendarRowID,
        .uuid = info ? info->uuid : std::nullopt,
        .title = info ? info->title : name ? *name : folder.name,
        .externalID = folder.name,
        .storeName = info ? info->storeName : Text("archive"),
        .storeType = 2,
        .colorHex = std::nullopt,
    };
    if (info) defaults_.emplace(calendarRowID, std::move(*info));
    calendarNames_.push_back(calendar.displayName());
    const SharedValue<BackupCalendar> shared(std::move(calendar));

    std::vector<platform::DirectoryEntry> files = fm::contentsOfDirectory(folder.entry.url, true);
    std::erase_if(files, [](const platform::DirectoryEntry& file) { return !hasIcsExtension(file.name); });
    for (const NamedEntry& file : sortedByName(std::move(files))) {
      const std::optional<fm::Bytes> bytes = readText(file.entry.url, realRoot, kMaxCalendarFileSize);
      if (!bytes) {
        unreadableFiles_.emplace_back(rootText + "/" + folder.entry.name + "/" + file.entry.name);
        continue;
      }
      read(asText(*bytes), shared, nextID);
    }
  }
}

void IcsArchive::read(std::string_view text, const SharedValue<BackupCalendar>& calendar, std::int64_t& nextID) {
  // Dropped when this file's events are made: only one file's tree is held at a time.
  const std::vector<std::unique_ptr<ICalComponent>> tree = ICalParser::parse(text);
  for (const std::unique_ptr<ICalComponent>& top : tree) {
    if (top->name != "VCALENDAR") continue;
    std::vector<const ICalComponent*> masters;
    std::vector<const ICalComponent*> instances;
    for (const ICalComponent* vevent : top->components("VEVENT")) {
      (vevent->first("RECURRENCE-ID") ? instances : masters).push_back(vevent);
    }
    // A detached occurrence finds its master only in its own VCALENDAR.
    std::map<Text, std::int64_t> masterIDs;
    for (const ICalComponent* master : masters) {
      std::optional<BackupEvent> made = event(*master, nextID, calendar, std::nullopt);
      if (!made) continue;
      masterIDs.insert_or_assign(made->uniqueIdentifier, nextID);
      exceptions_.insert_or_assign(nextID, exceptionDates(*master));
      events_.push_back(std::move(*made));
      ++nextID;
    }
    for (const ICalComponent* instance : instances) {
      const ICalProperty* uid = instance->first("UID");
      const auto found = masterIDs.find(Text(uid ? std::string_view(uid->value) : std::string_view()));
      const std::optional<std::int64_t> master =
          found != masterIDs.end() ? std::optional<std::int64_t>(found->second) : std::nullopt;
      std::optional<BackupEvent> made = event(*instance, nextID, calendar, master);
      if (!made) continue;
      events_.push_back(std::move(*made));
      ++nextID;
    }
  }
}

std::vector<BackupEvent> IcsArchive::loadEvents() { return events_; }

std::vector<platform::Date> IcsArchive::exceptionDates(std::int64_t master) {
  const auto found = exceptions_.find(master);
  return found != exceptions_.end() ? found->second : std::vector<platform::Date>{};
}

OccurrenceSet IcsArchive::occurrences() {
  throw RestoreError(".ics archives have no occurrence cache, so deleted single occurrences can't be detected.");
}

}  // namespace dayloom
