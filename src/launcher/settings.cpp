#include "launcher/settings.hpp"

#include <charconv>
#include <cstdint>

#include "base/duration.hpp"
#include "base/strings.hpp"

namespace tallowmere::launcher {

namespace {

constexpr char kAbout[] =
    "在后台运行同一文件夹中的 tallowmere-agent.exe -claim=false（不开窗口），\n"
    "其输出追加到日志文件夹中的 agent.log（满 1 MiB 轮转，保留 5 个旧文件）；\n"
    "Agent 退出后重启，等待从 10s 起倍增至 5m，连续运行 1h 后复位。\n"
    "控制台中的 Agent 运行期间，后台 Agent 暂停。\n";

constexpr char kTestVariables[] =
    "仅供测试的环境变量：\n"
    "  TALLOWMERE_LAUNCHER_LOG_LIMIT\n"
    "    \t日志轮转大小（字节）\n"
    "  TALLOWMERE_LAUNCHER_BACKOFF\n"
    "    \t首次重启前的等待（如 2s）\n";

}  // namespace

CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::string default_log_dir, const Lookup& env) {
  CommandLine result;
  Settings& s = result.settings;
  flags::FlagSet set{std::string(program)};
  set.string("log-dir", s.log_dir, std::move(default_log_dir), "日志文件夹");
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
  if (!parsed.rest.empty()) return failed("unexpected argument: " + strings::quote(parsed.rest.front()));
  if (strings::is_blank(s.log_dir)) return failed("-log-dir must not be empty");

  if (const auto limit = env(kLogLimitVariable)) {
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(limit->data(), limit->data() + limit->size(), bytes);
    if (error != std::errc() || end != limit->data() + limit->size() || bytes == 0) {
      return failed(std::string(kLogLimitVariable) + ": invalid value " + strings::quote(*limit));
    }
    s.rotation.limit = bytes;
  }
  if (const auto first = env(kBackoffVariable)) {
    const auto wait = parse_duration(*first);
    if (!wait || *wait <= Duration::zero()) {
      return failed(std::string(kBackoffVariable) + ": invalid value " + strings::quote(*first));
    }
    s.first_backoff = *wait;
  }
  return result;
}

}  // namespace tallowmere::launcher
