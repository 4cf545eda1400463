#include "base/signals.hpp"

#include <mutex>
#include <utility>

#include <windows.h>

#include "base/handle_windows.hpp"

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

VOID CALLBACK on_stop_event(PVOID, BOOLEAN) { deliver(); }

/// The event that kStopEventVariable names; none when it is unset or names
/// no event (the program then stops only on console events).
UniqueHandle open_stop_event() {
  const auto name = wide_environment_variable(kStopEventVariable);
  if (!name) return {};
  return UniqueHandle(::OpenEventW(SYNCHRONIZE, FALSE, name->c_str()));
}

}  // namespace

void block_stop_signals() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(on_console_event, TRUE); });
}

struct StopSignals::Watcher {
  Canceller cancel;
  UniqueHandle stop_event;
  HANDLE stop_wait = nullptr;  // the thread pool's wait on stop_event
};

StopSignals::StopSignals(const Context& parent) : context_(Context::background()) {
  auto [ctx, cancel] = Context::with_cancel(parent);
  context_ = std::move(ctx);
  watcher_ = std::make_unique<Watcher>();
  watcher_->cancel = std::move(cancel);
  block_stop_signals();
  {
    const std::lock_guard lock(watch_mutex);
    watching = &watcher_->cancel;
    if (std::exchange(pending, false)) watcher_->cancel();
  }
  // The event stays signalled once set, so one set before this watcher (or
  // before an earlier one stopped) still counts.
  watcher_->stop_event = open_stop_event();
  if (watcher_->stop_event &&
      !::RegisterWaitForSingleObject(&watcher_->stop_wait, watcher_->stop_event.get(), on_stop_event, nullptr,
                                     INFINITE, WT_EXECUTEONLYONCE)) {
    watcher_->stop_wait = nullptr;
  }
}

StopSignals::~StopSignals() { stop(); }

void StopSignals::stop() {
  // Outside the lock, which the callback takes: this waits until no callback runs.
  if (watcher_ && watcher_->stop_wait != nullptr) {
    ::UnregisterWaitEx(std::exchange(watcher_->stop_wait, nullptr), INVALID_HANDLE_VALUE);
  }
  // Under the lock: once this returns, no handler is inside the canceller.
  const std::lock_guard lock(watch_mutex);
  if (watcher_ && watching == &watcher_->cancel) watching = nullptr;
}

}  // namespace tallowmere
