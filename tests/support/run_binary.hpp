// Runs a program as a user would and collects what it wrote and how it ended.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tallowmere::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int term_signal = 0;  // the signal that ended it, if any
  bool killed_at_limit = false;
  int signals_sent = 0;  // how many of the planned signals went out
  std::string out;
  std::string err;
};

/// A signal to send to the running program once `when` holds. `when` sees
/// what the program has written so far and is asked again every few
/// milliseconds until it holds.
struct SignalStep {
  std::function<bool(const ProcessResult& so_far)> when;
  int signal = 0;
};

/// Runs `program` with `argv` (argument zero first) and exactly the
/// environment `env` ("NAME=value" entries), standard input from the null
/// device. A run longer than `limit` is killed, so a hung program cannot
/// hang the tests. The `signals` are sent in order, each after the one
/// before it, while the program runs.
ProcessResult run_binary(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         std::chrono::milliseconds limit = std::chrono::seconds(30),
                         const std::vector<SignalStep>& signals = {});

}  // namespace tallowmere::testing
