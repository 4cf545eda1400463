#include "agent/http_proxy.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/http_url.hpp"
#include "base/ascii.hpp"
#include "base/cursor.hpp"
#include "base/net.hpp"
#include "base/strings.hpp"
#include "base/system.hpp"

namespace tallowmere::agent {

namespace {

struct Cidr {
  net::IpAddress network;
  unsigned bits = 0;  // over the 16-byte form

  bool contains(const net::IpAddress& ip) const {
    if (ip.v4 != network.v4) return false;
    for (unsigned k = 0; k < bits; ++k) {
      const unsigned mask = 0x80u >> (k % 8);
      if ((ip.bytes[k / 8] & mask) != (network.bytes[k / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<Cidr> parse_cidr(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto ip = net::parse_ip(s.substr(0, slash));
  const auto bits = ascii::parse_decimal<unsigned>(s.substr(slash + 1));
  if (!ip || !bits || *bits > (ip->v4 ? 32u : 128u)) return std::nullopt;
  return Cidr{*ip, ip->v4 ? *bits + 96 : *bits};
}

std::string first_set(const sys::EnvironmentLookup& environment, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = environment(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

ProxySettings ProxySettings::from(const sys::EnvironmentLookup& environment) {
  return ProxySettings{
      .http_proxy = first_set(environment, "HTTP_PROXY", "http_proxy"),
      .https_proxy = first_set(environment, "HTTPS_PROXY", "https_proxy"),
      .no_proxy = first_set(environment, "NO_PROXY", "no_proxy"),
  };
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host_text, std::uint16_t port) {
  const std::string lowered = ascii::to_lower(host_text);
  const std::string_view host = net::unbracket(lowered);
  const auto ip = net::parse_ip(host);
  const std::string port_text = std::to_string(port);

  Cursor entries(no_proxy);
  while (!entries.empty()) {
    const std::string entry = ascii::to_lower(strings::trim_space(entries.take_field(',')));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const auto cidr = parse_cidr(entry)) {
      if (ip && cidr->contains(*ip)) return true;
      continue;
    }
    const auto split = net::split_host_port(entry);
    if (!split) continue;
    std::string_view entry_host = net::unbracket(split->host);
    if (entry_host.empty()) continue;
    const bool port_ok = split->port.value_or("").empty() || *split->port == port_text;
    if (const auto entry_ip = net::parse_ip(entry_host)) {
      if (ip && *ip == *entry_ip && port_ok) return true;
      continue;
    }
    // "example.com" and "*.example.com" cover the domain and its subdomains;
    // ".example.com" only the subdomains.
    if (entry_host.starts_with("*.")) entry_host.remove_prefix(1);
    const bool covers_domain = !entry_host.starts_with('.');
    const std::string suffix = covers_domain ? "." + std::string(entry_host) : std::string(entry_host);
    const bool host_ok = host.ends_with(suffix) || (covers_domain && host == entry_host);
    if (host_ok && port_ok) return true;
  }
  return false;
}

std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host_text,
                      std::uint16_t port) {
  const std::string lowered = ascii::to_lower(scheme);
  const std::string& proxy = lowered == "https" ? settings.https_proxy
                             : lowered == "http" ? settings.http_proxy
                                                 : std::string();
  if (proxy.empty()) return {};
  const std::string lowered_host = ascii::to_lower(host_text);
  const std::string_view host = net::unbracket(lowered_host);
  if (host == "localhost" || net::is_loopback(host)) return {};
  if (no_proxy_matches(settings.no_proxy, host, port)) return {};
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace tallowmere::agent
