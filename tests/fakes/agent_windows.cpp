// Stands in for tallowmere-agent.exe beside a copy of the launcher: writes
// numbered lines to standard output and error, cut at odd places, then an
// unfinished line, and exits 0 once the stop event that the launcher names
// is set (status 3 if it never comes).
#include <string>

#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "fakes/fake_windows.hpp"

int main() {
  using tallowmere::fakes::put;
  std::string lines;
  for (int n = 0; n < 100; ++n) lines += "flood " + std::to_string(n) + "\n";
  std::size_t at = 0;
  for (std::size_t cut = 1; at < lines.size(); cut = cut % 13 + 1) {
    put(cut % 2 == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, lines.substr(at, cut));
    at += cut;
  }
  put(STD_OUTPUT_HANDLE, "unfinished");

  const auto name = tallowmere::wide_environment_variable(tallowmere::kStopEventVariable);
  if (!name) return 4;
  const tallowmere::UniqueHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, name->c_str()));
  if (!stop) return 5;
  return ::WaitForSingleObject(stop.get(), 60000) == WAIT_OBJECT_0 ? 0 : 3;
}
