// What the helper's window shows, worked out from the model's fields by free functions: the
// header, the three steps with their badges and guidance, step 3's content by phase, and the
// footer. The window only lays these out; everything it decides is decided here, without a
// toolkit, so that it can be tested as values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DayloomCore/BackupSource.hpp"
#include "DayloomHelper/HelperModel.hpp"

namespace dayloom {

// One numbered step: its badge (the checkmark when done, else its number) and title, and below
// the title a guidance text and a button, each only where shown.
struct StepScreen {
  int number = 0;
  bool done = false;
  std::string badge;
  std::string title;
  std::optional<std::string> guidance;
  std::optional<std::string> button;

  friend bool operator==(const StepScreen&, const StepScreen&) = default;
};

// Step 3 while scanning: a spinner beside the text.
struct ScanningSection {
  std::string text;
  friend bool operator==(const ScanningSection&, const ScanningSection&) = default;
};

// Step 3 while importing: a progress bar at value out of maximum, its label, and the date text of
// the backup being copied as its current-value text.
struct ImportingSection {
  std::string label;
  int value = 0;
  int maximum = 0;
  std::string current;
  friend bool operator==(const ImportingSection&, const ImportingSection&) = default;
};

// Step 3 when idle or finished, top to bottom: the result of the last import (finished only),
// the summary or restore-point sentence, the notes, and the buttons that are shown. The import
// button is the window's default button.
struct ResultSection {
  std::optional<std::string> headline;
  std::optional<std::string> failure;
  std::string text;
  std::vector<std::string> notes;
  std::optional<std::string> importButton;
  std::optional<std::string> openButton;
  friend bool operator==(const ResultSection&, const ResultSection&) = default;
};

using ImportSection = std::variant<ScanningSection, ImportingSection, ResultSection>;

struct HelperScreen {
  std::string windowTitle;
  std::string title;
  std::string subtitle;
  // Steps 1, 2 and 3.
  std::vector<StepScreen> steps;
  // Step 3's content: only when both prerequisites hold.
  std::optional<ImportSection> importSection;
  std::string footer;
  std::string removeButton;
  // "Remove Helper…" is disabled while the helper is busy.
  bool removeEnabled = true;

  friend bool operator==(const HelperScreen&, const HelperScreen&) = default;
};

// The whole window for the model's fields.
HelperScreen helperScreen(const HelperState& state);

// Step 3 is done when finished; in every other phase when restore points are counted, nothing is
// pending and the helper is not busy.
bool isImportStepDone(const HelperState& state);

// "Found n backup(s) to copy (one per day), <range>. This can take a few minutes.", the range in
// the long date style of the current zone and locale; empty when no pending backup has a date.
std::string summary(const std::vector<BackupSource>& pending);

// The window's texts in the user's language, looked up by their English wording; the English
// shows when there is no translation (none ships). In the second form each "%lld" of the wording
// is a placeholder, replaced in order by the numbers in decimal.
std::string localized(std::string_view english);
std::string localized(std::string_view english, std::initializer_list<std::int64_t> numbers);

}  // namespace dayloom
