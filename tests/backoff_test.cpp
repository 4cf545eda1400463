/*
 * Feeds sequences of run lengths to Backoff and checks the wait it returns after each run. Waits
 * double up to a cap, and a run of an hour or more goes back to the first wait. Each answer
 * depends on the runs before it, so order within a sequence matters.
 */
#include "launcher/backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tallowmere::Duration;
using tallowmere::launcher::Backoff;

TEST(Backoff, DoublesToItsCapAndStartsOverAfterALongRun) {
  struct Run {
    Duration ran;
    Duration wait;  // expected before the next start
  };
  struct Case {
    const char* what;
    Backoff backoff;
    std::vector<Run> runs;
  };
  const Case cases[] = {
      {"short runs double the wait up to five minutes",
       Backoff(),
       {{1s, 10s}, {1s, 20s}, {1s, 40s}, {1s, 80s}, {1s, 160s}, {1s, 300s}, {1s, 300s}}},
      {"an hour of running starts over at the first wait",
       Backoff(),
       {{1s, 10s}, {1s, 20s}, {1s, 40s}, {1h, 10s}, {59min, 20s}, {2h, 10s}}},
      {"a shortened first wait for tests doubles the same way",
       Backoff(500ms),
       {{0s, 500ms}, {0s, 1s}, {0s, 2s}}},
      {"a first wait above the cap is cut to it",
       Backoff(10min, 5min),
       {{0s, 5min}, {0s, 5min}}},
      {"a cap that is no power of two times the start is reached exactly",
       Backoff(10s, 45s),
       {{0s, 10s}, {0s, 20s}, {0s, 40s}, {0s, 45s}}},
  };
  // Copies the case, since after_run changes the Backoff and the table is const; every case thus
  // starts from a fresh state.
  for (Case c : cases) {
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(c.backoff.after_run(c.runs[i].ran), c.runs[i].wait) << c.what << ", run " << i;
    }
  }
}

}  // namespace
