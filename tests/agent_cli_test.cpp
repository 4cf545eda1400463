// The agent program run as a user runs it: command line, usage, exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project_version.hpp"
#include "support/live_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using tallowmere::testing::ProcessResult;
using tallowmere::testing::read_text;
using tallowmere::testing::run_binary;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;
using Args = std::vector<std::string>;

// A configuration folder whose name needs escapes in the usage text.
constexpr char kXdg[] = "/nonexistent/tm \"q\"\\x";

// The complete expected usage text, compared byte for byte, so a change to a flag's wording or
// default must be repeated here. The -config default is derived from kXdg and shown quoted: the
// folder tm "q"\x appears as tm \"q\"\\x. It therefore fits runs that keep the default xdg
// argument of run().
const std::string kUsage = std::string(
                               "Usage of tallowmere-agent:\n"
                               "  -claim\n"
                               "    \t启动时重新注册并打印绑定码（默认开启；-claim=false 关闭） (default true)\n"
                               "  -config string\n"
                               "    \tAgent 配置文件路径 (default \"/nonexistent/tm \\\"q\\\"\\\\x/Tallowmere/agent.json\")\n"
                               "  -interval duration\n"
                               "    \t心跳间隔（最小 15s） (default 1m0s)\n"
                               "  -mock\n"
                               "    \t使用模拟 Pi Node 数据（本地演示）\n"
                               "  -name string\n"
                               "    \t设备显示名（默认主机名）\n"
                               "  -once\n"
                               "    \t只注册/心跳/领取一次后退出\n"
                               "  -server string\n"
                               "    \tTallowmere API 根地址 (default \"") +
                           TALLOWMERE_DEFAULT_SERVER +
                           "\")\n"
                           "  -version\n"
                           "    \t打印版本后退出\n";

// Starts the built agent as a separate process and hands back its exit code and both output
// streams. Each test gets its own fixture and so its own home folder.
class AgentCli : public ::testing::Test {
 protected:
  TempDir home;

  // argv0 is just the name the program sees for itself; the executable started is the same
  // whatever it says. The default xdg folder does not exist, so no default configuration is found
  // there.
  ProcessResult run(const Args& args, const std::string& xdg = kXdg, const std::string& argv0 = "tallowmere-agent") {
    Args argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_binary(TALLOWMERE_AGENT_BINARY, argv,
                      {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + xdg, "PATH=/usr/bin:/bin"});
  }
};

TEST_F(AgentCli, HelpShowsUsageAndExitsZero) {
  // In the last case -h comes after -version and before an unknown flag. Parsing goes left to
  // right and stops at -h, so neither the version nor an error about -nope appears.
  const Args cases[] = {{"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-help=1"}, {"-version", "-h", "-nope"}};
  for (const Args& args : cases) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    // The usage goes to stderr even when it was asked for and the exit status is 0.
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, kUsage) << args[0];
  }
}

TEST_F(AgentCli, UsageNamesTheProgramAsInvoked) {
  const ProcessResult r = run({"-h"}, kXdg, "./bin/agent");
  EXPECT_EQ(r.exit_code, 0);
  // Compares the first line with its newline. Without a newline in the output, npos + 1 wraps to
  // 0, the substring is empty and the test fails.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Usage of ./bin/agent:\n");
}

TEST_F(AgentCli, CommandLineErrorsShowOneLineAndUsageAndExitTwo) {
  struct Case {
    Args args;
    std::string line;
  };
  // Messages name a flag with one minus sign and without its value, however it was typed: --nope=1
  // is reported as -nope. Names are case-sensitive, and an error after -version still wins over
  // printing the version. An interval needs a known unit, so 90 and 1d both fail, and
  // 9223372036854775808ns is one more than a signed 64-bit count holds. Bytes that are not valid
  // text are shown escaped, as in 5\xff.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-once", "-Once"}, "flag provided but not defined: -Once"},
      {{"-version", "-x"}, "flag provided but not defined: -x"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"-once", "--interval"}, "flag needs an argument: -interval"},
      {{"-server"}, "flag needs an argument: -server"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"-interval", "90"}, "invalid value \"90\" for flag -interval: parse error"},
      {{"-interval=1d"}, "invalid value \"1d\" for flag -interval: parse error"},
      {{"-interval", ""}, "invalid value \"\" for flag -interval: parse error"},
      {{"-interval=5\xff"}, "invalid value \"5\\xff\" for flag -interval: parse error"},
      {{"-interval", "9223372036854775808ns"}, "invalid value \"9223372036854775808ns\" for flag -interval: parse error"},
      {{"-claim=maybe"}, "invalid boolean value \"maybe\" for -claim: parse error"},
      {{"-mock="}, "invalid boolean value \"\" for -mock: parse error"},
      {{"-once=\"1\""}, "invalid boolean value \"\\\"1\\\"\" for -once: parse error"},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    // Comparing all of stderr also proves that the error line appears once and ahead of the usage.
    EXPECT_EQ(r.err, c.line + "\n" + kUsage) << c.line;
  }
}

