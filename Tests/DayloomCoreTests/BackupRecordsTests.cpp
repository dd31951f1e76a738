/*
 * Checks the values that hold a backup's store types, calendars and events: how raw codes map to
 * types, how names are derived, what counts as equal, and how a calendar passes through JSON. Two
 * builders supply most of the data, one calendar with its optional members absent and one with all
 * of them set. The same calendars serve the equality, JSON and event tests, so changing a builder
 * shifts expected values in several places. The tests share no state and can run in any order.
 */
#include <optional>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DayloomCore/BackupCalendar.hpp"
#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/StoreType.hpp"
#include "Platform/Foundation/JSON.hpp"

namespace dayloom {
namespace {

using platform::json::DateCoding;
using platform::json::DecodingError;

// The codes have gaps: 3, 7 and -1 have no type, and subscribed is 4. The way back from type to
// code is checked just where a type exists.
TEST(StoreType, RawValuesFollowTheStoreCodes) {
  const struct {
    std::int64_t raw;
    std::optional<StoreType> type;
  } cases[] = {
      {0, StoreType::local},      {1, StoreType::exchange},  {2, StoreType::calDAV},
      {3, std::nullopt},          {4, StoreType::subscribed}, {5, StoreType::birthdays},
      {6, StoreType::reminders},  {7, std::nullopt},          {-1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storeTypeFromRawValue(c.raw), c.type) << c.raw;
    if (c.type) {
      EXPECT_EQ(rawValue(*c.type), c.raw);
    }
  }
  EXPECT_EQ(rawValue(StoreType::subscribed), 4);
}

TEST(StoreType, RestorableStoresAreLocalExchangeAndCalDAVInOrder) {
  // Stops the test on a wrong size, so the indexing below cannot run past the end.
  ASSERT_EQ(restorableStoreTypes.size(), 3u);
  EXPECT_EQ(restorableStoreTypes[0], StoreType::local);
  EXPECT_EQ(restorableStoreTypes[1], StoreType::exchange);
  EXPECT_EQ(restorableStoreTypes[2], StoreType::calDAV);
}

BackupCalendar calendar(const char* title, const char* storeName, std::int64_t storeType) {
  return BackupCalendar{.rowID = 1, .uuid = std::nullopt, .title = title, .externalID = std::nullopt,
                        .storeName = storeName, .storeType = storeType, .colorHex = std::nullopt};
}

// The name is the title followed by the store in brackets. Default becomes On My Mac just for
// store type 0, so the same pair with type 1 reads Calendar (Default). Matching is case-sensitive,
// and empty parts are kept, which gives a space and empty brackets.
TEST(BackupCalendar, DisplayNameReplacesOnlyTheExactPlaceholders) {
  const struct {
    const char* title;
    const char* storeName;
    std::int64_t storeType;
    const char* displayName;
  } cases[] = {
      {"DEFAULT_CALENDAR_NAME", "Default", 0, "Calendar (On My Mac)"},
      {"DEFAULT_CALENDAR_NAME", "Default", 1, "Calendar (Default)"},
      {"DEFAULT_TASK_CALENDAR_NAME", "Default", 0, "Reminders (On My Mac)"},
      {"default_calendar_name", "Default", 0, "default_calendar_name (On My Mac)"},
      {"Work", "iCloud", 2, "Work (iCloud)"},
      {"Work", "default", 0, "Work (default)"},
      {"Home", "Default", -1, "Home (Default)"},
      {"?", "?", -1, "? (?)"},
      {"", "", 0, " ()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calendar(c.title, c.storeName, c.storeType).displayName().str(), c.displayName)
        << c.title << " / " << c.storeName << " / " << c.storeType;
  }
}

BackupCalendar fullCalendar() {
  return BackupCalendar{.rowID = 7, .uuid = "C0A8E1F2-0002", .title = "Work",
                        .externalID = "/calendars/work/", .storeName = "iCloud", .storeType = 2,
                        .colorHex = "#FF2968FF"};
}

TEST(BackupCalendar, EqualityAndHashCoverEveryField) {
  const BackupCalendar base = fullCalendar();
  EXPECT_EQ(base, fullCalendar());
  EXPECT_EQ(base.hash(), fullCalendar().hash());

  auto otherColour = base;
  otherColour.colorHex = std::nullopt;
  auto otherRow = base;
  otherRow.rowID = 8;
  auto otherType = base;
  otherType.storeType = 1;
  auto otherExternal = base;
  otherExternal.externalID = std::nullopt;
  for (const auto& other : {otherColour, otherRow, otherType, otherExternal}) {
    EXPECT_NE(base, other);
  }
  std::unordered_set<BackupCalendar> set = {base, otherColour, otherRow, otherType, fullCalendar()};
  // Five values go in, but fullCalendar() equals base, so four remain. This needs equal values to
  // have equal hashes.
  EXPECT_EQ(set.size(), 4u);

  // Canonically equivalent titles are the same title.
  auto composed = base;
  // Here é is one code point, in five bytes altogether; below it is e plus a combining accent, in
  // six. The bytes differ, so a plain byte comparison or hash would split one title into two.
  composed.title = "Caf\xC3\xA9";
  auto decomposed = base;
  decomposed.title = "Cafe\xCC\x81";
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(composed.hash(), decomposed.hash());
}

TEST(BackupCalendar, JSONWritesMembersInDeclarationOrderAndOptionalsOnlyWhenPresent) {
  // Slashes are written escaped, as \/, so the expected text has to show them that way.
  EXPECT_EQ(platform::json::writeCompact(fullCalendar().encode(DateCoding::secondsSince1970)),
            R"({"rowID":7,"uuid":"C0A8E1F2-0002","title":"Work","externalID":"\/calendars\/work\/",)"
            R"("storeName":"iCloud","storeType":2,"colorHex":"#FF2968FF"})");
  // An absent optional is left out, not written as null. The other date coding changes nothing,
  // since a calendar holds no date.
  EXPECT_EQ(platform::json::writeCompact(calendar("Home", "Default", 0).encode(DateCoding::iso8601)),
            R"({"rowID":1,"title":"Home","storeName":"Default","storeType":0})");
}

// Lets a DecodingError pass to the caller, which the refusal test depends on.
BackupCalendar decoded(const std::string& json) {
  const auto value = platform::json::parse(json);
  return BackupCalendar::decode(platform::json::Decoder(value, DateCoding::secondsSince1970));
}

TEST(BackupCalendar, JSONReadsBackWhatItWrites) {
  for (const auto& original : {fullCalendar(), calendar("Home", "Default", 0)}) {
    const auto json = platform::json::writeCompact(original.encode(DateCoding::secondsSince1970));
    EXPECT_EQ(decoded(json), original) << json;
  }
}

TEST(BackupCalendar, JSONReadsMissingOrNullOptionalsAsAbsentAndIgnoresUnknownMembers) {
  const auto read = decoded(
      R"({"rowID":1,"uuid":null,"title":"Home","storeName":"Default","storeType":0,"extra":[1]})");
  EXPECT_EQ(read, calendar("Home", "Default", 0));
}

// The kinds tell the failures apart: a required member that is missing gives keyNotFound, one that
// is null gives valueNotFound, and a string for a number gives typeMismatch. 1.5 is a number but
// not a whole one, hence dataCorrupted. An optional member may be absent, yet a wrong type in it
// is still refused.
TEST(BackupCalendar, JSONRefusesMissingRequiredMembersAndWrongTypes) {
  const struct {
    const char* json;
    DecodingError::Kind kind;
  } cases[] = {
      {R"({"rowID":1,"title":"Home","storeName":"Default"})", DecodingError::Kind::keyNotFound},
      {R"({"title":"Home","storeName":"Default","storeType":0})", DecodingError::Kind::keyNotFound},
      {R"({"rowID":1,"storeName":"Default","storeType":0})", DecodingError::Kind::keyNotFound},
      {R"({"rowID":1,"title":"Home","storeType":0})", DecodingError::Kind::keyNotFound},
      {R"({"rowID":"1","title":"Home","storeName":"Default","storeType":0})",
       DecodingError::Kind::typeMismatch},
      {R"({"rowID":1.5,"title":"Home","storeName":"Default","storeType":0})",
       DecodingError::Kind::dataCorrupted},
      {R"({"rowID":1,"title":"Home","storeName":"Default","storeType":0,"colorHex":5})",
       DecodingError::Kind::typeMismatch},
      {R"({"rowID":1,"title":null,"storeName":"Default","storeType":0})",
       DecodingError::Kind::valueNotFound},
      {R"([1])", DecodingError::Kind::typeMismatch},
  };
  for (const auto& c : cases) {
    try {
      decoded(c.json);
      ADD_FAILURE() << "read " << c.json;
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.json << ": " << error.debugDescription();
    }
  }
}

TEST(BackupEvent, DerivedMembersComeFromTheIdentifierAndSnapshot) {
  EventSnapshot snapshot;
  snapshot.title = "Team sync (moved)";
  snapshot.start = platform::Date(728496000);
  const BackupEvent detached{.rowID = 4,
                             .uniqueIdentifier = "SERIES-1@example.com/RID=728406000",
                             .uuid = std::nullopt,
                             .hasRecurrences = false,
                             .masterRowID = 3,
                             .originalDate = platform::Date(728406000),
                             .lastModified = std::nullopt,
                             .calendar = fullCalendar(),
                             .snapshot = snapshot,
                             .hasAttendees = false,
                             .hasAttachment = false};
  EXPECT_EQ(detached.id(), 4);
  EXPECT_TRUE(detached.isDetachedOccurrence());
  EXPECT_EQ(detached.externalIdentifier().str(), "SERIES-1@example.com");
  EXPECT_EQ(detached.title().str(), "Team sync (moved)");
  EXPECT_EQ(detached.start(), platform::Date(728496000));

  auto master = detached;
  // The identifier still carries /RID= and the original date is still set, so the master row alone
  // decides.
  master.masterRowID = std::nullopt;
  EXPECT_FALSE(master.isDetachedOccurrence());
}

TEST(BackupEvent, ItsCalendarIsAValueThoughEventsShareIt) {
  BackupEvent first;
  first.calendar = fullCalendar();
  BackupEvent second = first;
  // Compares addresses, not values: copying an event does not copy its calendar.
  EXPECT_EQ(&second.calendar.get(), &first.calendar.get()) << "a copy shares the calendar";

  // Equal by value, not by identity: a calendar built apart is equal, one field changed is not.
  BackupEvent apart;
  apart.calendar = fullCalendar();
  EXPECT_EQ(apart.calendar, first.calendar);
  // The wrapper hashes the calendar it holds and not its address, in step with equality by value.
  EXPECT_EQ(std::hash<SharedValue<BackupCalendar>>{}(apart.calendar), fullCalendar().hash());
  BackupCalendar recoloured = fullCalendar();
  recoloured.colorHex = "#00FF00";
  // Assignment gives this event a calendar of its own; writing into the shared one would have
  // changed the first event too.
  second.calendar = recoloured;
  EXPECT_NE(second.calendar, first.calendar);
  EXPECT_EQ(first.calendar, fullCalendar()) << "changing one event's calendar leaves the other's";

  // A default event already holds a default calendar, so reading it needs no check for an empty
  // one.
  EXPECT_EQ(BackupEvent{}.calendar, BackupCalendar{});
}

}  // namespace
}  // namespace dayloom
