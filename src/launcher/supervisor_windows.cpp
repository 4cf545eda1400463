#include "launcher/supervisor_windows.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "agent/console_presence_windows.hpp"
#include "agent/version.hpp"
#include "base/child_windows.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"
#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "launcher/backoff.hpp"

namespace tallowmere::launcher {

namespace {

// How long a stopped agent may take to finish its step and exit 0 before its
// job is ended. Well inside the time Windows gives a session's programs.
constexpr DWORD kStopGraceMs = 5000;
constexpr wchar_t kWindowClass[] = L"TallowmereAgentLauncher";
// A wait with no time limit.
constexpr Duration kForever = Duration::max();

std::string exit_text(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return win32_error("GetExitCodeProcess", ::GetLastError()).message();
  return "exit status " + std::to_string(code);
}

DWORD to_ms(Duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Duration::zero())).count();
  return static_cast<DWORD>(std::min<std::int64_t>(ms, INFINITE - 1));
}

class Supervisor {
 public:
  Supervisor(std::string agent, const Settings& settings, RotatingLog& log)
      : agent_(std::move(agent)), log_(log), backoff_(settings.first_backoff) {}

  /// The named objects and the hidden window; false (with a log line) when
  /// the objects cannot be had.
  bool prepare();
  int run();

  /// WM_CLOSE: the loop stops the agent and ends.
  void request_quit() { quit_ = true; }
  /// WM_ENDSESSION: the system may end us once the message returns, so the
  /// agent is stopped now.
  void end_session() {
    if (!quit_) note("会话结束，停止 Agent");
    quit_ = true;
    stop_agent();
  }

 private:
  struct Child {
    UniqueHandle job;
    UniqueHandle process;
    UniqueHandle stop_event;
    UniqueHandle pipe;
    std::unique_ptr<process::PipeReader> reader;
    SteadyTime started;
  };
  enum class Woke { handle, quit, timeout };
  struct Wake {
    Woke why;
    std::size_t index = 0;  // of the handle, for Woke::handle
  };
  enum class Ended { exited, console_agent, quit };

  void note(std::string_view message) {
    // Nowhere better to report a failed write: the next line tries again.
    (void)log_.write_line(stamped_line(real_clock().wall_now(), message));
  }
  /// Until a handle is signalled, `limit` has passed (kForever: never) or a
  /// message asked us to quit; messages are handled meanwhile.
  Wake wait(std::span<const HANDLE> handles, Duration limit);
  bool console_agent_runs();
  bool wait_for_console_agent();
  Result<> start_agent();
  Ended watch_agent();
  void stop_agent();
  std::string finish_agent();

  std::string agent_;
  RotatingLog& log_;
  Backoff backoff_;
  bool quit_ = false;
  UniqueHandle console_mutex_;
  UniqueHandle console_started_;
  std::optional<Child> child_;
  unsigned serial_ = 0;
};

Supervisor* running = nullptr;  // for the window procedure

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam && running != nullptr) running->end_session();
      return 0;
    case WM_CLOSE:
      if (running != nullptr) running->request_quit();
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

bool Supervisor::prepare() {
  console_mutex_.reset(::CreateMutexW(nullptr, FALSE, agent::kConsoleAgentMutex));
  if (!console_mutex_) {
    note(win32_error("创建互斥量失败", ::GetLastError()).message());
    return false;
  }
  console_started_.reset(::CreateEventW(nullptr, FALSE, FALSE, agent::kConsoleAgentStarted));
  if (!console_started_) {
    note(win32_error("创建事件失败", ::GetLastError()).message());
    return false;
  }
  // A hidden top-level window: only such a window hears of the session's
  // end (a message-only one does not), and "taskkill" without /f closes it.
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = on_message;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassW(&window_class);
  const HWND window = ::CreateWindowExW(0, kWindowClass, L"Tallowmere Agent", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                       nullptr, window_class.hInstance, nullptr);
  // Without it the agent still runs; only the clean stop before the
  // session's end is lost, so that is worth a line, not the launcher.
  if (window == nullptr) {
    note(win32_error("创建隐藏窗口失败（会话结束前无法先停止 Agent）", ::GetLastError()).message());
  }
  return true;
}

Supervisor::Wake Supervisor::wait(std::span<const HANDLE> handles, Duration limit) {
  const bool forever = limit == kForever;
  const auto deadline = forever ? SteadyTime::max() : std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (quit_) return {Woke::quit};
    const DWORD count = static_cast<DWORD>(handles.size());
    const DWORD timeout = forever ? INFINITE : to_ms(deadline - std::chrono::steady_clock::now());
    const DWORD woke =
        ::MsgWaitForMultipleObjectsEx(count, handles.data(), timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0 + count) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      continue;
    }
    if (woke == WAIT_TIMEOUT) return {Woke::timeout};
    if (woke < WAIT_OBJECT_0 + count) return {Woke::handle, woke - WAIT_OBJECT_0};
    if (woke >= WAIT_ABANDONED_0 && woke < WAIT_ABANDONED_0 + count) return {Woke::handle, woke - WAIT_ABANDONED_0};
    // The wait itself failed: nothing can be watched any more.
    note(win32_error("等待失败", ::GetLastError()).message());
    quit_ = true;
    return {Woke::quit};
  }
}

bool Supervisor::console_agent_runs() {
  const DWORD taken = ::WaitForSingleObject(console_mutex_.get(), 0);
  if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return true;
  ::ReleaseMutex(console_mutex_.get());
  return false;
}

