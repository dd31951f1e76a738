// Importing a 50 MiB calendar database copy into an empty archive, beside the same work done bare
// on the same connection: quick_check, the six fingerprint queries into SHA-256, LZFSE compression
// of the file and one atomic write. The archive adds the event count, the checkpoint and its index
// on top (goal: at most 1.2 times the bare figure).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/CalendarDatabase.hpp"
#include "GeneratedCalendar.hpp"
#include "TracedStatements.hpp"
#include "Platform/Compression/LZFSE.hpp"
#include "Platform/Foundation/Date.hpp"

namespace {

namespace fs = std::filesystem;

// The folder the archives go into, emptied before each iteration.
class ScratchFolder {
 public:
  // The process id keeps two runs at the same time out of each other's folder. Nothing is created
  // here; whoever writes below the path has to make the folder.
  ScratchFolder() : path_(fs::temp_directory_path() / ("dayloom-import-bench-" + std::to_string(::getpid()))) {}
  // A copy would remove the folder in its destructor while the first object still used it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() { empty(); }
  // Removes the folder itself along with its contents, and a folder that does not exist is no
  // error. BM_BareSameWork therefore creates it again after each call.
  void empty() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The first call generates the copy, so both benchmarks make it during setup and then work on the
// same file.
const fs::path& copy50MiB() { return benchsupport::generatedCopy(benchsupport::kEventsIn50MiB).path(); }

void reportSize(benchmark::State& state) {
  state.counters["MiB"] = static_cast<double>(fs::file_size(copy50MiB())) / (1024.0 * 1024.0);
}

// The database is opened once, while each iteration gets a new archive in a removed folder, so no
// import meets the result of an earlier one. The archive is made with the timer paused but
// destroyed with it running.
void BM_ImportDatabase(benchmark::State& state) {
  dayloom::CalendarDatabase database(copy50MiB());
  ScratchFolder scratch;
  const platform::Date date = platform::Date(760000000);
  for (auto _ : state) {
    state.PauseTiming();
    scratch.empty();
    dayloom::CalendarArchive archive(scratch.path() / "archive");
    state.ResumeTiming();
    auto result = archive.importDatabase(database, copy50MiB(), date);
    benchmark::DoNotOptimize(result);
  }
  reportSize(state);
}
// Wall-clock time also counts waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_ImportDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statements that contentFingerprint() runs, as SQLite saw them.
std::vector<std::string> statementsOfFingerprint(dayloom::CalendarDatabase& database) {
  // The fingerprint itself is dropped here; the call is made for the statements it causes on this
  // connection.
  return benchsupport::tracedStatements(database.db().handle(), [&] { dayloom::contentFingerprint(database); });
}

// Those statements stepped raw, every value's text and a separator fed to SHA-256.
std::string bareFingerprint(sqlite3* handle, const std::vector<std::string>& statements) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  // One buffer serves all rows, since clear() normally keeps the capacity and spares an allocation
  // per row.
  std::string row;
  for (const std::string& sql : statements) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr);
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      row.clear();
      for (int i = 0; i < columns; ++i) {
        // SQLite returns a null pointer for NULL, which then adds nothing but its separator. A row
        // of 'A', NULL and 5 becomes A, separator, separator, 5, separator, line feed.
        if (const unsigned char* text = sqlite3_column_text(statement, i)) {
          // The text is fetched before its length, because the conversion to text settles the byte
          // count. Passing the length also keeps bytes after an embedded zero.
          row.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        }
        // Without a separator the values 'ab', 'c' and 'a', 'bc' would feed the same bytes to the
        // hash.
        row += '\x1f';
      }
      row += '\n';
      EVP_DigestUpdate(context, row.data(), row.size());
    }
    sqlite3_finalize(statement);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  // These are the 32 raw bytes of the digest, not hexadecimal text.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

void bareAtomicWrite(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  // The temporary file lies in the target's folder, so the rename stays within one file system and
  // replaces the target in one step.
  const fs::path temporary = file.parent_path() / ".bench-write";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write() may take fewer bytes than it is offered, so each turn goes on from the count written
    // so far.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary.c_str(), file.c_str());
}

void BM_BareSameWork(benchmark::State& state) {
  dayloom::CalendarDatabase database(copy50MiB());
  sqlite3* handle = database.db().handle();
  // Traced before the loop, so the timed part replays the queries without paying for the tracing.
  const std::vector<std::string> statements = statementsOfFingerprint(database);
  ScratchFolder scratch;
  for (auto _ : state) {
    state.PauseTiming();
    scratch.empty();
    fs::create_directories(scratch.path());
    state.ResumeTiming();
    // No callback is given, so the check runs in full and its result rows are dropped.
    sqlite3_exec(handle, "PRAGMA quick_check", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(bareFingerprint(handle, statements));
    // The file is read anew in each iteration, so reading it counts towards the bare figure.
    std::ifstream in(copy50MiB(), std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<std::uint8_t> compressed = platform::lzfse::compress(file);
    bareAtomicWrite(scratch.path() / "copy.calsnap", compressed);
  }
  // Shows how many queries were replayed, so a change in what contentFingerprint() runs becomes
  // visible in the report.
  state.counters["statements"] = static_cast<double>(statements.size());
  reportSize(state);
}
BENCHMARK(BM_BareSameWork)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
