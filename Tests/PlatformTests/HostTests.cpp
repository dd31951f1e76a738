/*
 * Checks how a host's identity and its display name are derived, first from literal strings and
 * then from files written into a TestEnvironment's root. The string tests and the file tests share
 * one machine id and its digest, so a change to the derivation has to update both expected values.
 * The name cases run through one parameterized body that writes the text to a file and reads it
 * back, with the system's own host name as the fallback. The last test uses no files: it reads
 * what the current TestEnvironment has installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/Host.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/UUIDShape.hpp"

namespace {

namespace host = platform::host;
namespace FileManager = platform::FileManager;
using testsupport::TestEnvironment;

// The buffer starts zeroed and gethostname is told it is one byte shorter, so the name stays
// terminated even when it fills the space it was given.
std::string systemHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

TEST(MachineIdentity, IsTheKeyedDigestOfTheTrimmedIdShapedAsAnUpperCaseUUID) {
  // Computed independently: HMAC-SHA256 keyed with "com.vantrope.dayloom", first 16 bytes.
  EXPECT_EQ(host::identityFromMachineID("4c4c4544003957108052b4c04f384d32"), "C2FE731C-0CF3-2A56-9231-7A50A01EDCB7");
  EXPECT_EQ(host::identityFromMachineID("0123456789abcdef0123456789abcdef\n"), "CF8171FF-6CC8-003A-4A0D-AFBE225F0B8A");
  // Spaces and CRLF around the id must not reach the digest, so this gives the same identity as
  // the line above.
  EXPECT_EQ(host::identityFromMachineID("  0123456789abcdef0123456789abcdef \r\n"),
            "CF8171FF-6CC8-003A-4A0D-AFBE225F0B8A");
}

TEST(MachineIdentity, NeverContainsTheMachineId) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  std::string identity = host::identityFromMachineID(id).value();
  EXPECT_TRUE(testsupport::isUpperCaseUUID(identity)) << identity;
  // The identity is upper case and the id lower case, so without this a copied letter would not
  // match. The inner cast is needed because tolower is undefined for negative char values.
  for (char& c : identity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Eight characters is the length of a UUID's first group; a longer piece of the id could be
  // split by a hyphen and go unnoticed.
  EXPECT_EQ(identity.find(id.substr(0, 8)), std::string::npos);
}

TEST(MachineIdentity, AnEmptyIdHasNoIdentity) {
  // Blank input trims to nothing, and the word "uninitialized" counts as no id although it is not
  // empty.
  for (const char* id : {"", "\n", "  \t ", "uninitialized\n"})
    EXPECT_EQ(host::identityFromMachineID(id), std::nullopt) << id;
}

TEST(MachineIdentity, ReadsTheFileAndIsAbsentWhenItCannotBeRead) {
  TestEnvironment world;
  const auto file = world.root() / "machine-id";
  FileManager::write(file, "4c4c4544003957108052b4c04f384d32\n");
  EXPECT_EQ(host::readMachineIdentity(file), "C2FE731C-0CF3-2A56-9231-7A50A01EDCB7");
  EXPECT_EQ(host::readMachineIdentity(world.root() / "missing"), std::nullopt);
  EXPECT_EQ(host::readMachineIdentity(world.home()), std::nullopt);  // a folder, not a file
}

struct NameCase {
  const char* machineInfo;
  const char* expected;  // nullptr: the system's host name
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in NameCase's namespace. It
// prints the input quoted and escaped; machineInfo must not be null.
void PrintTo(const NameCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.machineInfo)); }

class LocalizedName : public testing::TestWithParam<NameCase> {};

TEST_P(LocalizedName, IsThePrettyHostNameElseTheHostName) {
  TestEnvironment world;
  const auto file = world.root() / "machine-info";
  FileManager::write(file, GetParam().machineInfo);
  // Both branches become std::string, and the null test keeps a null pointer from being converted
  // to one.
  const std::string expected = GetParam().expected != nullptr ? GetParam().expected : systemHostName();
  EXPECT_EQ(host::readLocalizedName(file), expected);
}

// Inside double quotes a backslash is dropped before a quote, a backslash or a dollar sign but
// kept before n, so that case ends in a literal \n. The last assignment wins, the key must match
// whole, and an empty value falls back just as a missing key does.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalizedName,
    testing::Values(NameCase{"PRETTY_HOSTNAME=\"Ada's MacBook Pro\"\n", "Ada's MacBook Pro"},
                    NameCase{"PRETTY_HOSTNAME='Büro \"Nord\"'\n", "Büro \"Nord\""},
                    NameCase{"PRETTY_HOSTNAME=Plain", "Plain"},
                    NameCase{"PRETTY_HOSTNAME=Two\\ Words  # a comment\n", "Two Words"},
                    NameCase{"PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ \\$5 \\n\"\n", "Say \"hi\" \\ $5 \\n"},
                    NameCase{"# the pretty name\nCHASSIS=laptop\n  PRETTY_HOSTNAME=\"Lab 3\"\nDEPLOYMENT=x\n", "Lab 3"},
                    NameCase{"PRETTY_HOSTNAME=\"First\"\nPRETTY_HOSTNAME=\"Second\"\n", "Second"},
                    NameCase{"PRETTY_HOSTNAME=\"unterminated\n", "unterminated"},
                    NameCase{"PRETTY_HOSTNAME=\"\"\n", nullptr}, NameCase{"CHASSIS=vm\n", nullptr},
                    NameCase{"NOT_PRETTY_HOSTNAME=x\n", nullptr}, NameCase{"", nullptr}));

TEST(LocalizedNameFile, MissingOrAFolderFallsBackToTheHostName) {
  TestEnvironment world;
  EXPECT_EQ(host::readLocalizedName(world.root() / "missing"), systemHostName());
  EXPECT_EQ(host::readLocalizedName(world.home()), systemHostName());
}

TEST(Host, ReportsTheInstalledEnvironment) {
  TestEnvironment world;
  EXPECT_EQ(host::localizedName(), "Test Mac");
  EXPECT_EQ(host::machineIdentity(), TestEnvironment::kMachineIdentity);
  // Built while the first environment is still alive, this one takes over. Absent values are
  // passed on as nullopt: localizedName() does not fall back to the system's name as
  // readLocalizedName() does.
  TestEnvironment anonymous([](platform::Environment& environment) {
    environment.localizedHostName.reset();
    environment.machineIdentity.reset();
  });
  EXPECT_EQ(host::localizedName(), std::nullopt);
  EXPECT_EQ(host::machineIdentity(), std::nullopt);
}

}  // namespace
