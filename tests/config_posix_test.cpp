/*
 * Checks where the agent's configuration file goes by default and what a failed save leaves on
 * disk. The path cases set two environment variables and compare the answer. The size-limit case
 * saves in a child process, which reports through its exit status and standard error, both matched
 * by the parent.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/config.hpp"
#include "support/scratch.hpp"
#include "support/temp_dir.hpp"

namespace {

using tallowmere::agent::Config;
using tallowmere::agent::DefaultConfigPath;
using tallowmere::agent::SaveConfig;
using tallowmere::testing::EnvGuard;
using tallowmere::testing::TempDir;

TEST(DefaultConfigPath, FollowsTheUserConfigurationFolder) {
  struct Case {
    const char* what;
    // std::nullopt stands for an unset variable and "" for one set to nothing; the cases expect
    // both to fall through to the next choice.
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string want;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "/cfg", "/home/u", "/cfg/Tallowmere/agent.json"},
      {"cleaned", "/cfg//x/./y/../", "/home/u", "/cfg/x/Tallowmere/agent.json"},
      {"HOME when XDG is unset", std::nullopt, "/home/u", "/home/u/.config/Tallowmere/agent.json"},
      {"HOME when XDG is empty", "", "/home/u", "/home/u/.config/Tallowmere/agent.json"},
      {"relative XDG is ignored", "rel/cfg", "/home/u", "/home/u/.config/Tallowmere/agent.json"},
      {"blanks are a name like any other", "/ a ", "/home/u", "/ a /Tallowmere/agent.json"},
      {"neither: working folder", std::nullopt, std::nullopt, "Tallowmere/agent.json"},
      {"neither, empty values", "", "", "Tallowmere/agent.json"},
  };
  for (const Case& c : cases) {
    EnvGuard xdg("XDG_CONFIG_HOME", c.xdg);
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(DefaultConfigPath(), c.want) << c.what;
  }
}

// A write cut short by the file size limit must not leave a partial
// temporary file next to agent.json. Runs in a child so the limit stays there.
[[noreturn]] void save_under_size_limit(const std::string& dir) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit old = limit;
  // Ten bytes cannot hold even the server address, so the write must fail. With SIGXFSZ ignored it
  // fails with an error instead of ending the process, and lowering just the soft limit lets it be
  // raised again below.
  limit.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  Config c;
  c.Server = "https://a.example";
  const auto saved = SaveConfig(dir + "/agent.json", c);
  ::setrlimit(RLIMIT_FSIZE, &old);  // the captured standard error is a file too
  if (saved.has_value()) {
    std::fprintf(stderr, "save succeeded\n");
    std::exit(1);
  }
  std::fprintf(stderr, "%s\n", saved.error().message().c_str());
  int status = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::fprintf(stderr, "left behind: %s\n", e.path().c_str());
    status = 1;
  }
  // exit() skips the destructors of this child's own scratch folder.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::exit(status);
}

TEST(ConfigFileDeathTest, FailedWriteRemovesTheTemporaryFile) {
  // This style runs the test again from its start in the child, so the child makes a scratch
  // folder of its own and must remove it itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  EXPECT_EXIT(save_under_size_limit(tmp.path()), ::testing::ExitedWithCode(0),
              "write .*agent\\.json\\.tmp-[0-9]{14}-[0-9a-f]{16}: file too large");
}

}  // namespace
