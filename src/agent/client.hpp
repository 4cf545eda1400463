// The service client: one routine for every request (doJSON) and the four
// endpoint operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol.hpp"
#include "agent/service_error.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "probe/probe.hpp"

namespace tallowmere::agent {

class HttpClient;  // the platform's HTTP stack underneath; see http_client.hpp

class Client {
 public:
  std::string BaseURL;                // always ends in /api/v1, no trailing "/"
  std::shared_ptr<HttpClient> HTTP;   // absent: a fresh one per request
  std::string UserAgent;              // "Tallowmere-Agent/" + kVersion

  Result<RegisterResult> Register(const Context& ctx, std::string_view token, const RegisterInput& input) const;
  Result<> Heartbeat(const Context& ctx, std::string_view token, const probe::Snapshot& snapshot) const;
  Result<std::vector<Command>> Commands(const Context& ctx, std::string_view token) const;
  Result<> CompleteCommand(const Context& ctx, std::string_view token, std::int64_t id, std::string_view status,
                           const std::optional<json::Encoded>& result, std::string_view errorText) const;

  /// Sends one request. `body` is the request JSON (none: no body); `reply`
  /// binds the reply record when one is wanted (null: the body is not read).
  /// A 401 reply fails with unauthorized_error(), any other status of 400 or
  /// above with an api_error().
  Result<> doJSON(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                  const std::optional<json::Encoded>& body, const json::Binder* reply) const;
};

/// "server 不能为空" for a blank address, "server 地址不合法：%s" when it has
/// no scheme or host; otherwise a client whose BaseURL ends in /api/v1.
Result<Client> NewClient(std::string_view server);

}  // namespace tallowmere::agent
