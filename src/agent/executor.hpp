// Carrying out verified commands.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "agent/protocol.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "probe/node.hpp"
#include "probe/probe.hpp"

namespace tallowmere::agent {

/// What an execution gives back: a result to report (compact JSON), an
/// error, or both.
struct [[nodiscard]] Execution {
  std::optional<json::Encoded> result;
  std::optional<Error> error;
};

class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual Execution Execute(const Context& ctx, const Command& command) = 0;
};

/// The standard executor: "recheck" and "start_docker".
class SystemExecutor : public CommandExecutor {
 public:
  SystemExecutor(probe::Collector collector, bool mock) : Collector(std::move(collector)), Mock(mock) {}

  Execution Execute(const Context& ctx, const Command& command) override;

  /// The fixed values of start_docker; tests point them elsewhere.
  struct StartSettings {
    std::string desktop_path = probe::dockerDesktopPath();
    Duration desktop_start_limit = std::chrono::seconds(90);
    Duration wait_after_desktop_start = std::chrono::seconds(60);
    Duration wait_after_launch = std::chrono::seconds(90);
  };

  probe::Collector Collector;
  bool Mock = false;
  StartSettings start;

 private:
  /// Brings the Docker engine up: `docker desktop start`, then the Docker
  /// Desktop program; no error once the engine answers.
  [[nodiscard]] std::optional<Error> startDocker(const Context& ctx) const;
};

}  // namespace tallowmere::agent
