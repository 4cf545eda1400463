// A program run in the background, its standard output and error read line by
// line through a pipe, stopped by a signal as a user's Ctrl+C would.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tallowmere::testing {

class BackgroundProcess {
 public:
  /// Starts `argv[0]` with `argv`, standard input from the null device.
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  /// Kills and reaps the program if it still runs.
  ~BackgroundProcess();

  bool started() const { return pid_ > 0; }
  /// The next output line without its line end; nothing at the end of the
  /// output or when no line comes within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  /// All output until the program closes it (or `limit` passes).
  std::string read_rest(std::chrono::milliseconds limit);
  void interrupt();
  void terminate();
  /// The exit status; -1 when a signal ended it or it was killed at `limit`.
  int wait(std::chrono::milliseconds limit);

 private:
  /// Reads more output into buffer_; false at its end or when `limit` passes.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace tallowmere::testing
