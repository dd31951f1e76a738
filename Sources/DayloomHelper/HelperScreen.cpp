/*
 * Turns a HelperState into a HelperScreen value, keeping no state of its own. helperScreen builds
 * the three steps and, once both prerequisites hold, asks importSection for step 3's content,
 * which follows the phase: a scan, a running import, or otherwise the result section. Texts with
 * counts are filled in by the second form of localized, except the summary of pending backups,
 * which is put together from their dates.
 */
#include "DayloomHelper/HelperScreen.hpp"

#include <algorithm>

#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {

namespace {

// The badge of a done step: the checkmark symbol.
constexpr std::string_view kCheckmark = "\u2713";

ResultSection resultSection(const HelperState& state) {
  ResultSection section;
  if (const auto* finished = std::get_if<Finished>(&state.phase)) {
    // This case is tested first because added is 0 here too and would otherwise read as "no new
    // calendar changes". importAll never starts with an empty list, so 0 of 0 doesn't arise from
    // an import.
    if (finished->failed == finished->checked) {
      section.headline = localized("The backups couldn't be read.");
    } else if (finished->added > 0) {
      section.headline = localized(finished->added == 1 ? "Done. Added %lld restore point." : "Done. Added %lld restore points.",
                                   {finished->added});
    } else {
      section.headline = localized("Done. No new calendar changes in those backups.");
    }
    // Stands beside the headline, not in place of it: Finished{2, 5, 1} gives "Done. Added 2
    // restore points." and the text for one unreadable backup.
    if (finished->failed > 0) {
      section.failure = localized(finished->failed == 1
                                      ? "%lld backup couldn't be read. Is the backup disk still connected? Click Import "
                                        "Backups to try it again."
                                      : "%lld backups couldn't be read. Is the backup disk still connected? Click Import "
                                        "Backups to try them again.",
                                  {finished->failed});
    }
  }
  // Pending backups take precedence over the restore-point count, so the sentence speaks of what
  // is left to import even when earlier imports exist.
  if (!state.pending.empty()) {
    section.text = summary(state.pending);
  } else if (state.imported == 0) {
    section.text = localized("No Time Machine backups found.");
  } else if (state.imported == 1) {
    section.text = localized(
        "1 restore point from Time Machine is in Dayloom, on its timeline. Run the helper again any time to bring in "
        "newer backups.");
  } else {
    section.text = localized(
        "%lld restore points from Time Machine are in Dayloom, on its timeline. Run the helper again any time to bring "
        "in newer backups.",
        {state.imported});
  }
  section.notes = state.notes;
  // The two buttons are decided separately, so both, one or neither can appear.
  if (!state.pending.empty()) section.importButton = localized("Import Backups");
  if (state.imported > 0) section.openButton = localized("Open Dayloom");
  return section;
}

// Idle and Finished share the result section; only Finished gives it a headline.
ImportSection importSection(const HelperState& state) {
  if (std::holds_alternative<Scanning>(state.phase)) return ScanningSection{localized("Looking for Time Machine backups\u2026")};
  if (const auto* importing = std::get_if<Importing>(&state.phase)) {
    // runImports reports a backup before copying it, so the label is one ahead of the bar. With
    // done = 0 and total = 5 it reads "Copying backup 1 of 5" at value 0, and the last backup
    // reads "5 of 5" at value 4.
    return ImportingSection{localized("Copying backup %lld of %lld", {importing->done + 1, importing->total}),
                            importing->done, importing->total, importing->current};
  }
  return resultSection(state);
}

StepScreen step(int number, bool done, std::string title) {
  StepScreen screen;
  screen.number = number;
  screen.done = done;
  screen.badge = done ? std::string(kCheckmark) : localized("%lld", {number});
  screen.title = std::move(title);
  return screen;
}

}  // namespace

// Finished counts as done even when backups failed. While the scan that follows an import runs,
// the phase is Scanning and the step shows as not done, until finishScan puts Finished back.
bool isImportStepDone(const HelperState& state) {
  if (std::holds_alternative<Finished>(state.phase)) return true;
  return state.imported > 0 && state.pending.empty() && !state.isBusy();
}

