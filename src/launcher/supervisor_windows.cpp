#include "launcher/supervisor_windows.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/console_presence_windows.hpp"
#include "agent/version.hpp"
#include "base/child_windows.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"
#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "launcher/backoff.hpp"
#include "launcher/claim_window_windows.hpp"
#include "launcher/diagnostics_windows.hpp"
#include "launcher/shell_windows.hpp"
#include "launcher/status.hpp"
#include "launcher/status_file.hpp"
#include "launcher/tray_windows.hpp"

namespace tallowmere::launcher {

namespace {

// How long a stopped agent may take to finish its step and exit 0 before its
// job is ended. Well inside the time Windows gives a session's programs.
constexpr DWORD kStopGraceMs = 5000;
constexpr wchar_t kWindowClass[] = L"TallowmereAgentLauncher";
// Posted to the window when a diagnostics report saved from the menu is done.
constexpr UINT kDiagnosticsDone = WM_APP + 2;
// A wait with no time limit.
constexpr Duration kForever = Duration::max();
// How often lines that the log could not take are tried again while no new
// output comes, and how long they are tried for when we end.
constexpr Duration kLogRetry = std::chrono::seconds(1);
constexpr Duration kLogRetryAtEnd = std::chrono::seconds(2);

std::string exit_text(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return win32_error("GetExitCodeProcess", ::GetLastError()).message();
  return "exit status " + std::to_string(code);
}

DWORD to_ms(Duration d) { return wait_milliseconds<DWORD>(d, INFINITE - 1); }

class Supervisor {
 public:
  Supervisor(std::string agent, const Settings& settings, RotatingLog& log, const LauncherFiles& files)
      : agent_(std::move(agent)),
        log_(log),
        backoff_(settings.first_backoff),
        settings_(settings),
        files_(files),
        model_(settings.interval.value_or(kAgentInterval), real_clock().wall_now()) {}
  ~Supervisor() {
    if (diagnostics_.joinable()) diagnostics_.join();
  }

  /// The named objects and the hidden window; false (with a log line) when
  /// the objects cannot be had.
  bool prepare();
  int run();

