// Throughput of the LZFSE codec on the data it carries: a calendar-like SQLite database (restore
// points, the backup cache) and a JSON document (EventKit restore points). Both are generated
// here from a fixed seed. Bytes per second count the uncompressed size; "ratio" is input size
// over compressed size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Compression/LZFSE.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Measures compression and decompression separately on two large inputs that are built in memory
// on first use and then kept for the life of the process. A registered benchmark fetches its input
// through database() or json() and passes it to encode() or decode(), so generation stays out of
// the timed loops. The generators take their content from a seeded engine and grow it until a size
// limit is reached. configure() gives the four registrations the same timing rules, which keeps
// their figures comparable.
constexpr std::size_t kDatabaseSize = 50u << 20;
constexpr std::size_t kJSONSize = 20u << 20;

// The generators index this table with rng() % 15 and kPlaces with rng() % 8, so a change in
// length must be matched there or an index can run past the end. makeJSON() inserts the entries
// without escaping, so they must hold no quotes, backslashes or control characters.
const char* const kTitles[] = {"Weekly planning", "Lunch with Anna", "Dentist", "Team sync",
                               "Flight to Berlin", "Birthday party", "Quarterly review",
                               "Yoga class", "Parent-teacher meeting", "Call the bank",
                               "Project kickoff", "Gym", "Standup", "Dinner", "Doctor"};
const char* const kPlaces[] = {"", "Room 4.12", "Main Street 5", "Online", "Cafe Central",
                               "Airport Terminal 2", "Home", "Office"};

