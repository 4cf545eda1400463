#include "base/system.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/fd_posix.hpp"

namespace tallowmere::sys {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

Result<std::string> user_config_dir() {
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (auto xdg = environment_variable("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) return std::move(*xdg);
  const auto home = environment_variable("HOME");
  if (!home) return fail("neither $XDG_CONFIG_HOME nor $HOME is set");
  return *home + "/.config";
}

Result<std::string> host_name() {
  // Room for the longest name and its terminating NUL.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf) != 0) return fail(errno_error("gethostname", errno));
  return std::string(buf);
}

}  // namespace tallowmere::sys