  /// WM_CLOSE: the loop stops the agent and ends.
  void request_quit() { quit_ = true; }
  /// A message to the window that may be the icon's; true when it was.
  bool tray_message(UINT message, WPARAM wparam, LPARAM lparam);
  /// A report saved from the menu is written (or failed): show it.
  void diagnostics_done();
  /// WM_ENDSESSION: the system may end us once the message returns, so the
  /// agent is stopped and the last line written now.
  void end_session() {
    if (!quit_) note("会话结束，停止 Agent");
    quit_ = true;
    stop_agent();
    say_goodbye();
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
  enum class Woke { handle, quit, new_claim, timeout };
  struct Wake {
    Woke why;
    std::size_t index = 0;  // of the handle, for Woke::handle
  };
  enum class Ended { exited, console_agent, quit, new_claim };

  void note(std::string_view message) { logged(log_.write_line(stamped_line(real_clock().wall_now(), message))); }
  /// A write to the log that failed left its lines waiting in the log, which
  /// tries them again on the next write and wait() every kLogRetry; once
  /// they are in, a line says what held them up.
  void logged(Result<> written);
  /// The launcher's last line, once: at the end of run() or, at the
  /// session's end, before the system may end the process.
  void say_goodbye() {
    if (!std::exchange(said_goodbye_, true)) note("后台启动器退出");
  }
  /// Until a handle is signalled, `limit` has passed (kForever: never) or a
  /// message asked us to quit; messages are handled meanwhile.
  /// `new_claim_wakes`: a request for a new claim code ends the wait too.
  Wake wait(std::span<const HANDLE> handles, Duration limit, bool new_claim_wakes = false);
  bool console_agent_runs();
  bool wait_for_console_agent();
  /// Shows the model's state (icon, status.json) when it changed or the
  /// file is due again.
  void publish();
  void run_menu_command(MenuCommand command);
  void save_diagnostics();
  Result<> start_agent(bool claim_run);
  Ended watch_agent();
  void stop_agent();
  std::string finish_agent();

  std::string agent_;
  RotatingLog& log_;
  Backoff backoff_;
  bool quit_ = false;
  bool said_goodbye_ = false;
  HWND window_ = nullptr;
  std::string log_held_up_;  // why lines wait for the log, until they are in
  UniqueHandle console_mutex_;
  UniqueHandle console_started_;
  UniqueHandle background_mutex_;
  std::optional<Child> child_;
  unsigned serial_ = 0;

  const Settings& settings_;
  const LauncherFiles& files_;
  StatusModel model_;
  std::optional<Tray> tray_;
  ClaimWindow claim_window_;
  std::optional<Status> published_;
  std::int64_t published_at_ = 0;
  bool claim_requested_ = false;  // "Get a new claim code": the next start registers
  std::jthread diagnostics_;
  std::optional<Result<std::string>> diagnostics_result_;  // handed over by kDiagnosticsDone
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
    case kDiagnosticsDone:
      if (running != nullptr) running->diagnostics_done();
      return 0;
    default:
      if (running != nullptr && running->tray_message(message, wparam, lparam)) return 0;
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void Supervisor::logged(Result<> written) {
  if (!written) {
    // Otherwise a rotation failed, and the lines went on into agent.log.
    if (log_.behind() && log_held_up_.empty()) log_held_up_ = written.error().message();
    return;
  }
  if (log_held_up_.empty() || log_.behind()) return;
  note("日志曾无法写入（" + std::exchange(log_held_up_, {}) + "），其间的输出已补上");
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
  background_mutex_.reset(::CreateMutexW(nullptr, FALSE, agent::kBackgroundAgentMutex));
  if (!background_mutex_) {
    note(win32_error("创建互斥量失败", ::GetLastError()).message());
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
  window_ = window;
  if (window != nullptr && settings_.tray) tray_.emplace(window);
  publish();
  return true;
}

Supervisor::Wake Supervisor::wait(std::span<const HANDLE> handles, Duration limit, bool new_claim_wakes) {
  const bool forever = limit == kForever;
  const auto deadline = forever ? SteadyTime::max() : std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (quit_) return {Woke::quit};
    if (claim_requested_ && new_claim_wakes) return {Woke::new_claim};
    // The state changes by time alone (a code expires, the service is
    // silent too long), and status.json is refreshed now and then.
    const WallTime wall = real_clock().wall_now();
    WallTime look_again = WallTime(std::chrono::seconds(published_at_)) + kStatusRefresh;
    if (const auto change = model_.next_change()) look_again = std::min(look_again, *change);
    const Duration to_look = std::max<Duration>(look_again - wall, Duration::zero());
    const Duration left = forever ? kForever : deadline - std::chrono::steady_clock::now();
    const bool look_first = to_look < left;
    const DWORD count = static_cast<DWORD>(handles.size());
    const bool log_behind = log_.behind();
    DWORD timeout = look_first ? to_ms(to_look) : forever ? INFINITE : to_ms(left);
    if (log_behind) timeout = std::min(timeout, to_ms(kLogRetry));
    const DWORD woke =
        ::MsgWaitForMultipleObjectsEx(count, handles.data(), timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0 + count) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      continue;
    }
    if (woke == WAIT_TIMEOUT) {
      if (log_behind) logged(log_.catch_up());
      if (std::chrono::steady_clock::now() >= deadline) return {Woke::timeout};
      model_.tick(real_clock().wall_now());
      publish();
      continue;
    }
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
  model_.paused(real_clock().wall_now());
  publish();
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

void Supervisor::publish() {
  const Status& status = model_.status();
  const std::int64_t now = unix_now();
  const bool changed = !published_ || *published_ != status;
  if (!changed && now - published_at_ < std::chrono::duration_cast<std::chrono::seconds>(kStatusRefresh).count()) {
    return;
  }
  if (auto saved = save_status(files_.status, status, now); !saved) {
    // Said once per change: a folder that cannot be written must not fill the log.
    if (changed) note("写入状态文件失败：" + saved.error().message());
  }
  published_at_ = now;
  if (changed && tray_) tray_->show(status);
  if (changed) claim_window_.update(status.claim);
  published_ = status;
}

bool Supervisor::tray_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!tray_ || (message != kTrayMessage && message < 0xC000)) return false;
  if (const auto command = tray_->handle(message, wparam, lparam)) run_menu_command(*command);
  return message == kTrayMessage;
}

void Supervisor::run_menu_command(MenuCommand command) {
  const Status& status = model_.status();
  switch (command) {
    case MenuCommand::open_claim_page:
      // The window with the code, the QR code and the button to the page.
      if (status.claim && !status.claim->expired) claim_window_.show(*status.claim);
      return;
    case MenuCommand::claim_balloon:
      // Only a web address: the log is text from elsewhere, and the shell
      // would run a program or open a file for other schemes.
      if (status.claim) ignore_error(open_web_address(status.claim->address), "a menu action that fails changes nothing; the owner can choose it again");
      return;
    case MenuCommand::copy_claim_code:
      if (status.claim) ignore_error(copy_to_clipboard(window_, status.claim->code), "a menu action that fails changes nothing; the owner can choose it again");
      return;
    case MenuCommand::new_claim_code:
      note("按菜单要求重新注册，以获取新的认领码");
      claim_requested_ = true;
      return;
    case MenuCommand::open_log_folder:
      ignore_error(open_folder(settings_.log_dir), "a menu action that fails changes nothing; the owner can choose it again");
      return;
    case MenuCommand::save_diagnostics:
      save_diagnostics();
      return;
    case MenuCommand::quit:
      request_quit();
      return;
    case MenuCommand::state_line:
    case MenuCommand::separator:
      return;
  }
}

void Supervisor::save_diagnostics() {
  if (diagnostics_.joinable()) return;  // one report at a time
  DiagnosticsRequest request{
      .file = "",
      .agent = agent_,
      .log_dir = settings_.log_dir,
      .config = files_.config,
      .state = status_answer(status_json(model_.status(), unix_now()), true, unix_now(), false).text,
      .claim_code = model_.status().claim ? model_.status().claim->code : "",
  };
  // docker and wsl may take their full time limits: not on the window's thread.
  diagnostics_ = std::jthread([this, request = std::move(request)] {
    diagnostics_result_ = write_diagnostics(request);
    ::PostMessageW(window_, kDiagnosticsDone, 0, 0);
  });
}

void Supervisor::diagnostics_done() {
  if (diagnostics_.joinable()) diagnostics_.join();
  if (!diagnostics_result_) return;
  if (*diagnostics_result_) {
    note("诊断报告已保存：" + **diagnostics_result_);
    ignore_error(show_in_explorer(**diagnostics_result_),
                 "the report is saved and its path in the log: Explorer is a courtesy");
  } else {
    note("保存诊断报告失败：" + diagnostics_result_->error().message());
    ::MessageBoxW(window_, to_wide("The diagnostics report could not be saved:\n" +
                                   diagnostics_result_->error().message()).c_str(),
                  L"Tallowmere Agent", MB_OK | MB_ICONERROR);
  }
  diagnostics_result_.reset();
}

Result<> Supervisor::start_agent(bool claim_run) {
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
  // -claim registers again, which prints a new claim code (or that the
  // device is already bound).
  std::vector<std::string> args{claim_run ? "-claim" : "-claim=false"};
  if (settings_.interval) args.push_back("-interval=" + format_duration(*settings_.interval));
  auto started = process::start_in_job(agent_, args, {null->get(), pipe->write.get(), pipe->write.get()}, job->get());
  if (!started) return fail(started.error());
  pipe->write.reset();

  child.job = std::move(*job);
  child.process = std::move(*started);
  child.pipe = std::move(pipe->read);
  child.reader = std::make_unique<process::PipeReader>(child.pipe.get(), [this](std::string_view bytes) {
    logged(log_.write_output(bytes));
    model_.output(real_clock().wall_now(), bytes);
    publish();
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
    const Wake woke = wait(handles, kForever, true);
    if (woke.why == Woke::quit) {
      stop_agent();
      return Ended::quit;
    }
    if (woke.why == Woke::new_claim) {
      stop_agent();
      return Ended::new_claim;
    }
    if (woke.why != Woke::handle) continue;
    if (woke.index == 0) return Ended::exited;
    // The event only wakes us: the mutex tells whether a console agent runs.
    if (woke.index == 1 && console_agent_runs()) {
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
  logged(log_.finish_output());
  model_.output_ended(real_clock().wall_now());
  std::string status = exit_text(child_->process.get());
  child_.reset();
  return status;
}

int Supervisor::run() {
  note("Tallowmere Agent " + std::string(agent::kVersion) + " 后台启动器开始运行（" +
       local_date_time(unix_seconds(real_clock().wall_now())) + "），日志：" + log_.path());
  const HANDLE console_started[] = {console_started_.get()};
  const HANDLE background[] = {background_mutex_.get()};
  while (!quit_) {
    // Held from this look at the console agent's mutex until our agent has
    // ended: a console agent that takes its mutex after the look waits for
    // it, and its event wakes the watch below, which stops our agent.
    if (wait(background, kForever).why == Woke::quit) break;
    if (console_agent_runs()) {
      ::ReleaseMutex(background_mutex_.get());
      if (!wait_for_console_agent()) break;
      continue;
    }
    Duration pause{};
    const bool claim_run = std::exchange(claim_requested_, false);
    if (auto started = start_agent(claim_run); !started) {
      ::ReleaseMutex(background_mutex_.get());
      pause = backoff_.after_run(Duration::zero());
      note("启动 Agent 失败：" + started.error().message() + "；" + format_duration(pause) + " 后重试");
      model_.agent_ended(real_clock().wall_now(), started.error().message(), real_clock().wall_now() + pause);
      publish();
    } else {
      note(std::string("已启动 Agent：") + agent_ + (claim_run ? " -claim" : " -claim=false"));
      model_.agent_started(real_clock().wall_now(), claim_run);
      publish();
      const Ended ended = watch_agent();
      ::ReleaseMutex(background_mutex_.get());
      if (ended != Ended::exited) continue;
      const Duration ran = std::chrono::steady_clock::now() - child_->started;
      const std::string status = finish_agent();
      pause = backoff_.after_run(ran);
      note("Agent 已退出（" + status + "），" + format_duration(pause) + " 后重启");
      model_.agent_ended(real_clock().wall_now(), status, real_clock().wall_now() + pause);
      publish();
    }
    // A console agent starting meanwhile ends the wait (the loop pauses),
    // and so does a request for a new claim code (the agent starts at once);
    // a wake left from a console agent that has ended already does not.
    const SteadyTime resume = std::chrono::steady_clock::now() + pause;
    for (;;) {
      const Wake woke = wait(console_started, resume - std::chrono::steady_clock::now(), true);
      if (woke.why != Woke::handle || console_agent_runs()) break;
    }
  }
  say_goodbye();
  // What the log could not take yet is lost with us: a last few tries.
  const auto give_up = std::chrono::steady_clock::now() + kLogRetryAtEnd;
  while (log_.behind() && std::chrono::steady_clock::now() < give_up) {
    ::Sleep(100);
    logged(log_.catch_up());
  }
  return 0;
}

}  // namespace

int supervise(const std::string& agent, const Settings& settings, RotatingLog& log, const LauncherFiles& files) {
  Supervisor supervisor(agent, settings, log, files);
  running = &supervisor;
  const int status = supervisor.prepare() ? supervisor.run() : 1;
  running = nullptr;
  return status;
}

}  // namespace tallowmere::launcher
