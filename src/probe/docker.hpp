// Running the Docker tool: the probe's internal runner and the engine wait
// with an adjustable pause between attempts.
#pragma once

#include <span>
#include <string>

#include "base/context.hpp"
#include "probe/probe.hpp"

namespace tallowmere::probe {

/// Runs the Docker tool (`collector.DockerPath`, or a fresh findDocker())
/// with `args` under the collector's limit (5 s when not positive). The
/// error is "未找到 docker.exe", "docker 命令超时" (the limit's deadline
/// passed, whatever the outcome), or the trimmed output, ": " and the cause.
DockerResult run(const Collector& collector, const Context& ctx, std::span<const std::string> args);

/// The Docker search over `fixed_paths` after PATH. A fixed path counts
/// only when it is absolute here: on another OS a Windows path is a name
/// relative to the working directory, where anyone could plant a program.
std::string findDockerAmong(std::span<const std::string> fixed_paths);

/// WaitDocker with `pause` between attempts instead of 2 s.
bool waitDockerEvery(Collector collector, const Context& ctx, Duration wait, Duration pause);

}  // namespace tallowmere::probe
