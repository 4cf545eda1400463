// Facts about the user and the computer that only the system knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::sys {

/// The value of the environment variable `name` in UTF-8 (on Windows read as
/// UTF-16, never through the ANSI code page); nothing when it is unset or
/// empty.
std::optional<std::string> environment_variable(std::string_view name);

/// The folder for the user's configuration files: $XDG_CONFIG_HOME when it
/// is an absolute path, else $HOME/.config; an error when neither is set.
Result<std::string> user_config_dir();

/// The computer's host name, as the system reports it.
Result<std::string> host_name();

}  // namespace tallowmere::sys
