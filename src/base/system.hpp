// Facts about the user and the computer that only the system knows.
#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace tallowmere::sys {

/// The folder for the user's configuration files: $XDG_CONFIG_HOME when it
/// is an absolute path, else $HOME/.config; an error when neither is set.
Result<std::string> user_config_dir();

/// The computer's host name, as the system reports it.
Result<std::string> host_name();

/// A moment as the local time zone shows it (month 1-12, hour 0-23).
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
LocalTime local_time(std::chrono::system_clock::time_point at);

}  // namespace tallowmere::sys
