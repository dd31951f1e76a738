// The read interface of an opened backup, whatever its kind: a calendar database copy, an
// EventKit restore point or an .ics archive. Implemented only by objects the opener owns.
//
// REQUIRES: external synchronization; one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "DayloomCore/BackupEvent.hpp"
#include "DayloomCore/OccurrenceSet.hpp"
#include "Platform/Foundation/Date.hpp"

namespace dayloom {

// What a snapshot kept of one repeating series: its occurrence keys inside the window.
class KeptOccurrences {
 public:
  KeptOccurrences(platform::DateInterval window, std::set<std::int64_t> keys)
      : window_(window), keys_(std::move(keys)) {}

  const platform::DateInterval& window() const { return window_; }
  const std::set<std::int64_t>& keys() const { return keys_; }

  friend bool operator==(const KeptOccurrences&, const KeptOccurrences&) = default;

 private:
  platform::DateInterval window_;
  std::set<std::int64_t> keys_;
};

class BackupStore {
 public:
  virtual ~BackupStore() = default;

  // The backup's restorable events in the store's order, detached occurrences included.
  virtual std::vector<BackupEvent> loadEvents() = 0;
  // The dates of the deleted occurrences of the series whose master has that row id.
  virtual std::vector<platform::Date> exceptionDates(std::int64_t master) = 0;
  // The backup's occurrence set; throws when the store has none.
  virtual OccurrenceSet occurrences() = 0;

  // What the backup kept of the series of that master; only an EventKit restore point knows,
  // every other store answers absent.
  std::optional<KeptOccurrences> keptOccurrences(std::int64_t master) {
    return keptOccurrencesOfMaster(master);
  }

 protected:
  BackupStore() = default;
  BackupStore(const BackupStore&) = delete;
  BackupStore& operator=(const BackupStore&) = delete;

 private:
  // Overridden only by the EventKit restore point's store.
  virtual std::optional<KeptOccurrences> keptOccurrencesOfMaster(std::int64_t /*master*/) {
    return std::nullopt;
  }
};

// The store's occurrence set; absent when the store has none or it cannot be read (an .ics
// archive never has one), so that a comparison goes on without it. Never throws.
inline std::optional<OccurrenceSet> occurrencesIfReadable(BackupStore& store) noexcept {
  try {
    return store.occurrences();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace dayloom
