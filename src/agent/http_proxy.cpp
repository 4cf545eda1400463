/*
 * Picks the proxy URL for a request, or an empty string for a direct connection.
 * ProxySettings::from collects the variables through a caller-supplied reader; proxy_for then
 * selects one by scheme, exempts localhost and loopback addresses, and asks no_proxy_matches about
 * the rest. That matcher tries each entry as a CIDR block, then as an address, then as a domain.
 * Addresses are first brought to one 16-byte form, so different spellings compare equal. Nothing
 * is kept between calls.
 */
#include "agent/http_proxy.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/http_url.hpp"
#include "base/ascii.hpp"
#include "base/cursor.hpp"
#include "base/strings.hpp"
#include "base/system.hpp"

namespace tallowmere::agent {

namespace {

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in its IPv4-mapped IPv6 form
  bool v4 = false;
  bool operator==(const IpAddress&) const = default;
};

using ascii::hex_digit_value;
using ascii::parse_ipv4;

// Writes groups left to right as if "::" took no room, then shifts those after it to the end. The
// whole text must be an address; anything left over gives nullopt.
std::optional<IpAddress> parse_ipv6(std::string_view s) {
  IpAddress ip;
  auto& out = ip.bytes;
  int ellipsis = -1;  // byte offset where "::" stands
  std::size_t i = 0;
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    if (i >= 16) return std::nullopt;
    std::size_t n = 0;
    unsigned group = 0;
    while (n < s.size() && n < 4 && hex_digit_value(s[n]) >= 0) group = group * 16 + static_cast<unsigned>(hex_digit_value(s[n++]));
    if (n == 0) return std::nullopt;
    // The digits just scanned belong to the dotted part, so all of s is parsed again as IPv4, and
    // nothing may follow it.
    if (n < s.size() && s[n] == '.') {  // an IPv4 tail fills the last four bytes
      if (i + 4 > 16) return std::nullopt;
      const auto v4 = parse_ipv4(s);
      if (!v4) return std::nullopt;
      for (std::size_t k = 0; k < 4; ++k) out[i + k] = (*v4)[k];
      i += 4;
      break;
    }
    out[i] = static_cast<std::uint8_t>(group >> 8);
    out[i + 1] = static_cast<std::uint8_t>(group & 0xff);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    // Rejects a fifth hex digit or a lone trailing colon. The size check also keeps front() below
    // valid once the colon is removed.
    if (s.front() != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s.front() == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
    }
  }
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    const std::size_t gap = 16 - i;
    // Copies from the back because source and target can overlap. For "1::8", i is 4, ellipsis 2
    // and gap 12: bytes 2 and 3 move to 14 and 15, then bytes 2 to 13 are zeroed.
    for (std::size_t k = i; k-- > static_cast<std::size_t>(ellipsis);) out[k + gap] = out[k];
    for (std::size_t k = static_cast<std::size_t>(ellipsis); k < static_cast<std::size_t>(ellipsis) + gap; ++k) {
      out[k] = 0;
    }
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

std::optional<IpAddress> parse_ip(std::string_view s) {
  if (const auto v4 = parse_ipv4(s)) {
    IpAddress ip;
    ip.v4 = true;
    ip.bytes[10] = 0xff;
    ip.bytes[11] = 0xff;
    for (std::size_t k = 0; k < 4; ++k) ip.bytes[12 + k] = (*v4)[k];
    return ip;
  }
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  auto ip = parse_ipv6(s);
  if (ip) {
    static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip->v4 = std::equal(mapped.begin(), mapped.end(), ip->bytes.begin());
  }
  return ip;
}

bool is_loopback(const IpAddress& ip) {
  if (ip.v4) return ip.bytes[12] == 127;
  IpAddress one;
  one.bytes[15] = 1;
  return ip == one;
}

struct Cidr {
  IpAddress network;
  unsigned bits = 0;  // over the 16-byte form

