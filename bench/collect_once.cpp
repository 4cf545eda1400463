// Takes one probed snapshot and prints its wire form: the probe as a whole
// process, for timing beside the child processes it runs.
//   collect_once [DOCKER_PATH]
#include <cstdio>

#include "base/context.hpp"
#include "probe/probe.hpp"

int main(int argc, char** argv) {
  using namespace tallowmere;
  probe::Collector collector = probe::New();
  if (argc > 1) collector.DockerPath = argv[1];
  const probe::Snapshot snapshot = collector.Collect(Context::background());
  const json::Encoded body = probe::to_json(snapshot);
  std::fwrite(body.text.data(), 1, body.text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
