// /proc behind the process table queries.
#include "support/process_table.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace tallowmere::testing {

namespace {

namespace fs = std::filesystem;

struct StatLine {
  int pid = 0;
  char state = 0;
  int ppid = 0;
};

// pid, state letter and parent pid from /proc/PID/stat; the name in
// parentheses may itself hold blanks and parentheses.
std::optional<StatLine> read_stat(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // A process may end between being listed and being read; the open or read then fails and it
  // counts as absent.
  if (!std::getline(f, text)) return std::nullopt;
  // The last closing parenthesis ends the name: for "42 (a) b) S 7" the rest is " S 7", giving
  // state S and parent 7. Searching from the front would stop inside the name.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  StatLine line{.pid = pid};
  if (!(rest >> line.state >> line.ppid)) return std::nullopt;
  return line;
}

// The numbers of the processes in /proc.
std::vector<int> all_pids() {
  std::vector<int> pids;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo". Letting only digits through also
    // keeps stoi from throwing on a name that is no number.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c) != 0; })) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace

std::vector<ChildProcess> children_of(int parent) {
  std::vector<ChildProcess> found;
  for (const int pid : all_pids()) {
    const auto line = read_stat(pid);
    if (line && line->ppid == parent) found.push_back(ChildProcess{line->pid, line->state});
  }
  return found;
}

char process_state(int pid) {
  const auto line = read_stat(pid);
  return line ? line->state : 0;
}

std::vector<int> processes_with(const std::string& marker) {
  std::vector<int> found;
  for (const int pid : all_pids()) {
    // The kernel separates arguments with zero bytes, not blanks, so a marker that spans two
    // arguments with a blank between them is not found. A zombie's command line is empty. The
    // calling process is listed too if its own command line holds the marker.
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (line.find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

double cpu_seconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(f, text)) return -1;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state, then fields 4 to 13, then utime and stime in ticks.
  std::istringstream rest(text.substr(close + 1));
  std::string skipped;
  // Skips the 11 words from field 3 to field 13, so the next two reads are fields 14 and 15. With
  // 100 ticks a second, 150 user and 50 system ticks give 2.0 seconds.
  for (int field = 3; field <= 13; ++field) rest >> skipped;
  unsigned long long user = 0, system = 0;
  if (!(rest >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t status_kib(int pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    // The added colon demands the full field name, so "VmR" does not match "VmRSS:".
    if (!line.starts_with(field + ":")) continue;
    std::istringstream value(line.substr(field.size() + 1));
    std::size_t kib = 0;
    // Reading skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234.
    value >> kib;
    return kib;
  }
  return 0;
}

}  // namespace tallowmere::testing
