// tallowmere-agentw: keeps tallowmere-agent running in the background of the
// user's session, without a console window, its output in a rotating log.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agent/config.hpp"
#include "base/clock.hpp"
#include "base/console_windows.hpp"
#include "base/fs.hpp"
#include "base/handle_windows.hpp"
#include "base/paths.hpp"
#include "base/system.hpp"
#include "launcher/com_windows.hpp"
#include "launcher/diagnostics_windows.hpp"
#include "launcher/node_checks_windows.hpp"
#include "launcher/rotating_log.hpp"
#include "launcher/settings.hpp"
#include "launcher/status_file.hpp"
#include "launcher/supervisor_windows.hpp"
#include "launcher/update_windows.hpp"
#include "launcher/texts.hpp"
#include "launcher/texts_windows.hpp"

namespace {

using namespace tallowmere;

// WriteFile may accept only part of the text, so the loop drops what was taken and offers the
// rest: of 10 bytes with 4 written, the next call gets 6. A successful call that wrote nothing
// counts as failure, or the loop would never end. Empty text succeeds without a write.
bool write_all(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

/// Shows `text` where the user who started us can read it: standard error
/// when it leads somewhere (a redirection), else the console of the program
/// that started us, else a message box.
void show(const std::string& text, UINT icon) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, so its failure marks a file or pipe, which
  // takes the UTF-8 bytes unchanged. A failed write falls through to the console and then the
  // message box.
  if (err != nullptr && err != INVALID_HANDLE_VALUE && !::GetConsoleMode(err, &mode) && write_all(err, text)) return;
  // ERROR_ACCESS_DENIED means this process already has a console, so CONOUT$ can be opened in that
  // case too.
  if (::AttachConsole(ATTACH_PARENT_PROCESS) || ::GetLastError() == ERROR_ACCESS_DENIED) {
    const UniqueHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    // The leading newline starts the text on its own line, as the shell may already have printed
    // its next prompt.
    const std::wstring wide = to_wide("\n" + text);
    DWORD written = 0;
    if (console && ::WriteConsoleW(console.get(), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      return;
    }
  }
  ::MessageBoxW(nullptr, to_wide(text).c_str(), L"Tallowmere Agent", MB_OK | icon);
}

/// Writes `text` to standard output when it leads somewhere (a pipe, a file,
/// a console), else shows it as show() does.
void print(const std::string& text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    // A console gets UTF-16 through WriteConsoleW, so its output code page does not matter; a pipe
    // or file gets the UTF-8 bytes. If either write fails, show() takes over and tries standard
    // error first.
    if (::GetConsoleMode(out, &mode)) {
      const std::wstring wide = to_wide(text);
      DWORD written = 0;
      if (::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
    } else if (write_all(out, text)) {
      return;
    }
  }
  show(text, MB_ICONINFORMATION);
}

// Tests for the named mutex that wWinMain holds while it supervises. The handle closes on return,
// so asking does not keep the name in existence.
bool launcher_runs() {
  const UniqueHandle instance(::OpenMutexW(SYNCHRONIZE, FALSE, launcher::kLauncherMutex));
  return static_cast<bool>(instance);
}

/// What --status says, from the running launcher's status.json.
launcher::StatusAnswer status_answer(const std::string& status_file, bool json) {
  auto file = fs::read_file_if_exists(status_file);
  // A read error and a missing file both become nullopt here; the separate launcher_runs() result
  // still tells whether a launcher is there.
  const std::optional<std::string> content = file ? *file : std::nullopt;
  return launcher::status_answer(content, launcher_runs(), unix_now(), json);
}

/// The server address the machine's settings name (the installer writes it
/// from SERVER=URL); empty when none is set.
std::string machine_server() {
  constexpr wchar_t kKey[] = L"Software\\Tallowmere";
  constexpr wchar_t kValue[] = L"Server";
  DWORD size = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return "";
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return "";
  }
  value.resize(std::min<std::size_t>(value.size(), size / sizeof(wchar_t)));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return to_utf8(value);
}

/// --check-claim and --new-claim-code: a request to this user's running
/// launcher, its outcome read from status.json once the launcher says it is in.
int ask_launcher(launcher::RemoteRequest request, const std::string& status_file) {
  const HWND window = launcher_runs() ? ::FindWindowW(launcher::kLauncherWindowClass, nullptr) : nullptr;
  if (window == nullptr) {
    print(std::string(launcher::text(launcher::Text::no_launcher)) + "\n");
    return launcher::kExitNoLauncher;
  }
  const DWORD self = ::GetCurrentProcessId();
  const UniqueHandle answered(::CreateEventW(nullptr, TRUE, FALSE, launcher::answer_event_name(self).c_str()));
  if (!answered || !::PostMessageW(window, launcher::kRemoteRequest, request, static_cast<LPARAM>(self))) {
    print(launcher::say(launcher::Text::launcher_not_asked, {win32_error("PostMessageW", ::GetLastError()).message()}) +
          "\n");
    return launcher::kExitNoLauncher;
  }
  const DWORD woke = ::WaitForSingleObject(
      answered.get(), static_cast<DWORD>(std::chrono::milliseconds(launcher::kRequestWait).count()));
  std::string text =
      woke == WAIT_OBJECT_0
          ? ""
          : launcher::say(launcher::Text::no_answer, {std::to_string(launcher::kRequestWait.count())}) + "\n";
  text += status_answer(status_file, false).text;
  print(text);
  std::optional<bool> claimed;
  if (auto file = fs::read_file_if_exists(status_file); file && *file) {
    std::int64_t written = 0;
    if (auto status = launcher::read_status_json(**file, written)) claimed = status->claimed;
  }
  return claimed == true ? launcher::kExitClaimed : launcher::kExitNotClaimed;
}

/// tallowmere-agent.exe in the folder of this program.
std::string agent_beside_us() {
  const std::wstring path = own_program_path();
  return paths::to_utf8(paths::from_utf8(to_utf8(path)).parent_path() / "tallowmere-agent.exe");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before any text is read, and before any thread starts.
  launcher::set_language(launcher::user_language());
  // The window's thread is one apartment: ShellExecuteW (the browser, Explorer,
  // the installer) may reach shell extensions that need COM there.
  const launcher::ComApartment com(launcher::Apartment::single_threaded);
  // Split by the C runtime, as for wmain (-municode).
  const std::vector<std::string> argument_list = console::arguments(__argc, __wargv);
  const std::string program = argument_list.empty() ? "tallowmere-agentw" : argument_list.front();
  const std::vector<std::string> args(argument_list.begin() + (argument_list.empty() ? 0 : 1), argument_list.end());

  std::string default_log_dir;
  launcher::LauncherFiles files;
  if (const auto local = sys::environment_variable("LOCALAPPDATA")) {
    default_log_dir = paths::to_utf8(paths::from_utf8(*local) / "Tallowmere" / "logs");
    files.status = paths::to_utf8(paths::from_utf8(*local) / "Tallowmere" / launcher::kStatusFileName);
    files.claimed = paths::to_utf8(paths::from_utf8(*local) / "Tallowmere" / launcher::kClaimFileName);
  }
  files.config = agent::DefaultConfigPath();
  const launcher::CommandLine command_line = launcher::parse_command_line(
      program, args, default_log_dir,
      [](const char* name) { return sys::environment_variable(name); });
  switch (command_line.outcome) {
    case flags::Outcome::help:
      show(command_line.diagnostics, MB_ICONINFORMATION);
      return 0;
    case flags::Outcome::failed:
      show(command_line.diagnostics, MB_ICONERROR);
      return launcher::kExitUsage;
    case flags::Outcome::parsed:
      break;
  }
  const launcher::Settings& settings = command_line.settings;
  if (files.status.empty()) {
    show(std::string(launcher::text(launcher::Text::no_local_app_data)) + "\n", MB_ICONERROR);
    return 1;
  }

  if (settings.mode == launcher::Mode::status) {
    const launcher::StatusAnswer answer = status_answer(files.status, settings.json);
    print(answer.text);
    return answer.exit_status;
  }
  if (settings.mode == launcher::Mode::check_claim) return ask_launcher(launcher::check_claim_request, files.status);
  if (settings.mode == launcher::Mode::new_claim_code) {
    return ask_launcher(launcher::new_claim_code_request, files.status);
  }
  if (settings.mode == launcher::Mode::checks) {
    const std::vector<launcher::Check> checks = launcher::judge(launcher::read_node_facts());
    print(settings.json ? launcher::checks_json(checks) : launcher::checks_text(checks));
    return launcher::checks_exit_status(checks);
  }
  if (settings.mode == launcher::Mode::check_update || settings.mode == launcher::Mode::update) {
    const launcher::CheckAnswer answer = launcher::run_update_mode(settings);
    if (!answer.line.empty()) print(answer.line);
    return answer.exit_status;
  }
  if (settings.mode == launcher::Mode::diagnostics) {
    // The running launcher's state, and its claim code to mask.
    std::string claim_code;
    if (auto file = fs::read_file_if_exists(files.status); file && *file) {
      std::int64_t written = 0;
      if (auto status = launcher::read_status_json(**file, written); status && status->claim) {
        claim_code = status->claim->code;
      }
    }
    auto written = launcher::write_diagnostics({.file = settings.diagnostics_file,
                                                .agent = agent_beside_us(),
                                                .log_dir = settings.log_dir,
                                                .config = files.config,
                                                .state = status_answer(files.status, false).text,
                                                .claim_code = claim_code});
    if (!written) {
      show(launcher::say(launcher::Text::diagnostics_not_written, {written.error().message()}) + "\n", MB_ICONERROR);
      return 1;
    }
    print(launcher::say(launcher::Text::diagnostics_written, {*written}) + "\n");
    return 0;
  }

  auto log = launcher::RotatingLog::open(settings.log_dir, settings.rotation);
  if (!log) {
    show(launcher::say(launcher::Text::log_not_opened, {log.error().message()}) + "\n", MB_ICONERROR);
    return 1;
  }
  // Held until we end: one launcher per session.
  const UniqueHandle instance(::CreateMutexW(nullptr, FALSE, launcher::kLauncherMutex));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ignore_error(log->write_line(launcher::stamped_line(std::chrono::system_clock::now(),
                                                        "后台启动器已在本会话中运行，本实例退出")),
                 "this instance ends either way");
    return 0;
  }
  return launcher::supervise(agent_beside_us(), settings, *log, files, machine_server(),
                             launcher::tray_update_checker());
}
