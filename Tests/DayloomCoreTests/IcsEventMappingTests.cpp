// One VEVENT as an event: start, end and all-day rules, zones, identifiers of detached
// occurrences, rules, texts, flags and alarms with the calendar's default alarm, and the EXDATE
// dates of a master. Each case is a one-VEVENT file read whole through the archive, under the
// current zones Europe/Berlin and America/New_York, which must change nothing.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DayloomCore/IcsArchive.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCoreTests/IcsArchiveFixture.hpp"

namespace dayloom::ics_test {
namespace {

using ::testing::ElementsAre;

// The event's line without its calendar part.
std::string contentOf(const BackupEvent& event) {
  const std::string line = eventLine(event);
  // Without the marker, find gives npos and substr keeps the whole line.
  return line.substr(0, line.find(" | calendar"));
}

// The key is the number of whole seconds since 2001-01-01 00:00 UTC, so 2024-01-05T09:00:00Z gives
// "726138000". The date has to be one that has a key, as the optional is dereferenced.
std::string key(const char* isoDate) { return std::to_string(*occurrenceKey(iso(isoDate))); }

struct Case {
  const char* name;
  // Picks the defaults that apply. For an all-day event -54000 seconds is 15 hours before
  // midnight, which is 09:00 on the day before.
  const char* folder;  // "plain": no resolver answer; "defaults": -900 timed, -54000 all-day
  // Put straight after "UID:u\n", so the text has to start with a whole property line; the last
  // one may go without its line break.
  std::string lines;   // of the VEVENT, after its UID
  // Either the event's line up to the calendar part, written as if it were row 1, or, after a "*",
  // just the list of alarms.
  std::string expected;
};

// Zoned times are given as UTC: 09:00 in Berlin is 08:00Z in January and 07:00Z in July. Times
// without a usable zone are read as if in UTC and show "tz=-". A local UNTIL is read in the zone
// of DTSTART, even against its own TZID: 10:00 in New York gives 15:00Z. LAST-MODIFIED ignores its
// TZID, so 10:10:10 stays 10:10:10Z.
std::vector<Case> cases() {
  // Ends with a line break so that further properties can be appended directly.
  const std::string timed = "DTSTART:20240105T090000Z\n";
  const std::string at9 = "2024-01-05T09:00:00Z";
  // The rest of the line for a timed UTC event that has nothing but its start.
  const std::string plainTimed = " tz=UTC location=- notes=- url=- rule=- alarms=[]";
  // The end comes from DTEND, else from DURATION, else from the start. All-day ends are moved back
  // one second: P2D from 5 January reaches 7 January 00:00 and becomes 6 January 23:59:59. A DTEND
  // on the start day would so fall on 4 January, before the start, and is passed over. A timed
  // DTEND equal to the start is kept, and the duration is then ignored.
  return {
      // Ends of all-day events: one second before the midnight after the last day.
      {"date alone", "plain", "DTSTART;VALUE=DATE:20240105",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-05T23:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"date to the next day", "plain", "DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240106",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-05T23:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"date over three days", "plain", "DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240108",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-07T23:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"date with a timed end", "plain", "DTSTART;VALUE=DATE:20240105\nDTEND:20240106T120000Z",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-06T11:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"date with a duration", "plain", "DTSTART;VALUE=DATE:20240105\nDURATION:P2D",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-06T23:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      // An end before the start is unreadable: the next rule applies.
      {"date ending on its start day", "plain", "DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240105",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-05T23:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"date ending on its start day, with a duration", "plain",
       "DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240105\nDURATION:P2D",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-06T23:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"date with a zero duration", "plain", "DTSTART;VALUE=DATE:20240105\nDURATION:PT0S",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T00:00:00Z .. 2024-01-05T23:59:59Z all-day tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"negative duration", "plain", timed + "DURATION:-PT1H",
       "#1 u master=- original=- series=no modified=- | \"\" " + at9 + " .. " + at9 + plainTimed},
      {"end before start, then a duration", "plain", timed + "DTEND:20240105T080000Z\nDURATION:PT1H",
       "#1 u master=- original=- series=no modified=- | \"\" " + at9 + " .. 2024-01-05T10:00:00Z" + plainTimed},
      {"end at the start", "plain", timed + "DTEND:20240105T090000Z\nDURATION:PT1H",
       "#1 u master=- original=- series=no modified=- | \"\" " + at9 + " .. " + at9 + plainTimed},
      // Timed events and their zones.
      {"Berlin with a duration", "plain", "DTSTART;TZID=Europe/Berlin:20240105T090000\nDURATION:PT30M",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T08:00:00Z .. 2024-01-05T08:30:00Z tz=Europe/Berlin location=- notes=- url=- rule=- alarms=[]"},
      {"unreadable end, then the duration", "plain", "DTSTART;TZID=Europe/Berlin:20240105T090000\nDTEND:tomorrow\nDURATION:PT30M",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T08:00:00Z .. 2024-01-05T08:30:00Z tz=Europe/Berlin location=- notes=- url=- rule=- alarms=[]"},
      {"no end at all", "plain", "DTSTART;TZID=Europe/Berlin:20240705T090000",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-07-05T07:00:00Z .. 2024-07-05T07:00:00Z tz=Europe/Berlin location=- notes=- url=- rule=- alarms=[]"},
      {"New York in summer", "plain",
       "DTSTART;TZID=America/New_York:20240704T100000\nDTEND;TZID=America/New_York:20240704T113000",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-07-04T14:00:00Z .. 2024-07-04T15:30:00Z tz=America/New_York location=- notes=- url=- rule=- alarms=[]"},
      {"an end in another zone", "plain",
       "DTSTART;TZID=Europe/Berlin:20240105T090000\nDTEND;TZID=America/New_York:20240105T040000",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T08:00:00Z .. 2024-01-05T09:00:00Z tz=Europe/Berlin location=- notes=- url=- rule=- alarms=[]"},
      {"floating", "plain", "DTSTART:20240105T090000\nDTEND:20240105T100000",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T09:00:00Z .. 2024-01-05T10:00:00Z tz=- location=- notes=- url=- rule=- alarms=[]"},
      {"Windows zone in the table", "plain", "DTSTART;TZID=\"Eastern Standard Time\":20240105T090000",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T14:00:00Z .. 2024-01-05T14:00:00Z tz=America/New_York location=- notes=- url=- rule=- alarms=[]"},
      {"Windows zone outside the table", "plain", "DTSTART;TZID=\"W. Europe Standard Time\":20240105T090000",
       "#1 u master=- original=- series=no modified=- | \"\" 2024-01-05T09:00:00Z .. 2024-01-05T09:00:00Z tz=- location=- notes=- url=- rule=- alarms=[]"},
      // Rules: a master's own, read with the zone of DTSTART.
      {"weekly rule", "plain", "DTSTART;TZID=America/New_York:20240103T100000\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=WE;COUNT=6",
       "#1 u master=- original=- series=yes modified=- | \"\" 2024-01-03T15:00:00Z .. 2024-01-03T15:00:00Z tz=America/New_York location=- notes=- url=- rule=FREQ=WEEKLY;INTERVAL=2;BYDAY=WE;COUNT=6 alarms=[]"},
      {"local until in the start's zone", "plain",
       "DTSTART;TZID=America/New_York:20240103T100000\nRRULE;TZID=Europe/Berlin:FREQ=DAILY;UNTIL=20240110T100000",
       "#1 u master=- original=- series=yes modified=- | \"\" 2024-01-03T15:00:00Z .. 2024-01-03T15:00:00Z tz=America/New_York location=- notes=- url=- rule=FREQ=DAILY;UNTIL=2024-01-10T15:00:00Z alarms=[]"},
      {"unsupported frequency", "plain", timed + "RRULE:FREQ=HOURLY;COUNT=3",
       "#1 u master=- original=- series=no modified=- | \"\" " + at9 + " .. " + at9 + plainTimed},
      // Texts, URL, last change, flags.
      {"texts", "plain",
       timed + "SUMMARY:Lunch\\, then a walk\\; ok\nLOCATION:Café\\nMain St\nDESCRIPTION:Bring\\Nshoes\nURL:https://x.example/a\\,b",
       "#1 u master=- original=- series=no modified=- | \"Lunch, then a walk; ok\" " + at9 + " .. " + at9 +
           " tz=UTC location=Café\nMain St notes=Bring\nshoes url=https://x.example/a\\,b rule=- alarms=[]"},
      {"empty texts", "plain", timed + "SUMMARY:\nLOCATION:\nDESCRIPTION:\\\nURL:",
       "#1 u master=- original=- series=no modified=- | \"\" " + at9 + " .. " + at9 + " tz=UTC location=- notes=- url= rule=- alarms=[]"},
      {"last change", "plain", timed + "LAST-MODIFIED;TZID=Europe/Berlin:20240110T101010",
       "#1 u master=- original=- series=no modified=2024-01-10T10:10:10Z | \"\" " + at9 + " .. " + at9 + plainTimed},
      {"last change in UTC", "plain", timed + "LAST-MODIFIED:20240110T101010Z",
       "#1 u master=- original=- series=no modified=2024-01-10T10:10:10Z | \"\" " + at9 + " .. " + at9 + plainTimed},
      {"attendee and attachment", "plain", timed + "ATTENDEE:\nATTACH;FMTTYPE=text/plain:x",
       "#1 u master=- original=- series=no modified=- | \"\" " + at9 + " .. " + at9 + plainTimed + " attendees attachment"},
      // Alarms with and without the calendar's default.
      {"default alone", "defaults", timed, "*[-900]"},
      {"all-day default", "defaults", "DTSTART;VALUE=DATE:20240105", "*[-54000]"},
      {"own alarm and default", "defaults", timed + "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT1H\nEND:VALARM", "*[-3600,-900]"},
      {"marked default", "defaults", timed + "BEGIN:VALARM\nX-APPLE-DEFAULT-ALARM:true\nTRIGGER:-PT5M\nEND:VALARM", "*[-900]"},
      {"action none", "defaults", timed + "BEGIN:VALARM\nACTION:none\nTRIGGER:-PT5M\nEND:VALARM\nBEGIN:VALARM\nTRIGGER:-PT1H\nEND:VALARM",
       "*[-3600]"},
      {"absolute and end-related", "defaults",
       timed + "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20240104T080000Z\nEND:VALARM\nBEGIN:VALARM\nTRIGGER;RELATED=END:PT15M\nEND:VALARM",
       "*[-900,900,@2024-01-04T08:00:00Z]"},
      {"floating absolute", "plain", timed + "BEGIN:VALARM\nTRIGGER;VALUE=date-time:20240104T080000\nEND:VALARM",
       "*[@2024-01-04T08:00:00Z]"},
      {"unreadable and missing triggers", "defaults",
       timed + "BEGIN:VALARM\nTRIGGER:soon\nEND:VALARM\nBEGIN:VALARM\nACTION:AUDIO\nEND:VALARM", "*[-900]"},
      {"equal alarms all stay", "defaults",
       timed + "BEGIN:VALARM\nTRIGGER:-PT15M\nEND:VALARM\nBEGIN:VALARM\nTRIGGER:-P0DT0H15M0S\nEND:VALARM", "*[-900,-900,-900]"},
      {"no default: none", "plain", timed, "*[]"},
      {"no default: marked adds nothing", "plain", timed + "BEGIN:VALARM\nX-APPLE-DEFAULT-ALARM:TRUE\nEND:VALARM", "*[]"},
      {"no default: own alarm", "plain", timed + "BEGIN:VALARM\nTRIGGER:-PT1H\nEND:VALARM", "*[-3600]"},
  };
}

// Each test runs once per zone with the same expected values, so a result that depended on the
// current zone would fail in at least one run.
class IcsEventMapping : public IcsArchiveTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The zone is set in the environment before any test body runs. GetParam is static and its value
  // is set before the fixture is built, so it can be used this early.
  IcsEventMapping() : IcsArchiveTest([](platform::Environment& e) { e.timeZoneIdentifier = GetParam(); }) {}

  // The archive over the given files, the folder "defaults" resolved with default alarms.
  IcsArchive openWithDefaults() const {
    // The return type has to be written out, since nullopt and ArchiveCalendarInfo would not agree
    // on one.
    return open([](const platform::Text& folder, const std::optional<platform::Text>&) -> std::optional<ArchiveCalendarInfo> {
      // Folders other than "defaults", such as "plain", get no answer and so have no default
      // alarm.
      if (folder != platform::Text("defaults")) return std::nullopt;
      // The title and the store name don't matter to the comparisons, as contentOf cuts the
      // calendar part off.
      return ArchiveCalendarInfo{.uuid = std::nullopt, .title = "Defaults", .storeName = "Local",
                                 .defaultAlarmOffset = -900, .defaultAllDayAlarmOffset = -54000};
    });
  }
};

// The cases share one archive, one file each, and are read in one go. They can share the UID "u"
// because events in different files are never merged.
TEST_P(IcsEventMapping, OneVEventPerCase) {
  const std::vector<Case> table = cases();
  for (std::size_t i = 0; i < table.size(); ++i) {
    char name[32];
    // Files are read in the order of their names, so the zeros keep that order equal to the
    // table's: without them "10.ics" would come before "2.ics".
    std::snprintf(name, sizeof name, "%03zu.ics", i);
    write(std::string(table[i].folder) + "/" + name, vcalendar(vevent("UID:u\n" + table[i].lines)));
  }
  IcsArchive archive = openWithDefaults();
  const std::vector<BackupEvent> events = archive.loadEvents();
  // "defaults" sorts before "plain": find each case's event by its file's place.
  std::vector<const Case*> order;
  for (const char* folder : {"defaults", "plain"}) {
    for (const Case& c : table) {
      // These pointers lead into the table, which is const and lives to the end of the test, so
      // they stay valid.
      if (std::string(c.folder) == folder) order.push_back(&c);
    }
  }
  // Events and cases are paired by position. One dropped event would shift every later pair, so
  // the test stops here instead of comparing the wrong ones.
  ASSERT_EQ(events.size(), order.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Case& c = *order[i];
    if (c.expected.starts_with("*")) {
      // The calendar's default is added to the event's own alarms: -PT1H gives [-3600,-900]. An
      // alarm marked as default brings no trigger of its own but stands for the calendar's, so
      // -PT5M gives [-900]. ACTION none and unreadable triggers are left out, and equal alarms are
      // kept: two of 15 minutes plus the default give -900 three times.
      EXPECT_EQ("*" + alarmsText(events[i].snapshot.alarms), c.expected) << c.name;
    } else {
      std::string expected = c.expected;
      // Puts the real row id in place of the "1" after "#": for row 12, "#1 u" becomes "#12 u".
      expected.replace(1, 1, std::to_string(events[i].rowID));
      EXPECT_EQ(contentOf(events[i]), expected) << c.name;
    }
  }
}

struct InstanceCase {
  const char* name;
  std::string lines;  // of the instance, after UID and DTSTART
  // Written as if the master were row 1 and the instance row 2, and ending before " modified=".
  std::string expected;
};

// Each file holds a daily series and one instance moved to 11:00, so the cases differ just in how
// RECURRENCE-ID names the original start.
TEST_P(IcsEventMapping, DetachedOccurrences) {
  // 10:00 in Berlin, 04:00 in New York and 09:00 UTC are the same instant on that day and have to
  // give the same key. If RECURRENCE-ID can't be read, the event keeps the plain UID and has no
  // master, but its own rule is still ignored.
  const std::vector<InstanceCase> table = {
      {"UTC occurrence", "RECURRENCE-ID:20240105T090000Z",
       "#2 S/RID=" + key("2024-01-05T09:00:00Z") + " master=1 original=2024-01-05T09:00:00Z series=no"},
      {"zoned occurrence, own rule ignored", "RECURRENCE-ID;TZID=Europe/Berlin:20240105T100000\nRRULE:FREQ=DAILY",
       "#2 S/RID=" + key("2024-01-05T09:00:00Z") + " master=1 original=2024-01-05T09:00:00Z series=no"},
      {"New York occurrence", "RECURRENCE-ID;TZID=America/New_York:20240105T040000",
       "#2 S/RID=" + key("2024-01-05T09:00:00Z") + " master=1 original=2024-01-05T09:00:00Z series=no"},
      {"date occurrence", "RECURRENCE-ID;VALUE=DATE:20240105",
       "#2 S/RID=" + key("2024-01-05T00:00:00Z") + " master=1 original=2024-01-05T00:00:00Z series=no"},
      {"before 2001", "RECURRENCE-ID:19991231T000000Z",
       "#2 S/RID=" + key("1999-12-31T00:00:00Z") + " master=1 original=1999-12-31T00:00:00Z series=no"},
      {"unreadable occurrence", "RECURRENCE-ID:someday\nRRULE:FREQ=DAILY", "#2 S master=- original=- series=no"},
  };
  // The numbers have no leading zeros, so file order matches the table just up to ten cases;
  // "10.ics" would sort before "2.ics".
  for (std::size_t i = 0; i < table.size(); ++i) {
    write("cal/" + std::to_string(i) + ".ics",
          vcalendar(vevent("UID:S\nDTSTART:20240101T090000Z\nRRULE:FREQ=DAILY") +
                    vevent("UID:S\nDTSTART:20240105T110000Z\n" + table[i].lines)));
  }
  IcsArchive archive = open();
  const std::vector<BackupEvent> events = archive.loadEvents();
  // Two events per file, the master first, which the index arithmetic below relies on.
  ASSERT_EQ(events.size(), 2 * table.size());
  // Makes sure that the case before 2001 really tests a negative key, which puts a minus sign into
  // the identifier.
  EXPECT_THAT(key("1999-12-31T00:00:00Z"), ::testing::StartsWith("-"));
  for (std::size_t i = 0; i < table.size(); ++i) {
    // For i = 3 this is events[7], row 8, whose master is row 7.
    const BackupEvent& instance = events[2 * i + 1];
    std::string expected = table[i].expected;
    expected.replace(1, 1, std::to_string(instance.rowID));
    const std::size_t master = expected.find("master=1");
    // Replaces the eight characters of "master=1" with the row just before the instance. The
    // unreadable case has "master=-" and is left as it is.
    if (master != std::string::npos) expected.replace(master, 8, "master=" + std::to_string(instance.rowID - 1));
    const std::string line = contentOf(instance);
    // Cuts the line where the expected text ends; the rest is checked through the fields below.
    EXPECT_EQ(line.substr(0, line.find(" modified=")), expected) << table[i].name;
    // Holds for the two cases with an RRULE as well: an event with a RECURRENCE-ID never brings
    // its own series.
    EXPECT_FALSE(instance.snapshot.recurrence.has_value()) << table[i].name;
    // The start is the instance's own DTSTART, while the original time goes into the identifier
    // and the original date.
    EXPECT_EQ(instance.snapshot.start, iso("2024-01-05T11:00:00Z")) << table[i].name;
  }
}

TEST_P(IcsEventMapping, ExceptionDatesOfAMaster) {
  // The dates come from several EXDATE lines, each with its own zone and possibly a list. The
  // empty piece and "nonsense" are skipped without losing their neighbours. The result is sorted:
  // 10 January comes before 17 January although it stands after it in the file, and 10:00 in New
  // York gives 15:00Z.
  write("cal/x.ics", vcalendar(vevent(
                         "UID:S\nDTSTART;TZID=America/New_York:20240103T100000\nRRULE:FREQ=WEEKLY\n"
                         "EXDATE;TZID=America/New_York:20240117T100000,,nonsense,20240110T100000\n"
                         "EXDATE:20240124T150000Z\nEXDATE;VALUE=DATE:20240131\nEXDATE:20240124T150000Z")));
  // exceptionDates is asked without a loadEvents before it, so it must not depend on that call.
  IcsArchive archive = open();
  // A date-only piece is 00:00 UTC of its day; duplicates stay.
  EXPECT_THAT(archive.exceptionDates(1),
              ElementsAre(iso("2024-01-10T15:00:00Z"), iso("2024-01-17T15:00:00Z"), iso("2024-01-24T15:00:00Z"),
                          iso("2024-01-24T15:00:00Z"), iso("2024-01-31T00:00:00Z")));
}

// One zone is ahead of UTC and the other behind it, so a wrongly applied current zone would move
// times in opposite directions.
INSTANTIATE_TEST_SUITE_P(Zones, IcsEventMapping, ::testing::Values("Europe/Berlin", "America/New_York"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names can't contain a slash, so just the part after it is used:
                           // "Berlin" and "New_York".
                           return std::string(info.param).substr(std::string(info.param).find('/') + 1);
                         });

}  // namespace
}  // namespace dayloom::ics_test
