#include "launcher/supervisor_windows.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "agent/config.hpp"
#include "agent/console_presence_windows.hpp"
#include "agent/version.hpp"
#include "base/c_handle.hpp"
#include "base/child_windows.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"
#include "base/fs.hpp"
#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "launcher/check_rounds.hpp"
#include "launcher/claim_window_windows.hpp"
#include "launcher/diagnostics_windows.hpp"
#include "launcher/network_watch_windows.hpp"
#include "launcher/node_checks_windows.hpp"
#include "launcher/shell_windows.hpp"
#include "launcher/status.hpp"
#include "launcher/status_file.hpp"
#include "launcher/status_view.hpp"
#include "launcher/supervision.hpp"
#include "launcher/texts.hpp"
#include "launcher/tray_updates.hpp"
#include "launcher/tray_windows.hpp"
#include "launcher/update_schedule.hpp"

namespace tallowmere::launcher {

namespace {

// How long a stopped agent may take to finish its step and exit 0 before its
// job is ended. Well inside the time Windows gives a session's programs.
constexpr Duration kStopGrace = std::chrono::seconds(5);
// At the session's end the window waits this long for supervision to have
// stopped the agent: the grace, and time to write the last lines.
constexpr DWORD kSessionEndWaitMs = 8000;
// A console agent holds the background mutex only for a look at it.
constexpr DWORD kBackgroundMutexWaitMs = 5000;
// How long what the log could not take yet is tried when we end.
constexpr Duration kLogRetryAtEnd = std::chrono::seconds(2);

// Posted to the window by supervision, and by the diagnostics thread.
constexpr UINT kStatusChanged = WM_APP + 2;
constexpr UINT kShowClaim = WM_APP + 4;
constexpr UINT kSupervisionDone = WM_APP + 5;
constexpr UINT kDiagnosticsDone = WM_APP + 6;
// Posted by the threads of the updates; numbered apart from the others.
constexpr UINT kUpdateChecked = WM_APP + 20;
constexpr UINT kUpdateEnded = WM_APP + 21;
constexpr UINT_PTR kUpdateTimer = 20;

using ChangeNotification = CHandle<void, ::FindCloseChangeNotification>;

ChangeNotification watch_folder(const std::string& folder, DWORD filter) {
  const HANDLE handle = ::FindFirstChangeNotificationW(to_wide(folder).c_str(), FALSE, filter);
  return ChangeNotification(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::string exit_text(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return win32_error("GetExitCodeProcess", ::GetLastError()).message();
  return "exit status " + std::to_string(code);
}

DWORD to_ms(Duration d) { return wait_milliseconds<DWORD>(std::max(d, Duration::zero()), INFINITE - 1); }

// The launcher's line before a start that registers: why it registers.
std::string_view registration_line(StartReason reason) {
  switch (reason) {
    case StartReason::first:
    case StartReason::restart:
      return "尚不知本机是否已绑定，注册一次";
    case StartReason::resume:
      return "控制台 Agent 运行期间可能已重新注册，重新注册以获取最新的绑定码";
    case StartReason::check_claim:
      return "按要求检查本机是否已绑定（重新注册）";
    case StartReason::new_claim_code:
      return "按要求重新注册，以获取新的绑定码";
    case StartReason::code_expired:
      return "绑定码已过期，重新注册以获取新的绑定码";
    case StartReason::config_changed:
      return "agent.json 已被其他程序改写，重新注册";
    case StartReason::token_rejected:
      return "服务端已不认识本机，重新注册以获取新的绑定码";
  }
  return "";
}

// What the window's thread hands to supervision.
struct Quit {};
struct SessionEnd {};
struct Note {
  std::string line;
};
/// A round of the node checks ended, on its thread.
struct ChecksDone {
  std::vector<Check> checks;
};
/// An address of this PC came or went.
struct NetworkChanged {};
using Event = std::variant<Request, Quit, SessionEnd, Note, ChecksDone, NetworkChanged>;

/// Events from the window's thread, with an event handle that supervision
/// waits on beside its other handles.
class Inbox {
 public:
  Inbox() : ready_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  bool ok() const { return static_cast<bool>(ready_); }
  HANDLE ready() const { return ready_.get(); }
  void post(Event event) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(event));
    }
    ::SetEvent(ready_.get());
  }
  std::deque<Event> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  UniqueHandle ready_;
  std::mutex mu_;
  std::deque<Event> events_;
};

class Supervisor {
 public:
  Supervisor(std::string agent, const Settings& settings, RotatingLog& log, const LauncherFiles& files,
             std::string machine_server, UpdateChecker check_update)
      : agent_(std::move(agent)),
        log_(log),
        settings_(settings),
        files_(files),
        machine_server_(std::move(machine_server)),
        policy_(real_clock(),
                PolicySettings{.interval = settings.interval.value_or(kAgentInterval),
                               .first_backoff = settings.first_backoff,
                               .stop_grace = kStopGrace},
                known_claim()),
        check_rounds_(real_clock().now(), CheckTiming{.every = settings.checks_every}),
        latest_(policy_.status()),
        finished_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        check_update_(std::move(check_update)),
        update_scope_(Context::with_cancel(Context::background())) {}
  ~Supervisor() {
    if (diagnostics_.joinable()) diagnostics_.join();
    // A round still running posts into the inbox, which must outlive it.
    if (checks_.joinable()) checks_.join();
  }

