// Carrying out verified commands.
#pragma once

#include <optional>

#include "agent/protocol.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "probe/probe.hpp"

namespace tallowmere::agent {

/// What an execution gives back: a result to report (compact JSON), an
/// error, or both.
struct Execution {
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

  probe::Collector Collector;
  bool Mock = false;
};

}  // namespace tallowmere::agent
