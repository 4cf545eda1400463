#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/ascii.hpp"
#include "base/c_handle.hpp"
#include "base/fd_posix.hpp"
#include "probe/node.hpp"

namespace tallowmere::probe {

namespace {

using DirHandle = CHandle<DIR, ::closedir>;

// The first line of PID/comm under /proc, or nothing when the process has
// gone. Plain reads: this runs once per process at every snapshot.
std::optional<std::string> command_name(int proc, const char* pid) {
  const std::string path = std::string(pid) + "/comm";
  const UniqueFd comm(::openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!comm) return std::nullopt;
  char buffer[256];  // the kernel keeps at most 15 bytes of the name
  ssize_t n = 0;
  while ((n = ::read(comm.get(), buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

// Linux has no tasklist; the same lines are built from /proc/PID/comm, a
// read that cannot hang, so a stop need not reach it.
ProcessList processList(const Context&) {
  const DirHandle proc(::opendir("/proc"));
  if (!proc) return {};
  std::vector<ProcessEntry> processes;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(proc.get());
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    const auto pid = ascii::parse_decimal<std::int64_t>(name);
    if (!pid) continue;
    auto image = command_name(::dirfd(proc.get()), name);
    if (!image) continue;
    processes.push_back(ProcessEntry{.image = std::move(*image), .pid = *pid});
  }
  if (errno != 0) return {};
  return {.csv = processListCsv(processes)};
}

}  // namespace tallowmere::probe
