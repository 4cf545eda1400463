// tallowmere-agent: reads the command line and agent.json, then runs the
// agent once or until an interrupt or termination signal stops it.
#include "cmd/agent_main.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/client.hpp"
#include "agent/config.hpp"
#include "agent/console_presence.hpp"
#include "agent/executor.hpp"
#include "agent/log_phrases.hpp"
#include "agent/runner.hpp"
#include "agent/startup.hpp"
#include "agent/version.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/log_writer.hpp"
#include "base/signals.hpp"
#include "base/strings.hpp"
#include "probe/probe.hpp"

namespace {

// The log while its output is blocked: the lines that waited come first.
std::string dropped_lines_note(std::uint64_t dropped) {
  return tallowmere::local_clock_time(tallowmere::unix_now()) + "  …" + std::to_string(dropped) +
         " 行日志未能写出（输出受阻）\n";
}

// Ends the process at once: no destructor runs and nothing is saved. The
// log's lines go first, as far as its output takes them within a moment.
[[noreturn]] void fatal_exit(tallowmere::LogWriter& log, std::string_view message) {
  static_cast<void>(log.flush(tallowmere::LogWriter::default_close_limit));
  std::cout.flush();
  std::cerr << tallowmere::agent::phrases::kFatalPrefix << tallowmere::strings::escape_controls(message) << "\n";
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

namespace tallowmere::agent {

int run_program(const std::vector<std::string>& argument_list) {
  // Before anything can start a thread, so that only the watcher takes them.
  block_stop_signals();

  const console::Utf8Output output;
  const std::string program = argument_list.empty() ? "" : argument_list.front();
  const std::vector<std::string> args(argument_list.begin() + (argument_list.empty() ? 0 : 1), argument_list.end());
  CommandLine command_line = parse_command_line(program, args, TALLOWMERE_DEFAULT_SERVER, DefaultConfigPath());
  switch (command_line.outcome) {
    case flags::Outcome::help:
      std::cerr << command_line.diagnostics;
      return 0;
    case flags::Outcome::failed:
      std::cerr << command_line.diagnostics;
      return 2;
    case flags::Outcome::parsed:
      break;
  }
  const Options& options = command_line.options;

  if (options.version) {
    std::cout << kVersion << "\n";
    return 0;
  }

  // The log never holds up the agent: a heartbeat goes and a stop is
  // honoured whatever its output does.
  LogWriter log_writer(console::write_standard_output, dropped_lines_note);
  LogStream log(log_writer);
  const auto fatal = [&log_writer](std::string_view message) { fatal_exit(log_writer, message); };

  // Watching from here on, so that a stop signal is seen whatever start-up does.
  StopSignals signals(Context::background());

  // For the whole run: a background agent of this session pauses meanwhile,
  // and nothing below starts before it has stopped.
  const ConsolePresence presence = ConsolePresence::announce(signals.context());
  // For the whole run, once a background agent has made way: no other agent
  // works on this agent.json meanwhile.
  auto config_lock = lock_config(options.config_path);
  if (!config_lock) fatal(config_lock.error().message());

  const std::string name = strings::is_blank(options.name) ? default_device_name() : options.name;
  auto config = startup_config(options, name);
  if (!config) fatal(config.error().message());

  auto client = NewClient(config->Server);
  if (!client) fatal("初始化 API 客户端失败：" + client.error().message());

  // Each collector searches for Docker on its own, as the executor's may be
  // used long after the runner's was made.
  const probe::Collector runner_collector = probe::New();
  SystemExecutor executor(probe::New(), options.mock);

  Runner runner;
  runner.ServiceClient = &*client;
  runner.Settings = *config;
  runner.ConfigPath = options.config_path;
  runner.Collector = runner_collector;
  runner.Mock = options.mock;
  runner.Executor = &executor;
  runner.ForceRegister = options.claim;
  runner.Out = &log;

  if (options.once) {
    if (auto done = runner.Once(signals.context()); !done) fatal(done.error().message());
  } else if (auto done = runner.Run(signals.context()); !done && !signals.context().done()) {
    fatal(done.error().message());
  }
  signals.stop();
  return 0;
}

}  // namespace tallowmere::agent
