/*
 * Pins down which Environment is current at any moment and how Environment::real() builds one from
 * the process's variables. Scopes behave like a stack in which the newest one still alive counts,
 * and a thread that has its own scope sees that one instead of another thread's.
 * captureEnvironment carries an environment along with a job that runs later or elsewhere. The
 * TestEnvironment helper, with its folders, its clock and its recorded pauses, is tested here as
 * well. Variables such as HOME and TZ belong to the whole process, so ScopedVariable restores each
 * one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/System/Process.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PlatformError.hpp"
#include "Support/TestEnvironment.hpp"

namespace {

using platform::Environment;
using platform::ScopedEnvironment;
using testsupport::TestEnvironment;

// An environment that differs from the default only in its zone, which is enough to tell scopes
// apart. It has no home and no folder of tools, so code that needs those can't run in it.
Environment named(const std::string& zone) {
  Environment environment;
  environment.timeZoneIdentifier = zone;
  return environment;
}

TEST(ScopedEnvironment, NestedScopesRestoreTheirPredecessorInReverseOrder) {
  auto outside = Environment::current();
  {
    ScopedEnvironment outer(named("Europe/Berlin"));
    EXPECT_EQ(Environment::current()->timeZoneIdentifier, "Europe/Berlin");
    {
      ScopedEnvironment inner(named("Asia/Tokyo"));
      EXPECT_EQ(Environment::current()->timeZoneIdentifier, "Asia/Tokyo");
    }
    EXPECT_EQ(Environment::current()->timeZoneIdentifier, "Europe/Berlin");
  }
  // The environment outside every scope is the same object as before, not read anew.
  EXPECT_EQ(Environment::current(), outside);
}

// The optionals make it possible to end the older scope first, which nested blocks can't do.
// Ending it must not disturb the newer one, so a scope has to take itself out of the chain and not
// simply restore what it found.
TEST(ScopedEnvironment, AScopeEndedOutOfOrderLeavesTheInnermostLivingOneCurrent) {
  std::optional<ScopedEnvironment> outer(std::in_place, named("Europe/Berlin"));
  std::optional<ScopedEnvironment> inner(std::in_place, named("Asia/Tokyo"));
  outer.reset();
  EXPECT_EQ(Environment::current()->timeZoneIdentifier, "Asia/Tokyo");
  inner.reset();
  // A scope that put back its saved predecessor would bring Berlin back here, although that scope
  // ended first.
  EXPECT_NE(Environment::current()->timeZoneIdentifier, "Europe/Berlin");
}

// The number belongs to an installation and not to the contents: two environments with the same
// zone still differ, so something derived from one of them can be recognised as stale under the
// other.
TEST(ScopedEnvironment, EveryInstalledEnvironmentHasANewGeneration) {
  const auto realGeneration = Environment::current()->generation;
  ScopedEnvironment first(named("UTC"));
  const auto firstGeneration = Environment::current()->generation;
  EXPECT_NE(firstGeneration, realGeneration);
  {
    ScopedEnvironment second(named("UTC"));
    EXPECT_NE(Environment::current()->generation, firstGeneration);
    EXPECT_NE(Environment::current()->generation, realGeneration);
  }
  // The earlier environment returns with its old number. The generation is no running count of
  // changes, and what was derived under it before the inner scope is valid again.
  EXPECT_EQ(Environment::current()->generation, firstGeneration);
}

// named() sets no sleeper, so the installation itself has to supply one. Callers may then call it
// without a check.
TEST(ScopedEnvironment, AnInstalledEnvironmentAlwaysHasASleeper) {
  ScopedEnvironment scope(named("UTC"));
  ASSERT_TRUE(Environment::current()->sleeper);
  Environment::current()->sleeper(0);  // returns at once
}

// Sets an environment variable for its lifetime (or unsets it) and puts the old value back.
class ScopedVariable {
 public:
  // A null value unsets the variable, while "" sets it to an empty text; the tests below need
  // both. The name is kept as a pointer, so it has to outlive this object, as a string literal
  // does.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Tells a variable that was unset from one that was empty: the first is removed again, the
  // second gets its empty text back.
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps after someone else had changed it.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct HomeCase {
  const char* home;
  std::optional<std::filesystem::path> expected;
};

// GoogleTest finds this function by the parameter's type and uses it to show the case in its
// messages.
void PrintTo(const HomeCase& c, std::ostream* os) { *os << '"' << c.home << '"'; }

class RealHome : public testing::TestWithParam<HomeCase> {};

// A HOME that is set but unusable means no home at all. The password entry is not consulted for
// "", a relative path or "~", which is taken literally and is therefore relative too.
TEST_P(RealHome, ComesFromHomeWhenSetAndIsAbsentWhenEmptyOrRelative) {
  ScopedVariable home("HOME", GetParam().home);
  EXPECT_EQ(Environment::real().home, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealHome,
                         testing::Values(HomeCase{"/srv/someone", std::filesystem::path("/srv/someone")},
                                         HomeCase{"", std::nullopt}, HomeCase{"relative/home", std::nullopt},
                                         HomeCase{"~", std::nullopt}));

// Only a HOME that is not set at all leads to the password entry. What stands there depends on the
// machine, so the test checks a property and not a value.
TEST(RealEnvironment, UnsetHomeFallsBackToThePasswordEntry) {
  ScopedVariable home("HOME", nullptr);
  std::optional<std::filesystem::path> found = Environment::real().home;
  // root's entry exists here; whatever it is, it is absolute or absent.
  if (found) {
    EXPECT_TRUE(found->is_absolute());
  }
}

TEST(RealEnvironment, UserNameIsTheLoginNameOfTheEffectiveUser) {
  // Asked of the system's own tool, from the real root: it is no tool of ours.
  Environment real;
  // A default environment names no folder of tools, and Process::run refuses to start anything
  // without one.
  real.toolRoot = "/";
  ScopedEnvironment scope(real);
  const platform::Process::Termination id = platform::Process::run("/usr/bin/id", {"-un"});
  ASSERT_EQ(id.status, 0) << id.output;
  // The tool ends its output with a line break, which is cut off here. Without one, find gives
  // npos and substr keeps the whole text.
  EXPECT_EQ(Environment::real().userName, id.output.substr(0, id.output.find('\n')));
}

TEST(TestEnvironmentHelper, NamesItsOwnUser) {
  TestEnvironment world;
  EXPECT_EQ(Environment::current()->userName, TestEnvironment::kUserName);
}

// Empty, relative and unset are treated alike and give no folder. Nothing is put in its place
// here, in contrast to the temporary folder below.
TEST(RealEnvironment, TheDataFolderIsXdgDataHomeWhenAbsoluteElseNone) {
  {
    ScopedVariable data("XDG_DATA_HOME", "/srv/someone/data");
    EXPECT_EQ(Environment::real().xdgDataHome, std::filesystem::path("/srv/someone/data"));
  }
  // The cast gives all three elements the type const char*; a bare nullptr would keep the list's
  // type from being deduced.
  for (const char* unusable : {"", "relative/data", static_cast<const char*>(nullptr)}) {
    ScopedVariable data("XDG_DATA_HOME", unusable);
    EXPECT_EQ(Environment::real().xdgDataHome, std::nullopt) << (unusable ? unusable : "unset");
  }
  EXPECT_EQ(Environment().xdgDataHome, std::nullopt);
}

// Unlike the home and the data folder this one is never absent: each unusable value of TMPDIR
// leads to /tmp.
TEST(RealEnvironment, TemporaryFolderIsTmpdirWhenAbsoluteElseTmp) {
  {
    ScopedVariable tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(Environment::real().temporaryDirectory, "/var/tmp/x");
  }
  for (const char* unusable : {"", "relative", static_cast<const char*>(nullptr)}) {
    ScopedVariable tmp("TMPDIR", unusable);
    EXPECT_EQ(Environment::real().temporaryDirectory, "/tmp");
  }
}

// Accepted are a zone name, the same with a leading colon, and a path below the zoneinfo folder,
// which is cut down to the name: /usr/share/zoneinfo/America/New_York gives America/New_York.
// Rules such as CET-1CEST, unknown names and paths that climb out of the folder with ".." count as
// if TZ were not set.
TEST(RealEnvironment, TheZoneComesFromTZWhenItNamesOne) {
  std::string system;
  {
    // The machine's own zone is read first, with TZ unset, because it is the expected result of
    // the unusable rows. The block ends before the loop begins, so TZ has its old value again by
    // then.
    ScopedVariable tz("TZ", nullptr);
    system = Environment::real().timeZoneIdentifier;
  }
  const struct {
    const char* tz;
    std::string zone;
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {":/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
      {"UTC", "UTC"},
      {"Etc/GMT+2", "Etc/GMT+2"},
      {"", system},
      {":", system},
      {"CET-1CEST", system},
      {"GMT+02", system},
      {"Not/A_Zone", system},
      {"/usr/share/zoneinfo/../../../etc/passwd", system},
      {"/etc/localtime", system},
  };
  for (const auto& c : cases) {
    ScopedVariable tz("TZ", c.tz);
    EXPECT_EQ(Environment::real().timeZoneIdentifier, c.zone) << c.tz;
  }
}

TEST(TestEnvironmentHelper, InstallsItsOwnFoldersAndRemovesThemAfterwards) {
  // Declared outside the block so that the path is still known once the helper is gone.
  std::filesystem::path root;
  {
    TestEnvironment world;
    root = world.root();
    const Environment& installed = *Environment::current();
    EXPECT_EQ(installed.home, world.home());
    EXPECT_EQ(installed.temporaryDirectory, world.temporaryDirectory());
    EXPECT_EQ(installed.toolRoot, world.toolRoot());
    EXPECT_EQ(installed.timeZoneIdentifier, "UTC");
    EXPECT_EQ(installed.localizedHostName, "Test Mac");
    EXPECT_EQ(installed.machineIdentity, TestEnvironment::kMachineIdentity);
    EXPECT_EQ(installed.defaultsDomain, "com.vantrope.dayloom");
    EXPECT_TRUE(std::filesystem::is_directory(world.home()));
    EXPECT_TRUE(std::filesystem::is_directory(world.temporaryDirectory()));
    EXPECT_TRUE(std::filesystem::is_directory(world.toolRoot()));
    EXPECT_EQ(root.parent_path(), std::filesystem::temp_directory_path());
    // A nested folder made by the test itself: the helper has to remove a whole tree, not only the
    // folders it created.
    std::filesystem::create_directories(world.home() / "Library" / "deep");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

// The function given to the helper changes an environment that is already filled in, so a test
// names only what differs. Pauses return at once and are noted in order, even one of 3600 seconds.
TEST(TestEnvironmentHelper, OverridesFieldsAndRecordsPausesWithoutSleeping) {
  TestEnvironment world([](Environment& environment) {
    environment.timeZoneIdentifier = "America/New_York";
    environment.home.reset();
  });
  EXPECT_EQ(Environment::current()->timeZoneIdentifier, "America/New_York");
  EXPECT_FALSE(Environment::current()->home);
  Environment::current()->sleeper(3600);
  Environment::current()->sleeper(0.5);
  EXPECT_EQ(world.sleeps(), (std::vector<double>{3600, 0.5}));

  const auto before = Environment::current()->generation;
  // The change is applied on top of the earlier ones, as the zone checked below shows. It still
  // counts as a new installation and so gets a new generation.
  world.reinstall([](Environment& environment) { environment.localizedHostName = "Other"; });
  EXPECT_EQ(Environment::current()->localizedHostName, "Other");
  EXPECT_EQ(Environment::current()->timeZoneIdentifier, "America/New_York");
  EXPECT_NE(Environment::current()->generation, before);
}

TEST(TestEnvironmentHelper, ItsClockStandsStillUntilSetOrStepped) {
  TestEnvironment world;
  EXPECT_EQ(platform::Date::now(), TestEnvironment::kClockStart);
  world.clock().advance(90);
  EXPECT_EQ(platform::Date::now(), TestEnvironment::kClockStart.addingTimeInterval(90));
  world.clock().set(platform::Date(1000));
  EXPECT_EQ(platform::Date::now(), platform::Date(1000));
  // A pause passes on the clock without passing in the process.
  Environment::current()->sleeper(0.3);
  EXPECT_EQ(platform::Date::now(), platform::Date(1000.3));
  // Installing again must keep the clock with its present time, not start a new one at
  // kClockStart.
  world.reinstall([](Environment& environment) { environment.localizedHostName = "Other"; });
  EXPECT_EQ(platform::Date::now(), platform::Date(1000.3));
}

TEST(TestEnvironmentHelper, TwoHelpersNeverShareAFolder) {
  TestEnvironment first;
  TestEnvironment second;
  EXPECT_NE(first.root(), second.root());
  EXPECT_EQ(Environment::current()->home, second.home());
}

// Code that runs under a plain default must not reach the real home or the real tools by accident,
// so each of these starts out empty or absent.
TEST(DefaultEnvironment, NamesNothingOfTheMachine) {
  const Environment environment;
  EXPECT_FALSE(environment.home);
  EXPECT_TRUE(environment.temporaryDirectory.empty());
  EXPECT_TRUE(environment.toolRoot.empty());
  EXPECT_FALSE(environment.localizedHostName);
  EXPECT_FALSE(environment.machineIdentity);
}

TEST(DefaultEnvironment, RefusesToRunAToolOrPlaceAFile) {
  // Braces are needed here. With round brackets, ScopedEnvironment scope(Environment()) would
  // declare a function and install nothing.
  ScopedEnvironment scope{Environment{}};
  // The refusal comes back as a result with status -1 and a message, not as an exception. The
  // temporary folder below is the opposite: asking for it throws.
  EXPECT_EQ(platform::Process::run("/bin/true", {}),
            (platform::Process::Termination{-1, "Couldn't run /bin/true: no folder of system tools is set"}));
  try {
    (void)platform::FileManager::temporaryDirectory();
    ADD_FAILURE() << "a temporary folder that was never set";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.description(), "No temporary folder is set.");
  }
  EXPECT_FALSE(platform::FileManager::homeDirectory());
  EXPECT_FALSE(platform::FileManager::applicationSupportDirectory());
}

// What a job sees of the environment it runs in.
struct Seen {
  std::optional<std::filesystem::path> home;
  platform::Date now;
};

// Reads both values through the current environment, so a job that ran in the wrong one would show
// a wrong home or a wrong time.
Seen seen() { return {Environment::current()->home, platform::Date::now()}; }

// The environment is fixed when captureEnvironment is called, not when the job runs. By then the
// helper that installed it has been destroyed, so the job has to keep alive what it uses, the
// clock included.
TEST(HandedOverWork, RunsInTheEnvironmentOfItsHandOverAfterTheScopeHasEnded) {
  std::function<Seen()> job;
  std::filesystem::path home;
  {
    TestEnvironment world;
    home = world.home();
    world.clock().set(platform::Date(5000));
    job = platform::captureEnvironment(seen);
  }
  // Another scope is current when the job finally runs, on this thread and on another.
  TestEnvironment later;
  const Seen here = job();
  EXPECT_EQ(here.home, home);
  EXPECT_EQ(here.now, platform::Date(5000));
  // launch::async forces a separate thread, and get() waits for it. The job is passed as a copy,
  // so one captured job can run more than once.
  const Seen there = std::async(std::launch::async, job).get();
  EXPECT_EQ(there.home, home);
  EXPECT_EQ(there.now, platform::Date(5000));
  // The job's environment was the thread's only while it ran.
  EXPECT_EQ(Environment::current()->home, later.home());
}

TEST(HandedOverWork, TakesItsArgumentsAndGivesItsResult) {
  TestEnvironment world;
  auto job = platform::captureEnvironment([](int a, const std::string& b) { return b + std::to_string(a); });
  EXPECT_EQ(std::async(std::launch::async, job, 7, std::string("x")).get(), "x7");
}

// Each thread installs a helper of its own and reads the current environment many times while the
// other thread's is installed too. A single shared current environment would show the wrong zone
// or home to at least one of them.
TEST(ThreadEnvironments, TwoThreadsWithTwoScopesNeverSeeEachOthers) {
  TestEnvironment outer;
  // Neither thread starts to read before both scopes exist, as otherwise the threads might run one
  // after the other and prove nothing.
  std::latch bothInstalled(2);
  // Keeps both scopes alive until both loops are done; a thread that finished early would take its
  // scope away while the other was still reading.
  std::latch bothChecked(2);
  const auto run = [&](const char* zone) {
    TestEnvironment own([zone](Environment& environment) { environment.timeZoneIdentifier = zone; });
    bothInstalled.arrive_and_wait();
    // Handed back through the future so that the check happens on the main thread. It holds the
    // zone that was seen, and any value at all means a mismatch, even if only the home was wrong.
    std::optional<std::string> mismatch;
    for (int i = 0; i < 1000; ++i) {
      const auto current = Environment::current();
      if (current->timeZoneIdentifier != zone || current->home != own.home()) mismatch = current->timeZoneIdentifier;
    }
    bothChecked.arrive_and_wait();
    return mismatch;
  };
  auto berlin = std::async(std::launch::async, run, "Europe/Berlin");
  auto tokyo = std::async(std::launch::async, run, "Asia/Tokyo");
  EXPECT_EQ(berlin.get(), std::nullopt);
  EXPECT_EQ(tokyo.get(), std::nullopt);
  // The scopes of the two threads were newer than this one, yet they never became current here and
  // left nothing behind.
  EXPECT_EQ(Environment::current()->home, outer.home());
}

TEST(ThreadEnvironments, AThreadWithoutItsOwnSeesTheInnermostScope) {
  TestEnvironment world;
  std::optional<std::filesystem::path> home;
  // The join makes it sound to capture home by reference and to read it on the next line.
  std::thread([&] { home = Environment::current()->home; }).join();
  EXPECT_EQ(home, world.home());
}

// The same rule as for ScopedEnvironment, applied to the scopes of one thread. Once the last of
// them has ended, the thread falls back to the environment of the surrounding scope.
TEST(ThreadEnvironments, AThreadScopeEndedOutOfOrderLeavesTheInnermostLivingOne) {
  TestEnvironment world;
  const auto first = std::make_shared<const Environment>(named("Europe/Berlin"));
  const auto second = std::make_shared<const Environment>(named("Asia/Tokyo"));
  std::optional<platform::ThreadEnvironmentScope> outer(std::in_place, first);
  std::optional<platform::ThreadEnvironmentScope> inner(std::in_place, second);
  outer.reset();
  EXPECT_EQ(Environment::current()->timeZoneIdentifier, "Asia/Tokyo");
  inner.reset();
  EXPECT_EQ(Environment::current()->home, world.home());
}

}  // namespace
