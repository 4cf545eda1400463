// The runner: preparation and registration, the run loop with its heartbeat
// and command timers, and command intake.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "agent/client.hpp"
#include "agent/config.hpp"
#include "agent/executor.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "probe/probe.hpp"

namespace tallowmere::agent {

class Runner {
 public:
  const Client* ServiceClient = nullptr;  // prepare refuses to run without one
  Config Settings;                       // the working copy; only registerDevice changes and saves it
  std::string ConfigPath;
  probe::Collector Collector;
  bool Mock = false;
  CommandExecutor* Executor = nullptr;  // unset: a SystemExecutor per command
  bool ForceRegister = false;
  std::ostream* Out = nullptr;  // unset: Run and Once log to standard output; before them, nothing is logged

  /// Prepares, then heartbeats and polls commands until `ctx` ends or the
  /// service rejects the token.
  Result<> Run(const Context& ctx);
  /// Prepares, sends one heartbeat and polls commands once.
  Result<> Once(const Context& ctx);

  // The runner's own steps, reachable so that tests can drive one at a time.

  const Clock* clock = nullptr;  // unset: the machine's clocks
  Duration commandEvery{0};      // set by Run

  /// Checks that the runner is usable and registers unless a stored
  /// identity lets it skip that.
  Result<> prepare(const Context& ctx);
  Result<> registerDevice(const Context& ctx);
  /// The service's web application, where the owner enters the claim code.
  std::string claimURL() const;
  Result<> heartbeat(const Context& ctx);
  probe::Snapshot snapshot(const Context& ctx) const;
  void pollCommands(const Context& ctx);
  void handleCommand(const Context& ctx, std::string_view token, const Command& command);
  bool isInflight(std::int64_t id) const;
  void setInflight(std::int64_t id, bool flag);
  /// Removes `id` from the in-flight set once its handling has ended.
  void clearInflight(std::int64_t id);
  /// A copy of the in-flight set.
  std::map<std::int64_t, bool> inflightSet() const;

  /// One log line to Out: local hh:mm:ss, two spaces, the message, LF.
  /// Each %s, %d or %v in `format` takes the next argument as text (an
  /// error as its message, a flag as true or false).
  template <class... Args>
  void logf(std::string_view format, const Args&... args) const {
    writeLog(format, {logText(args)...});
  }

 private:
  static std::string logText(std::string_view text) { return std::string(text); }
  static std::string logText(const Error& error) { return error.message(); }
  template <std::same_as<bool> T>
  static std::string logText(T flag) {
    return flag ? "true" : "false";
  }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  static std::string logText(T number) {
    return std::to_string(number);
  }
  void writeLog(std::string_view format, std::initializer_list<std::string> args) const;
  const tallowmere::Clock& clockOrReal() const;

  mutable std::mutex mu;  // guards inflight
  std::map<std::int64_t, bool> inflight;

  /// The clear token, unsealed once for each sealed value Settings holds (it
  /// changes by a registration only); empty when none is stored.
  Result<std::string_view> token();
  // Kept in memory only, and wiped when replaced or when the runner ends.
  struct UnsealedToken {
    std::string sealed;
    std::string clear;
    UnsealedToken() = default;
    UnsealedToken(const UnsealedToken&) = delete;
    UnsealedToken& operator=(const UnsealedToken&) = delete;
    ~UnsealedToken();
  };
  std::unique_ptr<UnsealedToken> unsealed;
};

}  // namespace tallowmere::agent
