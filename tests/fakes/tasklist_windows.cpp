// Stand-in for tasklist.exe (under Wine the real one lists nothing). Every
// call is logged to calls.log; it prints tasklist.csv and exits with the
// status in tasklist.status (0 when missing), all beside the program.
#include "fake_windows.hpp"

int main() {
  using namespace tallowmere::fakes;
  log_call(arguments());
  put(STD_OUTPUT_HANDLE, read_beside(L"tasklist.csv").value_or(""));
  return status_from(L"tasklist.status");
}
