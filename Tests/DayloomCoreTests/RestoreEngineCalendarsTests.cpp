// The calendar lists of the restore engine, read from the engine's own store over a seeded
// calendar database: which calendars are writable, their labels, colours and groups, both
// sorts with their ties, and the default calendar. None of them asks for calendar access.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "DayloomCore/RestoreEngine.hpp"
#include "Platform/Error.hpp"
#include "Platform/EventKit/CalendarStoreDatabase.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Watchdog.hpp"

namespace {

using dayloom::RestoreEngine;
using platform::EKCalendarType;
using platform::eventkit::CalendarStoreDatabase;

// A row of a seeding table. The last two fields have defaults, so a row can stop after its source
// and still mean a writable calendar without a colour.
struct Seeded {
  const char* id;
  const char* title;
  EKCalendarType type;
  std::optional<std::string> source;
  bool writable = true;
  std::optional<std::vector<double>> color = std::nullopt;
};

// Members are built in declaration order, so the environment and the database exist before the
// constructor body runs. They go in reverse order, so the engine is destroyed before the database
// and the world it works in.
class RestoreEngineCalendars : public ::testing::Test {
 protected:
  RestoreEngineCalendars() {
    // Before the engine makes its store, so that the store views this database.
    CalendarStoreDatabase::prepare(platform::Environment::current(), database);
    engine = std::make_unique<RestoreEngine>();
  }

  // Seeds in the order given, which the tie tests depend on. The database's record takes the
  // colour before the writable flag, the reverse of Seeded, so the fields are passed by name here
  // and not in row order.
  void add(const std::vector<Seeded>& calendars) {
    for (const auto& c : calendars) {
      database->addCalendar({c.id, c.title, c.type, c.source, c.color, c.writable});
    }
  }

  // Waits for the engine's answer and keeps its order, so a comparison with a list checks the
  // sorting as well as the contents.
  std::vector<std::string> writableIDs() {
    std::vector<std::string> ids;
    for (const auto& calendar : engine->writableCalendars().get()) ids.push_back(calendar.id);
    return ids;
  }
  std::vector<std::string> listedIDs() {
    std::vector<std::string> ids;
    for (const auto& calendar : engine->calendarList().get()) ids.push_back(calendar.id.str());
    return ids;
  }

  testsupport::Watchdog watchdog{"calendar lists"};
  testsupport::TestEnvironment world;
  std::shared_ptr<CalendarStoreDatabase> database = std::make_shared<CalendarStoreDatabase>();
  std::unique_ptr<RestoreEngine> engine;
};

// Labels have the form "title (account)", with "?" where there is no account. The rows are seeded
// out of label order, so a list left in seeding order would fail.
TEST_F(RestoreEngineCalendars, WritableCalendarsAreLabelledAndSortedByLabelWithTiesInEventKitOrder) {
  add({
      {"A", "Work", EKCalendarType::calDAV, "Office"},
      {"B", "Holidays", EKCalendarType::subscription, "Subscribed", false},
      {"C", "Work", EKCalendarType::local, std::nullopt},
      {"D", "calendar 10", EKCalendarType::local, "Mac"},
      {"E", "Calendar 2", EKCalendarType::local, "Mac"},
      {"F", "work", EKCalendarType::calDAV, "office"},  // the same label but for case
      {"G", "Work", EKCalendarType::calDAV, "Office"},  // exactly the same label
      {"H", "Archive", EKCalendarType::exchange, "Exchange", false},
  });
  const auto calendars = engine->writableCalendars().get();
  // Case is ignored and digits compare as numbers, so "Calendar 2" comes before "calendar 10"
  // although 1 sorts before 2 as a character. A, F and G tie once case is ignored and stay in
  // seeding order; a case-sensitive comparison would part F from the other two. B and H are
  // read-only and left out.
  const std::vector<RestoreEngine::WritableCalendar> expected = {
      {"E", "Calendar 2 (Mac)"}, {"D", "calendar 10 (Mac)"}, {"C", "Work (?)"},
      {"A", "Work (Office)"},    {"F", "work (office)"},     {"G", "Work (Office)"},
  };
  EXPECT_EQ(calendars, expected);

  // Read-only calendars are listed, but never offered as targets.
  const auto listed = engine->calendarList().get();
  // All eight seeded rows, against six in the writable list above.
  ASSERT_EQ(listed.size(), 8u);
  for (const auto& info : listed) {
    EXPECT_EQ(info.writable, info.id.str() != "B" && info.id.str() != "H") << info.id.str();
  }
  EXPECT_EQ(database->accessRequestCount(), 0);
}

TEST_F(RestoreEngineCalendars, ColourTextsFromTheFirstThreeComponents) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* id;
    std::optional<std::vector<double>> components;
    std::optional<std::string> text;
  } cases[] = {
      {"orange", std::vector<double>{1.0, 0.5, 0.0}, "#FF7F00"},
      {"with alpha", std::vector<double>{1.0, 0.5, 0.0, 0.25}, "#FF7F00"},
      {"black", std::vector<double>{0, 0, 0, 1}, "#000000"},
      {"truncated", std::vector<double>{0.999, 0.1, 0.0039}, "#FE1900"},
      {"grey", std::vector<double>{0.5, 1.0}, std::nullopt},
      {"none", std::nullopt, std::nullopt},
      {"empty", std::vector<double>{}, std::nullopt},
      {"clamped", std::vector<double>{1.5, -0.2, 0.25}, "#FF003F"},
      {"not a number", std::vector<double>{nan, 0, 0}, std::nullopt},
      {"infinite", std::vector<double>{0, 0, inf}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The id doubles as the title, and the list comes back sorted rather than in table order, so
    // the loop below looks each calendar up by id.
    database->addCalendar({c.id, c.id, EKCalendarType::local, std::nullopt, c.components, true});
  }
  const auto listed = engine->calendarList().get();
  ASSERT_EQ(listed.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& info) { return info.id == c.id; });
    ASSERT_NE(found, listed.end()) << c.id;
    // Turns the engine's optional text into an optional string, so that a missing colour compares
    // equal to nullopt and is not mistaken for an empty text.
    EXPECT_EQ(found->colorHex ? std::optional(found->colorHex->str()) : std::nullopt, c.text) << c.id;
  }
}

