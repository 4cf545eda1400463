// Sealing of secrets (the agent token) to this computer: what one computer
// sealed, any account on it can unseal, and no other computer can.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallowmere::agent {

/// Seals `plain` to this computer; "待加密内容为空" for empty input.
Result<std::string> protect(std::string_view plain);

/// Unseals what protect() made on this computer; "密文为空" for empty input.
Result<std::string> unprotect(std::string_view sealed);

/// The sealing behind protect()/unprotect() on systems without a sealing
/// service: AES-256-GCM under a key derived from the machine's identity.
/// A blob made under one identity does not open under another.
Result<std::string> seal_for_machine(std::string_view machine_id, std::string_view plain);
Result<std::string> unseal_for_machine(std::string_view machine_id, std::string_view sealed);

}  // namespace tallowmere::agent
