// Stands in for tallowmere-agent.exe beside a copy of the launcher, and exits
// 0 once the stop event that the launcher names is set (status 3 if it never
// comes). What it writes first:
// - by default, numbered lines "flood N" to standard output and error, cut at
//   odd places, then an unfinished line;
// - with TALLOWMERE_FAKE_AGENT_HOLD naming a file (the launcher's
//   agent.log): "tick 0" to "tick 9" and a line of 1 MiB, then it opens the
//   file without sharing ("held"), writes "tick 10" to "tick 29" while it
//   holds it, lets it go half a second later and falls silent, so that
//   only the launcher's own retries can bring those lines in. The launcher
//   may be appending those first lines as it opens the file: the open is
//   tried again until the launcher has let go.
#include <string>

#include "base/handle_windows.hpp"
#include "base/signals.hpp"
#include "fakes/fake_windows.hpp"

namespace {

using tallowmere::fakes::put;

void flood() {
  std::string lines;
  for (int n = 0; n < 100; ++n) lines += "flood " + std::to_string(n) + "\n";
  std::size_t at = 0;
  for (std::size_t cut = 1; at < lines.size(); cut = cut % 13 + 1) {
    put(cut % 2 == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, lines.substr(at, cut));
    at += cut;
  }
  put(STD_OUTPUT_HANDLE, "unfinished");
}

void tick(int from, int to) {
  for (int n = from; n < to; ++n) {
    put(STD_OUTPUT_HANDLE, "tick " + std::to_string(n) + "\n");
    ::Sleep(50);
  }
}

// The file opened without sharing, once no one else has it open; none when
// that does not come within half a minute, or the open fails otherwise.
tallowmere::UniqueHandle hold(const std::wstring& file) {
  for (int tries = 0; tries < 600; ++tries) {
    tallowmere::UniqueHandle held(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (held || ::GetLastError() != ERROR_SHARING_VIOLATION) return held;
    ::Sleep(50);
  }
  return {};
}

// Status 6 when the file cannot be held.
int hold_log(const std::wstring& log) {
  tick(0, 10);
  put(STD_OUTPUT_HANDLE, "long " + std::string(1024 * 1024, 'x') + "\n");
  {
    const tallowmere::UniqueHandle held = hold(log);
    if (!held) return 6;
    put(STD_OUTPUT_HANDLE, "held\n");
    tick(10, 30);
    ::Sleep(500);
  }
  return 0;
}

}  // namespace

int main() {
  int status = 0;
  if (const auto log = tallowmere::wide_environment_variable("TALLOWMERE_FAKE_AGENT_HOLD")) {
    status = hold_log(*log);
  } else {
    flood();
  }
  if (status != 0) return status;

  const auto name = tallowmere::wide_environment_variable(tallowmere::kStopEventVariable);
  if (!name) return 4;
  const tallowmere::UniqueHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, name->c_str()));
  if (!stop) return 5;
  return ::WaitForSingleObject(stop.get(), 60000) == WAIT_OBJECT_0 ? 0 : 3;
}
