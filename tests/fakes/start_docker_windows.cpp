// Stands in for an agent that carries out start_docker: the system executor
// with no Docker tool, Docker Desktop at the path in the first argument, and
// a wait for the engine of as many seconds as the second says, during which
// a test can close the job this program runs in. Exit status 0 once
// start_docker has returned, whatever it returned.
#include <chrono>
#include <cstdlib>

#include "agent/executor.hpp"
#include "fakes/fake_windows.hpp"

int main() {
  using namespace tallowmere;
  const auto args = fakes::arguments();
  if (args.size() != 2) return 2;
  agent::SystemExecutor executor(probe::Collector{.DockerPath = "", .PortStart = 31400, .PortEnd = 31409,
                                                  .Timeout = std::chrono::seconds(5)},
                                 false);
  executor.start.desktop_path = args[0];
  executor.start.wait_after_launch = std::chrono::seconds(std::atoi(args[1].c_str()));
  agent::Command command;
  command.Action = "start_docker";
  ignore_error(executor.Execute(Context::background(), command), "the test watches the processes, not the outcome");
  return 0;
}
