// A deterministic .ics text in the shape real producers write: CR LF line ends, lines folded at
// 75 octets, zoned start times (Windows zone names among them), recurrence rules, alarms and
// X- properties. Used by the reader's tests and its benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// Appends one content line, folded as RFC 5545 asks: no physical line beyond 75 octets, never
// inside a UTF-8 sequence, each continuation starting with one space.
inline void appendFolded(std::string& out, std::string_view line) {
  std::size_t limit = 75;
  while (line.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut)).append("\r\n ");
    line.remove_prefix(cut);
    limit = 74;
  }
  out.append(line).append("\r\n");
}

// `events` VEVENTs in one VCALENDAR; each description holds about `descriptionLength` octets.
inline std::string generatedCalendar(std::size_t events, std::size_t descriptionLength = 120) {
  static constexpr std::string_view kZones[] = {
      "Europe/Berlin", "America/New_York", "\"Eastern Standard Time\"", "Pacific Standard Time",
      "\"W. Europe Standard Time\"", "Asia/Tokyo", "GMT Standard Time"};
  static constexpr std::string_view kRules[] = {
      "", "FREQ=WEEKLY;BYDAY=MO,WE,FR;WKST=MO", "FREQ=MONTHLY;BYDAY=-1FR;COUNT=12",
      "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=14;UNTIL=20301231T235959Z", "FREQ=DAILY;INTERVAL=2;BYSETPOS=1,-1"};
  static constexpr std::string_view kWords[] = {"Budget", "review", "M\xC3\xBCller", "caf\xC3\xA9", "plan,",
                                                "notes;", "room", "\xE2\x80\x93", "call", "team"};
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  auto two = [](std::size_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };

  std::string out;
  out.reserve(events * (descriptionLength + 400) + 256);
  out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Dayloom//Generated//EN\r\nX-WR-CALNAME:Generated\r\n";
  for (std::size_t i = 0; i < events; ++i) {
    const std::string day = "2024" + two(1 + next(12)) + two(1 + next(28));
    const std::string hour = two(next(24));
    const std::string_view zone = kZones[next(std::size(kZones))];
    out += "BEGIN:VEVENT\r\n";
    appendFolded(out, "UID:" + std::to_string(i) + "-" + std::to_string(next(1000000007)) +
                          "@generated.example");
    out += "DTSTAMP:20240101T000000Z\r\n";
    appendFolded(out, "DTSTART;TZID=" + std::string(zone) + ":" + day + "T" + hour + "3000");
    appendFolded(out, "DTEND;TZID=" + std::string(zone) + ":" + day + "T" + hour + "5900");
    appendFolded(out, "SUMMARY:Event " + std::to_string(i) + " \\, " + std::string(kWords[next(std::size(kWords))]));
    // Separators go between words: libical trims a blank at the end of a value.
    std::string description = "DESCRIPTION;LANGUAGE=en-US:Notes";
    while (description.size() < descriptionLength) {
      description += next(8) == 0 ? "\\n" : " ";
      description += kWords[next(std::size(kWords))];
    }
    appendFolded(out, description);
    appendFolded(out, "LOCATION:Room " + std::to_string(next(500)) + "\\; Building " + std::to_string(next(9)));
    if (next(4) == 0) {
      appendFolded(out, "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"Person " +
                            std::to_string(next(1000)) + "; Team\";X-NUM-GUESTS=0:mailto:person" +
                            std::to_string(i) + "@example.org");
    }
    if (const std::string_view rule = kRules[next(std::size(kRules))]; !rule.empty()) {
      appendFolded(out, "RRULE:" + std::string(rule));
    }
    out += next(2) == 0 ? "X-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\n" : "X-APPLE-TRAVEL-ADVISORY-BEHAVIOR:AUTOMATIC\r\n";
    if (next(2) == 0) {
      out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER;RELATED=START:-PT";
      out += std::to_string(5 * (1 + next(12))) + "M\r\nEND:VALARM\r\n";
    }
    out += "END:VEVENT\r\n";
  }
  out += "END:VCALENDAR\r\n";
  return out;
}

}  // namespace testsupport
