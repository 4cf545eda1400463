// The Windows build of the agent run under Wine from a Linux test, as a user
// at a console runs it: the exe, the fake docker.exe and tasklist.exe of the
// Windows build, and the Wine prefix the test script made and warmed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/live_process.hpp"
#include "support/temp_dir.hpp"
#include "support/unread_output_posix.hpp"

namespace tallowmere::testing {

/// "Z:\..." for a Linux path: Wine's Z: drive is the Linux root.
std::string windows_path(const std::string& linux_path);

class WineAgent {
 public:
  /// Reads WINEPREFIX and TALLOWMERE_WINDOWS_BUILD (default: build-windows in
  /// the source tree); the test fails when the prefix or the exe is missing.
  /// `exe` is the program run, in the Windows build or (a Linux path) elsewhere.
  explicit WineAgent(const std::string& exe = "tallowmere-agent.exe");

  /// The folder of the Windows build.
  const std::string& build() const { return build_; }

  /// The Linux path of %AppData% in the prefix, and of the default agent.json.
  std::string app_data() const { return app_data_; }
  std::string config_path() const { return app_data_ + "/Tallowmere/agent.json"; }
  /// The Linux path of %LocalAppData%\Tallowmere, where the launcher keeps status.json.
  std::string local_data() const;

  /// Copies the fake docker.exe and tasklist.exe of the Windows build into
  /// `dir` under those names.
  void install_fakes(const std::string& dir) const;

  /// Linux folders put first on the Windows search path, in order.
  std::vector<std::string> path;
  /// More "NAME=value" entries for the environment (Wine hands them on);
  /// each replaces a default of the same name (TZ=UTC among them).
  std::vector<std::string> env;

  /// Runs the exe with `args` through wine; killed at `limit`.
  ProcessResult run(const std::vector<std::string>& args, const std::vector<SignalStep>& signals = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  /// Starts it in the background.
  std::unique_ptr<LiveProcess> start(const std::vector<std::string>& args) const;
  /// Starts it with its standard output in a pipe the test reads only when
  /// it asks (support/unread_output_posix.hpp).
  std::unique_ptr<UnreadOutput> start_unread(const std::vector<std::string>& args, UnreadOutput::Start start) const;
  /// Runs another Windows program (`wine_args`: what follows "wine") in the
  /// same prefix and environment.
  ProcessResult run_other(const std::vector<std::string>& wine_args,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  std::vector<std::string> argv(const std::vector<std::string>& args) const;
  std::vector<std::string> environment() const;

  std::string prefix_;
  std::string build_;
  std::string exe_;
  std::string app_data_;
  TempDir home_;
};

}  // namespace tallowmere::testing
