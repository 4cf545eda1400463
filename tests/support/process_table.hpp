// What the system's process table shows of the processes a test started and
// of their children.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tallowmere::testing {

struct ChildProcess {
  int pid = 0;
  char state = '?';  // as the process table shows it; 'Z' for a zombie
};

/// The processes whose parent is `parent`, reaped or not.
std::vector<ChildProcess> children_of(int parent);

/// The process table's state letter of `pid`; 0 when there is no such process.
char process_state(int pid);

/// The processes whose command line holds `marker`. A Wine process shows its
/// Windows command line there.
std::vector<int> processes_with(const std::string& marker);

/// CPU time (user and system, all threads) `pid` has used so far; -1 when
/// there is no such process.
double cpu_seconds(int pid);

/// A size in KiB from /proc/PID/status, such as "VmRSS" or "VmHWM" (the peak
/// resident size); 0 when absent.
std::size_t status_kib(int pid, const std::string& field);

}  // namespace tallowmere::testing
