/*
 * Runs TimeMachineImports::markChecked and checkedStamps on a real checked.json in a temporary
 * archive folder. markChecked adds its stamp to the list found there and writes the whole list
 * back as compact JSON, sorted and without duplicates; content that is not purely a list of texts
 * is dropped. The table of cases compares the file before and after, and the single tests cover a
 * missing folder, failing writes, a folder in the file's place and a relative archive path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "DayloomCore/CalendarArchive.hpp"
#include "DayloomCore/RestoreError.hpp"
#include "DayloomCore/TimeMachineImports.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Support/FileFaults.hpp"
#include "Support/Files.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using dayloom::CalendarArchive;
using testsupport::FileFault;
using testsupport::TestEnvironment;
namespace TimeMachineImports = dayloom::TimeMachineImports;
namespace fm = platform::FileManager;

// One call of markChecked: the file it finds, the stamp it adds and the exact text it must leave.
struct MarkCase {
  const char* name;
  std::optional<std::string> before;  // absent: no file
  std::string stamp;
  std::string after;
};

void PrintTo(const MarkCase& row, std::ostream* out) { *out << row.name; }

// Unusable content is replaced as a whole, not picked over: in the list with a number, the good
// stamp beside the 1 is lost too. The escapes in the last row come back as plain UTF-8, with the
// surrogate pair joined into one character of four bytes.
const MarkCase kMarkCases[] = {
    {"the first stamp", std::nullopt, "2024-03-10-180000", R"(["2024-03-10-180000"])"},
    {"sorted in among the others, written compact",
     "[\n  \"2024-03-12-080000\",\n  \"2024-03-09-080000\"\n]\n", "2024-03-10-180000",
     R"(["2024-03-09-080000","2024-03-10-180000","2024-03-12-080000"])"},
    {"a stamp already there is not repeated; duplicates collapse",
     R"(["2024-03-10-180000","2024-03-09-080000","2024-03-09-080000"])", "2024-03-10-180000",
     R"(["2024-03-09-080000","2024-03-10-180000"])"},
    {"an object is replaced by a list of the new stamp alone", R"({"2024-03-09-080000":true})",
     "2024-03-10-180000", R"(["2024-03-10-180000"])"},
    {"a list with a number is replaced", R"(["2024-03-09-080000",1])", "2024-03-10-180000",
     R"(["2024-03-10-180000"])"},
    {"text that is not JSON is replaced", "garbage", "2024-03-10-180000", R"(["2024-03-10-180000"])"},
    // Byte order is code-point order: "z" (U+007A) < "é" (U+00E9) < "😀" (U+1F600).
    {"texts in code-point order, kept as UTF-8", "[\"\\u00e9\",\"\\ud83d\\ude00\",\"z\"]", "2024-03-10-180000",
     "[\"2024-03-10-180000\",\"z\",\"\xC3\xA9\",\"\xF0\x9F\x98\x80\"]"},
};

// The cases run as the suite Files/MarkChecked, so the plain tests below can use the name
// MarkChecked without a clash.
class MarkChecked : public testing::TestWithParam<MarkCase> {};

TEST_P(MarkChecked, RewritesTheWholeSortedList) {
  const MarkCase& row = GetParam();
  TestEnvironment world;
  CalendarArchive archive(world.root() / "imports");
  // The folder has to be made here, because markChecked fails when it is missing.
  fm::createDirectory(archive.directory(), false);
  const std::filesystem::path checked = archive.directory() / "checked.json";
  if (row.before) fm::write(checked, *row.before);

  TimeMachineImports::markChecked(row.stamp, archive);

  EXPECT_EQ(testsupport::readText(checked), row.after);
  // The one entry left must be checked.json itself.
  EXPECT_EQ(fm::contentsOfDirectory(archive.directory(), true).size(), 1u) << "no temporary file stays";
  EXPECT_TRUE(TimeMachineImports::checkedStamps(archive).contains(row.stamp));
}

INSTANTIATE_TEST_SUITE_P(Files, MarkChecked, testing::ValuesIn(kMarkCases));

TEST(MarkChecked, NeverCreatesTheArchiveFolder) {
  TestEnvironment world;
  CalendarArchive archive(world.root() / "imports");
  EXPECT_THROW(TimeMachineImports::markChecked("2024-03-10-180000", archive), platform::FileError);
  EXPECT_FALSE(fm::itemExists(archive.directory()));
}

TEST(MarkChecked, AFailedWriteLeavesTheFileByteForByte) {
  // The spaces inside the brackets would vanish in any rewrite, since markChecked writes compact
  // JSON, so even a rewrite of the same list would show.
  const std::string before = "[ \"2024-03-09-080000\" ]";
  // The two steps at which replacing a file can fail: writing the new content and renaming it into
  // place.
  for (platform::FileOperation operation : {platform::FileOperation::write, platform::FileOperation::rename}) {
    // Declared before world, whose environment holds its hook, so that it is destroyed after it.
    FileFault fault(operation);
    TestEnvironment world([&](platform::Environment& e) { e.fileFault = fault.hook(); });
    CalendarArchive archive(world.root() / "imports");
    fm::createDirectory(archive.directory(), false);
    const std::filesystem::path checked = archive.directory() / "checked.json";
    fm::write(checked, before);
    // Armed only now, so that the setup's own write goes through and the first write or rename of
    // markChecked is the one that fails.
    fault.failAt(1);

    EXPECT_THROW(TimeMachineImports::markChecked("2024-03-10-180000", archive), platform::FileError);

    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(testsupport::readText(checked), before);
    EXPECT_EQ(fm::contentsOfDirectory(archive.directory(), true).size(), 1u) << "no temporary file stays";
  }
}

TEST(MarkChecked, AFolderInThePlaceOfTheFileStays) {
  TestEnvironment world;
  CalendarArchive archive(world.root() / "imports");
  const std::filesystem::path checked = archive.directory() / "checked.json";
  // This makes checked.json itself a folder with something in it. Reading then gives an empty set
  // without an error, while marking throws.
  fm::createDirectory(checked / "inside", true);

  EXPECT_TRUE(TimeMachineImports::checkedStamps(archive).empty());
  EXPECT_THROW(TimeMachineImports::markChecked("2024-03-10-180000", archive), platform::FileError);

  EXPECT_TRUE(fm::itemExists(checked / "inside"));
  EXPECT_EQ(fm::contentsOfDirectory(archive.directory(), true).size(), 1u) << "no temporary file stays";
}

TEST(MarkChecked, ARelativeArchiveFolderIsNeverReadOrWritten) {
  TestEnvironment world;
  fm::createDirectory(world.root() / "work" / "imports", true);
  fm::write(world.root() / "work" / "imports" / "checked.json", R"(["2024-03-09-080000"])");
  // From this working folder "imports" would lead to the real checked.json above. An empty result
  // therefore means that the relative path was refused, not that nothing was found.
  testsupport::WorkingFolder inside(world.root() / "work");
  CalendarArchive archive("imports");

  EXPECT_TRUE(TimeMachineImports::checkedStamps(archive).empty());
  try {
    TimeMachineImports::markChecked("2024-03-10-180000", archive);
    ADD_FAILURE() << "no error";
  } catch (const dayloom::RestoreError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The archive folder imports is not an absolute path.");
  }
  // Read through the absolute path, to show that the refused call left the file as it was.
  EXPECT_EQ(testsupport::readText(world.root() / "work" / "imports" / "checked.json"), R"(["2024-03-09-080000"])");
}

}  // namespace
