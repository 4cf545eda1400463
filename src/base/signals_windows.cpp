#include "base/signals.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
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
      // Logoff and shutdown never come here: a program that loads user32
      // hears of them through the session window below.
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

// How long the session's end waits for the clean exit that a stop starts:
// about what the system allows a program before it ends it anyway.
constexpr DWORD kSessionEndHoldMs = 5000;
constexpr wchar_t kSessionWindowClass[] = L"TallowmereAgentSession";

LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The end may still be called off by another program: the stop comes
      // with WM_ENDSESSION.
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        deliver();
        // Returning would let the system end the process now. Held here, the
        // process ends when start-up has finished its clean exit.
        ::Sleep(kSessionEndHoldMs);
      }
      return 0;
    case WM_CLOSE:
      // "taskkill" without /f: a polite stop. Left to the default, the
      // window would be destroyed and the session's end go unheard.
      deliver();
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// Ready once the session window exists or could not be made; invalid when
// no window is made (a parent's stop event serves instead).
std::shared_future<void> session_window_ready;
// A window that is slow to come holds up the start no longer than this.
constexpr auto kSessionWindowPatience = std::chrono::seconds(10);

/// A program that loads user32 hears of logoff and shutdown only through a
/// top-level window (a message-only one does not do), not through its
/// console handler: a hidden one on a thread of its own, for the whole run.
void watch_session_end() {
  std::promise<void> made;
  session_window_ready = made.get_future().share();
  std::thread([made = std::move(made)]() mutable {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_session_message;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kSessionWindowClass;
    const bool window = ::RegisterClassW(&window_class) != 0 &&
                        ::CreateWindowExW(0, kSessionWindowClass, L"Tallowmere Agent", WS_OVERLAPPED, 0, 0, 0, 0,
                                          nullptr, nullptr, window_class.hInstance, nullptr) != nullptr;
    made.set_value();
    if (window) {
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    }
    // Never ends, without a window too: a thread that ends while the
    // process exits can cost the process its exit status under Wine.
    for (;;) ::Sleep(INFINITE);
  }).detach();
}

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
  std::call_once(installed, [] {
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    // A parent that names a stop event (the launcher) hears of the
    // session's end itself and stops us through the event.
    if (!wide_environment_variable(kStopEventVariable)) watch_session_end();
  });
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
  // From here on the session's end is heard: a logoff right after start-up
  // would otherwise find no window of ours to tell.
  if (session_window_ready.valid()) session_window_ready.wait_for(kSessionWindowPatience);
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
