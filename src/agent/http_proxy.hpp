// Proxy choice for the HTTP client: which proxy, if any, a request goes
// through, from the proxy variables of an environment (HTTPS_PROXY /
// HTTP_PROXY, upper case first, minus NO_PROXY; never for localhost or
// loopback addresses).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/system.hpp"

namespace tallowmere::agent {

/// The proxy variables as read from an environment.
struct ProxySettings {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy

  static ProxySettings from(const sys::EnvironmentLookup& environment);
};

/// The proxy URL for a request to `scheme`://`host`:`port`, or "" for a
/// direct connection. A proxy named without a scheme means http://.
std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host,
                      std::uint16_t port);

/// True when NO_PROXY text `no_proxy` excludes `host` on `port`. Entries are
/// comma-separated: "*", an IP address or CIDR block, a domain ("example.com"
/// also covers its subdomains, ".example.com" and "*.example.com" only the
/// subdomains), each optionally with ":port". Host names compare without
/// regard to ASCII case.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host, std::uint16_t port);

}  // namespace tallowmere::agent
