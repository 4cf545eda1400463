#include "base/system.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tallowmere::sys {

Result<std::string> user_config_dir() {
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("neither $XDG_CONFIG_HOME nor $HOME is set");
  return std::string(home) + "/.config";
}

Result<std::string> host_name() {
  // Room for the longest name and its terminating NUL.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf) != 0) return fail(std::string("gethostname: ") + std::strerror(errno));
  return std::string(buf);
}

}  // namespace tallowmere::sys
