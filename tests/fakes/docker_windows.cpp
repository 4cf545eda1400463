// Stand-in for docker.exe. It answers each invocation from files beside it,
// chosen by the first argument NAME (version, ps, inspect, exec, desktop):
//   NAME.hang    start a child that never ends, write "PID CHILDPID" to
//                NAME.pids, then never end either (a job kill must take both)
//   NAME.delay   seconds to sleep before answering (a decimal, "0.5")
//   NAME.stdin   read standard input to its end first and print "stdin:N"
//                with the number of bytes read
//   NAME.out     copied to standard output
//   NAME.err     copied to standard error
//   NAME.flood   that many bytes of "x" to standard output
//   NAME.status  exit status (0 when missing)
// Every invocation appends its arguments to calls.log, one line each, as [arg].
#include <cstdlib>
#include <string>

#include "base/handle_windows.hpp"
#include "fake_windows.hpp"

namespace {

using namespace tallowmere::fakes;

constexpr const char* kHangChild = "--fake-docker-hang-child";

void hang() {
  for (;;) ::Sleep(INFINITE);
}

/// Starts this program again as a child that hangs holding our standard
/// streams, as a real tool's helper would; returns its process id.
DWORD start_hanging_child() {
  const std::wstring self = tallowmere::own_program_path();
  std::wstring line = L"\"" + self + L"\" " + tallowmere::to_wide(kHangChild);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    return 0;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

/// Writes NAME.pids whole: written aside, then renamed into place.
void write_pids(const std::wstring& name, DWORD child) {
  const std::string text = std::to_string(::GetCurrentProcessId()) + " " + std::to_string(child) + "\n";
  const std::wstring final_path = here() + name + L".pids";
  const std::wstring temp_path = final_path + L".tmp";
  {
    const tallowmere::UniqueHandle file(
        ::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD wrote = 0;
    if (file) ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  }
  ::MoveFileExW(temp_path.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  const auto args = arguments();
  if (!args.empty() && args[0] == kHangChild) hang();
  log_call(args);
  const std::wstring name = tallowmere::to_wide(args.empty() ? "none" : args[0]);

  if (read_beside(name + L".hang")) {
    write_pids(name, start_hanging_child());
    hang();
  }
  if (const auto delay = read_beside(name + L".delay")) {
    ::Sleep(static_cast<DWORD>(std::strtod(delay->c_str(), nullptr) * 1000));
  }
  if (read_beside(name + L".stdin")) {
    std::size_t total = 0;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
    put(STD_OUTPUT_HANDLE, "stdin:" + std::to_string(total) + "\n");
  }
  if (const auto out = read_beside(name + L".out")) put(STD_OUTPUT_HANDLE, *out);
  if (const auto err = read_beside(name + L".err")) put(STD_ERROR_HANDLE, *err);
  if (const auto flood = read_beside(name + L".flood")) {
    put(STD_OUTPUT_HANDLE, std::string(std::strtoull(flood->c_str(), nullptr, 10), 'x'));
  }
  return status_from(name + L".status");
}
