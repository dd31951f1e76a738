// The class-level authorization status and the full-access request, as tests steer them.
#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "StoreFixture.hpp"

namespace eventkit_test {
namespace {

using namespace platform;

// These tests set up the database of a ScopedStoreEnvironment and then check what EKEventStore
// reports or hands to a completion. The status is read through a class-level function, so it
// follows the database without a store object. The parameterized suite puts an answer into the
// database before the request, since the request consults it, and then compares the completion's
// arguments and the status left behind. The remaining tests use the completion itself: one throws
// from it, the other reads the environment it runs in.
TEST(Authorization, StatusIsWhatTheEnvironmentSays) {
  ScopedStoreEnvironment environment("UTC");
  EXPECT_EQ(EKEventStore::authorizationStatus(EKEntityType::event), EKAuthorizationStatus::notDetermined);
  for (auto status : {EKAuthorizationStatus::restricted, EKAuthorizationStatus::denied, EKAuthorizationStatus::fullAccess,
                      EKAuthorizationStatus::writeOnly}) {
    environment.database->setAuthorizationStatus(status);
    EXPECT_EQ(EKEventStore::authorizationStatus(EKEntityType::event), status);
  }
}

// The answer fields are fed to the database; `granted` and `statusAfter` are what the test expects
// back. They can differ: the row "Error" configures a grant together with an error text, and the
// completion must then report false.
struct AnswerCase {
  const char* name;
  bool answerGranted;
  const char* answerError;  // null = none
  std::optional<EKAuthorizationStatus> answerStatus;
  bool granted;
  EKAuthorizationStatus statusAfter;
};

void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

class AccessRequest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AccessRequest, CompletesOnceOnAnotherThreadWithTheConfiguredAnswer) {
  ScopedStoreEnvironment environment("UTC");
  const AnswerCase& row = GetParam();
  eventkit::AccessAnswer answer;
  answer.granted = row.answerGranted;
  if (row.answerError) answer.errorDescription = row.answerError;
  answer.statusAfterAnswer = row.answerStatus;
  environment.database->setAccessAnswer(answer);
  EKEventStore store;
  int calls = 0;
  // Starts as the opposite of the expected value, so a completion that does not run cannot pass by
  // luck.
  bool granted = !GetParam().granted;
  std::optional<std::string> error;
  std::thread::id completionThread;
  store.requestFullAccessToEvents([&](bool answer, std::exception_ptr failure) {
    ++calls;
    granted = answer;
    completionThread = std::this_thread::get_id();
    if (failure) {
      // Rethrowing is how the type and text behind an exception_ptr are reached.
      try {
        std::rethrow_exception(failure);
      } catch (const EKError& thrown) {
        error = thrown.what();
      }
    }
  });
  // There is no wait here: the captured locals can be read because the request returns after its
  // completion has run, although that happens on another thread.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(completionThread, std::this_thread::get_id());
  EXPECT_EQ(granted, GetParam().granted);
  // Null becomes nullopt, because a std::string must not be built from a null pointer.
  EXPECT_EQ(error, row.answerError ? std::optional<std::string>(row.answerError) : std::nullopt);
  EXPECT_EQ(EKEventStore::authorizationStatus(EKEntityType::event), GetParam().statusAfter);
  EXPECT_EQ(environment.database->accessRequestCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AccessRequest,
    ::testing::Values(
        AnswerCase{"Granted", true, nullptr, std::nullopt, true, EKAuthorizationStatus::notDetermined},
        AnswerCase{"GrantedAndRemembered", true, nullptr, EKAuthorizationStatus::fullAccess, true,
                   EKAuthorizationStatus::fullAccess},
        AnswerCase{"Refused", false, nullptr, EKAuthorizationStatus::denied, false, EKAuthorizationStatus::denied},
        AnswerCase{"Error", true, "The request timed out.", std::nullopt, false, EKAuthorizationStatus::notDetermined}),
    [](const auto& info) { return std::string(info.param.name); });

// An exception that leaves a thread's function ends the process, so it has to be carried from the
// completion's thread back to the caller.
TEST(AccessRequestFailure, AnExceptionOfTheCompletionReachesTheCaller) {
  ScopedStoreEnvironment environment("UTC");
  EKEventStore store;
  EXPECT_THROW(store.requestFullAccessToEvents([](bool, std::exception_ptr) { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace eventkit_test

namespace eventkit_test {
namespace {

TEST(Authorization, TheCompletionRunsInTheCallersEnvironment) {
  // The caller is itself handed-over work whose scope has ended: only its own thread knows its
  // environment, so a completion thread that did not take it over would see the real machine.
  std::function<void()> request;
  // Declared outside the block because the completion writes to them after the environment's scope
  // has closed.
  std::optional<std::filesystem::path> callerHome;
  std::optional<std::string> zone;
  std::optional<std::filesystem::path> home;
  {
    ScopedStoreEnvironment environment("Asia/Tokyo");
    callerHome = Environment::current()->home;
    request = captureEnvironment([&] {
      EKEventStore().requestFullAccessToEvents([&](bool, std::exception_ptr) {
        zone = Environment::current()->timeZoneIdentifier;
        home = Environment::current()->home;
      });
    });
  }
  request();
  EXPECT_EQ(zone, "Asia/Tokyo");
  EXPECT_EQ(home, callerHome);
}

}  // namespace
}  // namespace eventkit_test
