#include "agent/seal.hpp"

#include <string>

#include "base/fs.hpp"
#include "base/strings.hpp"

namespace tallowmere::agent {

namespace {

// The identity systemd (or D-Bus on older systems) gives the installation.
Result<std::string> machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto content = fs::read_file_if_exists(path);
    if (!content || !*content) continue;
    const std::string_view id = strings::trim_space(**content);
    if (!id.empty()) return std::string(id);
  }
  return fail("cannot read the machine identity (/etc/machine-id, /var/lib/dbus/machine-id)");
}

}  // namespace

Result<std::string> protect(std::string_view plain) {
  if (plain.empty()) return fail("待加密内容为空");
  auto id = machine_id();
  if (!id) return fail(id.error());
  return seal_for_machine(*id, plain);
}

Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.empty()) return fail("密文为空");
  auto id = machine_id();
  if (!id) return fail(id.error());
  return unseal_for_machine(*id, sealed);
}

}  // namespace tallowmere::agent
