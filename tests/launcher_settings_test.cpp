#include "launcher/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tallowmere::Duration;
using tallowmere::flags::Outcome;
using tallowmere::launcher::parse_command_line;

TEST(LauncherSettings, CommandLineAndTestVariables) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Outcome outcome;
    std::string log_dir;
    std::uint64_t limit;
    Duration backoff;
    std::string diagnostic;  // a part of the diagnostics
  };
  const Case cases[] = {
      {"defaults", {}, {}, Outcome::parsed, "D:\\logs", 1048576, 10s, ""},
      {"--log-dir", {"--log-dir", "C:\\x y"}, {}, Outcome::parsed, "C:\\x y", 1048576, 10s, ""},
      {"-log-dir=", {"-log-dir=C:\\z"}, {}, Outcome::parsed, "C:\\z", 1048576, 10s, ""},
      {"test variables",
       {},
       {{"TALLOWMERE_LAUNCHER_LOG_LIMIT", "4096"}, {"TALLOWMERE_LAUNCHER_BACKOFF", "1.5s"}},
       Outcome::parsed, "D:\\logs", 4096, 1500ms, ""},
      {"--help", {"--help"}, {}, Outcome::help, "", 0, 0s, "TALLOWMERE_LAUNCHER_BACKOFF"},
      {"-h", {"-h"}, {}, Outcome::help, "", 0, 0s, "-log-dir string"},
      {"unknown flag", {"-claim=false"}, {}, Outcome::failed, "", 0, 0s, "flag provided but not defined: -claim"},
      {"an argument that is no flag", {"run"}, {}, Outcome::failed, "", 0, 0s, "unexpected argument: \"run\""},
      {"an empty folder", {"--log-dir", " "}, {}, Outcome::failed, "", 0, 0s, "-log-dir must not be empty"},
      {"a limit that is no number",
       {}, {{"TALLOWMERE_LAUNCHER_LOG_LIMIT", "1MiB"}}, Outcome::failed, "", 0, 0s,
       "TALLOWMERE_LAUNCHER_LOG_LIMIT: invalid value \"1MiB\""},
      {"a zero limit", {}, {{"TALLOWMERE_LAUNCHER_LOG_LIMIT", "0"}}, Outcome::failed, "", 0, 0s, "invalid value \"0\""},
      {"a back-off without unit",
       {}, {{"TALLOWMERE_LAUNCHER_BACKOFF", "5"}}, Outcome::failed, "", 0, 0s,
       "TALLOWMERE_LAUNCHER_BACKOFF: invalid value \"5\""},
      {"a negative back-off", {}, {{"TALLOWMERE_LAUNCHER_BACKOFF", "-1s"}}, Outcome::failed, "", 0, 0s, "-1s"},
  };
  for (const Case& c : cases) {
    const auto env = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    const auto parsed = parse_command_line("tallowmere-agentw", c.args, "D:\\logs", env);
    ASSERT_EQ(parsed.outcome, c.outcome) << c.what << "\n" << parsed.diagnostics;
    if (c.outcome != Outcome::parsed) {
      EXPECT_NE(parsed.diagnostics.find(c.diagnostic), std::string::npos) << c.what << "\n" << parsed.diagnostics;
      continue;
    }
    EXPECT_EQ(parsed.settings.log_dir, c.log_dir) << c.what;
    EXPECT_EQ(parsed.settings.rotation.limit, c.limit) << c.what;
    EXPECT_EQ(parsed.settings.rotation.keep, 5) << c.what;
    EXPECT_EQ(parsed.settings.first_backoff, c.backoff) << c.what;
  }
}

}  // namespace
