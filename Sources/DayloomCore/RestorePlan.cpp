// Planning a restore: the target calendar, what blocks the restore and what the user should know.
#include <algorithm>

#include "DayloomCore/Restorer.hpp"

namespace dayloom {

RestorePlan::RestorePlan(BackupEvent event, std::vector<BackupEvent> detached, std::vector<platform::Date> exceptionDates,
                         std::shared_ptr<platform::EKCalendar> target)
    : event_(std::move(event)),
      detached_(std::move(detached)),
      exceptionDates_(std::move(exceptionDates)),
      target_(std::move(target)) {}

std::string RestorePlan::targetName() const { return target_ ? calendarLabel(*target_) : std::string("\u2014"); }

// Gathers every problem instead of stopping at the first, so one plan can report a read-only
// target and an unsupported rule together.
RestorePlan Restorer::plan(const BackupEvent& event, std::vector<BackupEvent> detached,
                           std::vector<platform::Date> exceptionDates, std::shared_ptr<platform::EKCalendar> into) const {
  // Looked up even when `into` is given, because the warning about a different calendar compares
  // against it. Null when the backup calendar has no uuid.
  const std::shared_ptr<platform::EKCalendar> own =
      event.calendar->uuid ? store_.calendarWithIdentifier(event.calendar->uuid->str()) : nullptr;
  const bool intoAnother = into != nullptr;
  RestorePlan plan(event, std::move(detached), std::move(exceptionDates), intoAnother ? std::move(into) : own);
  // From here on `into` and `detached` have been moved from, so the checks below read them through
  // the plan.
  const auto& target = plan.target();
  const std::string backupCalendar = event.calendar->displayName().str();

  std::vector<std::string> problems;
  if (!target) {
    problems.push_back("calendar \"" + backupCalendar + "\" no longer exists; choose one with --into");
  } else if (!target->allowsContentModifications()) {
    problems.push_back("calendar " + plan.targetName() + " is read-only");
  }
  // The presence of `unparsed` blocks, even with empty text, matching the case in which ekRule()
  // would throw.
  if (event.snapshot.recurrence && event.snapshot.recurrence->unparsed) {
    problems.push_back("recurrence has parts this tool can't rebuild (" + event.snapshot.recurrence->unparsed->str() + ")");
  }

  std::vector<std::string> warnings;
  // Compares identifiers, so passing the event's own calendar as `into` gives no warning. Neither
  // does a restore elsewhere once the own calendar is gone, since `own` is then null.
  if (own && target && own->calendarIdentifier() != target->calendarIdentifier()) {
    warnings.push_back("restoring into " + plan.targetName() + " instead of " + backupCalendar);
  }
  if (event.hasAttendees) warnings.push_back("invitation: attendees can't be restored, it becomes a plain event");
  const auto withAttachment = [](const BackupEvent& item) { return item.hasAttachment; };
  // One attachment on a detached occurrence is enough, and several still give a single warning.
  if (event.hasAttachment || std::any_of(plan.detached().begin(), plan.detached().end(), withAttachment)) {
    warnings.push_back("attachments can't be restored");
  }
  // Added unconditionally, so a plan leaves here with at least one warning.
  warnings.push_back("gets a new UID; links to the original (e.g. from Mail or other invitees' copies) won't follow");

  plan.setProblems(std::move(problems));
  plan.setWarnings(std::move(warnings));
  return plan;
}

}  // namespace dayloom