// Only calDAV and exchange calendars with an account form a group of their own. Local, birthday
// and subscription calendars go to "Other" whatever their source says, as "birthdays" shows with
// its iCloud source, and so does a calendar without an account.
TEST_F(RestoreEngineCalendars, CalendarsAreGroupedByAccountWithOtherLastAndTitlesWithinEachGroup) {
  add({
      {"team", "Team", EKCalendarType::calDAV, "iCloud"},
      {"alpha", "Alpha", EKCalendarType::exchange, "Exchange"},
      {"birthdays", "Birthdays", EKCalendarType::birthday, "iCloud"},
      {"local", "Local", EKCalendarType::local, "On My Mac"},
      {"subscribed", "Sub", EKCalendarType::subscription, "Subscribed", false},
      {"no account", "No account", EKCalendarType::calDAV, std::nullopt},
      {"zeta", "Zeta", EKCalendarType::calDAV, "Other"},  // an account titled exactly "Other"
      {"beta", "beta", EKCalendarType::calDAV, "icloud"},  // the same group but for case
      {"cal10", "Calendar 10", EKCalendarType::calDAV, "Exchange"},
      {"cal2", "Calendar 2", EKCalendarType::calDAV, "Exchange"},
      {"lower other", "Other account", EKCalendarType::calDAV, "other"},  // not the group "Other"
      {"team again", "team", EKCalendarType::calDAV, "iCloud"},  // a title tie
      {"zeta local", "Aardvark", EKCalendarType::local, std::nullopt},
  });
  const auto listed = engine->calendarList().get();
  std::vector<std::string> ids;
  std::vector<std::string> groups;
  for (const auto& info : listed) {
    ids.push_back(info.id.str());
    groups.push_back(info.group.str());
  }
  // Groups are ordered without regard to case, so "beta" from "icloud" sorts among the iCloud
  // calendars by title, and "team" stays before "team again" by seeding order. "lower other" takes
  // its place by name, while the group spelled exactly "Other" comes last, with "zeta" inside it.
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "cal2", "cal10", "beta", "team", "team again", "lower other",
                                           "zeta local", "birthdays", "local", "no account", "subscribed", "zeta"}));
  // Each entry keeps its own account's spelling: "icloud" sorts with "iCloud" but is not rewritten
  // to match it.
  EXPECT_EQ(groups, (std::vector<std::string>{"Exchange", "Exchange", "Exchange", "icloud", "iCloud", "iCloud", "other",
                                              "Other", "Other", "Other", "Other", "Other", "Other"}));

  // Every call reads afresh and gives equal values.
  const auto again = engine->calendarList().get();
  EXPECT_EQ(again, listed);
  // Checks the hash along with equality: no two entries collapse into one, and an entry from the
  // second read is found among those of the first, which needs equal values to hash alike.
  const std::unordered_set<RestoreEngine::CalendarInfo> distinct(listed.begin(), listed.end());
  EXPECT_EQ(distinct.size(), listed.size());
  EXPECT_EQ(distinct.count(again.front()), 1u);
}

