#include "probe/docker.hpp"

#include <algorithm>

#include "base/process.hpp"
#include "base/strings.hpp"

namespace tallowmere::probe {

using namespace std::chrono_literals;

namespace {

constexpr Duration kDefaultLimit = 5s;
constexpr Duration kWaitPause = 2s;

const std::vector<std::string> kVersionQuery{"version", "--format", "{{.Server.Version}}"};

SteadyTime after(Duration wait) {
  // A negative wait counts as zero, and the saturating sum keeps a huge one from overflowing the
  // clock.
  return add_saturated(std::chrono::steady_clock::now(), std::max(wait, Duration::zero()));
}

}  // namespace

DockerResult run(const Collector& collector, const Context& ctx, std::span<const std::string> args) {
  const std::string tool = collector.DockerPath.empty() ? findDocker() : collector.DockerPath;
  if (tool.empty()) return {"", Error("未找到 docker.exe")};

  const Duration limit = collector.Timeout > Duration::zero() ? collector.Timeout : kDefaultLimit;
  const auto [limited, release] = Context::with_timeout(ctx, limit);
  auto done = process::run(limited, tool, args, process::Capture::combined);
  // The limit is tested first: a command that finished after its deadline
  // still counts as timed out.
  if (limited.deadline_exceeded()) return {std::move(done.output), Error("docker 命令超时")};
  if (done.error) {
    // The message is built before the output is moved into the result, as it still reads that
    // output.
    auto error = Error::wrap(std::string(strings::trim_space(done.output)) + ": " + done.error->message(), *done.error);
    return {std::move(done.output), std::move(error)};
  }
  return {std::move(done.output), std::nullopt};
}

DockerResult Collector::RunVersion(const Context& ctx) const { return run(*this, ctx, kVersionQuery); }

bool waitDockerEvery(Collector collector, const Context& ctx, Duration wait, Duration pause) {
  const SteadyTime deadline = after(wait);
  for (;;) {
    // A tool found once serves the later attempts; a miss is searched again.
    if (collector.DockerPath.empty()) collector.DockerPath = findDocker();
    if (!collector.DockerPath.empty() && !collector.RunVersion(ctx).error) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (ctx.done()) return false;
    if (ctx.wait_for(pause)) return false;
  }
}

bool Collector::WaitDocker(const Context& ctx, std::chrono::nanoseconds wait) const {
  return waitDockerEvery(*this, ctx, wait, kWaitPause);
}

}  // namespace tallowmere::probe