  /// The named objects and the hidden window; false (with a log line) when
  /// the objects cannot be had.
  bool prepare();
  /// Supervision on its thread, the window's messages on this one, until
  /// supervision has finished.
  int run();

  LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  struct Child {
    UniqueHandle job;
    UniqueHandle process;
    UniqueHandle stop_event;
    UniqueHandle pipe;
    std::unique_ptr<process::PipeReader> reader;
  };

  // --- supervision's thread ---
  void supervise();
  void execute(const Supervision::Actions& actions);
  void execute(const Action& action);
  void start(const Action& action);
  Result<> start_agent(bool claim);
  void agent_ended();
  void serve_output();
  void watch_config();
  void config_touched();
  void handle(Event event);
  bool console_agent_runs();
  void publish();
  void note(std::string_view message) { logged(log_.write_line(stamped_line(real_clock().wall_now(), message))); }
  /// A write that failed left its lines waiting in the log, which tries them
  /// again on the next write and at the policy's retry; once they are in, a
  /// line says what held them up.
  void logged(Result<> written);
  ClaimRecord known_claim() const;
  // The node checks.
  void watch_network();
  void run_due_checks();
  void checks_done(const std::vector<Check>& checks);

  // --- the window's thread ---
  void show_latest();
  void run_menu_command(MenuCommand command);
  void save_diagnostics();
  void diagnostics_done();
  void confirm_quit();
  void show_fix(MenuCommand command, const Status& status);

  // --- the window's thread: updates ---
  void start_updates();
  void arm_update_timer();
  void check_for_update(CheckCause cause);
  void update_checked();
  void install_update();
  void install_ended();
  /// The failure --update recorded, shown when it is fresh, then removed.
  void show_recorded_failure(const std::string& fallback_version, std::string_view fallback_why);
  void show_updates(const std::optional<Balloon>& balloon);

  std::string agent_;
  RotatingLog& log_;
  const Settings& settings_;
  const LauncherFiles& files_;
  std::string machine_server_;
  Supervision policy_;

  // Supervision's own.
  UniqueHandle console_mutex_;
  UniqueHandle console_started_;
  UniqueHandle background_mutex_;
  std::optional<Child> child_;
  std::vector<std::string> child_args_;
  bool holding_background_ = false;
  std::string output_;  // what the pipe gave since it was last handed to the policy
  bool stop_asked_ = false;
  bool paused_ = false;
  bool finished_flag_ = false;
  std::string ended_text_;     // how the agent ended, for the line the next action completes
  bool start_failed_ = false;  // ended_text_ is why a start failed
  std::string log_held_up_;
  unsigned serial_ = 0;
  std::string config_folder_;
  ChangeNotification config_watch_;
  ChangeNotification parent_watch_;
  std::optional<std::string> config_device_;
  std::optional<Status> saved_;  // the last state status.json was written with (or tried)
  std::optional<Status> flushed_;  // the last state written to it durably
  std::int64_t flushed_at_ = 0;
  // The node checks: one round at a time, on a thread of its own, since
  // they may take their limits (a few seconds each).
  CheckRounds check_rounds_;
  std::jthread checks_;
  std::optional<NetworkWatch> network_watch_;
  std::vector<std::string> lasting_problems_;  // ids, for the log

  // Shared: the state to show, handed from supervision to the window.
  std::mutex latest_mu_;
  Status latest_;
  Inbox inbox_;
  UniqueHandle finished_;

  // The window's own.
  HWND window_ = nullptr;
  std::optional<Tray> tray_;
  ClaimWindow claim_window_{[this] { inbox_.post(Request{Request::Kind::check_claim, kFromTray}); },
                            [this] { inbox_.post(Request{Request::Kind::new_claim_code, kFromTray}); }};
  std::jthread diagnostics_;
  std::optional<Result<std::string>> diagnostics_result_;  // handed over by kDiagnosticsDone

