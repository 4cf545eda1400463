#include "agent/startup.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "base/system.hpp"

namespace tallowmere::agent {

namespace {
constexpr std::chrono::nanoseconds kMinInterval = std::chrono::seconds(15);
constexpr std::size_t kMaxNameCodePoints = 40;
}  // namespace

CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::string default_server, std::string default_config) {
  CommandLine result;
  Options& o = result.options;
  flags::FlagSet set{std::string(program)};
  set.string("server", o.server, std::move(default_server), "Tallowmere API 根地址");
  set.string("config", o.config_path, std::move(default_config), "Agent 配置文件路径");
  set.string("name", o.name, "", "设备显示名（默认主机名）");
  set.duration("interval", o.interval, std::chrono::seconds(60), "心跳间隔（最小 15s）");
  set.boolean("mock", o.mock, false, "使用模拟 Pi Node 数据（本地演示）");
  set.boolean("once", o.once, false, "只注册/心跳/领取一次后退出");
  set.boolean("claim", o.claim, true, "启动时重新注册并打印绑定码（默认开启；-claim=false 关闭）");
  set.boolean("version", o.version, false, "打印版本后退出");

  flags::Parsed parsed = set.parse(args);
  result.outcome = parsed.outcome;
  result.diagnostics = std::move(parsed.diagnostics);
  const auto set_names = set.set_names();
  // Asks whether the flag occurred instead of comparing values, so typing the default address
  // still overrides a stored server.
  o.server_given = std::find(set_names.begin(), set_names.end(), "server") != set_names.end();
  return result;
}

// A failed lookup and a blank name end in the same fallback. The cut counts code points, so a
// multi-byte character is not split.
std::string device_name_from_host(const Result<std::string>& host) {
  if (!host) return "Windows Pi Node";
  const std::string_view trimmed = strings::trim_space(*host);
  if (trimmed.empty()) return "Windows Pi Node";
  return strings::truncate_code_points(trimmed, kMaxNameCodePoints);
}

std::string default_device_name() { return device_name_from_host(sys::host_name()); }

std::chrono::nanoseconds effective_interval(std::chrono::nanoseconds requested) {
  // 5 s becomes 15 s and 60 s stays; zero and negative values are raised too.
  return std::max(requested, kMinInterval);
}

Result<Config> startup_config(const Options& options, std::string_view name) {
  auto loaded = LoadConfig(options.config_path);
  if (!loaded) return fail(Error::wrap("读取配置失败：" + loaded.error().message(), loaded.error()));
  Config config = std::move(*loaded);

  // Starts from the option, which holds the default when the flag was not given; a stored server
  // replaces it only in that case.
  std::string server = options.server;
  if (!options.server_given && !strings::is_blank(config.Server)) server = config.Server;
  if (auto ensured = config.Ensure(server, name); !ensured) {
    return fail(Error::wrap("初始化配置失败：" + ensured.error().message(), ensured.error()));
  }
  // Overwrites whatever interval was loaded. Fractions are dropped, 90.5 s giving 90, but the
  // floor is applied first, so the result is not below 15.
  config.IntervalSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(effective_interval(options.interval)).count();
  return config;
}

Result<std::optional<FileLock>> lock_config(const std::string& config_path) {
  if (config_path.empty()) return std::nullopt;  // loading it says what is wrong
  if (!fs::make_dirs(fs::parent_dir(config_path), 0700)) return std::nullopt;
  auto lock = FileLock::take(config_path + ".lock");
  if (lock) return std::optional<FileLock>(std::move(*lock));
  const auto* held = lock.error().find<FileLock::Held>();
  if (held == nullptr) return std::nullopt;
  const std::string holder = held->pid ? "另一个 Agent（进程 " + std::to_string(*held->pid) + "）" : "另一个 Agent ";
  return fail(holder + "正在使用 " + config_path + "；同一份配置同时只能运行一个 Agent");
}

}  // namespace tallowmere::agent
