// Facts about the user and the computer that only the system knows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::sys {

/// The value of the environment variable `name` in UTF-8 (on Windows read as
/// UTF-16, never through the ANSI code page); nothing when it is unset or
/// empty.
std::optional<std::string> environment_variable(std::string_view name);

/// Reads one environment variable as environment_variable() does: the seam
/// through which tests hand code an environment of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The process's own environment.
inline EnvironmentLookup process_environment() {
  return [](const char* name) { return environment_variable(name); };
}

/// The folder for the user's configuration files: $XDG_CONFIG_HOME when it
/// is an absolute path, else $HOME/.config; an error when neither is set.
Result<std::string> user_config_dir();

/// The computer's host name, as the system reports it.
Result<std::string> host_name();

}  // namespace tallowmere::sys
