#include <filesystem>

#include "agent/executor.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"

namespace tallowmere::agent {

namespace {

json::Encoded started(bool mock) {
  json::Writer out;
  out.begin_object();
  if (mock) {
    out.key("mock");
    out.boolean(true);
  }
  out.key("started");
  out.boolean(true);
  out.end_object();
  return json::Encoded{out.take()};
}

/// Starts the program at `path` on its own; it outlives the agent.
Result<> launch(const std::string& path) { return process::start_detached(path, {}); }

}  // namespace

Execution SystemExecutor::Execute(const Context& ctx, const Command& command) {
  if (command.Action == "recheck") {
    const auto snapshot = Mock ? probe::Mock() : probe::effective(Collector).Collect(ctx);
    return {probe::to_json(snapshot), std::nullopt};
  }
  if (command.Action == "start_docker") {
    if (Mock) return {started(true), std::nullopt};
    if (auto error = startDocker(ctx)) return {std::nullopt, std::move(error)};
    return {started(false), std::nullopt};
  }
  return {std::nullopt, Error("不支持的命令：" + command.Action)};
}

std::optional<Error> SystemExecutor::startDocker(const Context& ctx) const {
  const probe::Collector c = probe::effective(Collector);
  if (!c.DockerPath.empty()) {
    if (!c.RunVersion(ctx).error) return std::nullopt;
    {
      const auto [limited, release] = Context::with_timeout(ctx, start.desktop_start_limit);
      const std::vector<std::string> args{"desktop", "start"};
      ignore_error(process::run(limited, c.DockerPath, args, process::Capture::none),
                   "the wait below tells whether it worked");
    }
    if (c.WaitDocker(ctx, start.wait_after_desktop_start)) return std::nullopt;
  }

  // A path that is not absolute here names a file in the working directory,
  // which is no install location: starting it would run whatever lies there.
  const std::filesystem::path program = paths::from_utf8(start.desktop_path);
  std::error_code unreadable;
  const auto desktop = std::filesystem::status(program, unreadable);
  if (!program.is_absolute() || unreadable || !std::filesystem::exists(desktop)) {
    return Error("没有找到 Docker Desktop，无法自动启动");
  }
  if (auto launched = launch(start.desktop_path); !launched) return launched.error();
  if (c.WaitDocker(ctx, start.wait_after_launch)) return std::nullopt;
  return Error("已尝试启动 Docker Desktop，但 90 秒内没有就绪");
}

}  // namespace tallowmere::agent
