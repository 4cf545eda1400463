#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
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
