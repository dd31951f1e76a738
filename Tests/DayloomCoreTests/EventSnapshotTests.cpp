/*
 * Tests the order and equality of alarms, and the JSON form of alarms and of whole event
 * snapshots. The order tests sort or compare hand-made alarms, some of whose sort keys coincide as
 * doubles. The JSON tests build a snapshot, encode it to a value and write that as text, then
 * parse and decode it again, so the two directions are checked against each other as well as
 * against literal text. The date coding is a parameter and has to be the same both ways. Bad input
 * is checked by error kind and by the path to the element that failed.
 */
#include "DayloomCore/EventSnapshot.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "DayloomCoreTests/DecodingFailures.hpp"
#include "Platform/Foundation/JSON.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::json::DateCoding;
using platform::json::DecodingError;
using platform::json::Decoder;

// 2024-01-01 09:00:00 UTC.
const Date kJanuary2024 = Date::fromTimeIntervalSince1970(1704099600);

// Sets no optional member, so timeZone stays unset and the snapshot is floating. Tests that need
// more assign the optional members on their own copy.
EventSnapshot minimalSnapshot() {
  return EventSnapshot{.title = "Standup",
                       .start = Date(1000),
                       .end = Date(2800),
                       .isAllDay = false,
                       .calendarName = "Work (iCloud)",
                       .alarms = {}};
}

// --- Alarm order ----------------------------------------------------------------------------

TEST(AlarmOrder, RelativeByOffsetThenAbsoluteByDate) {
  std::vector<AlarmSpec> alarms = {AlarmSpec::absolute(kJanuary2024), AlarmSpec::relative(0),
                                   AlarmSpec::relative(-3600), AlarmSpec::relative(-900)};
  sortAlarms(alarms);
  EXPECT_EQ(alarms, (std::vector<AlarmSpec>{AlarmSpec::relative(-3600), AlarmSpec::relative(-900),
                                             AlarmSpec::relative(0), AlarmSpec::absolute(kJanuary2024)}));

  // Absolute alarms sort after relative ones even when their date lies before the reference date.
  std::vector<AlarmSpec> mixed = {AlarmSpec::absolute(Date(-5e8)), AlarmSpec::relative(86400 * 365),
                                  AlarmSpec::absolute(Date(-6e8))};
  sortAlarms(mixed);
  EXPECT_EQ(mixed, (std::vector<AlarmSpec>{AlarmSpec::relative(86400 * 365), AlarmSpec::absolute(Date(-6e8)),
                                            AlarmSpec::absolute(Date(-5e8))}));
}

TEST(AlarmOrder, ComparisonOperatorsFollowTheSortKey) {
  const AlarmSpec earlier = AlarmSpec::relative(-900);
  const AlarmSpec later = AlarmSpec::absolute(Date(0));
  EXPECT_TRUE(earlier < later);
  EXPECT_TRUE(earlier <= later);
  EXPECT_FALSE(earlier > later);
  EXPECT_FALSE(earlier >= later);
  EXPECT_TRUE(later > earlier);

  // Keys that are equal as doubles are neither less nor greater, though the alarms differ.
  const AlarmSpec relativeAtKey = AlarmSpec::relative(1'000'000'000'000);
  // An offset of 1e12 meets absolute Date(0) at the same key. Absolute alarms therefore follow
  // relative ones only while offsets stay well below that figure, as the one-year offset of
  // 31,536,000 above does.
  const AlarmSpec absoluteAtKey = AlarmSpec::absolute(Date(0));
  EXPECT_NE(relativeAtKey, absoluteAtKey);
  EXPECT_FALSE(relativeAtKey < absoluteAtKey);
  EXPECT_FALSE(absoluteAtKey < relativeAtKey);
  // Both hold although the alarms are unequal, because <= and >= look at the key alone. Code that
  // sorts or searches must not take "neither less nor greater" to mean equal.
  EXPECT_TRUE(relativeAtKey <= absoluteAtKey);
  EXPECT_TRUE(relativeAtKey >= absoluteAtKey);
}

