// Opening an .ics archive beside the bare work it cannot avoid: listing every folder, reading
// every file and parsing it with ICalParser::parse, each tree dropped at once. Goal: the open
// takes at most twice the bare pass, for each kind of calendar folder.
//
// The archive is generated before the timing: 20 calendar folders with 50 000 events in all,
// ten folders holding one file per item (as a CalDAV sync leaves them) and ten holding one file
// each (as a calendar app exports them). One item in eight is a weekly series with two EXDATEs
// and two overrides; zones alternate between Europe/Berlin, a quoted Windows name and UTC; half
// the events have alarms. The resolver answers for half the folders.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "DayloomCore/ICalendar.hpp"
#include "DayloomCore/IcsArchive.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace {

namespace fs = std::filesystem;
using dayloom::IcsArchive;

constexpr int kFoldersPerKind = 10;
constexpr int kEventsPerFolder = 2500;
// A series item gives three events (the master and two overrides), any other item one.
constexpr int kSeriesEvery = 8;

const char* const kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nDTSTART:19810329T020000\r\nTZNAME:CEST\r\n"
    "TZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nDTSTART:19961027T030000\r\nTZNAME:CET\r\n"
    "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A local date-time in 2024 for item i: day and hour spread over the year.
std::string localTime(int i, int dayOffset, int hourOffset) {
  const int dayOfYear = (i * 7 + dayOffset) % 360;
  return "2024" + two(dayOfYear / 30 + 1) + two(dayOfYear % 28 + 1) + "T" + two(8 + i % 10 + hourOffset) + "0000";
}

std::string startProperty(const std::string& name, int i, int dayOffset = 0, int hourOffset = 0) {
  const std::string time = localTime(i, dayOffset, hourOffset);
  switch (i % 3) {
    case 0: return name + ";TZID=Europe/Berlin:" + time + "\r\n";
    case 1: return name + ";TZID=\"Eastern Standard Time\":" + time + "\r\n";
    default: return name + ":" + time + "Z\r\n";
  }
}

std::string alarm(int i) {
  if (i % 2 != 0) return "";
  return "BEGIN:VALARM\r\nX-WR-ALARMUID:ALARM-" + std::to_string(i) + "\r\nACTION:DISPLAY\r\nTRIGGER:-PT" +
         std::to_string(5 + i % 55) + "M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
}

std::string vevent(const std::string& uid, const std::string& body, int i) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Meeting number " + std::to_string(i) +
         "\\, room " + std::to_string(i % 40) + "\r\nLOCATION:Building " + std::to_string(i % 7) +
         "\r\nLAST-MODIFIED:20240102T030405Z\r\n" + body + alarm(i) + "END:VEVENT\r\n";
}

// The VEVENTs of one item and how many events they give.
std::pair<std::string, int> item(int folder, int i) {
  const std::string uid = "ITEM-" + std::to_string(folder) + "-" + std::to_string(i) + "@bench.example";
  if (i % kSeriesEvery != 0) {
    return {vevent(uid, startProperty("DTSTART", i) + "DURATION:PT45M\r\n", i), 1};
  }
  std::string text = vevent(uid,
                            startProperty("DTSTART", i) + startProperty("DTEND", i, 0, 1) +
                                "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=40\r\n" + startProperty("EXDATE", i, 14) +
                                startProperty("EXDATE", i, 28),
                            i);
  for (int week : {1, 3}) {
    text += vevent(uid, startProperty("RECURRENCE-ID", i, 7 * week) + startProperty("DTSTART", i + 1, 7 * week) +
                            "DURATION:PT1H\r\n",
                   i);
  }
  return {text, 3};
}

std::string calendarText(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Dayloom//Benchmark//EN\r\n" + std::string(kBerlinZone) + body +
         "END:VCALENDAR\r\n";
}

// Two roots, one per kind of folder, in a temporary folder removed at exit.
struct GeneratedArchives {
  fs::path base;
  fs::path perItem;
  fs::path singleFile;

  GeneratedArchives() {
    std::string pattern = (fs::temp_directory_path() / "dayloom-bench-ics-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base = pattern;
    perItem = base / "per-item";
    singleFile = base / "single-file";
    for (int folder = 0; folder < kFoldersPerKind; ++folder) {
      const fs::path itemFolder = perItem / ("calendar-" + std::to_string(folder));
      const fs::path fileFolder = singleFile / ("Calendar " + std::to_string(folder));
      fs::create_directories(itemFolder);
      fs::create_directories(fileFolder);
      platform::FileManager::write(itemFolder / "displayname", "Calendar " + std::to_string(folder) + "\n");
      std::string all;
      for (int i = 0, events = 0; events < kEventsPerFolder; ++i) {
        auto [text, count] = item(folder, i);
        events += count;
        platform::FileManager::write(itemFolder / ("ITEM-" + std::to_string(i) + ".ics"), calendarText(text));
        all += text;
      }
      platform::FileManager::write(fileFolder / "export.ics", calendarText(all));
    }
  }
  ~GeneratedArchives() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

const GeneratedArchives& archives() {
  static const GeneratedArchives generated;
  return generated;
}

// Answers for the folders with an even number.
std::optional<dayloom::ArchiveCalendarInfo> halfTheFolders(const platform::Text& folder,
                                                           const std::optional<platform::Text>&) {
  const std::string& name = folder.str();
  if (name.empty() || (name.back() - '0') % 2 != 0) return std::nullopt;
  return dayloom::ArchiveCalendarInfo{.uuid = platform::Text("UUID-" + name), .title = platform::Text(name),
                                      .storeName = "iCloud", .defaultAlarmOffset = -900,
                                      .defaultAllDayAlarmOffset = -54000};
}

void open(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    IcsArchive archive(root, halfTheFolders);
    benchmark::DoNotOptimize(archive.unreadableFiles().data());
  }
  state.counters["events"] = static_cast<double>(IcsArchive(root, halfTheFolders).loadEvents().size());
}

void bareRead(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    std::size_t components = 0;
    for (const platform::DirectoryEntry& folder : platform::FileManager::contentsOfDirectory(root, true)) {
      for (const platform::DirectoryEntry& file : platform::FileManager::contentsOfDirectory(folder.url, true)) {
        const platform::FileManager::Bytes bytes = platform::FileManager::contents(file.url);
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        components += dayloom::ICalParser::parse(text).size();
      }
    }
    benchmark::DoNotOptimize(components);
  }
}

void BM_OpenPerItemFolders(benchmark::State& state) { open(state, archives().perItem); }
void BM_BareReadPerItemFolders(benchmark::State& state) { bareRead(state, archives().perItem); }
void BM_OpenSingleFileFolders(benchmark::State& state) { open(state, archives().singleFile); }
void BM_BareReadSingleFileFolders(benchmark::State& state) { bareRead(state, archives().singleFile); }

BENCHMARK(BM_OpenPerItemFolders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareReadPerItemFolders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenSingleFileFolders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareReadSingleFileFolders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
