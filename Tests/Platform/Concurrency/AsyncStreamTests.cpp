/*
 * Tests for AsyncStream<int>, where producers call yield() and a consumer pulls values with next()
 * until it returns an empty optional. Copies of a stream that are captured into tasks share one
 * queue. finish() ends the stream for producers, but values already queued still come out in
 * order. Cancelling the consumer's Task also ends the stream: it wakes a blocked next(), refuses
 * later yields and runs the onTermination callback once. Every cross-thread wait is bounded by
 * kBound, so a lost wake-up fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <semaphore>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"

namespace platform {
namespace {

// Upper limit on every wait in these tests, so a consumer that is never woken shows up as a
// failure and not as a hang.
constexpr auto kBound = std::chrono::seconds(10);

// Pulls values until next() returns an empty optional, which happens once the stream has ended and
// its queue is empty. It takes a const reference, so next() is callable on a const stream.
std::vector<int> drain(const AsyncStream<int>& stream) {
  std::vector<int> values;
  while (auto value = stream.next()) values.push_back(*value);
  return values;
}

TEST(AsyncStreamTests, DeliversInOrderThenEndsAfterFinish) {
  AsyncStream<int> stream;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(stream.yield(i));
  stream.finish();
  EXPECT_EQ(drain(stream), (std::vector<int>{0, 1, 2, 3, 4}));
  // After finish(), yield() returns false and the value is not queued, so the next call to next()
  // below is still empty.
  EXPECT_FALSE(stream.yield(9)) << "a finished stream drops new values";
  EXPECT_FALSE(stream.next().has_value());
}

TEST(AsyncStreamTests, ConsumerWaitsForAProducerOnAnotherThread) {
  AsyncStream<int> stream;
  // The consumer may start before anything is yielded, so drain must block in next(). The count of
  // 1000 shows that the copy captured here shares its queue with the producer's copy.
  Task<std::vector<int>> consumer([stream] { return drain(stream); });
  Task<> producer([stream] {
    for (int i = 0; i < 1000; ++i) stream.yield(i);
    stream.finish();
  });
  ASSERT_TRUE(consumer.waitFor(kBound));
  EXPECT_EQ(consumer.value().size(), 1000u);
}

TEST(AsyncStreamTests, CancellingTheConsumerEndsTheStreamAfterQueuedValues) {
  AsyncStream<int> stream;
  std::atomic<int> terminations = 0;
  stream.onTermination([&] { ++terminations; });
  stream.yield(1);
  stream.yield(2);
  std::latch cancelled(1);
  // The latch holds the consumer until cancel() has been called, so drain runs with cancellation
  // already set. The two values queued before it still come out.
  Task<std::vector<int>> consumer([&] {
    cancelled.wait();
    return drain(stream);
  });
  consumer.cancel();
  cancelled.count_down();
  ASSERT_TRUE(consumer.waitFor(kBound));
  EXPECT_EQ(consumer.value(), (std::vector<int>{1, 2}));
  // The stream already ended through cancellation, so this finish() must not run the callback a
  // second time.
  stream.finish();
  EXPECT_EQ(terminations.load(), 1) << "the termination callback runs once";
}

TEST(AsyncStreamTests, CancellingAWaitingConsumerWakesIt) {
  AsyncStream<int> stream;
  Task<std::vector<int>> consumer([stream] { return drain(stream); });
  // The consumer is probably blocked in next() on an empty stream; cancel must wake it, and next
  // then returns nothing.
  consumer.cancel();
  ASSERT_TRUE(consumer.waitFor(kBound));
  EXPECT_TRUE(consumer.value().empty());
}

TEST(AsyncStreamTests, TerminationCallbackSetLateRunsAtOnce) {
  AsyncStream<int> stream;
  stream.finish();
  (void)stream.next();
  bool called = false;
  // The stream has already ended, so the callback runs during this call on this thread, and a
  // plain bool is enough.
  stream.onTermination([&] { called = true; });
  EXPECT_TRUE(called);
}

// Once the cancelled consumer has seen its cancellation, producers are refused: a producer that
// keeps yielding cannot keep the consumer busy for ever. What was queued still comes out.
TEST(AsyncStreamTests, CancelledConsumerRefusesLaterValuesButDrainsTheQueue) {
  AsyncStream<int> stream;
  std::atomic<int> terminations = 0;
  stream.onTermination([&] { ++terminations; });
  stream.yield(1);
  stream.yield(2);
  // cancelled lets the consumer start after cancel(), tookOne reports that it has taken one value,
  // and yieldedLate holds the rest of the drain until the late yield has been refused.
  std::binary_semaphore cancelled(0), tookOne(0), yieldedLate(0);
  Task<std::vector<int>> consumer([&] {
    EXPECT_TRUE(cancelled.try_acquire_for(kBound));
    // The first next() is where the consumer sees its cancellation. The test then expects the
    // stream to have ended, with one termination.
    std::vector<int> values{*stream.next()};
    tookOne.release();
    EXPECT_TRUE(yieldedLate.try_acquire_for(kBound));
    for (int value : drain(stream)) values.push_back(value);
    return values;
  });
  consumer.cancel();
  cancelled.release();
  ASSERT_TRUE(tookOne.try_acquire_for(kBound));
  EXPECT_EQ(terminations.load(), 1) << "the stream ended when the consumer saw its cancellation";
  // The refused value is not queued, so the drain still yields only {1, 2}.
  EXPECT_FALSE(stream.yield(3));
  yieldedLate.release();
  ASSERT_TRUE(consumer.waitFor(kBound));
  EXPECT_EQ(consumer.value(), (std::vector<int>{1, 2}));
  EXPECT_EQ(terminations.load(), 1);
}

// A consumer that ended through cancellation has ended the stream for its producers too.
TEST(AsyncStreamTests, ProducersSeeTheEndThatCancellationMade) {
  AsyncStream<int> stream;
  Task<std::vector<int>> consumer([stream] { return drain(stream); });
  consumer.cancel();
  ASSERT_TRUE(consumer.waitFor(kBound));
  EXPECT_TRUE(consumer.value().empty());
  EXPECT_FALSE(stream.yield(1)) << "nobody reads a cancelled stream";
}

TEST(AsyncStreamTests, ValuesOfSeveralProducersAllArriveInEachProducersOrder) {
  AsyncStream<int> stream;
  Task<std::vector<int>> consumer([stream] { return drain(stream); });
  {
    TaskGroup producers;
    for (int p = 0; p < 4; ++p) {
      producers.addTask([stream, p] {
        for (int i = 0; i < 250; ++i) stream.yield(p * 1000 + i);
      });
    }
  }
  // finish() comes after the inner block, where the TaskGroup holding the producers is destroyed.
  stream.finish();
  ASSERT_TRUE(consumer.waitFor(kBound));
  std::vector<int> last(4, -1);
  const auto values = consumer.value();
  EXPECT_EQ(values.size(), 1000u);
  for (int value : values) {
    // value / 1000 is the producer and value % 1000 is its index; for example, 2017 is producer 2,
    // index 17, and it must exceed the last index seen from producer 2. How the producers
    // interleave is not checked.
    EXPECT_GT(value % 1000, last[value / 1000]);
    last[value / 1000] = value % 1000;
  }
}

}  // namespace
}  // namespace platform