TEST(AlarmOrder, StableSortKeepsReadOrderOfEqualKeys) {
  // 2^53 and 2^53 + 1 share one double key: a stable sort keeps them in read order. The list is
  // long enough that an unstable sort would not fall back to insertion sort.
  const std::int64_t big = std::int64_t{1} << 53;
  std::vector<AlarmSpec> alarms;
  // Filled in the same order as the input, so it is the sequence that a stable sort has to leave
  // behind the smaller keys.
  std::vector<AlarmSpec> expectedTail;
  for (int i = 0; i < 60; ++i) {
    if (i % 3 == 0) {
      alarms.push_back(AlarmSpec::relative(-60));
    } else {
      // Adds 1 when i * 7 % 5 is 0 or 1: i = 4 gives 3 and so 2^53, i = 5 gives 0 and so 2^53 + 1,
      // i = 7 gives 4 and 2^53 again. The two values are interleaved, so a sort that compared
      // exact integers would regroup them and fail the test.
      AlarmSpec alarm = AlarmSpec::relative(big + (i * 7 % 5 < 2 ? 1 : 0));
      alarms.push_back(alarm);
      expectedTail.push_back(alarm);
    }
  }
  // i % 3 == 0 holds for 20 of the 60 indices, from 0 to 57. Their key of -60 is the lowest, so
  // these twenty come first and the tail follows.
  std::vector<AlarmSpec> expected(20, AlarmSpec::relative(-60));
  expected.insert(expected.end(), expectedTail.begin(), expectedTail.end());
  sortAlarms(alarms);
  EXPECT_EQ(alarms, expected);
}

TEST(AlarmEquality, CaseAndPayload) {
  EXPECT_EQ(AlarmSpec::relative(-900), AlarmSpec::relative(-900));
  EXPECT_NE(AlarmSpec::relative(-900), AlarmSpec::relative(-901));
  // The case counts as well as the number: both alarms here hold zero and still differ.
  EXPECT_NE(AlarmSpec::relative(0), AlarmSpec::absolute(Date(0)));
  EXPECT_NE(AlarmSpec::relative(0), AlarmSpec::absolute(Date(-1e12)));
  EXPECT_EQ(AlarmSpec::absolute(kJanuary2024), AlarmSpec::absolute(kJanuary2024));
  // Equal alarms must hash alike, or the set below could keep both copies of relative(0). Its
  // three insertions leave two elements.
  EXPECT_EQ(std::hash<AlarmSpec>{}(AlarmSpec::relative(-900)), std::hash<AlarmSpec>{}(AlarmSpec::relative(-900)));
  std::unordered_set<AlarmSpec> set{AlarmSpec::relative(0), AlarmSpec::absolute(Date(0)), AlarmSpec::relative(0)};
  EXPECT_EQ(set.size(), 2u);
}

// --- JSON form ------------------------------------------------------------------------------

std::string write(const EventSnapshot& snapshot, DateCoding coding = DateCoding::secondsSince1970) {
  return platform::json::writeCompact(snapshot.encode(coding));
}

// The coding must be the one the text was written with: secondsSince1970 stores a date as a
// number, iso8601 as a string such as "2024-01-01T09:00:00Z".
EventSnapshot read(const std::string& text, DateCoding coding = DateCoding::secondsSince1970) {
  platform::json::Value value = platform::json::parse(text);
  return EventSnapshot::decode(Decoder(value, coding));
}

AlarmSpec readAlarm(const std::string& text) {
  platform::json::Value value = platform::json::parse(text);
  return AlarmSpec::decode(Decoder(value, DateCoding::secondsSince1970));
}

TEST(EventSnapshotJSON, MinimalSnapshotWritesOnlyRequiredMembers) {
  platform::json::Value value = minimalSnapshot().encode(DateCoding::secondsSince1970);
  std::vector<std::string> members;
  // The expected list is not alphabetical, so this check also relies on the value type keeping
  // members in insertion order instead of sorting its keys.
  for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"title", "start", "end", "isAllDay", "calendarName", "alarms"}));
  // An empty alarm list is still written, as [], because decoding refuses a snapshot without that
  // member; see the first row of ReadFailures.
  EXPECT_TRUE(value["alarms"].is_array());
  EXPECT_TRUE(value["alarms"].empty());

  EventSnapshot back = read(write(minimalSnapshot()));
  EXPECT_TRUE(back.isFloating());
  EXPECT_FALSE(back.location || back.notes || back.url || back.calendarUUID || back.recurrence);
  EXPECT_EQ(back.start, Date(1000));
  EXPECT_EQ(back.calendarName, platform::Text("Work (iCloud)"));
}

