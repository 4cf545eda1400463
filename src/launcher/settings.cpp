#include "launcher/settings.hpp"

#include <cstdint>
#include <span>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

constexpr char kAbout[] =
    "在后台运行同一文件夹中的 tallowmere-agent.exe（不开窗口；尚不知本机是否已绑定、\n"
    "绑定码过期或被要求检查时以 -claim 注册一次，其余时候 -claim=false），\n"
    "其输出追加到日志文件夹中的 agent.log（满 1 MiB 轮转，保留 5 个旧文件）；\n"
    "Agent 退出后重启，等待从 10s 起倍增至 5m，连续运行 1h 后复位。\n"
    "控制台中的 Agent 运行期间，后台 Agent 暂停。\n"
    "A notification-area icon shows the agent's state, its claim code and a menu\n"
    "(left out with --no-tray).\n"
    "\n"
    "  tallowmere-agentw --status [--json]\n"
    "    \tprints the state of the launcher running for this user;\n"
    "    \texit status 0 when it is healthy, 1 otherwise (stale, stopped, not\n"
    "    \tyet healthy, or no launcher runs), 2 on a command-line error\n"
    "  tallowmere-agentw --check-claim\n"
    "    \tasks the launcher running for this user to register once, so as to\n"
    "    \tlearn whether the PC is claimed (as \"I have entered the code — check\n"
    "    \tnow\" does), waits for the answer (at most 60 s) and prints the state;\n"
    "    \texit status 0 when the PC is claimed, 1 when it is not (or nothing\n"
    "    \tis known), 2 on a command-line error, 3 when no launcher runs\n"
    "  tallowmere-agentw --new-claim-code\n"
    "    \tthe same, asking for a new claim code\n"
    "  tallowmere-agentw --diagnostics [FILE]\n"
    "    \twrites a diagnostics report to FILE (default: on the Desktop) and\n"
    "    \tprints its path; exit status 0 once written, 1 when it cannot be\n"
    "    \twritten\n"
    "  tallowmere-agentw --checks [--json]\n"
    "    \tchecks what keeps the node from being reached (ports bound to\n"
    "    \tthis PC only, the firewall, sleep, a pending restart, Docker's\n"
    "    \taccess, WSL) and prints each with its fix; exit status 0 when\n"
    "    \tnone is a problem, 1 otherwise\n"
    "  tallowmere-agentw --check-update\n"
    "    \tasks whether a newer version is offered; exit status 0 when one\n"
    "    \tis, 1 when this is the newest, 3 when the check failed or the\n"
    "    \tsigned release manifest was refused\n"
    "  tallowmere-agentw --update\n"
    "    \tdownloads, checks and installs the newer version (one\n"
    "    \tadministrator prompt); exit status 0 once installed\n";

constexpr char kTestVariables[] =
    "仅供测试的环境变量：\n"
    "  TALLOWMERE_LAUNCHER_LOG_LIMIT\n"
    "    \t日志轮转大小（字节）\n"
    "  TALLOWMERE_LAUNCHER_BACKOFF\n"
    "    \t首次重启前的等待（如 2s）\n"
    "  TALLOWMERE_LAUNCHER_INTERVAL\n"
    "    \tAgent 的心跳间隔（-interval，至少 15s）\n";

}  // namespace

CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::string default_log_dir, const sys::EnvironmentLookup& env) {
  CommandLine result;
  Settings& s = result.settings;
  flags::FlagSet set{std::string(program)};
  bool status = false;
  bool diagnostics = false;
  bool check_claim = false;
  bool new_claim_code = false;
  bool checks = false;
  bool check_update = false;
  bool update = false;
  set.string("log-dir", s.log_dir, std::move(default_log_dir), "日志文件夹");
  set.boolean("status", status, false, "print the running launcher's state and exit");
  set.boolean("json", s.json, false, "with --status or --checks: as JSON");
  set.boolean("diagnostics", diagnostics, false, "write a diagnostics report to the FILE that follows (default: on the Desktop)");
  set.boolean("check-claim", check_claim, false, "ask the running launcher whether the PC is claimed now");
  set.boolean("new-claim-code", new_claim_code, false, "ask the running launcher for a new claim code");
  set.boolean("checks", checks, false, "run the node checks, print them and exit");
  set.boolean("check-update", check_update, false, "say whether a newer version is offered and exit");
  set.boolean("update", update, false, "install the newer version that is offered and exit");
  bool no_tray = false;
  set.boolean("no-tray", no_tray, false, "no notification-area icon");
  const std::string help = kAbout + std::string("\n");
  auto failed = [&](const std::string& line) {
    result.outcome = flags::Outcome::failed;
    result.diagnostics = line + "\n" + set.usage() + kTestVariables;
    return result;
  };

  flags::Parsed parsed = set.parse(args);
  if (parsed.outcome == flags::Outcome::help) {
    result.outcome = parsed.outcome;
    result.diagnostics = help + parsed.diagnostics + kTestVariables;
    return result;
  }
  if (parsed.outcome == flags::Outcome::failed) {
    result.outcome = parsed.outcome;
    result.diagnostics = parsed.diagnostics + kTestVariables;
    return result;
  }
  s.tray = !no_tray;
  if (int{status} + int{diagnostics} + int{check_claim} + int{new_claim_code} + int{checks} + int{check_update} +
          int{update} >
      1) {
    return failed(
        "-status, -diagnostics, -check-claim, -new-claim-code, -checks, -check-update and -update exclude each other");
  }
  if (s.json && !status && !checks) return failed("-json goes with -status or -checks");
  std::span<const std::string> rest = parsed.rest;
  if (diagnostics && !rest.empty()) {
    s.diagnostics_file = rest.front();
    rest = rest.subspan(1);
    if (strings::is_blank(s.diagnostics_file)) return failed("-diagnostics: the file name must not be empty");
  }
  if (!rest.empty()) return failed("unexpected argument: " + strings::quote(rest.front()));
  if (strings::is_blank(s.log_dir)) return failed("-log-dir must not be empty");
  if (status) s.mode = Mode::status;
  if (diagnostics) s.mode = Mode::diagnostics;
  if (check_claim) s.mode = Mode::check_claim;
  if (new_claim_code) s.mode = Mode::new_claim_code;
  if (checks) s.mode = Mode::checks;
  if (check_update) s.mode = Mode::check_update;
  if (update) s.mode = Mode::update;

  if (const auto limit = env(kLogLimitVariable)) {
    const auto bytes = ascii::parse_decimal<std::uint64_t>(*limit);
    if (!bytes || *bytes == 0) {
      return failed(std::string(kLogLimitVariable) + ": invalid value " + strings::quote(*limit));
    }
    s.rotation.limit = *bytes;
  }
  if (const auto first = env(kBackoffVariable)) {
    const auto wait = parse_duration(*first);
    if (!wait || *wait <= Duration::zero()) {
      return failed(std::string(kBackoffVariable) + ": invalid value " + strings::quote(*first));
    }
    s.first_backoff = *wait;
  }
  if (const auto interval = env(kIntervalVariable)) {
    const auto every = parse_duration(*interval);
    if (!every || *every < std::chrono::seconds(15)) {
      return failed(std::string(kIntervalVariable) + ": invalid value " + strings::quote(*interval));
    }
    s.interval = *every;
  }
  return result;
}

}  // namespace tallowmere::launcher
