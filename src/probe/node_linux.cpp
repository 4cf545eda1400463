#include <charconv>
#include <filesystem>
#include <fstream>

#include "probe/node.hpp"

namespace tallowmere::probe {

// Linux has no tasklist; the same lines are built from /proc/PID/comm.
std::optional<std::string> processList() {
  std::error_code error;
  std::filesystem::directory_iterator proc("/proc", error);
  if (error) return std::nullopt;
  std::vector<ProcessEntry> processes;
  for (; proc != std::filesystem::directory_iterator(); proc.increment(error)) {
    const std::string name = proc->path().filename().string();
    std::int64_t pid = 0;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    std::ifstream comm(proc->path() / "comm");
    std::string image;
    if (!std::getline(comm, image)) continue;  // the process has gone
    processes.push_back(ProcessEntry{.image = std::move(image), .pid = pid});
  }
  if (error) return std::nullopt;
  return processListCsv(processes);
}

}  // namespace tallowmere::probe
