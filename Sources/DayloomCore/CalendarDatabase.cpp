/*
 * Reads a calendar database copy through SQL and turns its rows into events, alarms, recurrence
 * rules, calendar descriptions and occurrence keys. The constructor checks the schema first, so
 * the later queries can name their columns without checking again. events() loads rules and alarms
 * into memory, then walks one joined query and attaches them to each row by item row id. The
 * counting method runs the same statement, which keeps count and list in step. Integrity check and
 * checkpoint are separate steps that the caller orders: the archive checkpoints last, just before
 * it compresses the main file.
 */
#include "DayloomCore/CalendarDatabase.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "DayloomCore/LocationText.hpp"
#include "DayloomCore/OccurrenceKeys.hpp"
#include "Platform/Foundation/ASCII.hpp"
#include "Platform/Foundation/Joined.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/Foundation/TimeZone.hpp"

namespace dayloom {
namespace {

using platform::Date;
using platform::Text;
using Row = SQLiteDB::Row;

// An absent value counts as false, so a NULL flag column reads like 0; any other number, negative
// ones included, is true.
bool nonZero(const Row& row, int i) { return row.integer(i).value_or(0) != 0; }

// An absent value stays absent instead of turning into the date at zero seconds, so callers can
// tell "no date" from a real one.
std::optional<Date> dateColumn(const Row& row, int i) {
  if (auto seconds = row.real(i)) return Date(*seconds);
  return std::nullopt;
}

// The fallback stands in for an absent value only; an empty text in the column is returned as it
// is.
Text textOr(const Row& row, int i, const char* fallback) {
  if (auto text = row.text(i)) return std::move(*text);
  return Text(fallback);
}

// The start_tz text of an event without a zone of its own. The occurrences() statement spells the
// same text out in its SQL, so the two must change together.
constexpr std::string_view kFloatingZone = "_float";

// The most memory a copy's page cache may take, in KiB.
constexpr int kPageCacheKiB = 64 * 1024;

// Column numbers of the events query.
enum EventColumn : int {
  // The order must match the SELECT list of eventsStatement() position by position: kItemRowID is
  // 0, kCalendarRowID is 16, kColor is 24. A column added in the middle of one list and not the
  // other shifts every later value into the wrong field.
  kItemRowID, kSummary, kStartDate, kEndDate, kAllDay, kStartZone,
  kUniqueIdentifier, kItemUUID, kHasRecurrences, kOrigItemID, kOrigDate,
  kLastModified, kDescription, kURL, kLocationTitle, kLocationAddress,
  kCalendarRowID, kCalendarUUID, kCalendarTitle, kExternalID, kStoreName, kStoreType,
  kHasAttendees, kHasAttachment, kColor,
};

// Builds the one statement behind events() and eventCountWithoutDetached(). The inner joins drop
// an item whose calendar or store row is missing, while the LEFT JOIN keeps an event that has no
// location. A NULL in hidden counts as visible. There is no ORDER BY, so callers may not rely on
// the order of the rows.
std::string eventsStatement(const std::string& hasAttachmentSQL,
                            std::optional<std::span<const StoreType>> storeTypes) {
  std::string sql =
      "SELECT ci.ROWID, ci.summary, ci.start_date, ci.end_date, ci.all_day, ci.start_tz,\n"
      "       ci.unique_identifier, ci.UUID, ci.has_recurrences, ci.orig_item_id, ci.orig_date,\n"
      "       ci.last_modified, ci.description, ci.url, l.title, l.address,\n"
      "       c.ROWID, c.UUID, c.title, c.external_id, s.name, s.type,\n"
      "       ci.has_attendees, " + hasAttachmentSQL + ", c.color\n"
      "FROM CalendarItem ci\n"
      "JOIN Calendar c ON c.ROWID = ci.calendar_id\n"
      "JOIN Store s ON s.ROWID = c.store_id\n"
      "LEFT JOIN Location l ON l.ROWID = ci.location_id\n"
      "WHERE ci.entity_type = 2\n"
      "  AND COALESCE(ci.hidden, 0) = 0\n"
      "  AND ci.unique_identifier IS NOT NULL";
  // Absent means no store filter; an empty list is different, because SQLite accepts "IN ()" and
  // it matches no row. The codes are numbers, so joining them into the text needs no quoting:
  // types 1 and 2 would give "AND s.type IN (1,2)".
  if (storeTypes) {
    std::vector<std::string> codes;
    for (StoreType type : *storeTypes) codes.push_back(std::to_string(rawValue(type)));
    sql += " AND s.type IN (" + platform::joined(codes, ",") + ")";
  }
  return sql;
}

// The series an event row is a detached occurrence of; none for a series or a single event.
std::optional<std::int64_t> masterRowIDOfRow(const Row& row) {
  auto master = row.integer(kOrigItemID);
  // Zero and negative ids mean "no master" just as NULL does.
  if (master && *master > 0) return master;
  return std::nullopt;
}

// A calendar as the events query first meets it, with the display name its events carry.
struct CachedCalendar {
  SharedValue<BackupCalendar> calendar;
  Text displayName;
};

// Title and store name fall back to "?" and a NULL store type to -1, while uuid, external id and
// colour stay absent so that users of the calendar can tell they were not recorded.
BackupCalendar calendarOfRow(const Row& row, std::int64_t rowID) {
  return BackupCalendar{
      .rowID = rowID,
      .uuid = row.text(kCalendarUUID),
      .title = textOr(row, kCalendarTitle, "?"),
      .externalID = row.text(kExternalID),
      .storeName = textOr(row, kStoreName, "?"),
      .storeType = row.integer(kStoreType).value_or(-1),
      .colorHex = row.text(kColor),
  };
}

// Finds each item's alarms in the list ordered by item. A table scan meets items in row-id
// order, so the search starts where the last item's alarms ended and needs no bisection then.
template <typename Entries>
class AlarmCursor {
 public:
  using Iterator = typename Entries::const_iterator;
  // Keeps iterators into the list, so the list must be sorted by item, must outlive the cursor and
  // must not change while the cursor is in use.
  explicit AlarmCursor(const Entries& entries)
      : begin_(entries.begin()), end_(entries.end()), next_(begin_) {}

