// One probed snapshot against a fake docker, beside the same child processes
// spawned back to back with nothing else around them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/fd_posix.hpp"
#include "paired.hpp"
#include "probe/probe.hpp"

// POSIX leaves it to the program to declare this. It goes to posix_spawn so that the bare children
// get this process's own environment.
extern char** environ;

namespace {

using namespace tallowmere;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scratch folder holding the fake tool and its answers: Docker up, the
// node container running, so every probe runs.
class FakeDockerDir {
 public:
  FakeDockerDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and is
    // only a folder name after the call.
    std::string pattern = (fs::temp_directory_path() / "tallowmere-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    fs::copy_file(TALLOWMERE_FAKE_DOCKER, tool());
    fs::permissions(tool(), fs::perms::owner_all);
    write("version.out", "24.0.7\n");
    write("ps.out", "testnet2|running\npi-consensus|running\nportainer|running\n");
    write("inspect.out", "pinetwork/pi-node-docker:organization_mainnet-v1.2-p19.6\n");
    // The two ledger numbers fix the lag the benchmark expects: 1234512 - 1234500 = 12, which
    // `collect` checks to know that this answer was really read.
    write("exec.out",
          R"({"info":{"build":"v19.6.0","state":"Synced!","ledger":{"num":1234500},)"
          R"("quorum":{"qset":{"ledger":1234512}}}})"
          "\n");
  }
  ~FakeDockerDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  FakeDockerDir(const FakeDockerDir&) = delete;
  FakeDockerDir& operator=(const FakeDockerDir&) = delete;

  std::string tool() const { return (dir_ / "docker").string(); }

 private:
  // The stream is a temporary, closed at the end of the statement, so the text is flushed to the
  // file before a child can read it.
  void write(const char* name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
};

// Built on the first call and kept until the process exits, so the benchmark can run several times
// over one folder.
const FakeDockerDir& fake_docker() {
  static const FakeDockerDir dir;
  return dir;
}

// Spawns `argv`, output into a pipe that is read to its end, then reaps it.
bool run_bare(const std::vector<std::string>& args, std::string& output) {
  int fds[2];
  // With O_CLOEXEC the child loses both original descriptors at exec. The copies made by dup2 on
  // stdout and stderr don't carry the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  // The pointers borrow from `args`, which must stay unchanged until the spawn is done. The list
  // ends in a null pointer, as exec requires.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and it takes argv[0] as a path without searching
  // PATH.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before the read loop: while it is open, the pipe never reports
  // its end and the loop would hang.
  write_end.reset();
  if (spawned != 0) return false;
  char buffer[4096];
  // Reading to the end before waiting keeps a child with much output from blocking on a full pipe.
  // A return of 0 ends the loop, an interrupted read is retried, and other errors stop it.
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  int status = 0;
  // Only an interrupted wait is repeated; afterwards the child is reaped and its status can be
  // read.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Collect beside the same four Docker invocations spawned bare. The time is
// Collect's; "children_ms" is the bare run's and "ratio" Collect's over it.
void BM_Collect(benchmark::State& state) {
  const std::string tool = fake_docker().tool();
  const probe::Collector collector{.DockerPath = tool, .PortStart = 31400, .PortEnd = 31409, .Timeout = 5s};
  const std::vector<std::vector<std::string>> children{
      {tool, "version", "--format", "{{.Server.Version}}"},
      {tool, "ps", "-a", "--format", "{{.Names}}|{{.State}}"},
      {tool, "inspect", "-f", "{{.Config.Image}}", "testnet2"},
      {tool, "exec", "testnet2", "sh", "-lc", "curl -s --max-time 5 http://127.0.0.1:11626/info"},
  };
  const Context ctx = Context::background();
  const auto collect = [&] {
    // Checking the lag as well as the online flag makes an iteration fail when the exec answer was
    // not understood, so a snapshot cut short is not timed as a success.
    const probe::Snapshot snapshot = collector.Collect(ctx);
    return snapshot.NodeOnline && snapshot.SyncLag == 12;
  };
  const auto run_children = [&] {
    // One after another, stopping at the first failure, so the baseline is the sum of the four
    // child run times.
    for (const auto& child : children) {
      std::string output;
      if (!run_bare(child, output)) return false;
    }
    return true;
  };
  bench::Paired paired;
  for (auto _ : state) {
    if (!paired.run(state, collect, run_children)) {
      state.SkipWithError("the fake docker was not read");
      break;
    }
  }
  // At least 1, so that the division below is defined even when no iteration was completed.
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  // Total seconds to milliseconds per iteration: 2 s over 100 iterations gives 20.
  state.counters["children_ms"] = paired.baseline_seconds() * 1000 / iterations;
  if (paired.baseline_seconds() > 0) state.counters["ratio"] = paired.subject_seconds() / paired.baseline_seconds();
}
// Manual time is needed because each iteration also runs the baseline; the wall clock would count
// both.
BENCHMARK(BM_Collect)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
