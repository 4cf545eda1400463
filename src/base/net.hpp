// IP addresses and "host:port" text as they appear in URLs, environment
// variables and listen addresses. Text only: nothing here resolves a name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowmere::net {

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in its IPv4-mapped IPv6 form (::ffff:a.b.c.d)
  bool v4 = false;                        // a dotted quad, or IPv6 text of an IPv4-mapped address
  bool operator==(const IpAddress&) const = default;
};

/// A dotted quad (each part 0-255 without leading zeros) or IPv6 text
/// without brackets or zone ("::1", "fe80::1", "::ffff:10.0.0.1").
std::optional<IpAddress> parse_ip(std::string_view text);

/// 127.0.0.0/8 (also written as IPv4-mapped IPv6) or ::1.
bool is_loopback(const IpAddress& ip);
/// `text` is an IP address that `is_loopback`; names, "localhost" too, are not.
bool is_loopback(std::string_view text);

struct HostPort {
  std::string_view host;                 // as written: an IPv6 literal keeps its brackets
  std::optional<std::string_view> port;  // what follows the port's colon, when there is one
};

/// Splits "host", "host:port", "[v6]" and "[v6]:port" at the port's colon;
/// text with two colons or more and no brackets is a bare IPv6 address, all
/// host. Nothing when a '[' is not closed or anything but ":port" follows
/// its ']'.
std::optional<HostPort> split_host_port(std::string_view text);

/// `host` without the brackets around an IPv6 literal.
std::string_view unbracket(std::string_view host);

}  // namespace tallowmere::net
