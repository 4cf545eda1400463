#include "base/net.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowmere::net {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

TEST(Net, IpAddresses) {
  constexpr Bytes loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  constexpr Bytes mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};
  constexpr Bytes fe80{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  constexpr Bytes full{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
  constexpr Bytes tail_quad{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1};
  const struct {
    std::string_view text;
    std::optional<IpAddress> want;
  } cases[] = {
      {"10.1.2.3", IpAddress{mapped, true}},
      {"::ffff:10.1.2.3", IpAddress{mapped, true}},  // IPv4-mapped text is the same address
      {"::FFFF:a01:203", IpAddress{mapped, true}},
      {"::1", IpAddress{loopback6, false}},
      {"0:0:0:0:0:0:0:1", IpAddress{loopback6, false}},
      {"fe80::1", IpAddress{fe80, false}},
      {"2001:db8:1:2:3:4:5:6", IpAddress{full, false}},
      {"2001:db8::192.0.2.1", IpAddress{tail_quad, false}},
      {"::", IpAddress{Bytes{}, false}},
      {"2001:db8:1:2:3:4:5:6:7", std::nullopt},  // nine groups
      {"2001:db8:1:2:3:4:5", std::nullopt},      // seven groups, no "::"
      {"1:2:3:4::5:6:7:8", std::nullopt},        // "::" standing for no group
      {"1::2::3", std::nullopt},                 // "::" twice
      {"12345::1", std::nullopt},                // five hex digits
      {"::1:", std::nullopt},
      {":1", std::nullopt},
      {"::g", std::nullopt},
      {"::1.2.3", std::nullopt},                 // a short quad tail
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},   // the quad past sixteen bytes
      {"[::1]", std::nullopt},                   // brackets are the URL's, not the address's
      {"fe80::1%eth0", std::nullopt},
      {"localhost", std::nullopt},
      {"127.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ip(c.text), c.want) << c.text;
}

TEST(Net, LoopbackAddresses) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},         {"127.255.0.9", true},   {"::1", true},
      {"0:0::1", true},            {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},        {"::2", false},          {"::127.0.0.1", false},  // IPv4-compatible, not mapped
      {"1::1", false},             {"localhost", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback(c.text), c.want) << c.text;
}

TEST(Net, HostAndPort) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> host;  // nothing: refused
    std::optional<std::string_view> port;
  } cases[] = {
      {"example.com", "example.com", std::nullopt},
      {"example.com:8080", "example.com", "8080"},
      {"example.com:", "example.com", ""},  // an empty port is there, for the caller to refuse
      {":80", "", "80"},
      {"[::1]", "[::1]", std::nullopt},
      {"[::1]:8787", "[::1]", "8787"},
      {"[]:1", "[]", "1"},
      {"::1", "::1", std::nullopt},  // a bare IPv6 address has no port
      {"fe80::1:8787", "fe80::1:8787", std::nullopt},
      {"[::1]8787", std::nullopt, std::nullopt},
      {"[::1", std::nullopt, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = split_host_port(c.text);
    ASSERT_EQ(split.has_value(), c.host.has_value()) << c.text;
    if (!split) continue;
    EXPECT_EQ(split->host, *c.host) << c.text;
    EXPECT_EQ(split->port, c.port) << c.text;
  }
  EXPECT_EQ(unbracket("[::1]"), "::1");
  EXPECT_EQ(unbracket("[]"), "");
  EXPECT_EQ(unbracket("[::1"), "[::1");
  EXPECT_EQ(unbracket("example.com"), "example.com");
}

}  // namespace
}  // namespace tallowmere::net
