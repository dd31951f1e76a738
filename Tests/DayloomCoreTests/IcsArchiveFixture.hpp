// A private world for .ics archive tests: a test environment, an archive root inside it, helpers
// that write calendar folders and files, and one line of text per event read, so that whole
// archives are compared as lists of readable lines.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Time.hpp"

namespace dayloom::ics_test {

namespace fs = std::filesystem;

using testsupport::iso;

// "2024-01-05T08:00:00Z", with the fraction when the instant has one.
inline std::string isoText(platform::Date date) {
  const double whole = std::floor(date.timeIntervalSinceReferenceDate);
  std::string text = platform::formatISO8601(platform::Date(whole));
  if (whole != date.timeIntervalSinceReferenceDate) {
    text += "+" + std::to_string(date.timeIntervalSinceReferenceDate - whole);
  }
  return text;
}

inline void writeFile(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  platform::FileManager::write(file, bytes);
}

// A VCALENDAR around the given content lines (LF-separated, no trailing line end needed).
inline std::string vcalendar(std::string_view body) {
  std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Dayloom tests//EN\n";
  text += body;
  if (!text.ends_with('\n')) text += '\n';
  return text + "END:VCALENDAR\n";
}

inline std::string vevent(std::string_view lines) {
  std::string text = "BEGIN:VEVENT\n";
  text += lines;
  if (!text.ends_with('\n')) text += '\n';
  return text + "END:VEVENT\n";
}

inline std::string alarmsText(const std::vector<AlarmSpec>& alarms) {
  std::string text = "[";
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    if (i > 0) text += ",";
    text += alarms[i].isRelative() ? std::to_string(alarms[i].relativeOffset()) : "@" + isoText(alarms[i].absoluteDate());
  }
  return text + "]";
}

template <typename T, typename F>
std::string orDash(const std::optional<T>& value, F show) {
  return value ? show(*value) : std::string("-");
}

inline std::string textOf(const platform::Text& text) { return text.str(); }

// Every field of the event on one line; absent values as "-".
inline std::string eventLine(const BackupEvent& event) {
  const EventSnapshot& s = event.snapshot;
  std::ostringstream out;
  out << "#" << event.rowID << " " << event.uniqueIdentifier.str()
      << " master=" << orDash(event.masterRowID, [](std::int64_t id) { return std::to_string(id); })
      << " original=" << orDash(event.originalDate, isoText) << " series=" << (event.hasRecurrences ? "yes" : "no")
      << " modified=" << orDash(event.lastModified, isoText) << " | \"" << s.title.str() << "\" " << isoText(s.start)
      << " .. " << isoText(s.end) << (s.isAllDay ? " all-day" : "") << " tz=" << orDash(s.timeZone, textOf)
      << " location=" << orDash(s.location, textOf) << " notes=" << orDash(s.notes, textOf)
      << " url=" << orDash(s.url, textOf) << " rule=" << orDash(s.recurrence, [](const RecurrenceRule& r) { return r.description(); })
      << " alarms=" << alarmsText(s.alarms) << (event.hasAttendees ? " attendees" : "")
      << (event.hasAttachment ? " attachment" : "") << " | calendar " << event.calendar->rowID << " \""
      << s.calendarName.str() << "\" uuid=" << orDash(s.calendarUUID, textOf);
  return out.str();
}

inline std::vector<std::string> eventLines(IcsArchive& archive) {
  std::vector<std::string> lines;
  for (const BackupEvent& event : archive.loadEvents()) lines.push_back(eventLine(event));
  return lines;
}

inline std::vector<std::string> texts(const std::vector<platform::Text>& list) {
  std::vector<std::string> result;
  for (const platform::Text& text : list) result.push_back(text.str());
  return result;
}

class IcsArchiveTest : public ::testing::Test {
 protected:
  explicit IcsArchiveTest(const testsupport::TestEnvironment::Adjust& adjust = {}) : world_(adjust) {
    fs::create_directories(root());
  }

  fs::path root() const { return world_.root() / "archive"; }
  // Writes root/relative, creating its folders.
  fs::path write(const std::string& relative, std::string_view bytes) const {
    const fs::path file = root() / relative;
    writeFile(file, bytes);
    return file;
  }
  // The path the archive reports for an unreadable file: the root as given, then the names.
  std::string reported(const std::string& relative) const { return root().string() + "/" + relative; }

  IcsArchive open(const IcsArchive::Resolver& resolver = {}) const { return IcsArchive(root(), resolver); }

  testsupport::TestEnvironment world_;
};

}  // namespace dayloom::ics_test
