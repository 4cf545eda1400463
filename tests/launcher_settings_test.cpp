#include "launcher/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tallowmere::Duration;
using tallowmere::flags::Outcome;
using tallowmere::launcher::Mode;
using tallowmere::launcher::parse_command_line;

// The command line as the launcher reads it, with `env` as its environment.
tallowmere::launcher::CommandLine parse(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env) {
  // A name not in the map gives nullopt, which keeps an unset variable apart from one set to an
  // empty text.
  const auto lookup = [&env](const char* name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  return parse_command_line("tallowmere-agentw", args, "D:\\logs", lookup);
}

TEST(LauncherSettings, CommandLineAndTestVariables) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Outcome outcome;
    // This and the next two are compared in parsed rows only; help and failed rows just fill them
    // with "", 0 and 0s.
    std::string log_dir;
    std::uint64_t limit;
    Duration backoff;
    std::string diagnostic;  // a part of the diagnostics
  };
  // Flags work with one dash or two, and with the value as the next argument or after an equals
  // sign. The default limit 1048576 is 1024 * 1024. The limit takes a plain number above zero, so
  // 1MiB and 0 fail. The back-off needs a unit: 1.5s gives 1500ms, while 5 fails. A folder of one
  // space counts as empty.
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
    const auto parsed = parse(c.args, c.env);
    // The checks below are chosen by the expected outcome, so a wrong one ends the test here, with
    // the diagnostics printed to show why.
    ASSERT_EQ(parsed.outcome, c.outcome) << c.what << "\n" << parsed.diagnostics;
    if (c.outcome != Outcome::parsed) {
      EXPECT_NE(parsed.diagnostics.find(c.diagnostic), std::string::npos) << c.what << "\n" << parsed.diagnostics;
      continue;
    }
    EXPECT_EQ(parsed.settings.log_dir, c.log_dir) << c.what;
    EXPECT_EQ(parsed.settings.rotation.limit, c.limit) << c.what;
    // No row has a flag or variable for keep, so 5 must hold whatever else is set.
    EXPECT_EQ(parsed.settings.rotation.keep, 5) << c.what;
    EXPECT_EQ(parsed.settings.first_backoff, c.backoff) << c.what;
  }
}

TEST(LauncherSettings, ModesAndTheirArguments) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Outcome outcome;
    Mode mode;
    bool json;
    bool tray;
    std::string file;
    std::optional<Duration> interval;
    std::string diagnostic;  // a part of the diagnostics when not parsed
  };
  const Case cases[] = {
      {"supervise by default", {}, {}, Outcome::parsed, Mode::supervise, false, true, "", std::nullopt, ""},
      {"--no-tray", {"--no-tray"}, {}, Outcome::parsed, Mode::supervise, false, false, "", std::nullopt, ""},
      {"--status", {"--status"}, {}, Outcome::parsed, Mode::status, false, true, "", std::nullopt, ""},
      {"--status --json", {"--status", "--json"}, {}, Outcome::parsed, Mode::status, true, true, "", std::nullopt, ""},
      {"--diagnostics alone", {"--diagnostics"}, {}, Outcome::parsed, Mode::diagnostics, false, true, "", std::nullopt,
       ""},
      {"--diagnostics FILE", {"--diagnostics", "C:\\r.txt"}, {}, Outcome::parsed, Mode::diagnostics, false, true,
       "C:\\r.txt", std::nullopt, ""},
      {"--checks", {"--checks"}, {}, Outcome::parsed, Mode::checks, false, true, "", std::nullopt, ""},
      {"--checks --json", {"--checks", "--json"}, {}, Outcome::parsed, Mode::checks, true, true, "", std::nullopt, ""},
      {"--checks and --diagnostics", {"--diagnostics", "--checks"}, {}, Outcome::failed, Mode::supervise, false, true,
       "", std::nullopt, "exclude each other"},
      {"--json with --diagnostics", {"--diagnostics", "--json"}, {}, Outcome::failed, Mode::supervise, false, true, "",
       std::nullopt, "-json goes with -status or -checks"},
      {"the interval variable", {}, {{"TALLOWMERE_LAUNCHER_INTERVAL", "15s"}}, Outcome::parsed, Mode::supervise, false,
       true, "", 15s, ""},
      {"an interval under the agent's least", {}, {{"TALLOWMERE_LAUNCHER_INTERVAL", "14s"}}, Outcome::failed,
       Mode::supervise, false, true, "", std::nullopt, "TALLOWMERE_LAUNCHER_INTERVAL: invalid value \"14s\""},
      {"--json without --status", {"--json"}, {}, Outcome::failed, Mode::supervise, false, true, "", std::nullopt,
       "-json goes with -status"},
      {"--check-update", {"--check-update"}, {}, Outcome::parsed, Mode::check_update, false, true, "", std::nullopt,
       ""},
      {"--update", {"--update"}, {}, Outcome::parsed, Mode::update, false, true, "", std::nullopt, ""},
      {"--check-update and --update", {"--check-update", "--update"}, {}, Outcome::failed, Mode::supervise, false,
       true, "", std::nullopt, "exclude each other"},
      {"--update and --status", {"--status", "--update"}, {}, Outcome::failed, Mode::supervise, false, true, "",
       std::nullopt, "exclude each other"},
      {"--status and --diagnostics", {"--status", "--diagnostics"}, {}, Outcome::failed, Mode::supervise, false, true,
       "", std::nullopt, "exclude each other"},
      {"a file without --diagnostics", {"--status", "x.txt"}, {}, Outcome::failed, Mode::supervise, false, true, "",
       std::nullopt, "unexpected argument: \"x.txt\""},
      {"two files", {"--diagnostics", "a.txt", "b.txt"}, {}, Outcome::failed, Mode::supervise, false, true, "",
       std::nullopt, "unexpected argument: \"b.txt\""},
      {"a blank file name", {"--diagnostics", " "}, {}, Outcome::failed, Mode::supervise, false, true, "",
       std::nullopt, "the file name must not be empty"},
      {"--check-claim", {"--check-claim"}, {}, Outcome::parsed, Mode::check_claim, false, true, "", std::nullopt, ""},
      {"--new-claim-code", {"--new-claim-code"}, {}, Outcome::parsed, Mode::new_claim_code, false, true, "",
       std::nullopt, ""},
      {"--check-claim and --new-claim-code", {"--check-claim", "--new-claim-code"}, {}, Outcome::failed,
       Mode::supervise, false, true, "", std::nullopt, "exclude each other"},
      {"--check-claim with an argument", {"--check-claim", "now"}, {}, Outcome::failed, Mode::supervise, false, true,
       "", std::nullopt, "unexpected argument: \"now\""},
      {"--help documents the exit statuses", {"--help"}, {}, Outcome::help, Mode::supervise, false, true, "",
       std::nullopt, "exit status 0 when it is healthy, 1 otherwise"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.args, c.env);
    ASSERT_EQ(parsed.outcome, c.outcome) << c.what << "\n" << parsed.diagnostics;
    if (c.outcome != Outcome::parsed) {
      EXPECT_NE(parsed.diagnostics.find(c.diagnostic), std::string::npos) << c.what << "\n" << parsed.diagnostics;
      continue;
    }
    EXPECT_EQ(parsed.settings.mode, c.mode) << c.what;
    EXPECT_EQ(parsed.settings.json, c.json) << c.what;
    EXPECT_EQ(parsed.settings.tray, c.tray) << c.what;
    EXPECT_EQ(parsed.settings.diagnostics_file, c.file) << c.what;
    EXPECT_EQ(parsed.settings.interval, c.interval) << c.what;
  }
}