TEST(EventSnapshotJSON, FullSnapshotWritesMembersInDeclarationOrderAndRoundTrips) {
  EventSnapshot full = minimalSnapshot();
  full.timeZone = platform::Text("Europe/Berlin");
  full.location = platform::Text("Room 4");
  full.notes = platform::Text("Bring notes\nand coffee");
  full.url = platform::Text("https://example.org/x");
  full.calendarUUID = platform::Text("8C1B-22");
  full.recurrence = RecurrenceRule::make(RecurrenceRule::Frequency::weekly, 2);
  full.alarms = {AlarmSpec::relative(-900), AlarmSpec::absolute(kJanuary2024)};

  platform::json::Value value = full.encode(DateCoding::secondsSince1970);
  std::vector<std::string> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"title", "start", "end", "isAllDay", "timeZone", "location", "notes",
                                               "url", "calendarUUID", "calendarName", "recurrence", "alarms"}));
  EXPECT_EQ(platform::json::writeCompact(value["alarms"][0]), R"({"relative":{"_0":-900}})");

  // Every date in the snapshot falls on a whole second, so the ISO text, which shows no fraction
  // for such a date, loses nothing on the way.
  for (DateCoding coding : {DateCoding::secondsSince1970, DateCoding::iso8601}) {
    EventSnapshot back = read(write(full, coding), coding);
    EXPECT_EQ(back.title, full.title);
    EXPECT_EQ(back.start, full.start);
    EXPECT_EQ(back.end, full.end);
    EXPECT_EQ(back.timeZone, full.timeZone);
    EXPECT_EQ(back.location, full.location);
    EXPECT_EQ(back.notes, full.notes);
    EXPECT_EQ(back.url, full.url);
    EXPECT_EQ(back.calendarUUID, full.calendarUUID);
    EXPECT_EQ(back.recurrence, full.recurrence);
    EXPECT_EQ(back.alarms, full.alarms);
    EXPECT_TRUE(back.changes(full).empty());
  }
}

TEST(EventSnapshotJSON, EmptyTimeZoneIsNotFloating) {
  EventSnapshot snapshot = minimalSnapshot();
  // Floating means that timeZone is unset, not that it is blank. Encoding therefore has to write
  // the empty string; if it left the member out, the event would come back as floating.
  snapshot.timeZone = platform::Text("");
  EXPECT_FALSE(snapshot.isFloating());
  platform::json::Value value = snapshot.encode(DateCoding::secondsSince1970);
  ASSERT_TRUE(value.contains("timeZone"));
  EXPECT_EQ(value["timeZone"], "");
  EXPECT_FALSE(read(write(snapshot)).isFloating());
}

TEST(EventSnapshotJSON, ReadsStoredAlarmOrderAndNullOptionals) {
  // The text stores 0 before -3600, the reverse of what sortAlarms gives, so decoding must leave
  // the stored order alone. A null optional reads as unset, the unknown member "other" is skipped,
  // and the blanks around the title are kept.
  EventSnapshot back = read(
      R"({"alarms":[{"relative":{"_0":0}},{"relative":{"_0":-3600}}],"calendarName":"C","isAllDay":true,)"
      R"("end":86400,"start":0,"title":" T ","timeZone":null,"location":null,"recurrence":null,"other":[1]})");
  EXPECT_EQ(back.alarms, (std::vector<AlarmSpec>{AlarmSpec::relative(0), AlarmSpec::relative(-3600)}));
  EXPECT_TRUE(back.isFloating());
  EXPECT_FALSE(back.location);
  EXPECT_FALSE(back.recurrence);
  EXPECT_TRUE(back.isAllDay);
  EXPECT_EQ(back.title, platform::Text(" T "));
  EXPECT_EQ(back.start, Date::fromTimeIntervalSince1970(0));
}