HelperScreen helperScreen(const HelperState& state) {
  HelperScreen screen;
  screen.windowTitle = localized("Dayloom Time Machine Helper");
  screen.title = localized("Time Machine Helper");
  screen.subtitle = localized(
      "Brings your Time Machine backups into Dayloom from the Mac App Store, so you can restore events from before "
      "you installed it.");

  StepScreen opened = step(1, state.appStoreEditionOpened, "Open Dayloom once");
  if (!opened.done) {
    opened.guidance = localized("Install Dayloom from the Mac App Store and open it, then come back here.");
  }
  StepScreen access = step(2, state.hasFullDiskAccess, "Allow Full Disk Access");
  if (!access.done) {
    access.guidance = localized(
        "macOS only lets apps read Time Machine backups with Full Disk Access. Turn on Dayloom Time Machine Helper in "
        "Privacy & Security \u2192 Full Disk Access, then come back.");
    access.button = localized("Open Privacy & Security\u2026");
  }
  screen.steps = {std::move(opened), std::move(access),
                  step(3, isImportStepDone(state), "Bring in your backups")};
  // Step 3 keeps its title and badge in the list above either way. Its content disappears when a
  // prerequisite is lost, even if the phase is still Finished.
  if (state.appStoreEditionOpened && state.hasFullDiskAccess) screen.importSection = importSection(state);

  screen.footer = localized(
      "The helper only copies calendar data out of your backups. Your backups and your calendars aren't changed, and "
      "nothing leaves your Mac.");
  screen.removeButton = localized("Remove Helper\u2026");
  // Matches confirmRemove, which returns without asking while busy.
  screen.removeEnabled = !state.isBusy();
  return screen;
}

// Backups without a date are left out of both the count and the range, though importAll still
// imports them. Two dated backups and one undated give "Found 2 backups", with the range running
// from the earlier date to the later.
std::string summary(const std::vector<BackupSource>& pending) {
  std::vector<platform::Date> dates;
  for (const BackupSource& backup : pending) {
    if (backup.date()) dates.push_back(*backup.date());
  }
  if (dates.empty()) return {};
  // The result is dereferenced below, which needs at least one date; the return above ensures it.
  // The list need not be sorted.
  const auto [earliest, latest] =
      std::minmax_element(dates.begin(), dates.end(), [](platform::Date a, platform::Date b) { return platform::sortsBefore(a, b); });
  const platform::TimeZone zone = platform::TimeZone::current();
  std::string range = platform::formatDate(*earliest, platform::DateStyle::longDate, zone);
  // A single date, or several equal ones, is shown once without " to ".
  if (!(*latest == *earliest)) range += " to " + platform::formatDate(*latest, platform::DateStyle::longDate, zone);
  return "Found " + std::to_string(dates.size()) + " backup" + (dates.size() == 1 ? "" : "s") +
         " to copy (one per day), " + range + ". This can take a few minutes.";
}

std::string localized(std::string_view english) {
  // No string tables ship: every lookup answers the English wording.
  return std::string(english);
}

// Copies the wording piece by piece, so "Copying backup %lld of %lld" with {2, 5} becomes "Copying
// backup 2 of 5". The search runs over the wording, never over the text built so far, so inserted
// digits are not scanned again. Placeholders left over when the numbers run out stay as they are,
// and surplus numbers are ignored.
std::string localized(std::string_view english, std::initializer_list<std::int64_t> numbers) {
  constexpr std::string_view placeholder = "%lld";
  const std::string wording = localized(english);
  std::string text;
  std::size_t from = 0;
  const std::int64_t* number = numbers.begin();
  for (std::size_t at = wording.find(placeholder); at != std::string::npos && number != numbers.end();
       at = wording.find(placeholder, from)) {
    text.append(wording, from, at - from);
    text += std::to_string(*number++);
    from = at + placeholder.size();
  }
  // Adds what follows the last replaced placeholder, or the whole wording when there was none. If
  // a placeholder ends the wording, from equals its length and nothing is added.
  text.append(wording, from);
  return text;
}

}  // namespace dayloom
