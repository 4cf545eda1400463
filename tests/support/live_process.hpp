// A program run in the background while the test watches it: its standard
// output and error read as they come, signals sent at chosen moments, and
// its child processes looked up in the process table.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallowmere::testing {

struct ChildProcess {
  int pid = 0;
  char state = '?';  // as the process table shows it; 'Z' for a zombie
};

class LiveProcess {
 public:
  /// Starts `program` with `argv` (argument zero first) and exactly the
  /// environment `env`, standard input from the null device.
  LiveProcess(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& env);
  /// Kills and reaps the program if it still runs.
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  int pid() const;
  /// What it has written so far.
  std::string out() const;
  std::string err() const;

  /// Waits until `ready(out, err)` holds; false when it does not within
  /// `limit` or the program closed its output first.
  bool await(const std::function<bool(const std::string& out, const std::string& err)>& ready,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

  void signal(int number) const;

  struct Exit {
    int exit_code = -1;   // -1 when a signal ended it or it still ran at the limit
    int term_signal = 0;
    bool still_running = false;
  };
  /// Waits for the end and the rest of the output; kills it at `limit`.
  Exit wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

  /// The processes whose parent is this program, reaped or not.
  std::vector<ChildProcess> children() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The process table's state letter of `pid`; 0 when there is no such process.
char process_state(int pid);

}  // namespace tallowmere::testing
