// tallowmere-agentw: keeps tallowmere-agent running in the background of the
// user's session, without a console window, its output in a rotating log.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/console_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/paths.hpp"
#include "launcher/rotating_log.hpp"
#include "launcher/settings.hpp"
#include "launcher/supervisor_windows.hpp"

namespace {

using namespace tallowmere;

std::optional<std::string> environment(std::string_view name) {
  const auto value = environment_variable(name);
  if (!value) return std::nullopt;
  return to_utf8(*value);
}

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
  if (err != nullptr && err != INVALID_HANDLE_VALUE && !::GetConsoleMode(err, &mode) && write_all(err, text)) return;
  if (::AttachConsole(ATTACH_PARENT_PROCESS) || ::GetLastError() == ERROR_ACCESS_DENIED) {
    const UniqueHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    const std::wstring wide = to_wide("\n" + text);
    DWORD written = 0;
    if (console && ::WriteConsoleW(console.get(), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      return;
    }
  }
  ::MessageBoxW(nullptr, to_wide(text).c_str(), L"Tallowmere Agent", MB_OK | icon);
}

/// tallowmere-agent.exe in the folder of this program.
std::string agent_beside_us() {
  const std::wstring path = own_program_path();
  return paths::to_utf8(paths::from_utf8(to_utf8(path)).parent_path() / "tallowmere-agent.exe");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::vector<std::string> argument_list = console::split_command_line(::GetCommandLineW());
  const std::string program = argument_list.empty() ? "tallowmere-agentw" : argument_list.front();
  const std::vector<std::string> args(argument_list.begin() + (argument_list.empty() ? 0 : 1), argument_list.end());

  std::string default_log_dir;
  if (const auto local = environment("LOCALAPPDATA")) {
    default_log_dir = paths::to_utf8(paths::from_utf8(*local) / "Tallowmere" / "logs");
  }
  const launcher::CommandLine command_line = launcher::parse_command_line(
      program, args, default_log_dir,
      [](const char* name) { return environment(name); });
  switch (command_line.outcome) {
    case flags::Outcome::help:
      show(command_line.diagnostics, MB_ICONINFORMATION);
      return 0;
    case flags::Outcome::failed:
      show(command_line.diagnostics, MB_ICONERROR);
      return 2;
    case flags::Outcome::parsed:
      break;
  }
  const launcher::Settings& settings = command_line.settings;

  auto log = launcher::RotatingLog::open(settings.log_dir, settings.rotation);
  if (!log) {
    show("Tallowmere Agent: 打开日志失败：" + log.error().message() + "\n", MB_ICONERROR);
    return 1;
  }
  // Held until we end: one launcher per session.
  const UniqueHandle instance(::CreateMutexW(nullptr, FALSE, launcher::kLauncherMutex));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    (void)log->write_line(launcher::stamped_line(std::chrono::system_clock::now(),
                                                 "后台启动器已在本会话中运行，本实例退出"));
    return 0;
  }
  return launcher::supervise(agent_beside_us(), settings, *log);
}
