// One HTTP exchange, without following redirects: the seam between the
// client's rules (http_client.cpp) and each platform's HTTP stack (libcurl
// on Linux, WinHTTP on Windows). The transport sends what it is given and
// adds only Host, Content-Length and "Accept-Encoding: gzip"; it speaks TLS
// 1.2 or newer with the peer checked against the system's roots, HTTP/2 when
// the server offers it, keeps no cookies and inflates gzip replies.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/http_url.hpp"
#include "base/context.hpp"

namespace tallowmere::agent {

struct TransportRequest {
  const std::string& method;
  const Url& url;  // an http or https URL
  const std::vector<std::pair<std::string, std::string>>& headers;
  const std::string* body;  // null: no body
  std::string proxy;        // the proxy's URL, "" for a direct connection
  std::size_t body_limit;   // at most this many bytes of the reply body, once inflated
};

struct TransportReply {
  long status = 0;        // of the final (non-1xx) header block
  std::string location;   // its first Location field's value as sent, without the line end
  std::string body;       // at most the request's body_limit bytes once inflated; empty for a followed redirect
};

struct TransportFailure {
  enum class Kind { failed, cancelled, timed_out };
  Kind kind = Kind::failed;
  std::string detail;  // what went wrong, for `failed`
};

/// What one exchange gives: the reply, or why there is none.
using ExchangeResult = std::expected<TransportReply, TransportFailure>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  /// Sends `request` and reads its reply, bounded by `deadline` and `ctx`.
  /// Fails when no final status and header arrived, or when the body does
  /// not decode (a coding other than gzip, corrupt gzip data, a gzip stream
  /// that stops before its end: see ReplyBody). Otherwise whatever ends the
  /// body (limit, deadline, cancellation, a broken connection) ends it and
  /// the bytes so far are the body. Safe to call from several threads at
  /// once.
  [[nodiscard]] virtual ExchangeResult exchange(const Context& ctx, SteadyTime deadline,
                                                const TransportRequest& request) const = 0;
};

/// This platform's transport; null when its HTTP stack cannot be set up.
std::unique_ptr<HttpTransport> open_http_transport();

/// True when the client follows a reply with `status` and `location` (a
/// Location value as sent), so the transport need not read its body.
bool follows_redirect(long status, std::string_view location);

}  // namespace tallowmere::agent
