// Waiting for the interrupt and termination signals on one thread.
#pragma once

namespace tallowmere::devservice {

/// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
/// starts afterwards, so make it before any other thread. The signals then
/// reach only wait().
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// Blocks until SIGINT or SIGTERM arrives, or until wake().
  void wait();
  /// Ends wait() from another thread.
  void wake();
};

}  // namespace tallowmere::devservice