// Each case either reaches -version (prints it, exit 0) or not, in which case
// the unreadable configuration ends the run before anything else happens.
TEST_F(AgentCli, VersionIsReadOnlyWhereTheSyntaxAllows) {
  const std::string bad = home.file("folder.json");  // a folder cannot be read as the file
  // Reading a folder fails even for root, which a file without read permission would not.
  std::filesystem::create_directory(bad);
  const std::string read_failure = "Tallowmere Agent: 读取配置失败：read " + bad + ": is a directory\n";
  struct Case {
    const char* what;
    Args args;
    bool version;
  };
  // A boolean flag takes a value only after "=", so in "-claim false" the word false is the first
  // non-flag argument and ends parsing; a later -version or -nope is never looked at. "--" and a
  // lone "-" end it as well. -name does take the next word, so there -version is merely a name.
  // When a flag is repeated, the last value counts: -version=0 followed by -version prints the
  // version.
  const Case cases[] = {
      {"plain", {"-version"}, true},
      {"two minus signs", {"--version"}, true},
      {"before an unreadable file", {"-config", bad, "-version"}, true},
      {"claim false stops reading", {"-config", bad, "-claim", "false", "-version"}, false},
      {"words after claim false are ignored", {"-version", "-claim", "false", "-nope"}, true},
      {"after --", {"-config", bad, "--", "-version"}, false},
      {"before --", {"-version", "--", "-nope"}, true},
      {"after a lone minus", {"-config", bad, "-", "-version"}, false},
      {"taken as the name", {"-config", bad, "-name", "-version"}, false},
      {"last value false", {"-config", bad, "-version=true", "-version=false"}, false},
      {"last value true", {"-config", bad, "-version=0", "-version"}, true},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run(c.args);
    if (c.version) {
      EXPECT_EQ(r.exit_code, 0) << c.what;
      EXPECT_EQ(r.out, std::string(tallowmere::kProjectVersion) + "\n") << c.what;
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      // Status 1, not 2: the command line itself was accepted and the run failed later, on the
      // configuration.
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, read_failure) << c.what;
    }
  }
}

TEST_F(AgentCli, VersionDoesNotReadTheDefaultConfiguration) {
  TempDir xdg;
  // This creates agent.json itself as a folder, so any attempt to read the default configuration
  // must fail.
  std::filesystem::create_directories(xdg.file("Tallowmere/agent.json"));
  ProcessResult r = run({"-version"}, xdg.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(tallowmere::kProjectVersion) + "\n");
  EXPECT_EQ(r.err, "");

  // The counterpart without -version fails on the same path, which shows that the first run would
  // have failed too had it read the configuration.
  r = run({}, xdg.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Tallowmere Agent: 读取配置失败：read " + xdg.file("Tallowmere/agent.json") + ": is a directory\n");
}

TEST_F(AgentCli, MalformedConfigurationIsFatalAndLeftAlone) {
  const std::string path = home.file("agent.json");
  // The text is valid JSON, with a word in quotes as its device_id.
  const std::string content = "{\"server\": \"https://a.example\",\n  \"device_id\": \"nine\"\n}";
  ASSERT_TRUE(write_text(path, content));
  // The second command line names another server and a single run; neither gets past the malformed
  // file.
  for (const Args& args : {Args{"-config", path}, Args{"-config", path, "-server", "https://b.example", "-once"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "Tallowmere Agent: 读取配置失败：";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    // The prefix and the final newline alone make prefix.size() + 1 bytes, so anything longer
    // holds at least one byte of reason.
    EXPECT_GT(r.err.size(), prefix.size() + 1) << "the reason follows";
    // The first newline must also be the last byte, which rules out a second line and a missing
    // line end.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    // The file must still hold the same text: a failed read does not lead to rewriting it with
    // defaults or with the given server.
    EXPECT_EQ(read_text(path), content);
  }
}

}  // namespace
