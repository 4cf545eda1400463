// The sealing behind protect()/unprotect() on Linux, which has no sealing
// service: AES-256-GCM under a key derived from the machine's identity
// (/etc/machine-id). A blob made under one identity does not open under
// another.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::agent {

Result<std::string> seal_for_machine(std::string_view machine_id, std::string_view plain);
Result<std::string> unseal_for_machine(std::string_view machine_id, std::string_view sealed);

}  // namespace tallowmere::agent
