// Facts about the user and the computer that only the system knows.
#pragma once

#include <string>

#include "base/error.hpp"

namespace tallowmere::sys {

/// The folder for the user's configuration files: $XDG_CONFIG_HOME when it
/// is an absolute path, else $HOME/.config; an error when neither is set.
Result<std::string> user_config_dir();

/// The computer's host name, as the system reports it.
Result<std::string> host_name();

}  // namespace tallowmere::sys
