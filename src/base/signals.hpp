// Stop signals (interrupt, termination) turned into a cancelled Context.
//
//   block_stop_signals();            // first thing in main, before any thread
//   ...
//   StopSignals signals(Context::background());
//   runner.Run(signals.context());
//   signals.stop();
#pragma once

#include <memory>

#include "base/context.hpp"

namespace tallowmere {

/// The environment variable through which a parent names a stop event. On
/// Windows a watcher started while it names an existing event takes the
/// event's signalling as an interrupt: a parent without a console (the
/// background launcher) cannot send a console event to its child. Other
/// systems ignore it.
inline constexpr char kStopEventVariable[] = "TALLOWMERE_STOP_EVENT";

/// Keeps interrupt and termination from ending the process, so that only a
/// StopSignals watcher takes them; one that comes while no watcher runs waits
/// for the next. Threads started later inherit this on POSIX, so it must run
/// before any thread starts. Also keeps a write to a closed pipe or past the
/// file-size limit from ending the process (where the system has such
/// signals): the write then fails with its error, which the caller handles.
/// On Windows, termination is also the session's end (logoff, shutdown) and a
/// request to close ("taskkill" without /f), heard through a hidden window of
/// its own unless a parent names a stop event; the end of the session then
/// waits a few seconds for the clean exit.
void block_stop_signals();

/// Watches for interrupt and termination from its construction until stop():
/// the first one cancels context(), later ones do nothing. Destroying it
/// stops the watching and cancels context(). On Windows it is built once the
/// hidden window exists (it waits a few seconds at most), so that a session's
/// end after its construction is heard.
class StopSignals {
 public:
  explicit StopSignals(const Context& parent);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  const Context& context() const { return context_; }

  /// Ends the watching and waits for the watcher to finish; signals that
  /// arrive afterwards stay pending. Running it again does nothing.
  void stop();

 private:
  struct Watcher;
  Context context_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace tallowmere
