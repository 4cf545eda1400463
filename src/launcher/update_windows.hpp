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

/// Carries out `settings.mode` (Mode::check_update or Mode::update), writing
/// what it did to agent.log in `settings.log_dir`; returns the line to print
/// (empty when a copy of this program printed it) and the exit status. An
/// --update outside the updates folder is carried out by a copy of this
/// program there (copy_own_program()).
CheckAnswer run_update_mode(const Settings& settings);

/// This program copied into `folder` under update_copy_name() of this
/// process; the copy's path. A byte copy keeps the Authenticode signature
/// that the MSI's signer is compared with.
Result<std::string> copy_own_program(const std::string& folder);

}  // namespace tallowmere::launcher