  // The item's alarms, in the order of the list.
  std::pair<Iterator, Iterator> alarmsOf(std::int64_t owner) {
    // True when next_ is already the first position whose item is not below the owner, which is
    // what the bisection would find. With alarms for items 3, 3, 7 and next_ at the 7, item 5
    // passes (7 >= 5, 3 < 5) and gets an empty range, and item 7 then passes at the same place.
    // Asking for item 3 again fails the second half, since the entry before is not below 3, and
    // bisects.
    const bool startsHere = (next_ == end_ || next_->first >= owner) &&
                            (next_ == begin_ || std::prev(next_)->first < owner);
    Iterator first = startsHere ? next_
                                : std::lower_bound(begin_, end_, owner, [](const auto& entry, std::int64_t id) {
                                    return entry.first < id;
                                  });
    Iterator last = first;
    while (last != end_ && last->first == owner) ++last;
    // Set after an empty range too, so a run of items without alarms stays on the fast path.
    next_ = last;
    return {first, last};
  }

 private:
  Iterator begin_, end_, next_;
};

// The event's location from the row's place title and address: worked out on the stored bytes
// when both are ASCII, else on repaired texts.
std::optional<Text> locationOfRow(const Row& row) {
  const auto title = row.bytes(kLocationTitle);
  const auto address = row.bytes(kLocationAddress);
  // Two NULLs, as for an event without a location row, mean no location. One NULL beside a text
  // goes on, with the missing half treated as empty.
  if (!title && !address) return std::nullopt;
  if (platform::isASCII(title.value_or("")) && platform::isASCII(address.value_or(""))) {
    return locationtext::ascii(title.value_or(""), address.value_or(""));
  }
  return CalendarDatabase::locationText(row.text(kLocationTitle), row.text(kLocationAddress));
}

}  // namespace

// Lists the tables and columns the statements below depend on, and the constructor refuses a copy
// that lacks one of them. A column newly used in a statement belongs here too, otherwise its
// absence shows up as a failing query later. CalendarItem.has_attachment is left out because the
// constructor has a substitute for it.
const std::map<std::string, std::vector<std::string>>& CalendarDatabase::requiredColumns() {
  static platform::NoDestructor<std::map<std::string, std::vector<std::string>>> columns(
      std::map<std::string, std::vector<std::string>>{
          {"CalendarItem",
           {"summary", "start_date", "start_tz", "end_date", "all_day", "calendar_id",
            "orig_item_id", "orig_date", "unique_identifier", "UUID", "has_recurrences", "hidden",
            "entity_type", "last_modified", "location_id", "description", "url", "has_attendees"}},
          {"Calendar", {"store_id", "title", "external_id", "UUID", "color"}},
          {"Location", {"title", "address"}},
          {"Recurrence", {"owner_id", "frequency", "interval", "count", "end_date", "specifier"}},
          {"Alarm",
           {"calendaritem_owner_id", "trigger_interval", "trigger_date", "default_alarm",
            "disabled"}},
          {"Store", {"name", "type", "default_alarm_offset", "default_all_day_alarm_offset"}},
          {"OccurrenceCache", {"event_id", "occurrence_date"}},
          {"ExceptionDate", {"owner_id", "date"}},
          {"_SqliteDatabaseProperties", {"key", "value"}},
      });
  return *columns;
}

CalendarDatabase::CalendarDatabase(const std::filesystem::path& path) : db_(path.string()) {
  // A copy comes from outside and could hold a view in place of a table, one whose rows never
  // end; the tables the queries read are always plain tables in a real copy.
  std::set<std::string> plainTables;
  // The type filter leaves out views and virtual tables. Names are lowercased on both sides of the
  // comparison because SQLite ignores ASCII case in table names.
  db_.query("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'",
            [&](const Row& row) {
              if (auto name = row.text(0)) plainTables.insert(platform::ascii::lowercased(name->str()));
            });
  std::vector<std::string> problems;
  for (const auto& [table, required] : requiredColumns()) {
    // A table for which no columns are found passes over the view check and is reported below as
    // lacking each of its required columns.
    const auto present = db_.columns(table);
    if (!present.empty() && !plainTables.contains(platform::ascii::lowercased(table))) {
      problems.push_back(table + " is not a table");
      continue;
    }
    std::vector<std::string> missing;
    for (const auto& column : required) {
      if (!present.contains(column)) missing.push_back(column);
    }
    if (!missing.empty()) problems.push_back(table + " lacks " + platform::joined(missing, ", "));
  }
  // Problems are gathered over all tables first, so one error names everything that does not fit,
  // for example "Alarm lacks disabled; Store is not a table".
  if (!problems.empty()) {
    throw SQLiteError("Unsupported Calendar.sqlitedb schema: " + platform::joined(problems, "; "));
  }
  // The literal 0 keeps the column count and the positions in EventColumn the same for a schema
  // without has_attachment; such events then read as having no attachment.
  hasAttachmentSQL_ =
      db_.columns("CalendarItem").contains("has_attachment") ? "ci.has_attachment" : "0";
  // SQLite's default cache of 2 MiB is far smaller than a busy calendar's item table, which the
  // alarms and events queries each read in full: without room for it, the second read goes to
  // the file again. The cache grows only as pages are read.
  db_.query("PRAGMA cache_size = -" + std::to_string(kPageCacheKiB), [](const Row&) {});
}

// quick_check yields a single row "ok" for a sound file and one row per problem otherwise. The
// rows are strung together, so anything but exactly "ok", no rows included, throws with SQLite's
// own messages. Unlike integrity_check it does not compare indexes with their tables, which makes
// it faster.
void CalendarDatabase::verifyIntegrity() {
  std::string output;
  db_.query("PRAGMA quick_check", [&](const Row& row) {
    if (auto text = row.text(0)) output += text->str();
  });
  if (output != "ok") throw SQLiteError("Database copy failed its integrity check: " + output);
}

// Moves the write-ahead log's content into the main file and cuts the log to zero length. The
// archive compresses the main file alone, so changes still in the log at that point would be
// missing from the restore point.
void CalendarDatabase::checkpoint() {
  db_.query("PRAGMA wal_checkpoint(TRUNCATE)", [](const Row&) {});
}

// Gives each item at most one rule: the usable one with the lowest row id.
std::unordered_map<std::int64_t, RecurrenceRule> CalendarDatabase::recurrenceRules() {
  std::unordered_map<std::int64_t, RecurrenceRule> rules;
  db_.query(
      "SELECT owner_id, frequency, interval, count, end_date, specifier FROM Recurrence ORDER BY ROWID",
      [&](const Row& row) {
        const auto owner = row.integer(0);
        // An owner is entered only once a rule has been made, so a row that fromDatabase() turns
        // down does not block a later row of the same item.
        if (!owner || rules.contains(*owner)) return;
        // NULL columns get neutral values before conversion: interval 1, frequency and count 0.
        // End date and specifier are passed on as absent.
        auto rule = RecurrenceRule::fromDatabase(row.integer(1).value_or(0),
                                                 row.integer(2).value_or(1),
                                                 row.integer(3).value_or(0), row.real(4),
                                                 row.text(5));
        if (rule) rules.emplace(*owner, std::move(*rule));
      });
  return rules;
}

// Returns the enabled alarms as pairs of item row id and alarm, sorted by item as AlarmCursor
// needs. The sort is stable, so alarms of one item keep the order the query gave them. A NULL in
// disabled counts as enabled, and an alarm whose item, calendar or store is missing is dropped by
// the joins.
CalendarDatabase::AlarmMap CalendarDatabase::alarms() {
  AlarmMap alarms;
  db_.query(
      "SELECT a.calendaritem_owner_id, a.trigger_interval, a.trigger_date, COALESCE(a.default_alarm, 0),\n"
      "       CASE WHEN ci.all_day = 1 THEN s.default_all_day_alarm_offset ELSE s.default_alarm_offset END\n"
      "FROM Alarm a\n"
      "JOIN CalendarItem ci ON ci.ROWID = a.calendaritem_owner_id\n"
      "JOIN Calendar c ON c.ROWID = ci.calendar_id\n"
      "JOIN Store s ON s.ROWID = c.store_id\n"
      "WHERE COALESCE(a.disabled, 0) = 0",
      [&](const Row& row) {
        const auto owner = row.integer(0);
        if (!owner) return;
        std::optional<AlarmSpec> alarm;
        // For a default alarm the row's own trigger columns are not looked at; if the store
        // records no offset, the item gets no alarm from this row.
        if (row.integer(3) == 1) {
          // The store's default alarm, for timed or all-day events as the statement chose.
          if (auto offset = row.integer(4)) alarm = AlarmSpec::relative(*offset);
        } else if (auto interval = row.integer(1)) {
          // The interval goes before the date: a row holding both -900 and a trigger date becomes
          // a relative alarm of -900.
          alarm = AlarmSpec::relative(*interval);
        } else if (auto date = dateColumn(row, 2)) {
          alarm = AlarmSpec::absolute(*date);
        }
        // A row with neither a usable offset nor a date leaves no entry.
        if (alarm) alarms.emplace_back(*owner, *alarm);
      });
  // One flat list instead of a list per item: far fewer allocations for a large store.
  std::stable_sort(alarms.begin(), alarms.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return alarms;
}

// Rules and alarms are read in full before the events query starts, so the row callback does
// lookups in memory and runs no nested query. Detached occurrences are included, each as an event
// with masterRowID set.
std::vector<BackupEvent> CalendarDatabase::events(
    std::optional<std::span<const StoreType>> storeTypes) {
  auto rules = recurrenceRules();
  const auto alarmsByItem = alarms();
  AlarmCursor alarmsOfItem(alarmsByItem);
  std::unordered_map<std::int64_t, CachedCalendar> calendars;
  std::vector<BackupEvent> events;

  db_.query(eventsStatement(hasAttachmentSQL_, storeTypes), [&](const Row& row) {
    const std::int64_t calendarRowID = row.integer(kCalendarRowID).value_or(0);
    auto cached = calendars.find(calendarRowID);
    // The first row of a calendar fills the cache, and its later events reuse that calendar and
    // display name instead of reading seven columns and working out the name again.
    if (cached == calendars.end()) {
      BackupCalendar calendar = calendarOfRow(row, calendarRowID);
      Text displayName = calendar.displayName();
      cached = calendars.emplace(calendarRowID, CachedCalendar{std::move(calendar), std::move(displayName)})
                   .first;
    }

    // Filled in place: an event is large, and should not be moved more than the list's growth
    // moves it.
    BackupEvent& event = events.emplace_back();
    event.rowID = row.integer(kItemRowID).value_or(0);
    event.uniqueIdentifier = textOr(row, kUniqueIdentifier, "");
    event.uuid = row.text(kItemUUID);
    event.hasRecurrences = nonZero(row, kHasRecurrences);
    // The original date is taken over only together with a master, so an orig_date on a series or
    // single event has no effect.
    if (auto master = masterRowIDOfRow(row)) {
      event.masterRowID = master;
      event.originalDate = dateColumn(row, kOrigDate);
    }
    event.lastModified = dateColumn(row, kLastModified);
    event.calendar = cached->second.calendar;
    event.hasAttendees = nonZero(row, kHasAttendees);
    event.hasAttachment = nonZero(row, kHasAttachment);

    EventSnapshot& snapshot = event.snapshot;
    snapshot.title = textOr(row, kSummary, "");
    // A NULL start or end becomes the date at zero seconds, since these two fields are not
    // optional; the row is kept.
    snapshot.start = Date(row.real(kStartDate).value_or(0));
    snapshot.end = Date(row.real(kEndDate).value_or(0));
    snapshot.isAllDay = nonZero(row, kAllDay);
    // The zone stays unset both for NULL and for the floating marker, so the two cannot be told
    // apart afterwards.
    if (auto zone = row.bytes(kStartZone); zone && *zone != kFloatingZone) {
      snapshot.timeZone = Text(*zone);
    }
    snapshot.location = locationOfRow(row);
    snapshot.notes = row.text(kDescription);
    snapshot.url = row.text(kURL);
    snapshot.calendarUUID = event.calendar->uuid;
    snapshot.calendarName = cached->second.displayName;
    // Row ids are unique in the result, so each item's rule and alarms are taken, not copied.
    if (auto rule = rules.find(event.rowID); rule != rules.end()) {
      snapshot.recurrence = std::move(rule->second);
    }
    const auto [first, last] = alarmsOfItem.alarmsOf(event.rowID);
    if (first != last) {
      snapshot.alarms.reserve(static_cast<std::size_t>(last - first));
      for (auto alarm = first; alarm != last; ++alarm) snapshot.alarms.push_back(alarm->second);
      // A stable sort takes a buffer of its own even for one alarm; most lists need none.
      if (!std::is_sorted(snapshot.alarms.begin(), snapshot.alarms.end())) sortAlarms(snapshot.alarms);
    }
  });
  return events;
}

// Rows are filtered here with the same test events() uses to set masterRowID, so both agree on
// what is detached. A series with two moved occurrences has three rows and counts as 1. No rules
// or alarms are loaded.
std::int64_t CalendarDatabase::eventCountWithoutDetached(std::optional<std::span<const StoreType>> storeTypes) {
  std::int64_t count = 0;
  db_.query(eventsStatement(hasAttachmentSQL_, storeTypes), [&](const Row& row) {
    if (!masterRowIDOfRow(row)) ++count;
  });
  return count;
}

std::vector<BackupEvent> CalendarDatabase::loadEvents() { return events(restorableStoreTypes); }

// Calls back once per calendar row while the query is still running. Calendars that share an
// external id are each reported, so merging them is up to the callback. A NULL default offset is
// passed on as absent, which differs from an offset of 0.
void CalendarDatabase::queryCalendars(
    const std::function<void(const Text& externalID, const ArchiveCalendarInfo& info)>& onCalendar) {
  db_.query(
      "SELECT c.external_id, c.UUID, c.title, s.name, s.default_alarm_offset, s.default_all_day_alarm_offset\n"
      "FROM Calendar c JOIN Store s ON s.ROWID = c.store_id\n"
      "WHERE c.external_id IS NOT NULL",
      [&](const Row& row) {
        const auto externalID = row.text(0);
        if (!externalID) return;
        onCalendar(*externalID, ArchiveCalendarInfo{
                                    .uuid = row.text(1),
                                    .title = textOr(row, 2, "?"),
                                    .storeName = textOr(row, 3, "?"),
                                    .defaultAlarmOffset = row.integer(4),
                                    .defaultAllDayAlarmOffset = row.integer(5),
                                });
      });
}

// Takes the row id of the series' item and returns the dates oldest first, repeats included. The
// id is a number, so it can go into the statement text without quoting.
std::vector<Date> CalendarDatabase::exceptionDates(std::int64_t master) {
  std::vector<Date> dates;
  db_.query("SELECT date FROM ExceptionDate WHERE owner_id = " + std::to_string(master) +
                " AND date IS NOT NULL ORDER BY date",
            [&](const Row& row) {
              if (auto date = dateColumn(row, 0)) dates.push_back(*date);
            });
  return dates;
}

// Reads the recorded window and zone first, then turns each cached occurrence into a key under its
// series. The window tells a caller for which span the cache speaks; without a valid one the
// method throws instead of returning an empty set that would look like "no occurrences".
OccurrenceSet CalendarDatabase::occurrences() {
  std::map<std::string, std::string> properties;
  db_.query(
      "SELECT key, value FROM _SqliteDatabaseProperties\n"
      "WHERE key IN ('OccurrenceCacheStart', 'OccurrenceCacheEnd', 'OccurrenceCacheTimeZone')",
      [&](const Row& row) {
        const auto key = row.text(0);
        if (!key) return;
        if (auto value = row.text(1)) {
          properties[key->str()] = value->str();
        } else {
          // The last row of a repeated key decides, so a NULL value also takes back an earlier
          // one.
          properties.erase(key->str());
        }
      });

  const auto number = [&](const std::string& key) -> std::optional<double> {
    const auto found = properties.find(key);
    if (found == properties.end()) return std::nullopt;
    return platform::parseDouble(found->second);
  };
  const auto start = number("OccurrenceCacheStart");
  const auto end = number("OccurrenceCacheEnd");
  // A NaN bound fails the comparison too.
  if (!start || !end || !(*end > *start)) {
    // Reached when a bound is missing or not a number, and also when the end equals the start or
    // lies before it.
    throw SQLiteError("OccurrenceCache window not recorded in this database.");
  }

  std::optional<platform::TimeZone> zone;
  if (const auto found = properties.find("OccurrenceCacheTimeZone"); found != properties.end()) {
    zone = platform::TimeZone::named(found->second);
  }
  // A zone that is missing or has an unknown name falls back to the current zone, which affects
  // the keys of floating items only.
  const platform::TimeZone cacheZone = zone ? *zone : platform::TimeZone::current();

  OccurrenceSet set{.window = platform::DateInterval(Date(*start), Date(*end)), .dates = {}};
  db_.query(
      "SELECT ci.unique_identifier, ci.orig_item_id, ci.orig_date, oc.occurrence_date,\n"
      "       COALESCE(ci.start_tz, '_float') = '_float'\n"
      "FROM OccurrenceCache oc JOIN CalendarItem ci ON ci.ROWID = oc.event_id\n"
      "WHERE ci.unique_identifier IS NOT NULL AND oc.occurrence_date IS NOT NULL",
      [&](const Row& row) {
        const auto identifier = row.text(0);
        const auto occurrence = dateColumn(row, 3);
        if (!identifier || !occurrence) return;
        Date date = *occurrence;
        // A corrupted date has no key and adds nothing; it never reaches the zone rules.
        if (!occurrenceKey(date)) return;
        // An item with a master but no original date is not treated as detached here; it is keyed
        // at its own cached date.
        const auto master = row.integer(1);
        const auto original = dateColumn(row, 2);
        if (master && *master > 0 && original) {
          // A detached occurrence counts at the start it replaced, as stored.
          date = *original;
        } else if (row.integer(4) == 1) {
          // Floating items are cached as instants in the cache's zone.
          date = date.addingTimeInterval(cacheZone.secondsFromGMT(date));
        }
        // The key is worked out anew because the date may have been replaced or shifted above, and
        // a stored original date can be unusable even when the cached one was fine. For a floating
        // item the shift leaves its clock time: 09:00 cached in a zone two hours ahead is 07:00
        // GMT, and adding 7200 seconds gives 09:00 again.
        if (const auto key = occurrenceKey(date)) set.dates[seriesKey(*identifier)].insert(*key);
      });
  return set;
}

// Makes the same choice as locationOfRow(), but for texts that are already repaired. An absent
// half counts as empty for the ASCII test, while the general road receives the optionals
// themselves and can still tell absent from empty.
std::optional<Text> CalendarDatabase::locationText(const std::optional<Text>& title,
                                                   const std::optional<Text>& address) {
  const std::string_view titleBytes = title ? title->view() : std::string_view();
  const std::string_view addressBytes = address ? address->view() : std::string_view();
  if (platform::isASCII(titleBytes) && platform::isASCII(addressBytes)) {
    return locationtext::ascii(titleBytes, addressBytes);
  }
  return locationtext::general(title, address);
}

}  // namespace dayloom
