// The producer-to-consumer stream: order, its two ends, values dropped when nobody listens, and a
// termination handler that runs once, outside the stream's lock, whoever ends it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Concurrency/AsyncStream.hpp"

namespace platform {
namespace {

using Stream = AsyncStream<std::string>;
using Termination = Stream::Termination;

// Every termination a handler saw.
struct Terminations {
  // The handler appends here through a captured this, so the object has to stay in place and alive
  // while a handler can still run. Each test that uses it ends its stream before the object goes
  // out of scope.
  std::vector<Termination> seen;
  Stream::TerminationHandler handler() {
    return [this](Termination how) { seen.push_back(how); };
  }
};

// Returns only once the stream has ended, since next() waits for a value and gives nullopt at the
// end. Called on the producer's own thread it therefore needs a finished stream, or nobody is left
// to wake it.
std::vector<std::string> drain(Stream& stream) {
  std::vector<std::string> values;
  while (auto value = stream.next()) values.push_back(*value);
  return values;
}

TEST(AsyncStreamTest, ValuesComeInOrderThenTheEndForEver) {
  auto [stream, continuation] = Stream::makeStream();
  Terminations terminations;
  continuation.onTermination(terminations.handler());
  EXPECT_TRUE(continuation.yield("a"));
  EXPECT_TRUE(continuation.yield("b"));
  EXPECT_TRUE(continuation.yield("c"));
  continuation.finish();
  EXPECT_FALSE(continuation.yield("late")) << "nothing is taken after the finish";
  // A repeated finish has to be harmless: the handler list checked below still holds a single
  // entry.
  continuation.finish();

  EXPECT_EQ(drain(stream), (std::vector<std::string>{"a", "b", "c"})) << "buffered values outlive the finish";
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(terminations.seen, std::vector<Termination>{Termination::finished});
  EXPECT_FALSE(continuation.isCancelled());
}

TEST(AsyncStreamTest, AProducerThatGoesAwayUnfinishedEndsTheStream) {
  auto [stream, continuation] = Stream::makeStream();
  Terminations terminations;
  {
    // Nothing here calls finish(). The end comes from the destructor of this local at the closing
    // brace, while the emptied continuation outside lives on and must not hold the stream open.
    Stream::Continuation gone = std::move(continuation);
    gone.onTermination(terminations.handler());
    gone.yield("only");
  }
  EXPECT_EQ(drain(stream), std::vector<std::string>{"only"});
  EXPECT_EQ(terminations.seen, std::vector<Termination>{Termination::finished});
  EXPECT_FALSE(continuation.yield("moved-from")) << "a moved-from continuation feeds nothing";
}

TEST(AsyncStreamTest, AConsumerThatStopsListeningDropsTheBufferAndRefusesLaterValues) {
  // Dropping the stream and cancelling it are the same to the producer.
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    auto [stream, continuation] = Stream::makeStream();
    // The optional lets the test destroy the consumer at a chosen moment; a name from the
    // structured binding would live until the end of the loop body.
    auto consumer = std::make_optional(std::move(stream));
    Terminations terminations;
    continuation.onTermination(terminations.handler());
    continuation.yield("buffered");
    if (destroy) {
      consumer.reset();
    } else {
      consumer->cancel();
      EXPECT_EQ(consumer->next(), std::nullopt) << "a cancelled stream has ended";
    }
    EXPECT_TRUE(continuation.isCancelled());
    EXPECT_FALSE(continuation.yield("late"));
    // Finishing after the consumer has left neither calls the handler again nor turns the recorded
    // reason into finished.
    continuation.finish();
    EXPECT_EQ(terminations.seen, std::vector<Termination>{Termination::cancelled}) << "the handler runs once";
  }
}

TEST(AsyncStreamTest, ValuesNobodyWillTakeAreReleased) {
  auto value = std::make_shared<int>(7);
  auto [stream, continuation] = AsyncStream<std::shared_ptr<int>>::makeStream();
  continuation.yield(value);
  continuation.finish();
  // Two owners: the local pointer and the copy waiting in the buffer. The finish alone has not
  // released the buffered one.
  ASSERT_EQ(value.use_count(), 2);
  stream.cancel();
  EXPECT_EQ(value.use_count(), 1) << "a consumer that leaves after the finish still drops what it left";
}

TEST(AsyncStreamTest, AHandlerSetAfterTheEndRunsAtOnce) {
  auto [stream, continuation] = Stream::makeStream();
  stream.cancel();
  Terminations terminations;
  continuation.onTermination(terminations.handler());
  EXPECT_EQ(terminations.seen, std::vector<Termination>{Termination::cancelled});
}

TEST(AsyncStreamTest, TheHandlerRunsOutsideTheLock) {
  // A handler that asks the stream again would deadlock on a lock held around it.
  auto [stream, continuation] = Stream::makeStream();
  // Left empty until the handler runs, so the check can tell a handler that never ran from one
  // that saw false. It can be read straight after cancel() because the handler runs within that
  // call.
  std::optional<bool> cancelledInHandler;
  Stream::Continuation* producer = &continuation;
  continuation.onTermination([&cancelledInHandler, producer](Termination) {
    cancelledInHandler = producer->isCancelled();
  });
  stream.cancel();
  EXPECT_EQ(cancelledInHandler, true);
}

TEST(AsyncStreamTest, AHandlerMayOutliveWhatMadeIt) {
  // The maker hands the handler a weak reference; the stream ends after the maker has gone.
  struct Maker {
    std::atomic<int> cancels{0};
  };
  auto [stream, continuation] = Stream::makeStream();
  std::weak_ptr<Maker> weak;
  {
    auto maker = std::make_shared<Maker>();
    weak = maker;
    // The weak pointer is captured by value. Once the maker is gone lock() gives null and the
    // increment is skipped; a captured shared_ptr would keep the maker alive and fail the expiry
    // check below.
    continuation.onTermination([weak](Termination) {
      if (auto alive = weak.lock()) ++alive->cancels;
    });
  }
  EXPECT_TRUE(weak.expired()) << "the handler holds nothing of its maker";
  stream.cancel();
  EXPECT_TRUE(continuation.isCancelled());
}

TEST(AsyncStreamTest, MovingAStreamOverAnotherEndsTheOneReplaced) {
  auto [first, firstContinuation] = Stream::makeStream();
  auto [second, secondContinuation] = Stream::makeStream();
  // The stream formerly held in first loses its consumer here, which its producer sees as a
  // cancellation. Each continuation stays with the stream it was made with, so values from
  // secondContinuation now arrive through first.
  first = std::move(second);
  EXPECT_TRUE(firstContinuation.isCancelled());
  EXPECT_FALSE(secondContinuation.isCancelled());
  secondContinuation.yield("kept");
  secondContinuation.finish();
  EXPECT_EQ(drain(first), std::vector<std::string>{"kept"});
}

TEST(AsyncStreamTest, AConsumerWaitsAcrossThreadsForEveryValue) {
  constexpr int kValues = 2000;
  auto [stream, continuation] = Stream::makeStream();
  // The closure owns the continuation and is destroyed as the thread finishes, which is what ends
  // the stream. Left behind in this scope, the continuation would stay open and drain() would wait
  // for ever.
  std::thread producer([continuation = std::move(continuation)]() mutable {
    for (int i = 0; i < kValues; ++i) continuation.yield(std::to_string(i));
    // The continuation's end finishes the stream.
  });
  std::vector<std::string> values = drain(stream);
  producer.join();
  // The size is asserted first so that the indexing below stays in range.
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kValues));
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(AsyncStreamTest, AProducerOnAnotherThreadSeesTheConsumerLeave) {
  auto [stream, continuation] = Stream::makeStream();
  std::atomic<int> yielded{0};
  std::atomic<bool> handlerRan{false};
  continuation.onTermination([&handlerRan](Termination how) { handlerRan = how == Termination::cancelled; });
  // The loop stops only when yield() is refused, so this thread ends because of the cancel below
  // and not by a count.
  std::thread producer([&yielded, continuation = std::move(continuation)]() mutable {
    while (continuation.yield("tick")) ++yielded;
  });
  // Waiting for one value proves that a yield was accepted before the cancel, which is why the
  // count at the end is at least 1.
  ASSERT_TRUE(stream.next().has_value());
  stream.cancel();
  // Joining comes before the checks: it makes the thread's last increment visible and ends its use
  // of the locals captured by reference.
  producer.join();
  EXPECT_TRUE(handlerRan);
  EXPECT_GE(yielded.load(), 1);
}

}  // namespace
}  // namespace platform
