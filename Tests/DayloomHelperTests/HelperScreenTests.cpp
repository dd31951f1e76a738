// What the window shows for each state of the model.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "DayloomHelper/HelperScreen.hpp"
#include "HelperFixture.hpp"
#include "Support/TestEnvironment.hpp"

namespace dayloom {
namespace {

using helper_test::backup;
using helper_test::mayFirst;

// Checks the mapping from a HelperState to the HelperScreen that the window draws, with no widget
// involved. The small builders below make the input state and the expected section, helperScreen
// turns the first into a screen, and a table compares the parts that depend on the state. Texts
// that don't vary are checked once in a separate test. The fixture pins locale and time zone
// because the expected texts contain formatted dates. The last test covers localized, which fills
// numbers into a text.
const std::string kCheck = "\u2713";
// The summary for a count of one, with singular noun and verb. The row with three restore points
// spells out the plural form.
const std::string kOne = "1 restore point from Time Machine is in Dayloom, on its timeline. Run the helper again any "
                         "time to bring in newer backups.";

// The defaults stand for no restore points, nothing pending and no notes, so a row names just what
// matters to it. The values are set independently, which lets a row combine a count of restore
// points with missing prerequisites.
HelperState state(bool opened, bool access, Phase phase, std::int64_t imported = 0,
                  std::vector<BackupSource> pending = {}, std::vector<std::string> notes = {}) {
  HelperState s;
  s.appStoreEditionOpened = opened;
  s.hasFullDiskAccess = access;
  s.phase = std::move(phase);
  s.imported = imported;
  s.pending = std::move(pending);
  s.notes = std::move(notes);
  return s;
}

// The two flags say which buttons are expected. A false flag leaves that button's title empty, so
// the expected section also records that the button is absent.
ResultSection result(std::optional<std::string> headline, std::optional<std::string> failure, std::string text,
                     std::vector<std::string> notes = {}, bool import = false, bool open = false) {
  ResultSection section{std::move(headline), std::move(failure), std::move(text), std::move(notes), {}, {}};
  if (import) section.importButton = "Import Backups";
  if (open) section.openButton = "Open Dayloom";
  return section;
}

class HelperScreenTest : public ::testing::Test {
 protected:
  // Member initializers run before a constructor's body, so world_ already exists when the locale
  // is set. The expected dates, such as "May 1, 2024", are in the en_US form and would differ
  // under another default locale.
  HelperScreenTest() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
  // A fixed zone keeps the expected days and times from depending on the machine that runs the
  // test.
  testsupport::TestEnvironment world_{[](platform::Environment& e) { e.timeZoneIdentifier = "Europe/Berlin"; }};
};

// The rows pin the rule for the third badge. It is a check mark after a finished run, even one
// where all failed, and when idle with restore points and nothing pending. Scanning with 4 restore
// points still gives "3", and so does being idle with 2 restore points and 3 backups pending.
TEST_F(HelperScreenTest, ByState) {
  struct Case {
    const char* name;
    HelperState state;
    std::vector<std::string> badges;
    bool openGuidance;
    // Stands for the button of step 2 as well, since the loop expects guidance and button together
    // or neither.
    bool accessGuidance;
    // Empty means that nothing shows below step 3, which the rows expect while a prerequisite is
    // missing.
    std::optional<ImportSection> section;
    // The scanning and importing rows turn this off, because the helper can't be removed while it
    // is at work.
    bool removeEnabled = true;
  };
  const std::string noBackups = "No Time Machine backups found.";
  // Finished holds added, total and failed: {1, 2, 1} gives "Added 1" and one unreadable backup,
  // while {0, 3, 3} gives the headline for a run where all failed. Importing counts finished
  // copies, so {2, 4} reads "backup 3 of 4". Pending backups needn't be sorted: offsets 1, -30 and
  // 40 from May 1 give the range April 1 to June 10.
  const Case cases[] = {
      {"nothing holds yet", state(false, false, Idle{}), {"1", "2", "3"}, true, true, std::nullopt},
      {"restore points counted without a prerequisite: step 3 done, nothing below it",
       state(false, false, Idle{}, 2), {"1", "2", kCheck}, true, true, std::nullopt},
      {"opened, no Full Disk Access", state(true, false, Idle{}), {kCheck, "2", "3"}, false, true, std::nullopt},
      {"scanning with restore points", state(true, true, Scanning{}, 4), {kCheck, kCheck, "3"}, false, false,
       ScanningSection{"Looking for Time Machine backups\u2026"}, false},
      {"importing the first of four", state(true, true, Importing{0, 4, ""}, 4), {kCheck, kCheck, "3"}, false, false,
       ImportingSection{"Copying backup 1 of 4", 0, 4, ""}, false},
      {"importing the third", state(true, true, Importing{2, 4, "May 3, 2024 at 12:00\u202fPM"}), {kCheck, kCheck, "3"},
       false, false, ImportingSection{"Copying backup 3 of 4", 2, 4, "May 3, 2024 at 12:00\u202fPM"}, false},
      {"all failed", state(true, true, Finished{0, 3, 3}), {kCheck, kCheck, kCheck}, false, false,
       result("The backups couldn't be read.",
              "3 backups couldn't be read. Is the backup disk still connected? Click Import Backups to try them again.",
              noBackups)},
      {"one added, one failed", state(true, true, Finished{1, 2, 1}, 1), {kCheck, kCheck, kCheck}, false, false,
       result("Done. Added 1 restore point.",
              "1 backup couldn't be read. Is the backup disk still connected? Click Import Backups to try it again.",
              kOne, {}, false, true)},
      {"three added", state(true, true, Finished{3, 3, 0}, 3), {kCheck, kCheck, kCheck}, false, false,
       result("Done. Added 3 restore points.", std::nullopt,
              "3 restore points from Time Machine are in Dayloom, on its timeline. Run the helper again any time to "
              "bring in newer backups.",
              {}, false, true)},
      {"nothing new", state(true, true, Finished{0, 2, 0}), {kCheck, kCheck, kCheck}, false, false,
       result("Done. No new calendar changes in those backups.", std::nullopt, noBackups)},
      {"idle, nothing at all", state(true, true, Idle{}), {kCheck, kCheck, "3"}, false, false,
       result(std::nullopt, std::nullopt, noBackups)},
      {"idle, one restore point", state(true, true, Idle{}, 1), {kCheck, kCheck, kCheck}, false, false,
       result(std::nullopt, std::nullopt, kOne, {}, false, true)},
      {"one pending", state(true, true, Idle{}, 0, {backup(mayFirst())}), {kCheck, kCheck, "3"}, false, false,
       result(std::nullopt, std::nullopt,
              "Found 1 backup to copy (one per day), May 1, 2024. This can take a few minutes.", {}, true)},
      {"several pending, restore points counted",
       state(true, true, Idle{}, 2, {backup(mayFirst(1)), backup(mayFirst(-30)), backup(mayFirst(40))}),
       {kCheck, kCheck, "3"}, false, false,
       result(std::nullopt, std::nullopt,
              "Found 3 backups to copy (one per day), April 1, 2024 to June 10, 2024. This can take a few minutes.",
              {}, true, true)},
      {"an undated pending backup is left out of the summary",
       state(true, true, Idle{}, 0, {backup(std::nullopt), backup(mayFirst())}), {kCheck, kCheck, "3"}, false, false,
       result(std::nullopt, std::nullopt,
              "Found 1 backup to copy (one per day), May 1, 2024. This can take a few minutes.", {}, true)},
      {"only an undated pending backup: no summary", state(true, true, Idle{}, 0, {backup(std::nullopt)}),
       {kCheck, kCheck, "3"}, false, false, result(std::nullopt, std::nullopt, "", {}, true)},
      {"notes in finished, under the summary",
       state(true, true, Finished{1, 1, 0}, 1, {backup(mayFirst(2))}, {"first note", "second note"}),
       {kCheck, kCheck, kCheck}, false, false,
       result("Done. Added 1 restore point.", std::nullopt,
              "Found 1 backup to copy (one per day), May 3, 2024. This can take a few minutes.",
              {"first note", "second note"}, true, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HelperScreen screen = helperScreen(c.state);
    // The indexes below need three steps. A failure here leaves the whole test, so later rows
    // don't run.
    ASSERT_EQ(screen.steps.size(), 3u);
    std::vector<std::string> badges;
    for (const StepScreen& step : screen.steps) badges.push_back(step.badge);
    EXPECT_EQ(badges, c.badges);
    EXPECT_EQ(screen.steps[0].guidance.has_value(), c.openGuidance);
    EXPECT_EQ(screen.steps[1].guidance.has_value(), c.accessGuidance);
    EXPECT_EQ(screen.steps[1].button, c.accessGuidance ? std::optional<std::string>("Open Privacy & Security\u2026")
                                                       : std::nullopt);
    // Step 3 carries no guidance or button of its own; its texts and buttons are in importSection.
    EXPECT_FALSE(screen.steps[2].guidance);
    EXPECT_FALSE(screen.steps[2].button);
    // The comparison happens before gtest sees the values, so a failure prints no contents and the
    // trace with the row's name is what identifies it.
    EXPECT_TRUE(screen.importSection == c.section);
    EXPECT_EQ(screen.removeEnabled, c.removeEnabled);
  }
}

TEST_F(HelperScreenTest, FixedTexts) {
  // With both prerequisites missing, steps 1 and 2 both have guidance, so one screen is enough to
  // check both texts.
  const HelperScreen screen = helperScreen(state(false, false, Idle{}));
  EXPECT_EQ(screen.windowTitle, "Dayloom Time Machine Helper");
  EXPECT_EQ(screen.title, "Time Machine Helper");
  EXPECT_EQ(screen.subtitle,
            "Brings your Time Machine backups into Dayloom from the Mac App Store, so you can restore events from "
            "before you installed it.");
  EXPECT_EQ(screen.steps[0].title, "Open Dayloom once");
  EXPECT_EQ(screen.steps[1].title, "Allow Full Disk Access");
  EXPECT_EQ(screen.steps[2].title, "Bring in your backups");
  // Comparing the optional itself makes missing guidance a plain failure instead of a read of an
  // empty optional.
  EXPECT_EQ(screen.steps[0].guidance, "Install Dayloom from the Mac App Store and open it, then come back here.");
  EXPECT_EQ(screen.steps[1].guidance,
            "macOS only lets apps read Time Machine backups with Full Disk Access. Turn on Dayloom Time Machine "
            "Helper in Privacy & Security \u2192 Full Disk Access, then come back.");
  EXPECT_EQ(screen.footer,
            "The helper only copies calendar data out of your backups. Your backups and your calendars aren't "
            "changed, and nothing leaves your Mac.");
  EXPECT_EQ(screen.removeButton, "Remove Helper\u2026");
}

TEST(Localized, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(localized("Copying backup %lld of %lld", {3, 12}), "Copying backup 3 of 12");
  EXPECT_EQ(localized("%lld", {-4}), "-4");
  // Surplus numbers are ignored.
  EXPECT_EQ(localized("no placeholder", {1}), "no placeholder");
  // With too few numbers the remaining placeholder stays in the text as it is.
  EXPECT_EQ(localized("%lld and %lld", {1}), "1 and %lld");
  // A percent sign that starts no placeholder is kept, and the numbers may be left out.
  EXPECT_EQ(localized("100%"), "100%");
}

}  // namespace
}  // namespace dayloom