  // The window's own: updates, when this build has them.
  UpdateChecker check_update_;
  std::pair<Context, Canceller> update_scope_;  // cancelled when we end: a check in flight gives up
  std::optional<TrayUpdates> updates_;
  std::optional<UpdateSchedule> update_schedule_;
  bool first_check_done_ = false;
  CheckCause update_cause_ = CheckCause::first;
  std::optional<CheckedUpdate> update_result_;  // handed over by kUpdateChecked
  std::jthread update_check_;                   // after what it writes: joined before that goes
  UniqueHandle installer_;                      // the --update we started
  std::string installing_;                      // the version it was started for
  std::jthread installer_wait_;
};

Supervisor* running = nullptr;  // for the window procedure

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (running != nullptr) return running->on_message(window, message, wparam, lparam);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

ClaimRecord Supervisor::known_claim() const {
  auto config = agent::LoadConfig(files_.config);
  const std::string device = config ? config->DeviceUID : "";
  std::optional<bool> claimed;
  if (auto recorded = fs::read_file_if_exists(files_.claimed); recorded && *recorded) {
    claimed = recorded_claim(**recorded, device);
  }
  return {device, claimed};
}

void Supervisor::logged(Result<> written) {
  if (log_.behind()) execute(policy_.log_behind());
  if (!written) {
    // Otherwise a rotation failed, and the lines went on into agent.log.
    if (log_.behind() && log_held_up_.empty()) log_held_up_ = written.error().message();
    return;
  }
  if (log_held_up_.empty() || log_.behind()) return;
  note("日志曾无法写入（" + std::exchange(log_held_up_, {}) + "），其间的输出已补上");
}

bool Supervisor::prepare() {
  const auto failed = [this](std::string_view what) {
    note(win32_error(what, ::GetLastError()).message());
    return false;
  };
  console_mutex_.reset(::CreateMutexW(nullptr, FALSE, agent::kConsoleAgentMutex));
  if (!console_mutex_) return failed("创建互斥量失败");
  console_started_.reset(::CreateEventW(nullptr, FALSE, FALSE, agent::kConsoleAgentStarted));
  if (!console_started_) return failed("创建事件失败");
  background_mutex_.reset(::CreateMutexW(nullptr, FALSE, agent::kBackgroundAgentMutex));
  if (!background_mutex_) return failed("创建互斥量失败");
  if (!inbox_.ok() || !finished_) return failed("创建事件失败");
  // A hidden top-level window: only such a window hears of the session's
  // end (a message-only one does not), and "taskkill" without /f closes it.
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kLauncherWindowClass;
  ::RegisterClassW(&window_class);
  window_ = ::CreateWindowExW(0, kLauncherWindowClass, L"Tallowmere Agent", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, window_class.hInstance, nullptr);
  // Without it the agent still runs; only the clean stop before the
  // session's end (and the icon) is lost, so that is worth a line, not the launcher.
  if (window_ == nullptr) note(win32_error("创建隐藏窗口失败（会话结束前无法先停止 Agent）", ::GetLastError()).message());
  if (window_ != nullptr && settings_.tray) tray_.emplace(window_);
  show_latest();
  start_updates();
  return true;
}

int Supervisor::run() {
  std::jthread supervision([this] { supervise(); });
  if (window_ == nullptr) {
    ::WaitForSingleObject(finished_.get(), INFINITE);
    return 0;
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // The claim window's keys (Tab, Enter, Space, Esc) as a dialog's.
    if (claim_window_.dialog_message(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  supervision.join();
  update_scope_.second();
  claim_window_.close();
  tray_.reset();
  ::DestroyWindow(window_);
  window_ = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Supervision's thread.

void Supervisor::supervise() {
  note("Tallowmere Agent " + std::string(agent::kVersion) + " 后台启动器开始运行（" +
       local_date_time(unix_seconds(real_clock().wall_now())) + "），日志：" + log_.path());
  config_folder_ = fs::parent_dir(files_.config);
  config_device_ = policy_.claim_record().device;
  watch_config();
  watch_network();
  execute(policy_.begin());
  while (!finished_flag_) {
    run_due_checks();
    // In this order: a quit first, then whatever the agent said before it ended.
    std::vector<HANDLE> handles{inbox_.ready(), paused_ ? console_mutex_.get() : console_started_.get()};
    if (config_watch_) handles.push_back(config_watch_.get());
    if (parent_watch_) handles.push_back(parent_watch_.get());
    const std::size_t pipe_at = handles.size();
    if (child_ && child_->reader->open()) handles.push_back(child_->reader->event());
    const std::size_t exit_at = handles.size();
    if (child_) handles.push_back(child_->process.get());

    DWORD timeout = INFINITE;
    if (const auto wake = policy_.next_wake()) timeout = to_ms(*wake - real_clock().now());
    if (const auto round = check_rounds_.next_round()) timeout = std::min(timeout, to_ms(*round - real_clock().now()));
    const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
    if (woke == WAIT_TIMEOUT) {
      execute(policy_.timer());
      continue;
    }
    std::size_t index = 0;
    if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + handles.size()) {
      index = woke - WAIT_OBJECT_0;
    } else if (woke >= WAIT_ABANDONED_0 && woke < WAIT_ABANDONED_0 + handles.size()) {
      index = woke - WAIT_ABANDONED_0;
    } else {
      // The wait itself failed: nothing can be watched any more.
      note(win32_error("等待失败", ::GetLastError()).message());
      execute(policy_.quit());
      if (child_) {
        ::TerminateJobObject(child_->job.get(), process::kKilledExitCode);
        ::WaitForSingleObject(child_->process.get(), INFINITE);
        agent_ended();
      }
      finished_flag_ = true;
      break;
    }
    if (index == 0) {
      for (Event& event : inbox_.take()) handle(std::move(event));
    } else if (index == 1 && paused_) {
      // The console agent's mutex is ours now: it has ended.
      ::ReleaseMutex(console_mutex_.get());
      paused_ = false;
      note("控制台 Agent 已结束，后台 Agent 恢复");
      execute(policy_.console_agent_ended());
    } else if (index == 1) {
      // The event only wakes us: the mutex tells whether a console agent runs.
      if (console_agent_runs()) execute(policy_.console_agent_started());
    } else if (index < pipe_at) {
      if (handles[index] == parent_watch_.get()) {
        ::FindNextChangeNotification(parent_watch_.get());
        // The folder may be new, or gone: watch it afresh.
        config_watch_.reset();
        watch_config();
      } else {
        ::FindNextChangeNotification(config_watch_.get());
      }
      config_touched();
    } else if (index == pipe_at && index < exit_at) {
      serve_output();
    } else if (index == exit_at) {
      agent_ended();
    }
  }
  note("后台启动器退出");
  // What the log could not take yet is lost with us: a last few tries.
  const auto give_up = std::chrono::steady_clock::now() + kLogRetryAtEnd;
  while (log_.behind() && std::chrono::steady_clock::now() < give_up) {
    ::Sleep(100);
    logged(log_.catch_up());
  }
  ::SetEvent(finished_.get());
  if (window_ != nullptr) ::PostMessageW(window_, kSupervisionDone, 0, 0);
}

void Supervisor::watch_config() {
  constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
  if (!config_watch_) config_watch_ = watch_folder(config_folder_, kChanges);
  // The folder itself made or removed (the device forgotten).
  if (!parent_watch_) parent_watch_ = watch_folder(fs::parent_dir(config_folder_), FILE_NOTIFY_CHANGE_DIR_NAME);
}

void Supervisor::config_touched() {
  auto config = agent::LoadConfig(files_.config);
  // A file being written, or one that does not read, tells nothing yet.
  if (!config) return;
  if (config_device_ == config->DeviceUID) return;
  config_device_ = config->DeviceUID;
  execute(policy_.config_changed(config->DeviceUID));
}

void Supervisor::handle(Event event) {
  if (const auto* request = std::get_if<Request>(&event)) {
    execute(policy_.request(*request));
  } else if (std::holds_alternative<Quit>(event)) {
    execute(policy_.quit());
  } else if (std::holds_alternative<SessionEnd>(event)) {
    note("会话结束，停止 Agent");
    execute(policy_.quit());
  } else if (const auto* line = std::get_if<Note>(&event)) {
    note(line->line);
  } else if (const auto* done = std::get_if<ChecksDone>(&event)) {
    checks_done(done->checks);
  } else if (std::holds_alternative<NetworkChanged>(event)) {
    check_rounds_.network_changed(real_clock().now());
  }
}

void Supervisor::watch_network() {
  network_watch_.emplace([this] { inbox_.post(NetworkChanged{}); });
  if (auto started = network_watch_->start(); !started) {
    network_watch_.reset();
    note("无法监视网络变化（" + started.error().message() + "），本机检查仍按时运行");
  }
}

void Supervisor::run_due_checks() {
  if (!check_rounds_.start(real_clock().now())) return;
  // The round before has handed in its result: its thread is ending.
  if (checks_.joinable()) checks_.join();
  checks_ = std::jthread([this] { inbox_.post(ChecksDone{judge(read_node_facts())}); });
}

void Supervisor::checks_done(const std::vector<Check>& checks) {
  std::vector<Check> lasting = check_rounds_.finished(real_clock().now(), checks);
  std::vector<std::string> ids;
  for (const Check& problem : lasting) {
    ids.push_back(problem.id);
    if (std::ranges::find(lasting_problems_, problem.id) == lasting_problems_.end()) {
      note("本机检查发现问题（" + problem.id + "）：" + problem.summary);
    }
  }
  for (const std::string& id : lasting_problems_) {
    if (std::ranges::find(ids, id) == ids.end()) note("本机检查：问题已消除（" + id + "）");
  }
  lasting_problems_ = std::move(ids);
  execute(policy_.checks_done(std::move(lasting)));
}

bool Supervisor::console_agent_runs() {
  const DWORD taken = ::WaitForSingleObject(console_mutex_.get(), 0);
  if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return true;
  ::ReleaseMutex(console_mutex_.get());
  return false;
}

void Supervisor::execute(const Supervision::Actions& actions) {
  for (const Action& action : actions) execute(action);
}

void Supervisor::execute(const Action& action) {
  switch (action.kind) {
    case Action::Kind::start:
      start(action);
      return;
    case Action::Kind::stop:
      if (child_) ::SetEvent(child_->stop_event.get());
      stop_asked_ = true;
      return;
    case Action::Kind::kill:
      if (child_) ::TerminateJobObject(child_->job.get(), process::kKilledExitCode);
      return;
    case Action::Kind::wait:
      if (start_failed_) {
        note("启动 Agent 失败：" + ended_text_ + "；" + format_duration(action.pause) + " 后重试");
      } else {
        note("Agent 已退出（" + ended_text_ + "），" + format_duration(action.pause) + " 后重启");
      }
      ended_text_.clear();
      return;
    case Action::Kind::pause:
      note("控制台 Agent 正在运行，后台 Agent 暂停");
      paused_ = true;
      return;
    case Action::Kind::publish:
      publish();
      return;
    case Action::Kind::remember: {
      if (auto saved = save_claim_record(files_.claimed, policy_.claim_record()); !saved) {
        note("写入绑定状态失败：" + saved.error().message());
      }
      return;
    }
    case Action::Kind::retry_log:
      logged(log_.catch_up());
      return;
    case Action::Kind::answer: {
      const UniqueHandle answered(::OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                               answer_event_name(static_cast<DWORD>(action.requester)).c_str()));
      if (answered) ::SetEvent(answered.get());
      return;
    }
    case Action::Kind::show_claim:
      if (window_ != nullptr) ::PostMessageW(window_, kShowClaim, 0, 0);
      return;
    case Action::Kind::look_at_ports:
      // One quick table read; unread, the heartbeat's count is all there is.
      if (const auto listeners = node_port_listeners()) execute(policy_.ports_seen(silent_node_ports(*listeners)));
      return;
    case Action::Kind::finish:
      finished_flag_ = true;
      return;
  }
}

void Supervisor::start(const Action& action) {
  if (action.claim) note(registration_line(action.reason));
  // Held from this look at the console agent's mutex until our agent has
  // ended: a console agent that takes its mutex after the look waits for
  // it, and its event wakes us, and we stop our agent.
  const DWORD taken = ::WaitForSingleObject(background_mutex_.get(), kBackgroundMutexWaitMs);
  holding_background_ = taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
  const auto let_go = [this] {
    if (std::exchange(holding_background_, false)) ::ReleaseMutex(background_mutex_.get());
  };
  if (console_agent_runs()) {
    let_go();
    execute(policy_.console_agent_started());
    return;
  }
  if (auto started = start_agent(action.claim); !started) {
    let_go();
    ended_text_ = started.error().message();
    start_failed_ = true;
    execute(policy_.start_failed(ended_text_));
    return;
  }
  std::string line = "已启动 Agent：" + agent_;
  for (const std::string& arg : child_args_) line += " " + arg;
  note(line);
  execute(policy_.agent_started());
  // The first read: its completion is what the loop waits on.
  serve_output();
}

Result<> Supervisor::start_agent(bool claim) {
  Child child;
  const std::wstring stop_name = L"Local\\TallowmereAgentStop-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(serial_++);
  child.stop_event.reset(::CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str()));
  if (!child.stop_event) return fail(win32_error("CreateEventW", ::GetLastError()));
  // The agent's own block: the name must not reach our later children
  // (docker, the browser), which would take it for theirs.
  const std::wstring environment = process::environment_with(kStopEventVariable, to_utf8(stop_name));

  auto null = process::open_null();
  if (!null) return fail(process::start_error(agent_, null.error()));
  auto pipe = process::make_pipe();
  if (!pipe) return fail(process::start_error(agent_, pipe.error()));
  // Only the agent is held in the job: what it starts detached (Docker
  // Desktop) must outlive it, and what it runs sits in jobs of its own.
  auto job = process::make_job(JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
  if (!job) return fail(process::start_error(agent_, job.error()));
  const auto stored = agent::LoadConfig(files_.config);
  child_args_ = agent_arguments(claim, settings_.interval, stored ? stored->Server : "", machine_server_);
  auto started = process::start_in_job(agent_, child_args_, {null->get(), pipe->write.get(), pipe->write.get()},
                                       job->get(), environment.c_str());
  if (!started) return fail(started.error());
  pipe->write.reset();

  child.job = std::move(*job);
  child.process = std::move(*started);
  child.pipe = std::move(pipe->read);
  child.reader = std::make_unique<process::PipeReader>(child.pipe.get(), [this](std::string_view bytes) {
    logged(log_.write_output(bytes));
    output_.append(bytes);
  });
  if (!child.reader->ok()) return fail(win32_error("CreateEventW", ::GetLastError()));
  child_ = std::move(child);
  stop_asked_ = false;
  return {};
}

void Supervisor::serve_output() {
  if (!child_) return;
  child_->reader->pump();
  if (!output_.empty()) execute(policy_.output(std::exchange(output_, {})));
}

/// After the agent's exit: the rest of its output, then the job closed with
/// whatever it left in there.
void Supervisor::agent_ended() {
  child_->reader->drain();
  logged(log_.finish_output());
  if (!output_.empty()) execute(policy_.output(std::exchange(output_, {})));
  const std::string status = exit_text(child_->process.get());
  child_.reset();
  if (std::exchange(holding_background_, false)) ::ReleaseMutex(background_mutex_.get());
  if (std::exchange(stop_asked_, false)) {
    note("Agent 已停止（" + status + "）");
  } else {
    ended_text_ = status;
  }
  start_failed_ = false;
  execute(policy_.agent_exited(status));
}

void Supervisor::publish() {
  const Status& status = policy_.status();
  const std::int64_t now = unix_now();
  const bool changed = !saved_ || *saved_ != status;
  // Durably only when the state, the code or the claim changed, and at the
  // refresh: a heartbeat alone is not worth a flush to disk each minute.
  const bool flush = worth_flushing(flushed_, flushed_at_, status, now);
  if (auto saved = save_status(files_.status, status, now, flush ? fs::Flush::to_disk : fs::Flush::left_to_the_system);
      !saved) {
    // Said once per change: a folder that cannot be written must not fill the log.
    if (changed) note("写入状态文件失败：" + saved.error().message());
  } else if (flush) {
    flushed_ = status;
    flushed_at_ = now;
  }
  saved_ = status;
  if (!changed) return;
  {
    std::lock_guard lock(latest_mu_);
    latest_ = status;
  }
  if (window_ != nullptr) ::PostMessageW(window_, kStatusChanged, 0, 0);
}

// ---------------------------------------------------------------------------
// The window's thread. It only posts to supervision and shows what
// supervision hands it; nothing here is destroyed from inside a message.

LRESULT Supervisor::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The system may end us once this returns: supervision stops the agent
      // and writes its last line first.
      if (wparam) {
        inbox_.post(SessionEnd{});
        ::WaitForSingleObject(finished_.get(), kSessionEndWaitMs);
      }
      return 0;
    case WM_CLOSE:
      inbox_.post(Quit{});
      return 0;
    case kStatusChanged:
      show_latest();
      return 0;
    case kShowClaim: {
      Status status;
      {
        std::lock_guard lock(latest_mu_);
        status = latest_;
      }
      if (status.claim && !status.claim->expired) claim_window_.show(status);
      return 0;
    }
    case kSupervisionDone:
      ::PostQuitMessage(0);
      return 0;
    case kDiagnosticsDone:
      diagnostics_done();
      return 0;
    case kUpdateChecked:
      update_checked();
      return 0;
    case kUpdateEnded:
      install_ended();
      return 0;
    case WM_TIMER:
      if (wparam != kUpdateTimer) break;
      ::KillTimer(window_, kUpdateTimer);
      check_for_update(std::exchange(first_check_done_, true) ? CheckCause::daily : CheckCause::first);
      return 0;
    case kRemoteRequest:
      if (lparam > 0 && (wparam == check_claim_request || wparam == new_claim_code_request)) {
        inbox_.post(Request{wparam == check_claim_request ? Request::Kind::check_claim : Request::Kind::new_claim_code,
                            static_cast<std::uint64_t>(lparam)});
      }
      return 0;
    default:
      break;
  }
  if (tray_ && (message == kTrayMessage || message >= 0xC000)) {
    if (const auto command = tray_->handle(message, wparam, lparam)) run_menu_command(*command);
    if (message == kTrayMessage) return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void Supervisor::show_latest() {
  Status status;
  {
    std::lock_guard lock(latest_mu_);
    status = latest_;
  }
  if (tray_) tray_->show(status);
  claim_window_.update(status);
}

void Supervisor::run_menu_command(MenuCommand command) {
  Status status;
  {
    std::lock_guard lock(latest_mu_);
    status = latest_;
  }
  constexpr std::string_view kAgain = "a menu action that fails changes nothing; the owner can choose it again";
  switch (command) {
    case MenuCommand::open_claim_page:
      // The window with the code, the QR code and the button to the page.
      if (status.claim && !status.claim->expired) claim_window_.show(status);
      return;
    case MenuCommand::claim_balloon:
      // Only a web address: the log is text from elsewhere, and the shell
      // would run a program or open a file for other schemes.
      if (status.claim && !status.claim->expired) {
        ignore_error(open_web_address(claim_page_address(*status.claim)), kAgain);
      }
      return;
    case MenuCommand::copy_claim_code:
      if (status.claim && !status.claim->expired) ignore_error(copy_to_clipboard(window_, status.claim->code), kAgain);
      return;
    case MenuCommand::check_claim:
      inbox_.post(Request{Request::Kind::check_claim, kFromTray});
      return;
    case MenuCommand::new_claim_code:
      inbox_.post(Request{Request::Kind::new_claim_code, kFromTray});
      return;
    case MenuCommand::open_log_folder:
      ignore_error(open_folder(settings_.log_dir), kAgain);
      return;
    case MenuCommand::save_diagnostics:
      save_diagnostics();
      return;
    case MenuCommand::quit:
      confirm_quit();
      return;
    case MenuCommand::fix_ports_bound:
    case MenuCommand::fix_firewall:
    case MenuCommand::fix_third_party_firewall:
    case MenuCommand::fix_sleep:
    case MenuCommand::fix_restart:
    case MenuCommand::fix_docker_access:
    case MenuCommand::fix_wsl:
      show_fix(command, status);
      return;
    case MenuCommand::install_update:
      install_update();
      return;
    case MenuCommand::check_updates:
      check_for_update(CheckCause::requested);
      return;
    case MenuCommand::state_line:
    case MenuCommand::separator:
      return;
  }
}

/// A problem's settings page; where there is none (or it does not open on
/// this Windows), its fix in words.
void Supervisor::show_fix(MenuCommand command, const Status& status) {
  if (const auto page = settings_page(command); page && open_settings_page(*page)) return;
  const auto check = problem_check(command);
  const auto problem = std::ranges::find(status.problems, check.value_or(""), &Check::id);
  if (problem == status.problems.end()) return;
  ::MessageBoxW(window_, to_wide(problem->summary + "\n\n" + problem->fix).c_str(), L"Tallowmere Agent",
                MB_OK | MB_ICONINFORMATION);
}

void Supervisor::confirm_quit() {
  const int chosen = ::MessageBoxW(window_, to_wide(std::string(text(Text::quit_question))).c_str(),
                                   L"Tallowmere Agent", MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (chosen == IDOK) inbox_.post(Quit{});
}

void Supervisor::save_diagnostics() {
  if (diagnostics_.joinable()) return;  // one report at a time
  Status status;
  {
    std::lock_guard lock(latest_mu_);
    status = latest_;
  }
  DiagnosticsRequest request{
      .file = "",
      .agent = agent_,
      .log_dir = settings_.log_dir,
      .config = files_.config,
      .state = status_answer(status_json(status, unix_now()), true, unix_now(), false).text,
      .claim_code = status.claim ? status.claim->code : "",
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
  const Result<std::string> result = std::move(*diagnostics_result_);
  diagnostics_result_.reset();
  if (result) {
    inbox_.post(Note{"诊断报告已保存：" + *result});
    ignore_error(show_in_explorer(*result), "the report is saved and its path in the log: Explorer is a courtesy");
  } else {
    inbox_.post(Note{"保存诊断报告失败：" + result.error().message()});
    ::MessageBoxW(window_, to_wide(say(Text::diagnostics_not_saved, {result.error().message()})).c_str(),
                  L"Tallowmere Agent", MB_OK | MB_ICONERROR);
  }
}

// ---------------------------------------------------------------------------
// Updates, on the window's thread; the check and the wait for --update on
// threads of their own, which only post back.

void Supervisor::start_updates() {
  if (!check_update_ || !tray_) return;
  updates_.emplace();
  update_schedule_.emplace(real_clock().now(), [engine = std::mt19937_64(std::random_device{}())]() mutable {
    return engine();
  });
  // Started again after an installation that failed: say so, and keep the
  // version out of the menu until the next day's check.
  show_recorded_failure("", "");
  show_updates(std::nullopt);
  arm_update_timer();
}

void Supervisor::arm_update_timer() {
  const Duration wait = update_schedule_->next() - real_clock().now();
  ::SetTimer(window_, kUpdateTimer, std::max<UINT>(to_ms(wait), USER_TIMER_MINIMUM), nullptr);
}

void Supervisor::check_for_update(CheckCause cause) {
  if (!updates_) return;
  if (update_check_.joinable()) {
    // One check at a time; the schedule's turn is taken by the one running.
    if (cause != CheckCause::requested) {
      update_schedule_->checked(real_clock().now());
      arm_update_timer();
    }
    return;
  }
  update_cause_ = cause;
  updates_->check_started();
  show_updates(std::nullopt);
  update_check_ = std::jthread([this, ctx = update_scope_.first] {
    update_result_ = check_update_(ctx);
    ::PostMessageW(window_, kUpdateChecked, 0, 0);
  });
}

void Supervisor::update_checked() {
  if (update_check_.joinable()) update_check_.join();
  if (!update_result_) return;
  const CheckedUpdate result = std::move(*update_result_);
  update_result_.reset();
  inbox_.post(Note{result.log_line});
  // A failed check waits for the next period like any other: no retry loop.
  if (update_cause_ != CheckCause::requested) {
    update_schedule_->checked(real_clock().now());
    arm_update_timer();
  }
  show_updates(updates_->checked(result.check, update_cause_, unix_now()));
}

void Supervisor::install_update() {
  if (!updates_ || !updates_->offered() || installer_) return;
  // What --update does, as its own process: it closes this launcher before
  // the installation replaces the files, and starts it again when that fails.
  const std::vector<std::string> args{"--update", "--log-dir", settings_.log_dir};
  auto started = start_own_program(args);
  if (!started) {
    inbox_.post(Note{"无法启动更新：" + started.error().message()});
    show_updates(updates_->install_failed(*updates_->offered(), started.error().message()));
    return;
  }
  installer_ = std::move(*started);
  installing_ = *updates_->offered();
  updates_->install_started();
  show_updates(std::nullopt);
  installer_wait_ = std::jthread([this, process = installer_.get()] {
    const HANDLE handles[] = {process, finished_.get()};
    if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
      ::PostMessageW(window_, kUpdateEnded, 0, 0);
    }
  });
}

void Supervisor::install_ended() {
  if (installer_wait_.joinable()) installer_wait_.join();
  if (!installer_) return;
  DWORD code = 0;
  if (!::GetExitCodeProcess(installer_.get(), &code)) code = ::GetLastError();
  installer_.reset();
  // Installed, or installing from a copy of this program: either way this
  // launcher is about to be closed by the installation.
  if (code == 0 || code == kExitUpdateHandedOver) return;
  inbox_.post(Note{"更新程序以退出状态 " + std::to_string(code) + " 结束"});
  show_recorded_failure(installing_, say(Text::update_ended_with, {std::to_string(code)}));
}

void Supervisor::show_recorded_failure(const std::string& fallback_version, std::string_view fallback_why) {
  std::optional<UpdateFailure> failure;
  if (const auto folder = updates_folder()) {
    const std::string file = update_failure_file(*folder);
    if (auto text = fs::read_file_if_exists(file); text && *text) {
      failure = parse_update_failure(**text);
      ignore_error(fs::remove_file(file), "shown once: a later one is old news by its time");
    }
  }
  if (failure && unix_now() - failure->at <= kUpdateFailureFresh) {
    show_updates(updates_->install_failed(failure->version, failure_reason(*failure)));
  } else if (!fallback_version.empty()) {
    show_updates(updates_->install_failed(fallback_version, fallback_why));
  }
}

void Supervisor::show_updates(const std::optional<Balloon>& balloon) {
  tray_->set_update_items(updates_->menu_items());
  if (balloon) tray_->notify(*balloon);
}

}  // namespace

Result<UniqueHandle> start_program(const std::string& program, std::span<const std::string> args) {
  auto null = process::open_null();
  if (!null) return fail(process::start_error(program, null.error()));
  auto started = process::create_process(program, args, {null->get(), null->get(), null->get()}, 0);
  if (!started) return fail(process::start_error(program, started.error()));
  return std::move(started->process);
}

Result<UniqueHandle> start_own_program(std::span<const std::string> args) {
  return start_program(to_utf8(own_program_path()), args);
}

std::wstring answer_event_name(DWORD process_id) {
  return L"Local\\TallowmereAgent.Answer-" + std::to_wstring(process_id);
}

int supervise(const std::string& agent, const Settings& settings, RotatingLog& log, const LauncherFiles& files,
              const std::string& machine_server, const UpdateChecker& check_update) {
  Supervisor supervisor(agent, settings, log, files, machine_server, check_update);
  running = &supervisor;
  const int status = supervisor.prepare() ? supervisor.run() : 1;
  running = nullptr;
  return status;
}

}  // namespace tallowmere::launcher