/// Until the console agent's mutex is free (or abandoned); false on quit.
bool Supervisor::wait_for_console_agent() {
  note("控制台 Agent 正在运行，后台 Agent 暂停");
  const HANDLE handles[] = {console_mutex_.get()};
  for (;;) {
    const Wake woke = wait(handles, kForever);
    if (woke.why == Woke::quit) return false;
    if (woke.why == Woke::handle) break;
  }
  ::ReleaseMutex(console_mutex_.get());
  note("控制台 Agent 已结束，后台 Agent 恢复");
  return true;
}

Result<> Supervisor::start_agent() {
  Child child;
  const std::wstring stop_name = L"Local\\TallowmereAgentStop-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(serial_++);
  child.stop_event.reset(::CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str()));
  if (!child.stop_event) return fail(win32_error("CreateEventW", ::GetLastError()));
  // Inherited by the child, which watches the event as it would Ctrl+C.
  ::SetEnvironmentVariableW(to_wide(kStopEventVariable).c_str(), stop_name.c_str());

  auto null = process::open_null();
  if (!null) return fail(process::start_error(agent_, null.error()));
  auto pipe = process::make_pipe();
  if (!pipe) return fail(process::start_error(agent_, pipe.error()));
  // Only the agent is held in the job: what it starts detached (Docker
  // Desktop) must outlive it, and what it runs sits in jobs of its own.
  auto job = process::make_job(JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
  if (!job) return fail(process::start_error(agent_, job.error()));
  const std::string args[] = {"-claim=false"};
  auto started = process::start_in_job(agent_, args, {null->get(), pipe->write.get(), pipe->write.get()}, job->get());
  if (!started) return fail(started.error());
  pipe->write.reset();

  child.job = std::move(*job);
  child.process = std::move(*started);
  child.pipe = std::move(pipe->read);
  child.reader = std::make_unique<process::PipeReader>(child.pipe.get(), [this](std::string_view bytes) {
    (void)log_.write_output(bytes);
  });
  if (!child.reader->ok()) return fail(win32_error("CreateEventW", ::GetLastError()));
  child.started = std::chrono::steady_clock::now();
  child_ = std::move(child);
  return {};
}

Supervisor::Ended Supervisor::watch_agent() {
  for (;;) {
    if (!child_) return Ended::quit;  // stopped while the session ended
    child_->reader->pump();
    std::vector<HANDLE> handles{child_->process.get(), console_started_.get()};
    if (child_->reader->open()) handles.push_back(child_->reader->event());
    const Wake woke = wait(handles, kForever);
    if (woke.why == Woke::quit) {
      stop_agent();
      return Ended::quit;
    }
    if (woke.why != Woke::handle) continue;
    if (woke.index == 0) return Ended::exited;
    if (woke.index == 1) {
      stop_agent();
      return Ended::console_agent;
    }
  }
}

void Supervisor::stop_agent() {
  if (!child_) return;
  ::SetEvent(child_->stop_event.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
  for (;;) {
    child_->reader->pump();
    std::vector<HANDLE> handles{child_->process.get()};
    if (child_->reader->open()) handles.push_back(child_->reader->event());
    const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                to_ms(deadline - std::chrono::steady_clock::now()));
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) {
      ::TerminateJobObject(child_->job.get(), process::kKilledExitCode);
      ::WaitForSingleObject(child_->process.get(), INFINITE);
      break;
    }
  }
  note("Agent 已停止（" + finish_agent() + "）");
}

/// After the agent's exit: the rest of its output, then the job closed with
/// whatever it left in there. Returns its exit text.
std::string Supervisor::finish_agent() {
  child_->reader->drain();
  (void)log_.finish_output();
  std::string status = exit_text(child_->process.get());
  child_.reset();
  return status;
}

int Supervisor::run() {
  note("Tallowmere Agent " + std::string(agent::kVersion) + " 后台启动器开始运行（" +
       local_date_time(unix_seconds(real_clock().wall_now())) + "），日志：" + log_.path());
  const HANDLE console_started[] = {console_started_.get()};
  while (!quit_) {
    // A console agent that starts after this check sets the event, which
    // the watch below sees.
    ::ResetEvent(console_started_.get());
    if (console_agent_runs()) {
      if (!wait_for_console_agent()) break;
      continue;
    }
    Duration pause{};
    if (auto started = start_agent(); !started) {
      pause = backoff_.after_run(Duration::zero());
      note("启动 Agent 失败：" + started.error().message() + "；" + format_duration(pause) + " 后重试");
    } else {
      note("已启动 Agent：" + agent_ + " -claim=false");
      const Ended ended = watch_agent();
      if (ended != Ended::exited) continue;
      const Duration ran = std::chrono::steady_clock::now() - child_->started;
      const std::string status = finish_agent();
      pause = backoff_.after_run(ran);
      note("Agent 已退出（" + status + "），" + format_duration(pause) + " 后重启");
    }
    // A console agent starting meanwhile ends the wait: the loop pauses.
    (void)wait(console_started, pause);
  }
  note("后台启动器退出");
  return 0;
}

}  // namespace

int supervise(const std::string& agent, const Settings& settings, RotatingLog& log) {
  Supervisor supervisor(agent, settings, log);
  running = &supervisor;
  const int status = supervisor.prepare() ? supervisor.run() : 1;
  running = nullptr;
  return status;
}

}  // namespace tallowmere::launcher