// The engine is told nothing between the changes: calendarsChanged() is not called, yet each list
// shows the database as it is at that moment.
TEST_F(RestoreEngineCalendars, TheListsFollowChangesToTheCalendars) {
  add({{"A", "Work", EKCalendarType::calDAV, "Office"}, {"B", "Home", EKCalendarType::local, std::nullopt}});
  EXPECT_EQ(writableIDs(), (std::vector<std::string>{"B", "A"}));
  // The last two values are the colour and the writable flag, so B turns read-only and drops out
  // of the writable list.
  database->changeCalendar({"B", "Home", EKCalendarType::local, std::nullopt, std::nullopt, false});
  database->addCalendar({"C", "Archive", EKCalendarType::local, std::nullopt, std::nullopt, true});
  EXPECT_EQ(writableIDs(), (std::vector<std::string>{"C", "A"}));
  database->removeCalendar("A");
  // B is back because this list includes read-only calendars. Both remaining calendars are local
  // and so share the group "Other", where "Archive" sorts before "Home".
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"C", "B"}));
}

TEST_F(RestoreEngineCalendars, TheDefaultCalendarIsEventKitsWhetherOrNotItIsWritable) {
  EXPECT_EQ(engine->defaultCalendarID().get(), std::nullopt);
  database->addCalendar({"A", "Work", EKCalendarType::calDAV, "Office", std::nullopt, true});
  // The second argument makes B the default calendar, although it is read-only.
  database->addCalendar({"B", "Holidays", EKCalendarType::subscription, "Subscribed", std::nullopt, false}, true);
  EXPECT_EQ(engine->defaultCalendarID().get(), std::optional<std::string>("B"));
  database->removeCalendar("B");
  // With the default gone there is no fallback to A, which is still there and writable.
  EXPECT_EQ(engine->defaultCalendarID().get(), std::nullopt);
  EXPECT_EQ(database->accessRequestCount(), 0);
}

// The engine's access request is the live source's: its refusals reach the future unchanged.
TEST_F(RestoreEngineCalendars, TheAccessRequestAnswersThroughItsFuture) {
  using platform::EKAuthorizationStatus;
  // The table covers both sides of the prompt. A status already decided is answered without a
  // request, so "denied before" fails even though its prepared answer would grant access. An
  // undecided status makes one request, and a refusal without an error of its own gets the
  // engine's text.
  const struct {
    const char* name;
    EKAuthorizationStatus status;
    bool granted;                  // the answer to a request
    const char* requestError;      // the request's own error, or null
    const char* error;             // what the future fails with, or null
    int requests;
  } cases[] = {
      {"full access", EKAuthorizationStatus::fullAccess, true, nullptr, nullptr, 0},
      {"denied before", EKAuthorizationStatus::denied, true, nullptr,
       "Calendar full access not granted. Enable it in System Settings \u2192 Privacy & Security \u2192 Calendars.", 0},
      {"refused now", EKAuthorizationStatus::notDetermined, false, nullptr,
       "Calendar access denied. Run from Terminal.app (or an app that can request Calendar access) and allow the prompt.",
       1},
      {"request failed", EKAuthorizationStatus::notDetermined, false, "The request failed.", "The request failed.", 1},
      {"granted now", EKAuthorizationStatus::notDetermined, true, nullptr, nullptr, 1},
  };
  for (const auto& c : cases) {
    // Each case has its own environment, database and engine, so no earlier answer or request
    // count carries over. The environment has to come first, since prepare() is given the one
    // current at that moment.
    testsupport::TestEnvironment inner;
    auto fresh = std::make_shared<CalendarStoreDatabase>();
    CalendarStoreDatabase::prepare(platform::Environment::current(), fresh);
    fresh->setAuthorizationStatus(c.status);
    platform::eventkit::AccessAnswer answer;
    answer.granted = c.granted;
    if (c.requestError != nullptr) answer.errorDescription = c.requestError;
    fresh->setAccessAnswer(answer);
    RestoreEngine own;
    auto request = own.requestCalendarAccess();
    if (c.error != nullptr) {
      try {
        request.get();
        // Reached only if get() returned normally; without it a case that should fail would pass
        // silently.
        ADD_FAILURE() << c.name << ": no error";
      } catch (const platform::Error& error) {
        EXPECT_EQ(error.description(), c.error) << c.name;
      }
    } else {
      EXPECT_NO_THROW(request.get()) << c.name;
      // Granted in this run: a second request asks nothing.
      EXPECT_NO_THROW(own.requestCalendarAccess().get()) << c.name;
    }
    // In the granted cases this follows two calls, so the count of 1 for "granted now" shows that
    // the second call made no request.
    EXPECT_EQ(fresh->accessRequestCount(), c.requests) << c.name;
  }
}

}  // namespace
