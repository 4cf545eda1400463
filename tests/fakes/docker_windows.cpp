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

int main() {
  using namespace tallowmere::fakes;
  const auto args = arguments();
  hang_if_child(args);
  log_call(args);
  const std::wstring name = tallowmere::to_wide(args.empty() ? "none" : args[0]);

  if (read_beside(name + L".hang")) hang_with_child(name);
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
