/*
 * Exercises the concurrency helpers through what callers can observe: whether a lock is freed
 * after a throwing operation, whether concurrent writers can ever expose a half-written value, how
 * locked and weakly held values read back, and how run flags are looked up and removed. Each test
 * builds its own instances, so none depends on another's state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "MorvaneCore/ConcurrencyUtilities.h"
#include "MorvaneCore/EarlyStopActor.h"
#include "MorvaneCore/PropertyLock.h"
#include "MorvaneCore/UnfairLock.h"
#include "MorvaneCore/WeakSendableWrapper.h"
#include "Platform/Concurrency/TaskGroup.h"

namespace morvane {
namespace {

TEST(UnfairLockTests, ReleasesTheLockWhenTheOperationThrows) {
  UnfairLock lock;
  EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("failed"); }),
               std::runtime_error);
  // A second withLock returning 7 shows that the throwing call released the lock.
  EXPECT_EQ(lock.withLock([] { return 7; }), 7);
}

TEST(PropertyLockTests, SingleReadsAndWritesAreAtomic) {
  PropertyLock<std::vector<int>> property;
  platform::TaskGroup group;
  // Four writers each store 500 vectors of 100 copies of their own index, so any complete value is
  // uniform.
  for (int writer = 0; writer < 4; ++writer) {
    group.addTask([&property, writer] {
      for (int i = 0; i < 500; ++i) property.setWrappedValue(std::vector<int>(100, writer));
    });
  }
  // One reader runs alongside the writers; every vector it copies out must hold a single writer's
  // index throughout.
  group.addTask([&property] {
    for (int i = 0; i < 500; ++i) {
      std::vector<int> seen = property.wrappedValue();
      for (int value : seen) ASSERT_EQ(value, seen.front());  // never a torn mix of writes
    }
  });
  // Joins all five tasks; a failing ASSERT_EQ inside the reader only returns from its lambda,
  // while gtest still records the failure for this test.
  group.waitForAllThrowing();
}

TEST(PropertyLockTests, ModifyWritesBackAlsoWhenTheModificationThrows) {
  PropertyLock<int> property(1);
  property.modify([](int& value) { value += 1; });
  EXPECT_EQ(property.wrappedValue(), 2);
  // The lambda sets 10 before throwing, and 10 is expected afterwards: modify keeps the changed
  // value rather than rolling it back.
  EXPECT_THROW(property.modify([](int& value) {
    value = 10;
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(property.wrappedValue(), 10);
}

TEST(PropertyLockTests, CodesAsTheBareValue) {
  struct Holder {
    PropertyLock<int> count{5};
  } holder;
  // holder.count must convert to the plain number, not an object wrapping it, and
  // get<PropertyLock<int>> reads that number back.
  nlohmann::json json = {{"count", holder.count}};
  EXPECT_EQ(json.dump(), R"({"count":5})");
  PropertyLock<int> decoded = json.at("count").get<PropertyLock<int>>();
  EXPECT_EQ(decoded.wrappedValue(), 5);
}

TEST(WeakSendableWrapperTests, ReadsNothingOnceTheObjectIsGone) {
  auto object = std::make_shared<int>(3);
  WeakSendableWrapper<int> wrapper(object);
  ASSERT_NE(wrapper.value(), nullptr);
  EXPECT_EQ(*wrapper.value(), 3);
  object.reset();
  // Once the only shared owner resets, value() returns null; setValue then points the wrapper at a
  // new object.
  EXPECT_EQ(wrapper.value(), nullptr);
  auto other = std::make_shared<int>(4);
  wrapper.setValue(other);
  EXPECT_EQ(*wrapper.value(), 4);
}

TEST(EarlyStopActorTests, FlagsPerRun) {
  EarlyStopActor actor;
  // An unknown run reads as false and removing it yields nullopt, while removing a set run returns
  // its flag and clears it.
  EXPECT_FALSE(actor.get("never-set"));
  EXPECT_EQ(actor.remove("never-set"), std::nullopt);
  actor.set(true, "run");
  EXPECT_TRUE(actor.get("run"));
  EXPECT_EQ(actor.remove("run"), true);
  EXPECT_FALSE(actor.get("run"));
}

TEST(ConcurrencyUtilitiesTests, CountsActiveProcessors) {
  EXPECT_GE(ConcurrencyUtilities::activeProcessorCount(), 1);
}

}  // namespace
}  // namespace morvane
