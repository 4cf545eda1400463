// The HTTP client under the service client, with the behaviour the agent
// relies on fixed in one place; each platform's transport (libcurl, WinHTTP)
// carries out the single requests.
//
// One exchange is bounded as a whole (connect, TLS, every redirect, the reply
// body) by the client's time limit and by the caller's Context. Redirects,
// proxy choice and the Authorization field across hosts are decided here, not
// by the transport, so the rules stay exact and the same on every platform:
//   - at most 10 requests per exchange; 307/308 repeat method and body,
//     301/302/303 continue as GET without body;
//   - Authorization only goes to the first request's scheme, host and port
//     (a default port written out is the same port), and once held back it
//     stays back for the rest of the chain;
//   - a header field holding CR, LF or NUL fails the request unsent;
//   - a Location value is taken without the spaces and tabs around it;
//   - proxies from HTTPS_PROXY / HTTP_PROXY (upper case first, then lower),
//     minus NO_PROXY, never for localhost or loopback addresses.
// TLS 1.2 or newer with peer and host verification against the system roots,
// HTTP/2 when the server offers it, gzip replies, no cookies. Connections are
// shared between the requests of one client, which may serve several
// requests at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/http_proxy.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tallowmere::agent {

/// By default at most this many bytes of a reply body are read (after
/// decompression).
inline constexpr std::size_t kReplyBodyLimit = 1048576;

class HttpTransport;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;
  /// Header fields sent as given, "Name: value"; one holding CR, LF or NUL
  /// fails the request before anything is sent. A request with a body gets
  /// its Content-Length from the client.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  /// At most HttpOptions::body_limit bytes. A body cut short by the limit, the time
  /// limit, cancellation or a broken connection is handed back as it stands.
  std::string body;
};

struct HttpOptions {
  /// Limit over the whole exchange, redirects and reply body included.
  Duration timeout = std::chrono::seconds(30);
  /// Reply bodies are cut at this many bytes (a download may need more).
  std::size_t body_limit = kReplyBodyLimit;
  /// Where proxy settings are read from, once per request.
  sys::EnvironmentLookup environment = sys::process_environment();
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  /// The same over another transport than this platform's (a test's).
  HttpClient(HttpOptions options, std::unique_ptr<HttpTransport> transport);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends `request`, following redirects. Fails when the URL does not parse,
  /// or when no final reply status and header arrived (connection, name
  /// resolution, TLS, time limit, cancellation, too many redirects).
  Result<HttpResponse> send(const Context& ctx, const HttpRequest& request) const;

 private:
  HttpOptions options_;
  std::unique_ptr<HttpTransport> transport_;  // null when it could not be set up
};

/// True when `url` parses as an absolute URL with an authority, that is a
/// scheme (any scheme), "//" and a non-empty host.
bool has_scheme_and_host(std::string_view url);

}  // namespace tallowmere::agent
