// The runner: preparation and registration, the run loop with its heartbeat
// and command timers, and command intake.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "agent/client.hpp"
#include "agent/config.hpp"
#include "agent/executor.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "probe/probe.hpp"

namespace tallowmere::agent {

class Runner {
 public:
  const agent::Client* Client = nullptr;  // prepare refuses to run without one
  agent::Config Config;                   // the working copy; only register changes and saves it
  std::string ConfigPath;
  probe::Collector Collector;
  bool Mock = false;
  CommandExecutor* Executor = nullptr;  // unset: a SystemExecutor per command
  bool ForceRegister = false;
  std::ostream* Out = nullptr;  // unset: nothing is logged

  /// Prepares, then heartbeats and polls commands until `ctx` ends or the
  /// service rejects the token.
  Result<> Run(const Context& ctx);
  /// Prepares, sends one heartbeat and polls commands once.
  Result<> Once(const Context& ctx);
};

}  // namespace tallowmere::agent
