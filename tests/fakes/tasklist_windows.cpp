// Stand-in for tasklist.exe (under Wine the real one lists nothing). Every
// call is logged to calls.log; it prints tasklist.csv and exits with the
// status in tasklist.status (0 when missing), all beside the program. With
// tasklist.hang there, it starts a child that never ends, writes "PID
// CHILDPID" to tasklist.pids and never ends either.
#include "fake_windows.hpp"

int main() {
  using namespace tallowmere::fakes;
  const auto args = arguments();
  hang_if_child(args);
  log_call(args);
  if (read_beside(L"tasklist.hang")) hang_with_child(L"tasklist");
  put(STD_OUTPUT_HANDLE, read_beside(L"tasklist.csv").value_or(""));
  return status_from(L"tasklist.status");
}
