#include "fake_windows.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

#include "base/handle_windows.hpp"

namespace tallowmere::fakes {

std::wstring here() {
  const std::wstring path = own_program_path();
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::optional<std::string> read_beside(const std::wstring& name) {
  const UniqueHandle file(::CreateFileW((here() + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  // A file that cannot be opened counts as missing, while an empty one yields an empty string, so
  // an empty marker file still counts as present.
  if (!file) return std::nullopt;
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  return content;
}

void put(DWORD stream, const std::string& data) {
  const HANDLE handle = ::GetStdHandle(stream);
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD wrote = 0;
    // One write may take less than asked, so the loop goes on from `done`. Pieces are at most 1
    // MiB: 2.5 MiB needs at least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    // Stops quietly on an error, such as a reader that has gone; without the zero check a write
    // that makes no progress would loop forever.
    if (!::WriteFile(handle, data.data() + done, chunk, &wrote, nullptr) || wrote == 0) return;
    done += wrote;
  }
}

std::vector<std::string> arguments() {
  int count = 0;
  const LocalMemory<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(argv.get()[i]));
  return args;
}

void log_call(std::span<const std::string> args) {
  // Built whole first, so that a single write carries the entry: ps and -a become [ps][-a].
  std::string line;
  for (const auto& arg : args) line += "[" + arg + "]";
  line += "\n";
  // Appends are atomic for one WriteFile, so parallel calls do not interleave.
  const UniqueHandle log(::CreateFileW((here() + L"calls.log").c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
  DWORD wrote = 0;
  if (log) ::WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
}

int status_from(const std::wstring& name) {
  const auto text = read_beside(name);
  // Text that is not a number also gives 0.
  return text ? std::atoi(text->c_str()) : 0;
}

namespace {

constexpr char kHangChild[] = "--fake-hang-child";

[[noreturn]] void hang() {
  for (;;) ::Sleep(INFINITE);
}

/// Starts the child that hangs holding our standard streams; its process id.
DWORD start_hanging_child() {
  const std::wstring self = own_program_path();
  // The quotes keep a folder name with spaces from splitting the program path.
  std::wstring line = L"\"" + self + L"\" " + to_wide(kHangChild);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The child inherits these handles, so a reader of the output pipe sees no end while the child
  // lives, even after the parent has gone.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable buffer.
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
    // The inner scope closes the file before the rename, which this unshared handle would
    // otherwise block.
    const UniqueHandle file(::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD wrote = 0;
    if (file) ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  }
  ::MoveFileExW(temp_path.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

void hang_if_child(std::span<const std::string> args) {
  if (!args.empty() && args[0] == kHangChild) hang();
}

void hang_with_child(const std::wstring& name) {
  // The child starts first because its ID goes into the file; 0 is recorded if the start failed.
  write_pids(name, start_hanging_child());
  hang();
}

}  // namespace tallowmere::fakes
