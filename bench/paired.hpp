// Two operations timed in turns within each benchmark iteration, so that
// both see the same machine while its load drifts; the order swaps every
// iteration. The iteration time reported is the first operation's.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace tallowmere::bench {

class Paired {
 public:
  /// Runs `subject` and `baseline` (each returns false on failure) once each.
  template <class Subject, class Baseline>
  bool run(benchmark::State& state, Subject&& subject, Baseline&& baseline) {
    double subject_seconds = 0;
    double baseline_seconds = 0;
    const bool subject_first = turn_++ % 2 == 0;
    const bool ok = subject_first
                        ? timed(subject, subject_seconds) && timed(baseline, baseline_seconds)
                        : timed(baseline, baseline_seconds) && timed(subject, subject_seconds);
    subject_total_ += subject_seconds;
    baseline_total_ += baseline_seconds;
    state.SetIterationTime(subject_seconds);
    return ok;
  }

  double subject_seconds() const { return subject_total_; }
  double baseline_seconds() const { return baseline_total_; }

 private:
  template <class F>
  static bool timed(F& operation, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = operation();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
  }

  unsigned turn_ = 0;
  double subject_total_ = 0;
  double baseline_total_ = 0;
};

}  // namespace tallowmere::bench
