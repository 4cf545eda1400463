// The errors of the service's replies that the agent's callers act on: the
// rejected token (by identity) and the API error reply (by its fields).
// Both are found also when wrapped.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace tallowmere::agent {

/// Fields of an error reply from the service (status 400 or above, not 401).
struct ApiErrorInfo {
  std::int64_t status = 0;
  std::string code;
  std::string message;
};

/// The API error; its message is "Message" or "Message (Code)".
Error api_error(ApiErrorInfo info);
/// The first API error in the chain of `error`, or null.
const ApiErrorInfo* find_api_error(const Error& error);

/// The process-wide "agent unauthorized" value, recognised by identity.
const Error& unauthorized_error();
/// True when `error` or any cause in its chain is unauthorized_error().
bool is_unauthorized(const Error& error);

}  // namespace tallowmere::agent
