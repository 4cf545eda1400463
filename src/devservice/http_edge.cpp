#include "devservice/http_edge.hpp"

#include <algorithm>
#include <array>

#include "base/ascii.hpp"
#include "base/net.hpp"

namespace tallowmere::devservice {
namespace {

Reply refused(int status, std::string_view code, std::string_view message) {
  // The connection is not trusted to be in step after a refusal.
  return Reply{status, error_body(code, message), {{"Connection", "close"}}};
}

/// "name:port" split at the port's colon; the port is 80 when absent. IPv6
/// addresses keep their brackets.
std::optional<std::pair<std::string_view, int>> split_authority(std::string_view host) {
  const auto split = net::split_host_port(host);
  if (!split) return std::nullopt;
  if (!split->port) return std::pair{split->host, 80};
  const auto port = ascii::parse_decimal<int>(*split->port);
  if (!port) return std::nullopt;
  return std::pair{split->host, *port};
}

}  // namespace

HostAllowList::HostAllowList(std::string_view listen_host, int port) : port_(port) {
  // Only an IPv6 address contains a colon; it gets brackets here because that is how
  // split_authority() returns it from a Host value.
  const bool ipv6 = listen_host.find(':') != std::string_view::npos;
  names_ = {"localhost", "127.0.0.1", "[::1]",
            ascii::to_lower(ipv6 ? "[" + std::string(listen_host) + "]" : std::string(listen_host))};
}

bool HostAllowList::allows(std::string_view host) const {
  const auto authority = split_authority(host);
  // On port 8080 a bare "localhost" counts as port 80 and is not allowed.
  if (!authority || authority->second != port_) return false;
  return std::ranges::any_of(names_, [&](const std::string& name) { return ascii::iequals(name, authority->first); });
}

std::string_view RequestHead::field(std::string_view name) const {
  for (const auto& [field_name, value] : fields)
    if (ascii::iequals(field_name, name)) return value;
  // A field that is present but empty gives the same result as an absent one.
  return {};
}

std::optional<Reply> refusal(const RequestHead& head, const HostAllowList& hosts) {
  static constexpr std::array<std::string_view, 7> methods{"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  if (std::ranges::find(methods, head.method) == methods.end())
    return refused(400, "bad_request", "unsupported method");
  std::vector<std::string_view> host_fields;
  std::optional<std::string_view> content_length;
  bool transfer_encoding = false;
  for (const auto& [name, value] : head.fields) {
    if (ascii::iequals(name, "host")) host_fields.push_back(value);
    if (ascii::iequals(name, "transfer-encoding")) transfer_encoding = true;
    if (ascii::iequals(name, "content-length")) {
      if (content_length && *content_length != value) return refused(400, "bad_request", "conflicting Content-Length");
      content_length = value;
    }
  }
  // Where the body ends is then in doubt, and so is where the next request
  // starts: the connection closes after the refusal.
  if (content_length && transfer_encoding)
    return refused(400, "bad_request", "both Content-Length and Transfer-Encoding");
  if (host_fields.empty()) return refused(400, "bad_request", "the Host header field is missing");
  if (host_fields.size() > 1) return refused(400, "bad_request", "the Host header field is repeated");
  if (!hosts.allows(host_fields.front()))
    return refused(421, "misdirected_request",
                   "this server answers only to localhost:" + std::to_string(hosts.port()) + " and 127.0.0.1:" +
                       std::to_string(hosts.port()) + " or its listening address");
  return std::nullopt;
}

}  // namespace tallowmere::devservice