TEST(EventSnapshotJSON, ReadFailures) {
  // Left without its closing brace so that rows can append members. Closed as it stands, it lacks
  // only alarms.
  const std::string head = R"({"title":"T","start":0,"end":1,"isAllDay":false,"calendarName":"C")";
  // A missing key is reported at the object that should hold it: an empty path for the snapshot,
  // or a path ending in "absolute" when _0 is absent. A wrong type or value is reported at the
  // member itself. An alarm needs exactly one known case name, so {}, "before" alone and both
  // cases together fail alike. 1.5 and frequency 9 are numbers, as required, but have no valid
  // meaning, hence dataCorrupted and not typeMismatch.
  testsupport::expectDecodingFailures({
      {head + "}", DecodingError::Kind::keyNotFound, {}, ""},
      {R"({"start":0,"end":1,"isAllDay":false,"calendarName":"C","alarms":[]})", DecodingError::Kind::keyNotFound,
       {}, ""},
      {head + R"(,"alarms":null})", DecodingError::Kind::valueNotFound, {"alarms"}, ""},
      {head + R"(,"alarms":{}})", DecodingError::Kind::typeMismatch, {"alarms"}, ""},
      {R"({"title":"T","start":"0","end":1,"isAllDay":false,"calendarName":"C","alarms":[]})",
       DecodingError::Kind::typeMismatch, {"start"}, ""},
      {R"({"title":"T","start":0,"end":1,"isAllDay":0,"calendarName":"C","alarms":[]})",
       DecodingError::Kind::typeMismatch, {"isAllDay"}, ""},
      {head + R"(,"url":7,"alarms":[]})", DecodingError::Kind::typeMismatch, {"url"}, ""},
      {head + R"(,"alarms":[{"relative":{"_0":-60}},{"relative":{"_0":1},"absolute":{"_0":0}}]})",
       DecodingError::Kind::typeMismatch, {"alarms", "Index 1"}, "Invalid number of keys found, expected one."},
      {head + R"(,"alarms":[{}]})", DecodingError::Kind::typeMismatch, {"alarms", "Index 0"},
       "Invalid number of keys found, expected one."},
      {head + R"(,"alarms":[{"before":{"_0":1}}]})", DecodingError::Kind::typeMismatch, {"alarms", "Index 0"},
       "Invalid number of keys found, expected one."},
      {head + R"(,"alarms":[{"relative":{"_0":1.5}}]})", DecodingError::Kind::dataCorrupted,
       {"alarms", "Index 0", "relative", "_0"}, ""},
      {head + R"(,"alarms":[{"absolute":{}}]})", DecodingError::Kind::keyNotFound,
       {"alarms", "Index 0", "absolute"}, ""},
      {head + R"(,"recurrence":{"frequency":9},"alarms":[]})", DecodingError::Kind::dataCorrupted,
       {"recurrence", "frequency"}, ""},
  }, [](const platform::json::Decoder& from) { EventSnapshot::decode(from); });
}

TEST(AlarmSpecJSON, TaggedForm) {
  EXPECT_EQ(platform::json::writeCompact(AlarmSpec::relative(-900).encode(DateCoding::secondsSince1970)),
            R"({"relative":{"_0":-900}})");
  // Only known case names are counted, so an extra member beside the tag, or beside _0 inside it,
  // does no harm.
  EXPECT_EQ(readAlarm(R"({"relative":{"_0":-900},"note":"x"})"), AlarmSpec::relative(-900));
  EXPECT_EQ(readAlarm(R"({"absolute":{"_0":1704099600,"extra":1}})"), AlarmSpec::absolute(kJanuary2024));
  // The lowest 64-bit integer is a valid offset, so any range check in decoding has to admit -2^63
  // itself.
  EXPECT_EQ(readAlarm(R"({"relative":{"_0":-9223372036854775808}})"),
            AlarmSpec::relative(std::numeric_limits<std::int64_t>::min()));
  platform::json::Value absolute = AlarmSpec::absolute(kJanuary2024).encode(DateCoding::iso8601);
  EXPECT_EQ(platform::json::writeCompact(absolute), R"({"absolute":{"_0":"2024-01-01T09:00:00Z"}})");
}

}  // namespace
}  // namespace dayloom
