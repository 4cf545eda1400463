// --check-update and --update of the launcher: the release manifest checked,
// and the MSI of a newer version downloaded, verified and installed with
// one administrator prompt.
#pragma once

#include <string>

#include "launcher/settings.hpp"
#include "launcher/tray_updates.hpp"
#include "launcher/update_check.hpp"

namespace tallowmere::launcher {

/// Where this build looks for updates (its build settings).
UpdateSource this_build_update_source();

/// One check of this build's release manifest, and its log line.
CheckedUpdate check_for_update(const Context& ctx);
/// check_for_update() for the running launcher; empty when this build has
/// no release key (updates off).
UpdateChecker tray_update_checker();

/// Carries out `mode` (Mode::check_update or Mode::update), writing what it
/// did to agent.log in `log_dir`; returns the line to print and the exit
/// status.
CheckAnswer run_update_mode(Mode mode, const std::string& log_dir);

}  // namespace tallowmere::launcher
