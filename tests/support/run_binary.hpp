// Runs a program as a user would and collects what it wrote and how it ended.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tallowmere::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int term_signal = 0;  // the signal that ended it, if any
  bool killed_at_limit = false;
  std::string out;
  std::string err;
};

/// Runs `program` with `argv` (argument zero first) and exactly the
/// environment `env` ("NAME=value" entries), standard input from the null
/// device. A run longer than `limit` is killed, so a hung program cannot
/// hang the tests.
ProcessResult run_binary(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tallowmere::testing
