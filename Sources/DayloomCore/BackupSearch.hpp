// Finding an event by a piece of its title or location across many backups at once: each backup
// is opened once and kept as a compact index, hits of one event in several backups merge into one
// result, and every handled backup reports the whole result list so far.
//
// An actor: each operation is one job on the search's own serial executor, so a search, another
// search and forget() never overlap; the index cache and the event store are touched only by
// those jobs. Destroying the search cancels the queued jobs, stops a running search before its
// next backup (the one being read is finished and closed) and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DayloomCore/BackupSource.hpp"
#include "DayloomCore/CurrentEvents.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/SerialExecutor.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {

struct BackupEvent;

class BackupSearch {
 public:
  // One searchable event of one backup.
  struct Entry {
    // The series key: the unique identifier before its first "/RID=".
    platform::Text uid;
    // Trimmed of spaces and tabs at both ends; line breaks stay.
    platform::Text title;
    std::optional<platform::Text> location;
    // A floating event's dates are the instants its wall-clock reading has in the current zone.
    platform::Date start;
    platform::Date end;
    bool isAllDay = false;
    bool isRepeating = false;
    platform::Text calendarName;
    std::optional<platform::Text> calendarID;
    std::optional<platform::Text> colorHex;
    // uid for a single event; uid + "|" + the occurrence key of the stored start for a series.
    platform::Text itemID;

    // The entry as the index makes it from a backup's event.
    static Entry of(const BackupEvent& event, const platform::TimeZone& currentZone);
  };

  // One event found. Its entry, source and existsNow are one shared record, so that the list in
  // every update costs a pointer and a count per result.
  class Result {
   public:
    // The entry of the first backup, in the order of the sources, in which the event matched.
    const Entry& entry() const { return *found_->entry; }
    const BackupSource& source() const { return *found_->source; }
    // Matching entries with this uid over the backups searched so far (twice in one backup
    // counts twice).
    int backupCount() const { return backupCount_; }
    // The calendars now hold an item with this uid as its external identifier.
    bool existsNow() const { return found_->existsNow; }
    const platform::Text& id() const { return entry().uid; }

   private:
    friend class BackupSearch;
    struct Found {
      // Points into its backup's index, which it keeps alive.
      std::shared_ptr<const Entry> entry;
      std::shared_ptr<const BackupSource> source;
      bool existsNow = false;
    };
    Result(std::shared_ptr<const Found> found, int backupCount) : found_(std::move(found)), backupCount_(backupCount) {}

    std::shared_ptr<const Found> found_;
    int backupCount_;
  };

  // One progress report: after every handled source.
  struct Update {
    // Every result so far, in first-match order.
    std::vector<Result> results;
    int searched = 0;
    int total = 0;
    // The titles of the sources that could not be opened or read, in source order.
    std::vector<std::string> unreadable;

    bool finished() const { return searched == total; }
  };

  // An empty index cache and a new event store of its own; asks for no access.
  BackupSearch();
  ~BackupSearch();
  BackupSearch(const BackupSearch&) = delete;
  BackupSearch& operator=(const BackupSearch&) = delete;

  // Returns at once; the search runs as one job. The stream holds every update and finishes after
  // the last source, at once for no sources, or when the search is stopped; it never fails.
  // Dropping or cancelling the stream cancels the search: queued, it never runs; running, it
  // stops before its next source.
  platform::AsyncStream<Update> search(const platform::Text& query, std::vector<BackupSource> sources);

  // Keeps only the cached indexes of the given source ids.
  platform::Future<void> forget(std::set<platform::Text> except);

 private:
  // A backup's entries with the searched forms of their titles and locations.
  struct Index;
  struct Control;

  void run(const platform::Text& query, const std::vector<std::shared_ptr<const BackupSource>>& sources,
           platform::AsyncStream<Update>::Continuation& continuation, const Control& control);
  bool existsNow(const platform::Text& uid) const;
  // The cached index, or the backup opened, read, closed and its index cached; absent when it
  // cannot be opened or read (nothing cached then).
  std::shared_ptr<const Index> index(const BackupSource& source);

  // ---- State: touched only on executor_. ----
  std::unordered_map<platform::Text, std::shared_ptr<const Index>> indexes_;
  const EventKitSource ek_;

  // Set by the destructor: a running search stops before its next source.
  std::atomic<bool> closing_{false};
  // Declared last: destroyed first, so that no job outlives the state it touches.
  platform::SerialExecutor executor_;
};

}  // namespace dayloom
