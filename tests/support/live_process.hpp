// A program run by a test as a user runs it: standard input from the null
// device, its standard output and error read as they come, signals sent at
// chosen moments, killed at a limit so a hung program cannot hang the tests.
//
//   LiveProcess agent(path, {"tallowmere-agent", "-once"}, env);
//   agent.await([](const std::string& out, const std::string&) { return !out.empty(); });
//   agent.signal(SIGTERM);
//   EXPECT_EQ(agent.wait().exit_code, 0) << agent.err();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallowmere::testing {

/// How a program ended.
struct Exit {
  int exit_code = -1;  // -1 when it did not exit normally
  int term_signal = 0;  // the signal that ended it, if any
  bool killed_at_limit = false;
};

class LiveProcess {
 public:
  /// Starts `program` with `argv` (argument zero first) and exactly the
  /// environment `env` ("NAME=value" entries).
  LiveProcess(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& env);
  /// The same with this test process's environment.
  LiveProcess(const std::string& program, const std::vector<std::string>& argv);
  /// Kills and reaps the program if it still runs.
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  /// False when the program could not be started at all.
  bool started() const;
  int pid() const;
  /// What it has written so far.
  std::string out() const;
  std::string err() const;
  /// True once every writer has closed its standard output and error.
  bool output_closed() const;

  /// Waits until `ready(out, err)` holds; false when it does not within
  /// `limit` or the program closed its output first.
  bool await(const std::function<bool(const std::string& out, const std::string& err)>& ready,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

  void signal(int number) const;

  /// Waits for the end and the rest of the output; kills it at `limit`. Output
  /// still open a few seconds after the end (held by a process that outlives
  /// the program) is not waited for.
  Exit wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A program run to its end, with all that it wrote.
struct ProcessResult : Exit {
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

/// Runs `program` as LiveProcess does until it ends; one longer than `limit`
/// is killed. The `signals` are sent in order, each after the one before it,
/// while the program runs.
ProcessResult run_binary(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         std::chrono::milliseconds limit = std::chrono::seconds(30),
                         const std::vector<SignalStep>& signals = {});

/// Exit status, signal and both outputs, for a failure message.
std::string describe(const ProcessResult& r);

}  // namespace tallowmere::testing
