// Plans: the target calendar, the problems that block a restore and the warnings, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DayloomCore/Restorer.hpp"
#include "RestorerFixture.hpp"

namespace dayloom {
namespace {

using namespace restoretest;

// Expected as the last warning in each case below, after those that depend on the event or the
// target.
constexpr const char* kNewUID = "gets a new UID; links to the original (e.g. from Mail or other invitees' copies) won't follow";

class RestorePlanTest : public RestorerTest {};

TEST_F(RestorePlanTest, ProblemsAndWarningsInTheirOrder) {
  // One planning situation with the exact texts it must yield. The lists are compared whole, so
  // the order of problems and warnings counts as much as their wording. An unset `unparsed` means
  // the event has no recurrence, while an empty one is still an unreadable part and blocks the
  // plan with "()".
  struct Case {
    const char* name;
    std::optional<std::string> own;   // the backup calendar's uuid
    std::optional<std::string> into;  // the chosen target
    bool attendees = false;
    bool attachment = false;
    bool detachedAttachment = false;
    std::optional<std::string> unparsed;
    std::string targetName;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
  };
  // The backup calendar is titled "Work (iCloud)" throughout, even where its uuid belongs to
  // another calendar. A target that is found is named from the live calendar, so "own read-only"
  // shows "Holidays (Subscribed)" without an "instead of" warning, because the uuid still makes it
  // the event's own calendar.
  const std::vector<Case> cases = {
      {"own calendar", kWork, std::nullopt, false, false, false, std::nullopt, "Work (iCloud)", {}, {kNewUID}},
      {"own calendar gone", "CAL-GONE", std::nullopt, false, false, false, std::nullopt, "\u2014",
       {"calendar \"Work (iCloud)\" no longer exists; choose one with --into"}, {kNewUID}},
      {"no uuid", std::nullopt, std::nullopt, false, false, false, std::nullopt, "\u2014",
       {"calendar \"Work (iCloud)\" no longer exists; choose one with --into"}, {kNewUID}},
      {"into while own is gone", "CAL-GONE", kHome, false, false, false, std::nullopt, "Home (?)", {}, {kNewUID}},
      {"into the own calendar", kWork, kWork, false, false, false, std::nullopt, "Work (iCloud)", {}, {kNewUID}},
      {"into another", kWork, kHome, true, true, false, std::nullopt, "Home (?)", {},
       {"restoring into Home (?) instead of Work (iCloud)",
        "invitation: attendees can't be restored, it becomes a plain event", "attachments can't be restored", kNewUID}},
      {"own read-only", kHolidays, std::nullopt, false, false, true, std::nullopt, "Holidays (Subscribed)",
       {"calendar Holidays (Subscribed) is read-only"}, {"attachments can't be restored", kNewUID}},
      {"read-only and unparsed", kWork, kHolidays, false, false, false, "X-A=1", "Holidays (Subscribed)",
       {"calendar Holidays (Subscribed) is read-only", "recurrence has parts this tool can't rebuild (X-A=1)"},
       {"restoring into Holidays (Subscribed) instead of Work (iCloud)", kNewUID}},
      {"gone and unparsed empty", "CAL-GONE", std::nullopt, false, false, false, "", "\u2014",
       {"calendar \"Work (iCloud)\" no longer exists; choose one with --into",
        "recurrence has parts this tool can't rebuild ()"},
       {kNewUID}},
  };
  for (const auto& c : cases) {
    auto event = backupEvent("Review", Date(kMonday), c.own);
    event.hasAttendees = c.attendees;
    event.hasAttachment = c.attachment;
    std::vector<BackupEvent> detached;
    if (c.unparsed) {
      auto rule = RecurrenceRule::make(RecurrenceRule::Frequency::weekly, 1);
      rule.unparsed = Text(*c.unparsed);
      event.snapshot.recurrence = rule;
    }
    // The row is added in each case, so an attachment that sits only on a detached row can be
    // shown to raise the warning.
    auto row = detachedRow(event, Date(kMonday + kDay), Date(kMonday + kDay), "Moved");
    row.hasAttachment = c.detachedAttachment;
    detached.push_back(row);
    // With a null target the plan looks for the backup calendar by its uuid; a given target takes
    // precedence over it.
    const auto plan = restorer.plan(event, detached, {Date(kMonday + 2 * kDay)}, c.into ? store.calendarWithIdentifier(*c.into) : nullptr);
    EXPECT_EQ(plan.targetName(), c.targetName) << c.name;
    EXPECT_EQ(plan.problems(), c.problems) << c.name;
    EXPECT_EQ(plan.warnings(), c.warnings) << c.name;
    // Only problems hold a plan back; a plan with four warnings and no problem is ready.
    EXPECT_EQ(plan.isReady(), c.problems.empty()) << c.name;
    EXPECT_EQ(plan.detached().size(), 1u);
    EXPECT_EQ(plan.exceptionDates(), (std::vector<Date>{Date(kMonday + 2 * kDay)}));
    EXPECT_FALSE(plan.keptOccurrences());
  }
  // Planning must neither write nor search a time window. The counts cover the whole loop, as the
  // database lives as long as the test.
  EXPECT_EQ(database->callCount(StoreCall::Kind::save) + database->callCount(StoreCall::Kind::windowQuery), 0u);
}

TEST_F(RestorePlanTest, ABadWeekdayPlansWithoutProblemAndClearingProblemsMakesItReady) {
  auto event = backupEvent("Review", Date(kMonday), kHolidays);
  auto rule = RecurrenceRule::make(RecurrenceRule::Frequency::weekly, 1);
  // Weekday 9 passes planning and is refused by `ekRule` when the restore converts the rule, so
  // the read-only calendar is the one problem listed here.
  rule.daysOfWeek = {{9, 0}};
  event.snapshot.recurrence = rule;
  auto plan = restorer.plan(event, {}, {}, nullptr);
  EXPECT_EQ(plan.problems(), (std::vector<std::string>{"calendar Holidays (Subscribed) is read-only"}));
  plan.setProblems({});
  EXPECT_TRUE(plan.isReady());
}

}  // namespace
}  // namespace dayloom