  bool contains(const IpAddress& ip) const {
    // Keeps the families apart: without it "::/0" would also take in IPv4 addresses.
    if (ip.v4 != network.v4) return false;
    for (unsigned k = 0; k < bits; ++k) {
      // Bits count from the top of each byte: k = 9 tests 0x40 in byte 1.
      const unsigned mask = 0x80u >> (k % 8);
      if ((ip.bytes[k / 8] & mask) != (network.bytes[k / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<Cidr> parse_cidr(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto ip = parse_ip(s.substr(0, slash));
  const auto digits = s.substr(slash + 1);
  unsigned bits = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (!ip || digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (bits > (ip->v4 ? 32u : 128u)) return std::nullopt;
  return Cidr{*ip, ip->v4 ? bits + 96 : bits};
}

// Splits "host:port", "[v6]:port", "[v6]", a bare IPv6 address or a bare host.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view s) {
  if (s.starts_with('[')) {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return {s, {}};
    const auto rest = s.substr(close + 1);
    return {s.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : std::string_view{}};
  }
  const auto colon = s.find(':');
  // A second colon means a bare IPv6 address, which cannot carry a port without brackets.
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return {s, {}};
  return {s.substr(0, colon), s.substr(colon + 1)};
}

// A variable set to an empty string counts as unset, so the lower-case name still gets its turn.
std::string first_set(const Environment& environment, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = environment(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

Environment process_environment() {
  return [](const std::string& name) { return sys::environment_variable(name); };
}

ProxySettings ProxySettings::from(const Environment& environment) {
  return ProxySettings{
      .http_proxy = first_set(environment, "HTTP_PROXY", "http_proxy"),
      .https_proxy = first_set(environment, "HTTPS_PROXY", "https_proxy"),
      .no_proxy = first_set(environment, "NO_PROXY", "no_proxy"),
  };
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host_text, std::uint16_t port) {
  std::string host = ascii::to_lower(host_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto ip = parse_ip(host);
  const std::string port_text = std::to_string(port);

  Cursor entries(no_proxy);
  while (!entries.empty()) {
    // This copy must live through the iteration, since entry_host and entry_port are views into
    // it.
    const std::string entry = ascii::to_lower(strings::trim_space(entries.take_field(',')));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const auto cidr = parse_cidr(entry)) {
      if (ip && cidr->contains(*ip)) return true;
      continue;
    }
    auto [entry_host, entry_port] = split_host_port(entry);
    // An entry such as ":80" would otherwise yield the suffix "." and match host names ending in a
    // dot.
    if (entry_host.empty()) continue;
    const bool port_ok = entry_port.empty() || entry_port == port_text;
    if (const auto entry_ip = parse_ip(entry_host)) {
      if (ip && *ip == *entry_ip && port_ok) return true;
      continue;
    }
    // "example.com" and "*.example.com" cover the domain and its subdomains;
    // ".example.com" only the subdomains.
    if (entry_host.starts_with("*.")) entry_host.remove_prefix(1);
    // "*.example.com" has lost its star by now and behaves as ".example.com": a.example.com
    // matches, example.com does not.
    const bool covers_domain = !entry_host.starts_with('.');
    // The leading dot keeps "example.com" from matching "notexample.com".
    const std::string suffix = covers_domain ? "." + std::string(entry_host) : std::string(entry_host);
    const bool host_ok = host.ends_with(suffix) || (covers_domain && host == entry_host);
    if (host_ok && port_ok) return true;
  }
  return false;
}

std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host_text,
                      std::uint16_t port) {
  const std::string lowered = ascii::to_lower(scheme);
  // The std::string() arm makes the result a temporary copy, which the const reference keeps
  // alive. Schemes other than http and https get no proxy.
  const std::string& proxy = lowered == "https" ? settings.https_proxy
                             : lowered == "http" ? settings.http_proxy
                                                 : std::string();
  if (proxy.empty()) return {};
  std::string host = ascii::to_lower(host_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return {};
  if (const auto ip = parse_ip(host); ip && is_loopback(*ip)) return {};
  if (no_proxy_matches(settings.no_proxy, host, port)) return {};
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace tallowmere::agent
