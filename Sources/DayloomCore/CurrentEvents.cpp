// The live source and the calendar-access rules.
#include "DayloomCore/CurrentEvents.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#include "DayloomCore/RecurrenceRule.hpp"
#include "DayloomCore/SQLiteError.hpp"
#include "DayloomCore/YearChunks.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/TimeZone.hpp"
#include "Platform/PlatformError.hpp"

namespace dayloom {

using platform::Date;
using platform::EKAuthorizationStatus;
using platform::EKEntityType;
using platform::Text;

namespace {

// The environment generation (plus one) in which full access was granted; 0 = never. Keyed by
// generation so that every environment a test installs starts ungranted.
std::atomic<std::uint64_t>& grantedGeneration() {
  // Zero-initialized on first use, and zero matches no mark in use, because
  // currentGenerationMark() adds one to the generation.
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

// The plus one keeps generation 0 apart from "never": its mark is 1, while the atomic starts at 0.
std::uint64_t currentGenerationMark() { return platform::Environment::current()->generation + 1; }

// Absent stays absent and an empty string stays an empty text, so the two remain distinguishable
// in a snapshot.
std::optional<Text> optionalText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Text(*text);
}

// Thrown when the platform had already decided against full access, so no prompt was shown;
// kDenied is for a request that was just answered with no.
constexpr const char* kNotGranted =
    "Calendar full access not granted. Enable it in System Settings \u2192 Privacy & Security \u2192 Calendars.";
constexpr const char* kDenied =
    "Calendar access denied. Run from Terminal.app (or an app that can request Calendar access) and allow the prompt.";

}  // namespace

// CalendarAccess

namespace CalendarAccess {

bool grantedInThisProcess() {
  // Tests equality, not order: a grant under generation 4 stores 5 and no longer counts once
  // generation 5 asks for 6. The acquire load pairs with the release store in requestAccess().
  return grantedGeneration().load(std::memory_order_acquire) == currentGenerationMark();
}

EKAuthorizationStatus status() {
  const EKAuthorizationStatus status = platform::EKEventStore::authorizationStatus(EKEntityType::event);
  // Only an undecided answer is overridden by the recorded grant. Any decided status passes
  // through, so a later refusal by the platform wins over an earlier grant.
  if (status == EKAuthorizationStatus::notDetermined) {
    return grantedInThisProcess() ? EKAuthorizationStatus::fullAccess : EKAuthorizationStatus::notDetermined;
  }
  return status;
}

bool isGranted() { return status() == EKAuthorizationStatus::fullAccess; }

}  // namespace CalendarAccess

// EventKitSource

EventKitSource::EventKitSource(std::shared_ptr<platform::EKEventStore> store) : store_(std::move(store)) {
  // The other methods dereference store_ without a check and rely on this.
  if (!store_) throw platform::PlatformError("EventKitSource needs an event store");
}

void EventKitSource::requestAccess() const {
  const EKAuthorizationStatus status = platform::EKEventStore::authorizationStatus(EKEntityType::event);
  if (status == EKAuthorizationStatus::fullAccess) return;
  if (status != EKAuthorizationStatus::notDetermined) throw SQLiteError(kNotGranted);
  if (CalendarAccess::grantedInThisProcess()) return;

  // The completion may run on any thread; it only hands its answer over.
  std::promise<bool> answer;
  // The future is taken before the request because the completion may answer at once. The lambda
  // borrows the local promise, and get() below holds this frame until an answer is set, so don't
  // call this on a thread the completion needs in order to run.
  std::future<bool> answered = answer.get_future();
  store_->requestFullAccessToEvents([&answer](bool granted, std::exception_ptr error) {
    if (error) {
      answer.set_exception(error);
    } else {
      answer.set_value(granted);
    }
  });
  // get() also rethrows an error passed through set_exception. The mark is stored only after a
  // yes, so a failed or refused request leaves the earlier state untouched.
  if (!answered.get()) throw SQLiteError(kDenied);
  grantedGeneration().store(currentGenerationMark(), std::memory_order_release);
}

bool EventKitSource::contains(const BackupEvent& event) const {
  const Text key = event.externalIdentifier();
  // The identifier can also name items that are not events, hence the cast. Detached occurrences
  // count here, unlike in seriesEvent().
  for (const auto& item : store_->calendarItemsWithExternalIdentifier(key.str())) {
    if (std::dynamic_pointer_cast<platform::EKEvent>(item)) return true;
  }
  return event.uuid && store_->calendarItemWithIdentifier(event.uuid->str()) != nullptr;
}

bool EventKitSource::hasEquivalent(const BackupEvent& event) const {
  // The dayloom:: qualifier is needed because the member occurrenceKey(const EKEvent&) hides the
  // namespace function that takes a date.
  const auto wanted = dayloom::occurrenceKey(event.snapshot.start);
  if (!wanted) return false;
  const platform::TimeZone zone = platform::TimeZone::current();
  // The store searches by real instants, while a floating start is a wall clock written as UTC. In
  // a zone at UTC+2, a floating 09:00 is searched around 07:00 UTC, from 06:59 to 07:01. The
  // minute on each side only gathers candidates; the key comparison below decides.
  const Date start = event.snapshot.isFloating() ? instantOfFloating(zone, event.snapshot.start) : event.snapshot.start;
  const Text title = platform::trimmed(event.snapshot.title);
  const auto found =
      store_->eventsMatchingPredicate(store_->predicateForEvents(start.addingTimeInterval(-60), start.addingTimeInterval(60),
                                                                 std::nullopt));
  return std::any_of(found.begin(), found.end(), [&](const std::shared_ptr<platform::EKEvent>& live) {
    if (!live->calendar() || !live->calendar()->allowsContentModifications()) return false;
    // A missing live title compares as empty, so it matches a backup title that trims to nothing.
    if (platform::trimmed(Text(live->title().value_or(std::string()))) != title) return false;
    // The reverse of the conversion above: a live floating start becomes its wall clock again, so
    // both keys are on the same footing.
    const Date liveStart = live->timeZone() ? live->startDate() : floatingTime(zone, live->startDate());
    return dayloom::occurrenceKey(liveStart) == wanted;
  });
}

std::shared_ptr<platform::EKEvent> EventKitSource::seriesEvent(const BackupEvent& event) const {
  const Text key = event.externalIdentifier();
  std::shared_ptr<platform::EKEvent> first;
  const auto& wanted = event.calendar->uuid;
  for (const auto& item : store_->calendarItemsWithExternalIdentifier(key.str())) {
    auto live = std::dynamic_pointer_cast<platform::EKEvent>(item);
    if (!live || live->isDetached()) continue;
    // A live event without a calendar matches only a backup calendar without a UUID; otherwise
    // both identifiers must be present and equal.
    const bool inCalendar = live->calendar() ? wanted && Text(live->calendar()->calendarIdentifier()) == *wanted
                                             : !wanted.has_value();
    if (inCalendar) return live;
    if (!first) first = std::move(live);
  }
  return first;
}

std::optional<EventSnapshot> EventKitSource::snapshot(const BackupEvent& event) const {
  if (const auto live = seriesEvent(event)) return snapshot(*live);
  if (event.uuid) {
    // Reached only when the series lookup finds nothing. This path does not test isDetached(), so
    // a detached occurrence can be the answer here.
    if (auto live = std::dynamic_pointer_cast<platform::EKEvent>(store_->calendarItemWithIdentifier(event.uuid->str()))) {
      return snapshot(*live);
    }
  }
  return std::nullopt;
}

CurrentOccurrences EventKitSource::occurrences(const std::set<Text>& of, platform::DateInterval in) const {
  CurrentOccurrences result{in, {}, {}};
  // EventKit limits how long a span one event predicate covers, so a long window is asked
  // piecewise. An event running across New Year can turn up in two chunks; the set and
  // insert_or_assign keep it as one entry.
  forEachYearChunk(in.start(), in.end(), [&](Date chunkStart, Date chunkEnd) {
    for (const auto& live : store_->eventsMatchingPredicate(store_->predicateForEvents(chunkStart, chunkEnd, std::nullopt))) {
      const auto& external = live->calendarItemExternalIdentifier();
      if (!external || !live->occurrenceDate()) continue;
      Text uid = seriesKey(Text(*external));
      if (of.count(uid) == 0) continue;
      const auto key = occurrenceKey(*live);
      if (!key) continue;
      // The subscript creates the series' entry, so it must come after every check that can skip
      // the event.
      result.dates[uid].insert(*key);
      if (live->isDetached()) result.detached[uid].insert_or_assign(*key, snapshot(*live));
    }
  });
  return result;
}

std::optional<std::int64_t> EventKitSource::occurrenceKey(const platform::EKEvent& event) {
  if (const auto& external = event.calendarItemExternalIdentifier()) {
    if (auto key = recurrenceIDKey(*external)) return key;
  }
  const auto& date = event.occurrenceDate();
  if (!date) return std::nullopt;
  // Going through the wall clock makes a floating occurrence's key independent of the current
  // zone: 09:00 gives the same key whether it is 07:00 or 14:00 UTC here.
  return dayloom::occurrenceKey(event.timeZone() ? *date : floatingTime(platform::TimeZone::current(), *date));
}

EventSnapshot EventKitSource::snapshot(const platform::EKEvent& event) {
  const bool floating = !event.timeZone();
  const platform::TimeZone zone = platform::TimeZone::current();
  EventSnapshot snapshot;
  snapshot.title = Text(event.title().value_or(std::string()));
  snapshot.start = floating ? floatingTime(zone, event.startDate()) : event.startDate();
  snapshot.end = floating ? floatingTime(zone, event.endDate()) : event.endDate();
  snapshot.isAllDay = event.isAllDay();
  if (!floating) snapshot.timeZone = Text(event.timeZone()->identifier());
  snapshot.location = optionalText(event.location());
  snapshot.notes = optionalText(event.notes());
  snapshot.url = optionalText(event.URL());
  if (const auto& calendar = event.calendar()) {
    snapshot.calendarUUID = Text(calendar->calendarIdentifier());
    const auto source = calendar->source();
    // Gives for example "Work (iCloud)", or "Work (?)" when the calendar has no source.
    snapshot.calendarName = Text(calendar->title() + " (" + (source ? source->title() : std::string("?")) + ")");
  } else {
    snapshot.calendarName = Text("?");
  }
  // Only the first rule is kept; the emptiness test must precede front().
  if (const auto rules = event.recurrenceRules(); rules && !rules->empty()) {
    snapshot.recurrence = RecurrenceRule::fromEventKit(rules->front());
  }
  if (const auto alarms = event.alarms()) {
    for (const auto& alarm : *alarms) {
      // An absolute date takes precedence; the relative offset is read only when there is none.
      if (const auto date = alarm.absoluteDate()) {
        snapshot.alarms.push_back(AlarmSpec::absolute(*date));
      } else if (const auto seconds = platform::checkedInt64(alarm.relativeOffset())) {
        // An offset beyond 64 bits (only a corrupted value) is left out.
        snapshot.alarms.push_back(AlarmSpec::relative(*seconds));
      }
    }
    sortAlarms(snapshot.alarms);
  }
  return snapshot;
}

}  // namespace dayloom
