#include "base/net.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace tallowmere::net {

namespace {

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
    while (n < s.size() && n < 4 && ascii::hex_digit_value(s[n]) >= 0) {
      group = group * 16 + static_cast<unsigned>(ascii::hex_digit_value(s[n++]));
    }
    if (n == 0) return std::nullopt;
    if (n < s.size() && s[n] == '.') {  // an IPv4 tail fills the last four bytes
      if (i + 4 > 16) return std::nullopt;
      const auto v4 = ascii::parse_ipv4(s);
      if (!v4) return std::nullopt;
      std::ranges::copy(*v4, out.begin() + static_cast<std::ptrdiff_t>(i));
      i += 4;
      break;
    }
    out[i] = static_cast<std::uint8_t>(group >> 8);
    out[i + 1] = static_cast<std::uint8_t>(group & 0xff);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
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
    for (std::size_t k = i; k-- > static_cast<std::size_t>(ellipsis);) out[k + gap] = out[k];
    for (std::size_t k = static_cast<std::size_t>(ellipsis); k < static_cast<std::size_t>(ellipsis) + gap; ++k) {
      out[k] = 0;
    }
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  ip.v4 = std::equal(mapped.begin(), mapped.end(), out.begin());
  return ip;
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (const auto v4 = ascii::parse_ipv4(text)) {
    IpAddress ip;
    ip.v4 = true;
    ip.bytes[10] = 0xff;
    ip.bytes[11] = 0xff;
    std::ranges::copy(*v4, ip.bytes.begin() + 12);
    return ip;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  return parse_ipv6(text);
}

bool is_loopback(const IpAddress& ip) {
  if (ip.v4) return ip.bytes[12] == 127;
  IpAddress one;
  one.bytes[15] = 1;
  return ip == one;
}

bool is_loopback(std::string_view text) {
  const auto ip = parse_ip(text);
  return ip && is_loopback(*ip);
}

std::optional<HostPort> split_host_port(std::string_view text) {
  std::size_t colon = std::string_view::npos;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      colon = std::string_view::npos;
    }
  }
  if (colon == std::string_view::npos) return HostPort{text, std::nullopt};
  return HostPort{text.substr(0, colon), text.substr(colon + 1)};
}

std::string_view unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace tallowmere::net