// Spreads two 64-bit draws over the 8-4-4-4-12 layout: a supplies the first 16 hex digits, b the
// other 16. No version or variant bits are set, so all 128 bits stay random and compress poorly,
// as real identifiers do. The buffer holds 32 digits, 4 hyphens and the terminator, 37 bytes.
std::string uuid(std::mt19937_64& rng) {
  char text[37];
  const std::uint64_t a = rng(), b = rng();
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX",
                static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
                static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

// SQLITE_ROW and SQLITE_DONE count as success because step results pass through here as well as
// results of open, prepare and exec. The message belongs to the connection's latest call, so check
// a result before making another call on db.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// An in-memory database shaped like a calendar store: items with titles, places, notes,
// dates and identifiers, with indexes, serialized to its file bytes.
Bytes makeDatabase() {
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db);
  // The page size has to be set before the first table is created, and the size test in the row
  // loop relies on 4096. The closing BEGIN puts all inserts into one transaction instead of one
  // per row.
  check(sqlite3_exec(db,
                     "PRAGMA page_size=4096;"
                     "CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY, title TEXT, color TEXT,"
                     " UUID TEXT);"
                     "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY, summary TEXT,"
                     " location_id INTEGER, description TEXT, start_date REAL, end_date REAL,"
                     " all_day INTEGER, calendar_id INTEGER, status INTEGER, UUID TEXT,"
                     " unique_identifier TEXT, last_modified REAL, has_recurrences INTEGER);"
                     "CREATE INDEX CalendarItem_start ON CalendarItem(start_date);"
                     "CREATE INDEX CalendarItem_calendar ON CalendarItem(calendar_id);"
                     "CREATE INDEX CalendarItem_uuid ON CalendarItem(UUID);"
                     "CREATE TABLE Location (ROWID INTEGER PRIMARY KEY, title TEXT,"
                     " latitude REAL, longitude REAL);"
                     "CREATE TABLE Alarm (ROWID INTEGER PRIMARY KEY, owner_id INTEGER,"
                     " trigger_interval INTEGER, UUID TEXT);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr),
        db);
  std::mt19937_64 rng(20261218);
  sqlite3_stmt* item = nullptr;
  sqlite3_stmt* alarm = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO CalendarItem VALUES (NULL,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                           &item, nullptr),
        db);
  check(sqlite3_prepare_v2(db, "INSERT INTO Alarm VALUES (NULL,?,?,?)", -1, &alarm, nullptr),
        db);
  for (int i = 0; i < 8; ++i) {
    // The spliced values hold only digits, hex letters and hyphens, so the SQL literal needs no
    // quoting. Eight inserts into an empty table get ROWIDs 1 to 8, the range that calendar_id is
    // drawn from below.
    const std::string sql = "INSERT INTO Calendar VALUES (NULL, 'Calendar " + std::to_string(i) +
                            "', '#3478F6', '" + uuid(rng) + "')";
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  // The counter starts at 1 and goes up once per inserted item, so it equals the ROWID that SQLite
  // assigns for the NULL key. The alarm insert uses it as owner_id on that basis.
  for (std::int64_t row = 1;; ++row) {
    // The size is read only once per thousand rows to keep the query cheap, so the result can
    // overshoot by up to a thousand rows' worth of pages. The limit of 52,428,800 bytes is reached
    // at 12,800 pages. If the query gives no row, pages stays 0 and filling goes on.
    if (row % 1000 == 0) {
      sqlite3_int64 pages = 0;
      sqlite3_stmt* count = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &count, nullptr);
      if (sqlite3_step(count) == SQLITE_ROW) pages = sqlite3_column_int64(count, 0);
      sqlite3_finalize(count);
      if (static_cast<std::size_t>(pages) * 4096 >= kDatabaseSize) break;
    }
    const double start = 700000000.0 + static_cast<double>(rng() % 100000000);
    // About one item in four gets notes; the others store an empty string, not NULL. The title
    // inside the notes is drawn only in that case, so the number of draws per row varies, yet the
    // sequence still follows from the seed.
    const std::string notes = rng() % 4 == 0 ? "Bring the slides and the " +
                                                   std::string(kTitles[rng() % 15]) + " notes."
                                             : "";
    const std::string title = kTitles[rng() % 15];
    const std::string id = uuid(rng);
    const std::string external = uuid(rng) + "@example.com";
    // SQLITE_TRANSIENT makes SQLite copy the text. The statement keeps its bindings after a reset,
    // while these strings die at the end of the iteration.
    sqlite3_bind_text(item, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(item, 2, static_cast<sqlite3_int64>(rng() % 8));
    sqlite3_bind_text(item, 3, notes.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(item, 4, start);
    // Durations run from 1800 to 10800 seconds, half an hour to three hours in half-hour steps.
    sqlite3_bind_double(item, 5, start + 1800.0 * static_cast<double>(1 + rng() % 6));
    sqlite3_bind_int(item, 6, rng() % 10 == 0);
    sqlite3_bind_int64(item, 7, static_cast<sqlite3_int64>(1 + rng() % 8));
    sqlite3_bind_int(item, 8, static_cast<int>(rng() % 3));
    sqlite3_bind_text(item, 9, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(item, 10, external.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(item, 11, start - static_cast<double>(rng() % 1000000));
    sqlite3_bind_int(item, 12, rng() % 5 == 0);
    check(sqlite3_step(item), db);
    // A stepped statement must be reset before new values can be bound for the next row.
    sqlite3_reset(item);
    if (rng() % 2 == 0) {
      const std::string alarmId = uuid(rng);
      sqlite3_bind_int64(alarm, 1, row);
      // The cast to a signed type comes before the multiplication; with the engine's unsigned
      // result the product would wrap instead of giving 0, -300, -600 or -900.
      sqlite3_bind_int64(alarm, 2, -300 * static_cast<sqlite3_int64>(rng() % 4));
      sqlite3_bind_text(alarm, 3, alarmId.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(alarm), db);
      sqlite3_reset(alarm);
    }
  }
  // Both statements must be finalized before sqlite3_close, which refuses to close a connection
  // that still has open ones.
  sqlite3_finalize(item);
  sqlite3_finalize(alarm);
  check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
  sqlite3_int64 size = 0;
  // With flags of 0 SQLite returns a newly allocated copy of the database image. The caller owns
  // it and releases it with sqlite3_free, after the bytes have been copied into the vector.
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  Bytes out(bytes, bytes + size);
  sqlite3_free(bytes);
  sqlite3_close(db);
  return out;
}

// A compact JSON document of events, like an EventKit restore point.
Bytes makeJSON() {
  std::mt19937_64 rng(20261218);
  std::string out = "{\"formatVersion\":1,\"taken\":1766083200.5,\"events\":[";
  // The length is tested before an event is appended, so the document passes the limit by at most
  // one event plus the closing brackets.
  for (int i = 0; out.size() < kJSONSize; ++i) {
    if (i) out += ',';
    const double start = 1700000000.0 + static_cast<double>(rng() % 100000000);
    // std::to_string writes doubles with six decimals, as in 1700000000.000000. The minus sign of
    // relativeOffset is part of the literal because the drawn value is unsigned and cannot be
    // negated; a draw of 0 gives -0, which is still valid JSON.
    out += "{\"eventIdentifier\":\"" + uuid(rng) + ":" + uuid(rng) +
           "\",\"calendarItemExternalIdentifier\":\"" + uuid(rng) +
           "@example.com\",\"title\":\"" + kTitles[rng() % 15] + "\",\"location\":\"" +
           kPlaces[rng() % 8] + "\",\"notes\":\"\",\"startDate\":" + std::to_string(start) +
           ",\"endDate\":" + std::to_string(start + 1800.0 * static_cast<double>(1 + rng() % 6)) +
           ",\"isAllDay\":" + (rng() % 10 == 0 ? "true" : "false") +
           ",\"calendarTitle\":\"Calendar " + std::to_string(rng() % 8) +
           "\",\"alarms\":[{\"relativeOffset\":-" + std::to_string(300 * (rng() % 4)) +
           "}],\"lastModified\":" + std::to_string(start - static_cast<double>(rng() % 1000000)) +
           "}";
  }
  out += "]}";
  return Bytes(out.begin(), out.end());
}

// The library calls a benchmark function several times, for calibration and repetitions; the
// static makes them share one build. The vector is deliberately not freed, so no destructor runs
// at exit.
const Bytes& database() {
  static const Bytes* bytes = new Bytes(makeDatabase());
  return *bytes;
}

const Bytes& json() {
  static const Bytes* bytes = new Bytes(makeJSON());
  return *bytes;
}

void encode(benchmark::State& state, const Bytes& input) {
  std::size_t compressed = 0;
  for (auto _ : state) {
    // The output vector is created and destroyed inside the loop, so its allocation and release
    // are part of the measured time.
    const Bytes out = platform::lzfse::compress(input);
    compressed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(compressed);
  state.counters["MiB"] = static_cast<double>(input.size()) / (1 << 20);
}

void decode(benchmark::State& state, const Bytes& input) {
  // Compressed once, ahead of the loop, so only decompression is timed.
  const Bytes compressed = platform::lzfse::compress(input);
  for (auto _ : state) {
    const Bytes out = platform::lzfse::decompress(compressed);
    // Compares lengths only, which adds next to nothing to the timing; the contents are not
    // compared.
    if (out.size() != input.size()) state.SkipWithError("round trip lost bytes");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] =
      static_cast<double>(input.size()) / static_cast<double>(compressed.size());
}

void BM_EncodeDatabase(benchmark::State& state) { encode(state, database()); }
void BM_DecodeDatabase(benchmark::State& state) { decode(state, database()); }
void BM_EncodeJSON(benchmark::State& state) { encode(state, json()); }
void BM_DecodeJSON(benchmark::State& state) { decode(state, json()); }

// Runs on a shared machine vary, so each figure is taken five times; read the median.
void configure(benchmark::internal::Benchmark* b) {
  // A repetition lasts at least one second, so a benchmark needs five seconds or more. Only the
  // aggregates are printed, not the single runs.
  b->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_EncodeDatabase)->Apply(configure);
BENCHMARK(BM_DecodeDatabase)->Apply(configure);
BENCHMARK(BM_EncodeJSON)->Apply(configure);
BENCHMARK(BM_DecodeJSON)->Apply(configure);

}  // namespace
