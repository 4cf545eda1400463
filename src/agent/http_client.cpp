// The client's rules over one exchange: redirects, proxy choice, the
// Authorization field across hosts, the time limit. Each platform's transport
// (http_transport_*.cpp) carries out the single requests.
#include "agent/http_client.hpp"

#include <chrono>

#include "agent/http_transport.hpp"
#include "agent/http_url.hpp"
#include "base/ascii.hpp"
#include "base/strings.hpp"

namespace tallowmere::agent {

namespace {

// Requests per exchange, the first one included.
constexpr int kMaxRequests = 10;

std::string describe(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

// Another scheme, host or port may be another server, even on the same
// machine: the credentials were meant for the first one only.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// What one hop sends, given what the chain has dropped so far.
std::vector<std::pair<std::string, std::string>> hop_headers(
    const std::vector<std::pair<std::string, std::string>>& headers, bool send_authorization,
    bool send_content_type) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : headers) {
    if (!send_authorization && ascii::iequals(field.first, "Authorization")) continue;
    if (!send_content_type && ascii::iequals(field.first, "Content-Type")) continue;
    out.push_back(field);
  }
  return out;
}

}  // namespace

bool follows_redirect(long status, std::string_view location) {
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirect && !ascii::trim_http_space(location).empty();
}

HttpClient::HttpClient(HttpOptions options) : HttpClient(std::move(options), open_http_transport()) {}

HttpClient::HttpClient(HttpOptions options, std::unique_ptr<HttpTransport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {}

HttpClient::~HttpClient() = default;

bool has_scheme_and_host(std::string_view url) { return Url::parse(url).has_value(); }

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& request) const {
  const SteadyTime deadline = add_saturated(std::chrono::steady_clock::now(), options_.timeout);
  auto url = Url::parse(request.url);
  if (!url) return fail(url.error());
  if (!transport_) return fail("cannot set up the HTTP client");
  // A line break would end the field and start one of the sender's choosing;
  // each stack treats a NUL differently. The value stays out of the message:
  // it may be a token.
  for (const auto& [name, value] : request.headers) {
    constexpr std::string_view kBreaking("\r\n\0", 3);
    if (name.find_first_of(kBreaking) != std::string::npos || value.find_first_of(kBreaking) != std::string::npos) {
      return fail(request.method + " \"" + url->redacted() + "\": header field \"" + strings::escape_controls(name) +
                  "\" holds a line break or NUL");
    }
  }

  const Url first = *url;
  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : nullptr;
  bool send_authorization = true;
  bool send_content_type = true;

  for (int count = 1;; ++count) {
    const std::string prefix = method + " \"" + url->redacted() + "\": ";
    if (const auto err = ctx.err()) return fail(Error::wrap(prefix + err->message(), *err));
    if (url->scheme() != "http" && url->scheme() != "https") {
      return fail(prefix + "protocol \"" + url->scheme() + "\" is not supported");
    }
    const ProxySettings proxies = ProxySettings::from(options_.environment);
    const auto headers = hop_headers(request.headers, send_authorization, send_content_type);
    const TransportRequest hop{method, *url, headers, body,
                               proxy_for(proxies, url->scheme(), url->host(), url->port()), options_.body_limit};
    auto reply = transport_->exchange(ctx, deadline, hop);
    if (!reply) {
      switch (reply.error().kind) {
        case TransportFailure::Kind::cancelled: {
          const Error err = ctx.err().value_or(Error("context canceled"));
          return fail(Error::wrap(prefix + err.message(), err));
        }
        case TransportFailure::Kind::timed_out:
          return fail(prefix + "no reply within the time limit of " + describe(options_.timeout));
        case TransportFailure::Kind::failed:
          return fail(prefix + reply.error().detail);
      }
    }
    if (!follows_redirect(reply->status, reply->location)) return HttpResponse{reply->status, std::move(reply->body)};

    if (count == kMaxRequests) return fail(prefix + "stopped after 10 redirects");
    auto next = url->resolve(ascii::trim_http_space(reply->location));
    if (!next) return fail(prefix + next.error().message());
    if (reply->status == 301 || reply->status == 302 || reply->status == 303) {
      method = "GET";
      body = nullptr;
      send_content_type = false;
    }
    // Once dropped, the credentials stay off for the rest of the chain.
    send_authorization = send_authorization && same_origin(*next, first);
    url = std::move(next);
  }
}

}  // namespace tallowmere::agent
