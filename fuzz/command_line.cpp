// The agent's command line: the input is an argument vector, arguments
// separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/startup.hpp"
#include "check.hpp"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) args.clear();

  const auto parse = [](const std::vector<std::string>& argv) {
    return agent::parse_command_line("tallowmere-agent", argv, "https://example.invalid/api/v1", "/tmp/agent.json");
  };
  static const std::string usage = parse({"-h"}).diagnostics;
  const agent::CommandLine parsed = parse(args);
  switch (parsed.outcome) {
    case flags::Outcome::parsed:
      FUZZ_CHECK(parsed.diagnostics.empty());
      break;
    case flags::Outcome::help:
      FUZZ_CHECK(parsed.diagnostics == usage);
      break;
    case flags::Outcome::failed:
      // One line (which may quote the argument), then the usage text.
      FUZZ_CHECK(parsed.diagnostics.size() > usage.size() && parsed.diagnostics.ends_with(usage));
      FUZZ_CHECK(parsed.diagnostics[parsed.diagnostics.size() - usage.size() - 1] == '\n');
      break;
  }
  return 0;
}
