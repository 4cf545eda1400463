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

}  // namespace tallowmere::agent
