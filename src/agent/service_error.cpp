/*
 * Builds the service's errors and finds them again, API replies by payload type and the rejected
 * token by one shared static value.
 */
#include "agent/service_error.hpp"

#include <utility>

namespace tallowmere::agent {

Error api_error(ApiErrorInfo info) {
  // Built before `info` is moved into the payload.
  std::string text = info.code.empty() ? info.message : info.message + " (" + info.code + ")";
  return Error::with_payload(std::move(text), std::move(info));
}

const ApiErrorInfo* find_api_error(const Error& error) { return error.find<ApiErrorInfo>(); }

const Error& unauthorized_error() {
  static const Error value("agent unauthorized");
  return value;
}

bool is_unauthorized(const Error& error) { return error.is(unauthorized_error()); }

}  // namespace tallowmere::agent
