// A program whose standard output goes into a pipe that the test reads only
// when it asks: a paused terminal, an unread `| less`, a reader busy
// elsewhere.
//
//   UnreadOutput agent(path, {"tallowmere-agent"}, env, UnreadOutput::Start::full);
//   ...  // every write of the program to its standard output blocks now
//   agent.signal(SIGTERM);
//   EXPECT_EQ(agent.wait(20s), 0);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fd_posix.hpp"

namespace tallowmere::testing {

class UnreadOutput {
 public:
  enum class Start {
    empty,  // the program's writes go until the pipe is full
    full,   // the pipe is filled before the program starts: its first write blocks
  };

  /// Starts `program` with `argv` (argument zero first) and exactly the
  /// environment `env`; standard input from the null device, standard error
  /// into the file `err_path`.
  UnreadOutput(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               Start start, const std::string& err_path = "/dev/null");
  /// Kills and reaps the program if it still runs.
  ~UnreadOutput();
  UnreadOutput(const UnreadOutput&) = delete;
  UnreadOutput& operator=(const UnreadOutput&) = delete;

  bool started() const { return pid_ > 0; }
  /// Reads what the program has written, for at most `limit`; all it wrote
  /// and was read so far (the filling left out).
  const std::string& read_for(std::chrono::milliseconds limit);
  void signal(int number) const;
  /// The exit status once the program has ended within `limit`; -1 for a
  /// death by a signal; nothing when it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  UniqueFd output_;
  int pid_ = -1;
  bool reaped_ = false;
  std::size_t filling_ = 0;  // bytes of the filling still to skip
  std::string read_;
};

}  // namespace tallowmere::testing
