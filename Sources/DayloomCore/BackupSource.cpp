/*
 * Turns a backup's kind, payload and date into the id that stands for it in comparisons and the
 * texts shown for it. The id rests on kind and payload alone, so setting a date changes the title
 * but not the identity. An undated backup that is neither a file nor an .ics archive shows its id
 * as title, so a new prefix would be visible there too.
 */
#include "DayloomCore/BackupSource.hpp"

#include "DayloomCore/HashCombine.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/PathText.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {

namespace PathText = platform::PathText;
using Case = BackupSource::Kind::Case;

std::size_t BackupSource::Kind::hash() const {
  std::size_t seed = 0;
  hashCombine(seed, static_cast<std::size_t>(case_));
  hashCombine(seed, payload_.hash());
  // The other kinds have an empty Mac name, so leaving it out still hashes equal kinds alike.
  if (case_ == Case::iCloudSnapshot) hashCombine(seed, mac_.hash());
  return seed;
}

platform::Text BackupSource::id() const {
  const char* prefix = "";
  switch (kind_.kind()) {
    case Case::localSnapshot: prefix = "local:"; break;
    case Case::timeMachine: prefix = "tm:"; break;
    case Case::file: prefix = "file:"; break;
    case Case::icsArchive: prefix = "ics:"; break;
    case Case::appSnapshot: prefix = "app:"; break;
    case Case::iCloudSnapshot: prefix = "icloud:"; break;
    case Case::timeMachineImport: prefix = "tmi:"; break;
  }
  // The prefix keeps kinds with the same payload apart: "/a/b" gives "file:/a/b" as a file but
  // "ics:/a/b" as an archive.
  return platform::Text(prefix + kind_.payload().str());
}

std::string BackupSource::title() const {
  if (date_) {
    return platform::formatDate(*date_, platform::DateStyle::abbreviatedWithShortenedTime, platform::TimeZone::current());
  }
  if (kind_.kind() == Case::file || kind_.kind() == Case::icsArchive) {
    return PathText::lastPathComponent(kind_.payload().view());
  }
  return id().str();
}

std::string BackupSource::subtitle() const {
  const std::string_view path = kind_.payload().view();
  switch (kind_.kind()) {
    case Case::localSnapshot: return "Local snapshot";
    case Case::timeMachine: return "Time Machine \u00B7 " + PathText::deletingLastPathComponent(path);
    case Case::file: return PathText::abbreviatingWithTildeInPath(path);
    case Case::icsArchive:
      return ".ics archive \u00B7 " + PathText::abbreviatingWithTildeInPath(PathText::deletingLastPathComponent(path));
    case Case::appSnapshot: return "Dayloom snapshot";
    case Case::iCloudSnapshot: return "iCloud \u00B7 " + kind_.mac().str();
    case Case::timeMachineImport: return "Time Machine (via the helper)";
  }
  return {};
}

}  // namespace dayloom
