/*
 * Runs a program to its end and sends it planned signals on the way. One deadline covers the
 * signal steps and the final wait together. The steps go in order, and the first whose condition
 * is not met before the output closes or time runs out ends them, so signals_sent also tells which
 * step was reached.
 */
#include "support/live_process.hpp"

#include <algorithm>
#include <thread>

namespace tallowmere::testing {

ProcessResult run_binary(const std::string& program, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, std::chrono::milliseconds limit,
                         const std::vector<SignalStep>& signals) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  LiveProcess process(program, argv, env);
  ProcessResult result;
  if (!process.started()) return result;
  // A step may wait for something outside the output (a request the service
  // saw), so it is asked again every few milliseconds, not only on output.
  for (const SignalStep& step : signals) {
    bool due = false;
    for (;;) {
      result.out = process.out();
      result.err = process.err();
      due = step.when(result);
      if (due || process.output_closed() || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!due) break;
    process.signal(step.signal);
    ++result.signals_sent;
  }
  // What the steps used is taken off the limit: 12 s of 30 s leaves 18 s. Once the deadline has
  // passed this is 0, not negative.
  const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               deadline - std::chrono::steady_clock::now()));
  // Assigns the Exit base alone, so signals_sent keeps its count; the outputs are read again
  // because more may have come during the wait.
  static_cast<Exit&>(result) = process.wait(left);
  result.out = process.out();
  result.err = process.err();
  return result;
}

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + ", signal " + std::to_string(r.term_signal) +
         (r.killed_at_limit ? " (killed at the limit)" : "") + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

}  // namespace tallowmere::testing
