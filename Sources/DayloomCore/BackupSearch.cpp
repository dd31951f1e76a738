#include "DayloomCore/BackupSearch.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "DayloomCore/BackupCatalog.hpp"
#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/OpenedBackup.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/EventKit/EKEventStore.hpp"
#include "Platform/Foundation/FoldedTexts.hpp"
#include "Platform/Foundation/TextSearch.hpp"

namespace dayloom {

using platform::Date;
using platform::Text;

// What the stream's end and the search job share: the end cancels the job while it is queued,
// and tells it to stop before its next source once it runs. It holds nothing of the search.
struct BackupSearch::Control {
  std::atomic<bool> cancelled{false};
  platform::Mutex mutex;
  platform::Future<void> job DAYLOOM_GUARDED_BY(mutex);

  void cancel() {
    cancelled = true;
    platform::MutexLock lock(mutex);
    job.cancel();
  }
};

BackupSearch::Entry BackupSearch::Entry::of(const BackupEvent& event, const platform::TimeZone& currentZone) {
  const EventSnapshot& snapshot = event.snapshot;
  // A floating reading becomes the instant it names here; a value that is no number stays.
  const auto shown = [&](Date date) {
    if (!snapshot.isFloating() || !std::isfinite(date.timeIntervalSinceReferenceDate)) return date;
    return platform::instantOfFloating(currentZone, date);
  };
  Entry entry{
      .uid = event.externalIdentifier(),
      .title = platform::trimmed(snapshot.title, platform::kWhitespaces),
      .location = snapshot.location,
      .start = shown(snapshot.start),
      .end = shown(snapshot.end),
      .isAllDay = snapshot.isAllDay,
      .isRepeating = snapshot.recurrence.has_value(),
      .calendarName = event.calendar->displayName(),
      .calendarID = event.calendar->uuid,
      .colorHex = event.calendar->colorHex,
      .itemID = {},
  };
  entry.itemID = entry.uid;
  // A start without an occurrence key (only a corrupted value) leaves the series key alone.
  if (entry.isRepeating) {
    if (const auto key = occurrenceKey(snapshot.start)) entry.itemID = Text(entry.uid.str() + "|" + std::to_string(*key));
  }
  return entry;
}

// The searched forms live apart from the entries, end to end in one buffer: a search reads only
// them, in one pass, and touches an entry only when it matches.
struct BackupSearch::Index {
  std::vector<Entry> entries;
  // Entry i's folded title is text 2i, its folded location text 2i + 1 (empty when it has none,
  // which no query that is not empty is found in).
  platform::FoldedTexts folded;

  explicit Index(const std::vector<BackupEvent>& events) {
    const platform::TimeZone zone = platform::TimeZone::current();
    entries.reserve(static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const BackupEvent& event) { return !event.isDetachedOccurrence(); })));
    for (const BackupEvent& event : events) {
      if (event.isDetachedOccurrence()) continue;
      const Entry& entry = entries.emplace_back(Entry::of(event, zone));
      folded.append(platform::searchFolded(entry.title));
      folded.append(entry.location ? platform::searchFolded(*entry.location) : std::string());
    }
    folded.shrinkToFit();
  }

  // The first entry at or after `from` whose title or location holds the query; entries.size()
  // when none does.
  std::size_t firstMatch(std::string_view foldedQuery, std::size_t from) const {
    return folded.firstHolding(foldedQuery, 2 * from) / 2;
  }
};

BackupSearch::BackupSearch() : ek_(std::make_shared<platform::EKEventStore>()) {}

BackupSearch::~BackupSearch() {
  closing_ = true;
  executor_.stop();
}

platform::AsyncStream<BackupSearch::Update> BackupSearch::search(const Text& query, std::vector<BackupSource> sources) {
  auto [stream, continuation] = platform::AsyncStream<Update>::makeStream();
  auto control = std::make_shared<Control>();
  continuation.onTermination([control](platform::AsyncStream<Update>::Termination) { control->cancel(); });

  std::vector<std::shared_ptr<const BackupSource>> shared;
  shared.reserve(sources.size());
  for (BackupSource& source : sources) shared.push_back(std::make_shared<const BackupSource>(std::move(source)));

  // The job owns the continuation: a job that never runs ends the stream as it is dropped.
  auto job = executor_.submit([this, query = platform::trimmed(query, platform::kWhitespaces),
                               sources = std::move(shared), continuation = std::move(continuation),
                               control]() mutable {
    run(query, sources, continuation, *control);
    continuation.finish();
  });
  {
    platform::MutexLock lock(control->mutex);
    control->job = std::move(job);
  }
  // An end that came before the job was stored has cancelled nothing yet.
  if (control->cancelled) control->cancel();
  return std::move(stream);
}

void BackupSearch::run(const Text& query, const std::vector<std::shared_ptr<const BackupSource>>& sources,
                       platform::AsyncStream<Update>::Continuation& continuation, const Control& control) {
  struct Merged {
    std::shared_ptr<const Result::Found> found;
    int count = 0;
  };
  std::unordered_map<Text, Merged> merged;
  std::vector<const Merged*> firstMatches;
  std::vector<std::string> unreadable;
  const std::string foldedQuery = platform::searchFolded(query);
  const int total = static_cast<int>(sources.size());

  for (int position = 0; position < total; ++position) {
    if (control.cancelled || closing_ || continuation.isCancelled()) return;
    const auto& source = sources[static_cast<std::size_t>(position)];
    const std::shared_ptr<const Index> index = this->index(*source);
    if (!index) {
      unreadable.push_back(source->title());
    } else if (!query.empty()) {
      const std::size_t count = index->entries.size();
      for (std::size_t i = index->firstMatch(foldedQuery, 0); i < count; i = index->firstMatch(foldedQuery, i + 1)) {
        const Entry& entry = index->entries[i];
        auto [at, isNew] = merged.try_emplace(entry.uid);
        if (isNew) {
          at->second.found = std::make_shared<const Result::Found>(
              Result::Found{std::shared_ptr<const Entry>(index, &entry), source, existsNow(entry.uid)});
          firstMatches.push_back(&at->second);
        }
        ++at->second.count;
      }
    }
    Update update{.results = {}, .searched = position + 1, .total = total, .unreadable = unreadable};
    update.results.reserve(firstMatches.size());
    for (const Merged* match : firstMatches) update.results.push_back(Result(match->found, match->count));
    continuation.yield(std::move(update));
  }
}

bool BackupSearch::existsNow(const Text& uid) const {
  try {
    return !ek_.store()->calendarItemsWithExternalIdentifier(uid.str()).empty();
  } catch (...) {
    // The stream never fails: an item that cannot be looked up is not known to exist.
    return false;
  }
}

std::shared_ptr<const BackupSearch::Index> BackupSearch::index(const BackupSource& source) {
  const Text id = source.id();
  if (const auto cached = indexes_.find(id); cached != indexes_.end()) return cached->second;
  try {
    const std::unique_ptr<OpenedBackup> opened = BackupCatalog::open(source);
    const ClosedOnExit closed(*opened);
    auto index = std::make_shared<const Index>(opened->store().loadEvents());
    indexes_.emplace(id, index);
    return index;
  } catch (...) {
    // Failures are not cached: a later search tries the source again.
    return nullptr;
  }
}

platform::Future<void> BackupSearch::forget(std::set<Text> except) {
  return executor_.submit([this, except = std::move(except)] {
    std::erase_if(indexes_, [&](const auto& cached) { return !except.contains(cached.first); });
  });
}

}  // namespace dayloom