TEST(LauncherSettings, LauncherToStartAgainGoesWithUpdate) {
  const auto parsed = parse({"--update", "--launcher", "C:\\Program Files\\T\\tallowmere-agentw.exe"}, {});
  ASSERT_EQ(parsed.outcome, Outcome::parsed) << parsed.diagnostics;
  EXPECT_EQ(parsed.settings.mode, Mode::update);
  EXPECT_EQ(parsed.settings.launcher, "C:\\Program Files\\T\\tallowmere-agentw.exe");
  EXPECT_EQ(parse({"--update"}, {}).settings.launcher, "");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--launcher", "x.exe"},
                                                                 {"--check-update", "--launcher", "x.exe"}}) {
    const auto refused = parse(args, {});
    EXPECT_EQ(refused.outcome, Outcome::failed) << args.back();
    EXPECT_NE(refused.diagnostics.find("-launcher goes with -update"), std::string::npos) << refused.diagnostics;
  }
  // Its help names no default: the log folder's is the only one shown.
  const std::string help = parse({"--help"}, {}).diagnostics;
  const std::size_t entry = help.find("  -launcher string\n");
  ASSERT_NE(entry, std::string::npos) << help;
  const std::string line = help.substr(entry, help.find("\n  -", entry + 1) - entry);
  EXPECT_NE(line.find("start again when the installation fails"), std::string::npos) << line;
  EXPECT_EQ(line.find("(default \""), std::string::npos) << line;
}

TEST(LauncherSettings, ChecksVariableSetsHowOftenTheChecksRun) {
  EXPECT_EQ(parse({}, {}).settings.checks_every, std::chrono::minutes(30));
  EXPECT_EQ(parse({}, {{"TALLOWMERE_LAUNCHER_CHECKS", "5s"}}).settings.checks_every, 5s);
  for (const char* bad : {"0s", "-1s", "often"}) {
    const auto parsed = parse({}, {{"TALLOWMERE_LAUNCHER_CHECKS", bad}});
    EXPECT_EQ(parsed.outcome, Outcome::failed) << bad;
    EXPECT_NE(parsed.diagnostics.find(std::string("TALLOWMERE_LAUNCHER_CHECKS: invalid value \"") + bad + "\""),
              std::string::npos)
        << parsed.diagnostics;
  }
}

}  // namespace
