#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using tallowmere::CancelRegistration;
using tallowmere::Context;

TEST(Context, CancelPropagatesToChildrenAndRunsCallbacks) {
  auto [parent, cancel_parent] = Context::with_cancel(Context::background());
  auto [child, cancel_child] = Context::with_timeout(parent, 1h);
  std::atomic<int> calls = 0;
  auto registration = child.on_cancel([&] { ++calls; });
  EXPECT_FALSE(child.done());
  cancel_parent();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(child.deadline_exceeded());
  EXPECT_EQ(child.err()->message(), "context canceled");
  EXPECT_EQ(calls, 1);
  cancel_parent();
  EXPECT_EQ(calls, 1);
}

TEST(Context, DeadlineEndsWaitAndWinsOverLaterCancel) {
  auto [ctx, cancel] = Context::with_timeout(Context::background(), 20ms);
  EXPECT_TRUE(ctx.wait_for(10s));
  cancel();
  EXPECT_TRUE(ctx.deadline_exceeded());
  EXPECT_EQ(ctx.err()->message(), "context deadline exceeded");
}

TEST(Context, ChildOfEndedParentIsEndedAndCallbackRunsAtOnce) {
  auto [parent, cancel_parent] = Context::with_cancel(Context::background());
  cancel_parent();
  auto [child, cancel_child] = Context::with_cancel(parent);
  EXPECT_TRUE(child.done());
  bool ran = false;
  auto registration = child.on_cancel([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, CancelFromAnotherThreadWakesWait) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx.wait_for(1h));
  canceller.join();
}

TEST(Context, RemovedRegistrationDoesNotRun) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  bool ran = false;
  { auto registration = ctx.on_cancel([&] { ran = true; }); }
  cancel();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(Context::background().done());
}

// The two threads are ordered only by the context itself: the flag is relaxed
// on purpose, so ThreadSanitizer sees any field of the child written after
// the parent could reach it.
TEST(Context, ChildIsCompleteBeforeAConcurrentCancelReachesIt) {
  auto [parent, cancel_parent] = Context::with_cancel(Context::background());
  std::atomic<bool> go = false;
  std::thread canceller([&] {
    while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
    cancel_parent();
  });
  auto [timed, cancel_timed] = Context::with_deadline(parent, std::chrono::steady_clock::now() + 1h);
  auto [child, cancel_child] = Context::with_cancel(parent);
  go.store(true, std::memory_order_relaxed);
  canceller.join();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(child.deadline().has_value());
  EXPECT_TRUE(timed.done());
  EXPECT_FALSE(timed.deadline_exceeded());
}

TEST(Context, MoveAssignedRegistrationReplacesTheOldOne) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  int first = 0;
  int second = 0;
  auto kept = ctx.on_cancel([&] { ++first; });
  {
    auto replacement = ctx.on_cancel([&] { ++second; });
    kept = std::move(replacement);
    // The moved-from registration owns nothing: its end removes nothing.
  }
  cancel();
  EXPECT_EQ(first, 0) << "the replaced callback was removed";
  EXPECT_EQ(second, 1) << "the moved-in callback stays registered";
  kept = CancelRegistration();
  EXPECT_EQ(second, 1);
}

// Removing a registration while its callback runs on another thread waits for
// the callback, so what the callback uses may go right after.
TEST(Context, RemovingARegistrationWaitsForItsRunningCallback) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished = false;
  auto registration = ctx.on_cancel([&, released = release.get_future().share()] {
    started.set_value();
    released.wait_for(10s);
    finished = true;
  });
  std::thread canceller([&cancel] { cancel(); });
  started.get_future().wait();
  std::thread releaser([&release] {
    std::this_thread::sleep_for(100ms);
    release.set_value();
  });
  registration = CancelRegistration();
  EXPECT_TRUE(finished) << "the registration ended while its callback was still running";
  releaser.join();
  canceller.join();
}

TEST(Context, CallbackMayEndItsOwnRegistration) {
  auto [ctx, cancel] = Context::with_cancel(Context::background());
  std::optional<CancelRegistration> registration;
  bool ran = false;
  registration = ctx.on_cancel([&] {
    registration.reset();
    ran = true;
  });
  cancel();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(registration.has_value());
}
