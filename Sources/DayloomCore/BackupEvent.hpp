// One calendar item as read from a backup (a database copy, an EventKit snapshot or an .ics
// archive), with its calendar and its comparable content. Built once, field by field with every
// field given, by the reader of its backup; nothing changes it afterwards.
#pragma once

#include <cstdint>
#include <optional>

#include "DayloomCore/BackupCalendar.hpp"
#include "DayloomCore/EventSnapshot.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "DayloomCore/SharedValue.hpp"
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Text.hpp"

namespace dayloom {

struct BackupEvent {
  // The item's number in its backup, unique within one backup's event list; also its id().
  std::int64_t rowID = 0;
  // As the backup holds it; a detached occurrence's can carry "/RID=" and a suffix.
  platform::Text uniqueIdentifier;
  std::optional<platform::Text> uuid;
  // The item is the master of a repeating series.
  bool hasRecurrences = false;
  // For a detached occurrence, the rowID of its series' master; absent for every other item.
  std::optional<std::int64_t> masterRowID;
  // For a detached occurrence, the start of the occurrence it replaces.
  std::optional<platform::Date> originalDate;
  std::optional<platform::Date> lastModified;
  // Shared with the other events of its calendar read from the same backup; a value all the same.
  SharedValue<BackupCalendar> calendar;
  EventSnapshot snapshot;
  bool hasAttendees = false;
  bool hasAttachment = false;

  std::int64_t id() const { return rowID; }
  bool isDetachedOccurrence() const { return masterRowID.has_value(); }
  // The series key of the item (see seriesKey()).
  platform::Text externalIdentifier() const { return seriesKey(uniqueIdentifier); }
  const platform::Text& title() const { return snapshot.title; }
  platform::Date start() const { return snapshot.start; }
};

}  // namespace dayloom
