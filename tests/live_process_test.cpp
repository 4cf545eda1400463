// The tests' own runner of programs: it must not hang when a program leaves
// its output to a process that outlives it, as Wine's desktop does.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/live_process.hpp"

namespace tallowmere::testing {
namespace {

TEST(LiveProcess, OutputHeldByAProcessThatOutlivesTheProgramIsNotWaitedFor) {
  // The shell exits at once; the sleep it leaves behind holds its output.
  const ProcessResult r = run_binary("/bin/sh", {"sh", "-c", "sleep 600 & echo $!; exit 3"}, {});
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_FALSE(r.killed_at_limit) << describe(r);
  const int holder = std::stoi(r.out);
  ASSERT_GT(holder, 0) << describe(r);
  EXPECT_EQ(::kill(holder, SIGKILL), 0);
}

}  // namespace
}  // namespace tallowmere::testing
