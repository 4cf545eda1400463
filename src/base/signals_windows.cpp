#include "base/signals.hpp"

#include <mutex>
#include <utility>

#include <windows.h>

namespace tallowmere {

namespace {

// The system calls the console handler on a thread of its own; it reaches
// the current watcher through this state.
std::mutex watch_mutex;
Canceller* watching = nullptr;  // the current watcher's, if any
bool pending = false;           // a stop event that came while none watched

void deliver() {
  const std::lock_guard lock(watch_mutex);
  if (watching != nullptr) {
    (*watching)();
  } else {
    pending = true;
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      deliver();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      deliver();
      // Returning would let the system end the process now. Held here, the
      // process ends when start-up has finished its clean exit (or when the
      // few seconds the system allows have passed).
      for (;;) ::Sleep(INFINITE);
    default:
      return FALSE;
  }
}

}  // namespace

void block_stop_signals() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(on_console_event, TRUE); });
}

struct StopSignals::Watcher {
  Canceller cancel;
};

StopSignals::StopSignals(const Context& parent) : context_(Context::background()) {
  auto [ctx, cancel] = Context::with_cancel(parent);
  context_ = std::move(ctx);
  watcher_ = std::make_unique<Watcher>();
  watcher_->cancel = std::move(cancel);
  block_stop_signals();
  const std::lock_guard lock(watch_mutex);
  watching = &watcher_->cancel;
  if (std::exchange(pending, false)) watcher_->cancel();
}

StopSignals::~StopSignals() { stop(); }

void StopSignals::stop() {
  // Under the lock: once this returns, no handler is inside the canceller.
  const std::lock_guard lock(watch_mutex);
  if (watcher_ && watching == &watcher_->cancel) watching = nullptr;
}

}  // namespace tallowmere
